// readout.h - turns the tracked rows of the six wedges into three resolution values.
#ifndef IQ_READOUT_H
#define IQ_READOUT_H

#include <stdint.h>

#include "iq_types.h"

// Writes the value of groups 0, 1 and 2 to results[0..2] (0 where no wedge of a group is
// accepted).
IqStatus IQ_ComputeResolution(const AnalysisContext* ctx, uint32_t results[3]);

#endif  // IQ_READOUT_H
