/* sfr_c_client.c - the slanted-edge header compiles as C and its calls work from C: a sharp
 * edge tilted 5 degrees, drawn here, reads an MTF50 near that of the pixel aperture alone. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zr_sdk_iq_sfr.h"

int main(void) {
    enum { W = 64, H = 96 };
    static uint8_t bgr[W * H * 3];
    const double t = tan(5.0 * 3.14159265358979323846 / 180.0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            /* Coverage of the pixel right of the edge, by 16 x 16 subsamples. */
            int n = 0;
            for (int j = 0; j < 16; ++j) {
                for (int i = 0; i < 16; ++i) {
                    const double px = x + (i + 0.5) / 16.0, py = y + (j + 0.5) / 16.0;
                    n += px > W / 2.0 + t * (py - H / 2.0);
                }
            }
            const double linear = 0.05 + 0.6 * n / 256.0;
            const double e =
                linear <= 0.0031308 ? 12.92 * linear : 1.055 * pow(linear, 1.0 / 2.4) - 0.055;
            const uint8_t v = (uint8_t)(255.0 * e + 0.5);
            memset(&bgr[(y * W + x) * 3], v, 3);
        }
    }
    const ZR_SDK_IQ_Rect region = {0, 0, W, H};
    ZR_SDK_IQ_SfrEdge edge;
    if (ZR_SDK_IQ_SfrRegion(bgr, W, H, W * 3, &region, NULL, &edge) != ZR_SDK_IQ_REPORT_MEASURED) {
        printf("not measured: %s\n", edge.reason);
        return 1;
    }
    printf("mtf50 %.4f cycles/pixel, angle %.2f, contrast %.1f, usable %d\n", edge.mtf50,
           edge.angle_degrees, edge.contrast, edge.usable);
    /* The pixel aperture alone: sinc(f) = 0.5 at 0.6034 cycles per pixel. */
    if (!edge.usable || fabs(edge.mtf50 - 0.6034) > 0.03 || fabs(edge.angle_degrees) < 4.9 ||
        fabs(edge.angle_degrees) > 5.1) {
        return 1;
    }
    return strcmp(ZR_SDK_IQ_SfrWarningName(ZR_SDK_IQ_SFR_NOISY), "noisy") == 0 ? 0 : 1;
}
