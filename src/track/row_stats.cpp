// row_stats.cpp - (being written)
