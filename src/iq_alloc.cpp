// iq_alloc.cpp - the standard allocator behind IQ_Alloc, for shipped builds.
#include "iq_alloc.h"

#include <stdlib.h>

void* IQ_Alloc(size_t size) { return malloc(size == 0 ? 1 : size); }

void IQ_Free(void* p) { free(p); }
