// readout.h - turns the tracked rows of the six wedges into three resolution values.
#ifndef IQ_READOUT_H
#define IQ_READOUT_H

#include <stdint.h>

#include "context/context.h"
#include "iq_types.h"

// Writes the value of groups 0, 1 and 2 to results[0..2] (0 where no wedge of a group is
// accepted).
IqStatus IQ_ComputeResolution(const AnalysisContext* ctx, uint32_t results[3]);

// What the readout decided about one wedge.
enum IqReadoutDecision : int32_t {
    IQ_READ_ACCEPTED = 0,
    IQ_READ_NO_LOSS = 1,      // firstLossRow not below startRow: the lines were never lost
    IQ_READ_NO_END = 2,       // endRow not below startRow: no tracked length
    IQ_READ_NOT_A_VALUE = 3,  // the reading is not a number, negative or beyond 32 bits
    IQ_READ_ABOVE_LIMIT = 4,  // the value exceeds the largest value any wedge can show
};

// One wedge's reading: the decision, the value (truncated; set for IQ_READ_ACCEPTED and
// IQ_READ_ABOVE_LIMIT) and the reading before truncation (0 when not computed).
struct WedgeReading {
    int32_t decision;
    uint32_t value;
    double reading;
};

// IQ_ComputeResolution, also recording the decision about every slot's wedge in
// readings[slot] (`readings` may be null); the values are the same.
IqStatus IQ_ComputeResolutionDetail(const AnalysisContext* ctx, uint32_t results[3],
                                    WedgeReading readings[IQ_SLOT_COUNT]);

#endif  // IQ_READOUT_H
