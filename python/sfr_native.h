// sfr_native.h - the slanted-edge response for the Python module (_zriq.sfr).
#ifndef ZRIQ_SFR_NATIVE_H
#define ZRIQ_SFR_NATIVE_H

#include <pybind11/pybind11.h>

// Adds sfr_file and sfr_pixels to the module.
void BindSfr(pybind11::module_& m);

#endif  // ZRIQ_SFR_NATIVE_H
