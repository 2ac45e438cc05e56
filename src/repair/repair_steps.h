// repair_steps.h - the repair's own steps behind its face (repair.h): the edge-table
// operations and the strategies that plan the edits of one row. For the repair's files and
// their tests; the driver uses repair.h only.
#ifndef IQ_REPAIR_STEPS_H
#define IQ_REPAIR_STEPS_H

#include <stdint.h>

#include "iq_types.h"

// Statistics of the ten rows above a row, for IQ_ExtendEnds.
struct RowEndStats {
    int32_t leftSteady;      // 0 if a row above starts left of the reference row
    int32_t rightSteady;     // 0 if a row above ends right of the reference row
    uint32_t meanGrayFloor;  // the wedge's meanGray, truncated
    uint32_t spanGray;       // mean gray between the end positions of those rows
};

// ---- Edge-table operations ----

// Darkening rule: m = min(left, right); centre if centre + 1 < m, else m - 3 (0 below 3).
IqStatus IQ_DarkenValue(uint8_t left, uint8_t centre, uint8_t right, uint8_t* out);

// Brightening rule: M = max(left, right); centre if centre - 1 > M, else M + 3 (255 above 252).
IqStatus IQ_BrightenValue(uint8_t left, uint8_t centre, uint8_t right, uint8_t* out);

// Index (>= 1) of the first interior position of `row` within lo..hi, with *found = 1;
// otherwise *found = 0 and IQ_FAIL. IQ_BAD_PARAM (found untouched) if a pointer is missing.
int32_t IQ_FindEdgeInRange(const WedgeTrack* track, uint32_t row, uint32_t lo, uint32_t hi,
                           int32_t* found);

// Inserts `column` in ascending order (IQ_OK also when it is already there); IQ_FAIL for a
// row outside the table, without an array, or full.
IqStatus IQ_InsertEdge(WedgeTrack* track, uint32_t row, uint32_t column);

// Replaces the first stored `oldColumn` by `newColumn` without re-sorting.
IqStatus IQ_ReplaceEdge(WedgeTrack* track, uint32_t row, uint32_t oldColumn, uint32_t newColumn);

// Cuts the row back to its first and last position and drops the row's edits between them.
IqStatus IQ_CollapseRow(WedgeTrack* track, uint32_t row);

// Plans the darkening of (column, row) and, when insert is 1, adds column to the row.
IqStatus IQ_PlanDarken(WedgeTrack* track, const GrayImage* image, uint32_t row, uint32_t column,
                       int32_t insert);

// Moves the edge at `column` one column left (toLeft 1) or right, as two planned edits.
IqStatus IQ_ShiftEdge(WedgeTrack* track, const GrayImage* image, uint32_t row, uint32_t column,
                      int32_t toLeft);

// Fills `out` from the ten rows above `row` (nothing written for row <= 10).
IqStatus IQ_MeasureRowEnds(const WedgeTrack* track, const GrayImage* image, uint32_t row,
                           RowEndStats* out);

// ---- Repair strategies ----
//
// Each works on one row of a tracked wedge image and plans its edits into track->edits; the
// edges it adds go into the row's edge table. IQ_NO_MEMORY always means an edit or an edge
// could not be stored, and the walk (IQ_RepairWedge) fails the retouch on it alone: every
// other failure only passes over what the strategy would have planned.

// Reads the row's stored positions and the pixels beside each. Plans, for every position
// with a flat side (a neighbour within 1 gray level), the darkening rule's value, and writes
// it into `image` at once, so that later positions and rows see the darkened pixel. Adds no
// edge. IQ_FAIL for a row without an array or a position at the image's border.
IqStatus IQ_SharpenRow(GrayImage* image, uint32_t row, WedgeTrack* track);

// Reads the first and last position of the row and of the row above, and the statistics of
// the ten rows above (IQ_MeasureRowEnds). At each end, left first, that lies two or more
// columns inside the row above's: plans a darkened edge at the row above's end (one column
// inside it while the span leaves slack and the rows above kept that end steady) and counts
// it off *missing. At an end one column inside, without slack: moves that edge one column
// outward (IQ_ShiftEdge) when the pixel outside is darker than the gray limit and the end's
// own pixel is not clearly darker. Stops when nothing is missing, and at the first end
// beside which a clearly darker pixel already stands. Nothing for row 0, an empty row above
// or one touching the image's side. IQ_FAIL for a row without an array or a pixel read
// outside the image.
IqStatus IQ_ExtendEnds(uint32_t row, const GrayImage* image, WedgeTrack* track, uint8_t* missing);

// Reads the row's positions and the row above's. Plans, in each gap between neighbouring
// positions, darkened edges two columns apart, taken from the row above's interior
// positions inside the gap as long as the two rows match (in a tightly packed row a gap of
// 3 ends that for the rest of the row), at most *missing in all, and counts them off
// *missing. Nothing for row 0, an empty row or row above, and the diagonal group. IQ_FAIL
// for a row without an array; a failed plan ends it with that plan's status.
IqStatus IQ_FillGaps(uint32_t row, const GrayImage* image, WedgeTrack* track, uint8_t* missing);

// Cuts the row back to its two ends (IQ_CollapseRow, dropping the row's edits between them)
// and plans the missing edges evenly between them, at least two columns apart. Stops at the
// first column that would reach the last end or that has a clearly darker pixel beside it
// (an unresolved line already stands there). IQ_FAIL for a row without an array or that
// cannot be collapsed, or a pixel read outside the image.
IqStatus IQ_SpreadEdges(uint32_t row, const GrayImage* image, WedgeTrack* track);

// Plans the darkening of every stored position of the row again, adding no edge: the row
// keeps its edges and they are drawn as its neighbours now are. IQ_FAIL for row 0, a row
// beyond the image or without an array, or a position at the image's border.
IqStatus IQ_ReplanRow(uint32_t row, const GrayImage* image, WedgeTrack* track);

#endif  // IQ_REPAIR_STEPS_H
