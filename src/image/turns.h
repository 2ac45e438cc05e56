// turns.h - quarter turns and the 45-degree resampling of gray images.
#ifndef IQ_TURNS_H
#define IQ_TURNS_H

#include <stdint.h>

#include "iq_types.h"

// Directions and kinds of IQ_RotateGray.
constexpr uint32_t IQ_TURN_CLOCKWISE = 0;
constexpr uint32_t IQ_TURN_COUNTER_CLOCKWISE = 1;
constexpr uint32_t IQ_TURN_QUARTER = 0;
constexpr uint32_t IQ_TURN_DIAGONAL = 1;

// Turns `image` in place. IQ_TURN_QUARTER: a quarter turn. IQ_TURN_DIAGONAL: the 45-degree
// resampling of the square source (width + height - 1 on a side) that IQ_CutWedge prepares.
// Either clockwise or counter-clockwise.
IqStatus IQ_RotateGray(GrayImage* image, uint32_t direction, uint32_t kind);

#endif  // IQ_TURNS_H
