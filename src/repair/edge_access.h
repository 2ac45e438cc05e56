// edge_access.h - guarded reads of the edge table and the wedge image, shared by the repair.
#ifndef IQ_REPAIR_EDGE_ACCESS_H
#define IQ_REPAIR_EDGE_ACCESS_H

#include <stdint.h>

#include "iq_types.h"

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

}  // namespace iq_repair

#endif  // IQ_REPAIR_EDGE_ACCESS_H
