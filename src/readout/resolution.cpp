// resolution.cpp - (being written)
