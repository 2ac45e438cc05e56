// peek.cpp - a tool that reaches into the library's internals: the include check must fail.
#include "peek.h"

#include "image/image.h"
#include "zr_sdk_iq_report.h"
