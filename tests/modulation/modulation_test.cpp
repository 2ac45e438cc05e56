// The modulation stage: profiles of drawn wedges, limits from tables, verdicts from tables.
#include "modulation/modulation.h"

#include <gtest/gtest.h>
