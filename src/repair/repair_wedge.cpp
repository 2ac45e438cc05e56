// repair_wedge.cpp - (being written)
