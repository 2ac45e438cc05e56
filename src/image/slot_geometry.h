// slot_geometry.h - where each slot's wedge image lies in the picture, how it is cut and
// turned, and the way back from a wedge pixel to the picture's.
#ifndef IQ_SLOT_GEOMETRY_H
#define IQ_SLOT_GEOMETRY_H

#include <stdint.h>

#include "image/gray_source.h"
#include "iq_types.h"

// The wedge image of slot s is cut from the gray image and turned so that its lines run
// down: slots 0 and 1 as they stand, slot 2 a quarter turn counter-clockwise, slot 3 a
// quarter turn clockwise, slot 4 45 degrees clockwise and slot 5 45 degrees
// counter-clockwise (see Rect for how a region of group 2 is given).

// The rectangle of a width x height gray image to cut for `slot`: the region itself for
// groups 0 and 1; for group 2 the bounding square of the turned rectangle, side w + h - 1,
// top-left (x, y - w + 1). False when the region is empty or the rectangle does not lie
// wholly inside the image (all sums taken without wrap).
bool IQ_SlotCutRect(uint32_t slot, const Rect* region, uint32_t width, uint32_t height, Rect* cut);

// Cuts and turns the wedge image of `slot` from `gray` into `wedge` (an empty image).
// *inside is false, with IQ_OK and nothing allocated, when IQ_SlotCutRect refuses the
// region. On any other status than IQ_OK nothing stays allocated.
IqStatus IQ_CutWedge(const GrayImage* gray, uint32_t slot, const Rect* region, GrayImage* wedge,
                     bool* inside);

// IQ_CutWedge with the cut read from `src` (IQ_CutGrayFrom): the same wedge image, statuses
// and *inside from every backend.
IqStatus IQ_CutWedgeFrom(const GraySource* src, uint32_t slot, const Rect* region, GrayImage* wedge,
                         bool* inside);

// The inverse: the position in a width x height gray image of the pixel (x, y) of slot
// `slot`'s wedge image, the pixel IQ_CutWedge sampled it from. False when that position lies
// outside the image, which a region inside the image never gives.
bool IQ_WedgeToImage(uint32_t slot, const Rect* region, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height, uint32_t* outX, uint32_t* outY);

#endif  // IQ_SLOT_GEOMETRY_H
