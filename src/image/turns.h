// turns.h - quarter turns of points and sizes, and the turning and 45-degree resampling of
// gray images.
#ifndef IQ_TURNS_H
#define IQ_TURNS_H

#include <stdint.h>

#include "iq_types.h"

// The size of a width x height picture turned `turn` quarter turns clockwise.
void IQ_TurnedSize(uint32_t width, uint32_t height, uint32_t turn, uint32_t* turnedWidth,
                   uint32_t* turnedHeight);

// Where pixel (x, y) of the width x height picture lands in the picture turned `turn`
// quarter turns clockwise.
void IQ_TurnPoint(uint32_t width, uint32_t height, uint32_t turn, uint32_t x, uint32_t y,
                  uint32_t* tx, uint32_t* ty);

// The picture pixel (*x, *y) shown at column tx, row ty of the width x height picture
// turned `turn` quarter turns clockwise (tx, ty inside the turned picture); either output
// may be null. IQ_RotateGray's quarter turn clockwise shows the same pixels as turn 1.
void IQ_UnturnPoint(uint32_t width, uint32_t height, uint32_t turn, uint32_t tx, uint32_t ty,
                    uint32_t* x, uint32_t* y);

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
