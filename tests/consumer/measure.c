/* measure.c - prints the three resolution values of each chart photograph named on the
 * command line, as `zriq measure` does; 1 when any of them could not be measured. */
#include <stdio.h>

#include "zr_sdk_iq.h"

int main(int argc, char** argv) {
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        uint32_t r[3];
        if (ZR_SDK_IQ_GetResolution(argv[i], r) == 0) {
            printf("%s: %u %u %u\n", argv[i], r[0], r[1], r[2]);
        } else {
            printf("%s: not measured\n", argv[i]);
            failed = 1;
        }
    }
    return failed;
}
