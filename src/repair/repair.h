// repair.h - completes the short rows of tracked wedges by planned pixel edits, and writes
// the planned edits back into the color image. What the driver calls; the steps are in
// repair_steps.h.
#ifndef IQ_REPAIR_H
#define IQ_REPAIR_H

#include "context/context.h"
#include "iq_types.h"

// Walks the tracked rows of one wedge and plans the edits that complete its short rows.
IqStatus IQ_RepairWedge(GrayImage* image, WedgeTrack* track);

// Maps every planned edit back through turn and crop and scales that color pixel's channels
// to the planned gray value; applied edits leave their lists.
IqStatus IQ_ApplyEdits(AnalysisContext* ctx);

// IQ_ApplyEdits with the same pixels written, but every edit stays in its list, and
// changed[s] (width 0: none) bounds the pixels that slot s's edits may have changed: every
// pixel that one of them gave other bytes than the pass left it. A pixel outside all of
// them has the bytes it had before the call.
IqStatus IQ_ApplyEditsKeeping(AnalysisContext* ctx, Rect changed[IQ_SLOT_COUNT]);

#endif  // IQ_REPAIR_H
