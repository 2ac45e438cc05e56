// analyze.cpp - (being written)
