// bmp_io.cpp - (being written)
