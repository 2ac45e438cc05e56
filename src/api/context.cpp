// context.cpp - (being written)
