/* c_client.c - a C client of the shared library: the public header compiles as C, and the
 * argument checks answer without touching any file. */
#include <stdio.h>

#include "zr_sdk_iq.h"

static int failures = 0;

static void expect(int got, int want, const char* what) {
    if (got != want) {
        fprintf(stderr, "%s: got %d, want %d\n", what, got, want);
        ++failures;
    }
}

int main(void) {
    uint32_t results[3] = {11, 22, 33};
    expect(ZR_SDK_IQ_GetResolution(NULL, results), 2, "GetResolution(NULL, results)");
    expect(ZR_SDK_IQ_GetResolution("no-such-file.bmp", NULL), 2, "GetResolution(path, NULL)");
    expect(ZR_SDK_IQ_GetResolution("no-such-file.bmp", results), 1, "GetResolution(missing)");
    expect((int)(results[0] == 11 && results[1] == 22 && results[2] == 33), 1, "results kept");
    expect(ZR_SDK_IQ_OptimizeResolution(NULL), ZR_ERR_IQ_INVALID_PARAM, "Optimize(NULL)");
    expect(ZR_SDK_IQ_OptimizeResolution("no-such-file.bmp"), ZR_ERR_IQ_FAILED, "Optimize(missing)");
    if (failures == 0) printf("c_client: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
