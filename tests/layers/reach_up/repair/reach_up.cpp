// A stage reaching up into api: the include check must refuse this tree.
#include "api/analyze.h"
