// chartgen.cpp - (being written)
