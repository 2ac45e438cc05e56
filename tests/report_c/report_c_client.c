/* report_c_client.c - a C program linking the static core: the report tier's header compiles
 * as C and its calls fill a report for a refused file and for pixels in memory. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zr_sdk_iq_report.h"

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    ZR_SDK_IQ_Report r;
    expect(ZR_SDK_IQ_ReportFile("no-such-file.bmp", &r) == ZR_SDK_IQ_REPORT_UNREADABLE,
           "missing file is unreadable");
    expect(strcmp(r.reason, "file_not_found") == 0, "missing file's reason");

    /* A white 800 x 600 picture with 2 bytes of padding per row: read, but no chart. */
    const uint32_t w = 800, h = 600;
    const size_t stride = (size_t)w * 3 + 2;
    uint8_t* px = (uint8_t*)malloc(stride * h);
    if (px == NULL) return 1;
    memset(px, 255, stride * h);
    expect(ZR_SDK_IQ_ReportPixels(px, w, h, stride, &r) == ZR_SDK_IQ_REPORT_NO_CHART,
           "white picture has no chart");
    expect(strcmp(r.reason, "no_reference_bar") == 0, "white picture's reason");
    expect(r.width == w && r.height == h, "white picture's size");
    expect(ZR_SDK_IQ_ReportPixels(px, w, h, (size_t)w * 3 - 1, &r) == ZR_SDK_IQ_REPORT_BAD_ARGUMENT,
           "short stride is refused");
    free(px);

    int names = 0;
    for (const char* const* n = ZR_SDK_IQ_ReportReasons(); *n != NULL; ++n) ++names;
    expect(names > 10, "reason list");
    if (failures == 0) printf("report_c_client: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
