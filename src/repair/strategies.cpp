// strategies.cpp - (being written)
