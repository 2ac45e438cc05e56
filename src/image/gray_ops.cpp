// gray_ops.cpp - (being written)
