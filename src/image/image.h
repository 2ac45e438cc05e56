// image.h - the image layer in one include: the BMP file, gray conversion, the gray source
// the stages read through, turns and the slot geometry. Each has its own header; a file that
// needs one of them includes that one.
#ifndef IQ_IMAGE_H
#define IQ_IMAGE_H

#include "image/bmp_file.h"
#include "image/gray.h"
#include "image/gray_source.h"
#include "image/slot_geometry.h"
#include "image/turns.h"

#endif  // IQ_IMAGE_H
