// apply_edits.cpp - (being written)
