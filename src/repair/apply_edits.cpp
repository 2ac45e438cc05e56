// apply_edits.cpp - carries planned edits back through turn and crop into the color pixels.
#include <string.h>

#include "image/image.h"
#include "iq_alloc.h"
#include "iq_num.h"
#include "repair/repair.h"

namespace {

// ---- Channel scaling ----

// Scales the pixel at index i toward the planned gray value; the channels come from the
// working copy, so no edit sees another edit of the same call. False when the pixel lies
// outside the gray or the color buffer.
bool ScalePixel(AnalysisContext* ctx, const uint8_t* copy, uint64_t i, uint8_t value) {
    const GrayImage& gray = ctx->gray;
    ColorImage& color = ctx->color;
    if (gray.pixels == nullptr || color.pixels == nullptr) return false;
    if (i >= static_cast<uint64_t>(gray.width) * gray.height) return false;
    const uint64_t bpp = color.bytesPerPixel;
    const uint64_t at = i * bpp;
    if (at + bpp > color.dataSize) return false;
    const uint8_t g = gray.pixels[i];
    if (g == 0) {
        for (uint64_t k = 0; k < bpp; ++k) color.pixels[at + k] = 0;
        return true;
    }
    const double factor = IQ_Dbl(value) / IQ_Dbl(g);
    for (uint64_t k = 0; k < bpp; ++k) {
        uint32_t c = IQ_Trunc32(IQ_Dbl(copy[at + k]) * factor);
        if (c > 255u) c = 255u;  // a brightening edit saturates the channel
        color.pixels[at + k] = static_cast<uint8_t>(c);
    }
    return true;
}

// Unlinks the node from its list, clears its links and frees it.
void DropNode(PixelEdit* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
    IQ_Free(node);
}

}  // namespace

IqStatus IQ_ApplyEdits(AnalysisContext* ctx) {
    if (ctx == nullptr) return IQ_BAD_PARAM;
    const uint32_t size = ctx->color.dataSize;
    uint8_t* copy = static_cast<uint8_t*>(IQ_Alloc(size));
    if (copy == nullptr) return IQ_NO_MEMORY;
    if (size > 0 && ctx->color.pixels != nullptr) memcpy(copy, ctx->color.pixels, size);

    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        PixelEditList list = ctx->slots[slot].track.edits;
        if (list == nullptr) continue;
        const Rect& region = ctx->slots[slot].region;
        PixelEdit* node = list->next;
        while (node != list) {
            PixelEdit* next = node->next;  // taken first: the node is freed below
            // A node of zeros has the sentinel's shape. No plan ever edits row 0 (the repair
            // starts at trackFromRow, below the start row), so such a node is no planned edit:
            // it is passed over and stays in the list, which the context's release frees.
            if (node->x == 0 && node->y == 0 && node->value == 0) {
                node = next;
                continue;
            }
            uint32_t x = 0;
            uint32_t y = 0;
            // An edit that maps outside the image is dropped without being applied.
            if (IQ_WedgeToImage(slot, &region, node->x, node->y, ctx->color.width,
                                ctx->color.height, &x, &y)) {
                const uint64_t i = static_cast<uint64_t>(y) * ctx->color.width + x;
                (void)ScalePixel(ctx, copy, i, node->value);
            }
            DropNode(node);
            node = next;
        }
    }
    IQ_Free(copy);
    return IQ_OK;
}
