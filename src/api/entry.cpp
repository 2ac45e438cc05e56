// entry.cpp - (being written)
