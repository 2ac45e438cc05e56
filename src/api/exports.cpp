// exports.cpp - the two functions the shared library exports, and its load entry point.
#include "api/analyze.h"
#include "zr_sdk_iq.h"

extern "C" {

ZR_SDK_IQ_API int32_t ZR_SDK_IQ_CALL ZR_SDK_IQ_GetResolution(const char* path,
                                                             uint32_t results[3]) {
    return IQ_GetResolution(path, results);
}

ZR_SDK_IQ_API int32_t ZR_SDK_IQ_CALL ZR_SDK_IQ_OptimizeResolution(const char* path) {
    return IQ_OptimizeResolution(path);
}

}  // extern "C"

#if defined(_WIN32)
#include <windows.h>

// Per-thread notifications are of no use to a library without thread state.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
