// track.h - the start row of a wedge and the row-by-row wedge tracker.
#ifndef IQ_TRACK_H
#define IQ_TRACK_H

#include <stdint.h>

#include "iq_types.h"
#include "track/row_stats.h"

// First row whose contrast against track->meanGray reaches track->contrastThreshold: sets
// startRow and trackFromRow (startRow + 4). IQ_ERR_NO_START_ROW unless startRow ends above 0.
IqStatus IQ_FindStartRow(const GrayImage* image, WedgeTrack* track);

// Follows one wedge down its wedge image and fills the track's fields and edge table.
IqStatus IQ_TrackWedge(const GrayImage* image, WedgeTrack* track);

#endif  // IQ_TRACK_H
