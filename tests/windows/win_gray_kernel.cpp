// win_gray_kernel.cpp - the gray conversion of the 32-bit Windows build against the double
// formula, for all 2^24 colours (in counting order) and for runs of pure gray pixels, by
// each vector kernel as the DLL has them (SSE2, and SSSE3 where the processor has it), run
// under wine by the Windows check.
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "image/image.h"
#include "iq_num.h"

namespace {

uint8_t DoubleFormula(uint8_t b, uint8_t g, uint8_t r) {
    return IQ_U8(IQ_Trunc32((IQ_Dbl(g) * 0.587 + IQ_Dbl(r) * 0.299) + IQ_Dbl(b) * 0.114));
}

// Converts the n pixels with each kernel and counts the bytes that differ from the formula.
uint32_t Differences(const uint8_t* px, uint8_t* out, uint32_t n) {
    uint32_t bad = 0;
    for (uint32_t kernel : {IQ_GRAY_KERNEL_SSE2, IQ_GRAY_KERNEL_SSSE3}) {
        if (IQ_GrayPixelsWith(kernel, px, out, n) != IQ_OK) return n;
        for (uint32_t i = 0; i < n; ++i) {
            if (out[i] != DoubleFormula(px[3 * i], px[3 * i + 1], px[3 * i + 2])) ++bad;
        }
    }
    return bad;
}

}  // namespace

int main() {
    const uint32_t n = 1u << 24;
    uint8_t* px = static_cast<uint8_t*>(malloc(static_cast<size_t>(n) * 3));
    uint8_t* out = static_cast<uint8_t*>(malloc(n));
    if (px == nullptr || out == nullptr) return 2;
    for (uint32_t c = 0; c < n; ++c) {
        px[3 * c] = static_cast<uint8_t>(c & 0xFFu);
        px[3 * c + 1] = static_cast<uint8_t>((c >> 8) & 0xFFu);
        px[3 * c + 2] = static_cast<uint8_t>(c >> 16);
    }
    uint32_t bad = Differences(px, out, n);
    for (uint32_t c = 0; c < n; ++c) {  // every level in runs of 32
        const uint8_t v = static_cast<uint8_t>((c >> 5) & 0xFFu);
        px[3 * c] = px[3 * c + 1] = px[3 * c + 2] = v;
    }
    bad += Differences(px, out, n);
    free(px);
    free(out);
    printf("%s: %u bytes differ from the double formula\n", bad == 0 ? "ok" : "FAILED", bad);
    return bad == 0 ? 0 : 1;
}
