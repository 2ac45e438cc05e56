// track_wedge.cpp - (being written)
