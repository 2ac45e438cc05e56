// edge_access.h - guarded reads of the edge table and the wedge image, and the status rule,
// shared by the repair.
#ifndef IQ_REPAIR_EDGE_ACCESS_H
#define IQ_REPAIR_EDGE_ACCESS_H

#include <stdint.h>

#include "iq_types.h"
#include "repair/repair_steps.h"

namespace iq_repair {

// The row's array of expectedEdges + 1 columns, or null for a row outside the table or a row
// the tracker gave no array (every row below trackFromRow).
inline uint32_t* RowEntries(const WedgeTrack* track, uint32_t row) {
    if (track->edgeRows == nullptr || track->edgeCounts == nullptr) return nullptr;
    if (row >= track->rowCapacity) return nullptr;
    return track->edgeRows[row];
}

// Number of entries actually stored for a count: a noisy row may count more lines than its
// array holds.
inline uint32_t StoredEntries(const WedgeTrack* track, uint8_t count) {
    const uint32_t cap = static_cast<uint32_t>(track->expectedEdges) + 1u;
    return count < cap ? count : cap;
}

// Number of positions a row holds up to a full one: min(count, expectedEdges). The array's
// last column (index expectedEdges) holds a position only in a row that counted one line
// more than its wedge has; replacing an edge and filling gaps stay left of it, so the line
// that row counted too many is never moved and never opens a gap. The walk calls both for
// short rows only (count < expectedEdges), where this bound is the count itself.
inline uint32_t FullRowEntries(const WedgeTrack* track, uint32_t count) {
    const uint32_t e = track->expectedEdges;
    return count < e ? count : e;
}

// Index of the row's last position: count - 1, kept inside the array (a count of 0 reads
// entry 0).
inline uint32_t LastIndex(const WedgeTrack* track, uint8_t count) {
    const uint32_t n = StoredEntries(track, count);
    return n == 0 ? 0u : n - 1u;
}

// Left, centre and right gray values around (column, row). False when a neighbour would lie
// outside the image; tables built by the tracker never lead there.
inline bool ReadNeighbourhood(const GrayImage* image, uint32_t column, uint32_t row, uint8_t* left,
                              uint8_t* centre, uint8_t* right) {
    if (image->pixels == nullptr || row >= image->height) return false;
    if (column == 0 || static_cast<uint64_t>(column) + 1u >= image->width) return false;
    const uint8_t* p = image->pixels + static_cast<uint64_t>(row) * image->width + column;
    *left = p[-1];
    *centre = p[0];
    *right = p[1];
    return true;
}

// Gray value at (column, row), false outside the image.
inline bool ReadPixel(const GrayImage* image, uint32_t column, uint32_t row, uint8_t* value) {
    if (image->pixels == nullptr || row >= image->height || column >= image->width) {
        return false;
    }
    *value = image->pixels[static_cast<uint64_t>(row) * image->width + column];
    return true;
}

// Darkening rule on the neighbourhood of (column, row); false when a neighbour would lie
// outside the image.
inline bool DarkenAt(const GrayImage* image, uint32_t column, uint32_t row, uint8_t* value) {
    uint8_t left = 0, centre = 0, right = 0;
    if (!ReadNeighbourhood(image, column, row, &left, &centre, &right)) return false;
    (void)IQ_DarkenValue(left, centre, right, value);
    return true;
}

// Whether the pixel at `column` is more than t darker than both pixels beside it:
// v + t < min(a, b) in plain integer arithmetic. False in *inside when a neighbour lies
// outside the image (column 0 or width - 1).
inline bool ClearlyDarker(const GrayImage* image, uint32_t column, uint32_t row, int32_t t,
                          bool* inside) {
    uint8_t a = 0, v = 0, b = 0;
    *inside = ReadNeighbourhood(image, column, row, &a, &v, &b);
    if (!*inside) return false;
    const int32_t m = a < b ? a : b;
    return static_cast<int32_t>(v) + t < m;
}

// The one rule of the whole repair for a step's status: running out of memory fails the
// retouch (the call returns IQ_NO_MEMORY rather than write half a plan); any other failure
// of a step is an answer about this row only (the step, the row or the rest of the walk is
// passed over) and gives IQ_OK. The walk of a diagonal wedge is the exception: any failure
// there ends the retouch with its status.
inline IqStatus FailOnlyForMemory(IqStatus st) { return st == IQ_NO_MEMORY ? st : IQ_OK; }

}  // namespace iq_repair

#endif  // IQ_REPAIR_EDGE_ACCESS_H
