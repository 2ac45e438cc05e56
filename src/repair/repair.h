// repair.h - completes the short rows of tracked wedges by planned pixel edits, and writes
// the planned edits back into the color image.
#ifndef IQ_REPAIR_H
#define IQ_REPAIR_H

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

IqStatus IQ_SharpenRow(GrayImage* image, uint32_t row, WedgeTrack* track);
IqStatus IQ_ExtendEnds(uint32_t row, const GrayImage* image, WedgeTrack* track, uint8_t* missing);
IqStatus IQ_FillGaps(uint32_t row, const GrayImage* image, WedgeTrack* track, uint8_t* missing);
IqStatus IQ_SpreadEdges(uint32_t row, const GrayImage* image, WedgeTrack* track);
IqStatus IQ_ReplanRow(uint32_t row, const GrayImage* image, WedgeTrack* track);

// ---- Repair driver and write-back ----

// Walks the tracked rows of one wedge and plans the edits that complete its short rows.
IqStatus IQ_RepairWedge(GrayImage* image, WedgeTrack* track);

// Maps every planned edit back through turn and crop and scales that color pixel's channels
// to the planned gray value; applied edits leave their lists.
IqStatus IQ_ApplyEdits(AnalysisContext* ctx);

#endif  // IQ_REPAIR_H
