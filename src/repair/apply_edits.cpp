// apply_edits.cpp - carries planned edits back through turn and crop into the color pixels.
#include <string.h>

#include "context/context.h"
#include "image/gray_source.h"
#include "image/slot_geometry.h"
#include "iq_alloc.h"
#include "iq_num.h"
#include "repair/repair.h"

namespace {

// ---- Channel scaling ----

// The new channels of the pixel at index i, scaled toward the planned gray value from the
// channels as they are now, into `out` (bytesPerPixel bytes). False when the pixel lies
// outside the gray or the color buffer.
bool ScalePixel(AnalysisContext* ctx, uint64_t i, uint8_t value, uint8_t* out) {
    const GrayImage& gray = ctx->gray;
    const ColorImage& color = ctx->color;
    if (color.pixels == nullptr) return false;
    if (i >= static_cast<uint64_t>(gray.width) * gray.height) return false;
    const uint64_t bpp = color.bytesPerPixel;
    const uint64_t at = i * bpp;
    if (at + bpp > color.dataSize) return false;
    // The pixel's gray value as the pass read it: from the whole gray image, or converted
    // from its channels, which no edit of this call has changed yet.
    uint8_t g = 0;
    const GraySource src = IQ_GraySourceOf(ctx);
    const Rect one = {static_cast<uint32_t>(i % gray.width), static_cast<uint32_t>(i / gray.width),
                      1, 1};
    if (IQ_ReadGray(&src, &one, &g, 1) != IQ_OK) return false;
    if (g == 0) {
        for (uint64_t k = 0; k < bpp; ++k) out[k] = 0;
        return true;
    }
    const double factor = IQ_Dbl(value) / IQ_Dbl(g);
    for (uint64_t k = 0; k < bpp; ++k) {
        uint32_t c = IQ_Trunc32(IQ_Dbl(color.pixels[at + k]) * factor);
        if (c > 255u) c = 255u;  // a brightening edit saturates the channel
        out[k] = static_cast<uint8_t>(c);
    }
    return true;
}

// A node of zeros has the sentinel's shape. No plan ever edits row 0 (the repair starts at
// trackFromRow, below the start row), so such a node is no planned edit: it is passed over
// and stays in the list, which the context's release frees.
bool IsPlaceholder(const PixelEdit* node) {
    return node->x == 0 && node->y == 0 && node->value == 0;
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

namespace {

// Widens `box` (width 0: empty) to hold the pixel (x, y).
void Include(Rect* box, uint32_t x, uint32_t y) {
    if (box->width == 0) {
        *box = {x, y, 1, 1};
        return;
    }
    const uint32_t right = box->x + box->width;
    const uint32_t bottom = box->y + box->height;
    if (x < box->x) box->x = x;
    if (y < box->y) box->y = y;
    box->width = (x + 1 > right ? x + 1 : right) - box->x;
    box->height = (y + 1 > bottom ? y + 1 : bottom) - box->y;
}

// Two rounds, so that every edit is worked out from the pixels as the pass left them: the
// first computes each edit's channels (nothing is written yet) and frees its node unless
// `keep`, the second writes them in the same order, so that of several edits of one pixel
// the last wins. Only the edited pixels are held twice, never the whole image.
IqStatus Apply(AnalysisContext* ctx, bool keep, Rect* changed) {
    if (ctx == nullptr) return IQ_BAD_PARAM;
    uint64_t count = 0;
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        if (changed != nullptr) changed[slot] = {0, 0, 0, 0};
        PixelEditList list = ctx->slots[slot].track.edits;
        if (list == nullptr) continue;
        for (PixelEdit* node = list->next; node != list; node = node->next) {
            if (!IsPlaceholder(node)) ++count;
        }
    }
    // Per edit: the byte offset of its pixel (kSkipped when it is not written), then its
    // channels.
    const uint64_t bpp = ctx->color.bytesPerPixel;
    uint8_t* planned = static_cast<uint8_t*>(IQ_AllocArray(count, sizeof(uint64_t) + bpp));
    if (planned == nullptr) return IQ_NO_MEMORY;
    uint64_t* offsets = reinterpret_cast<uint64_t*>(planned);
    uint8_t* channels = planned + count * sizeof(uint64_t);
    constexpr uint64_t kSkipped = ~uint64_t{0};

    uint64_t n = 0;
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        PixelEditList list = ctx->slots[slot].track.edits;
        if (list == nullptr) continue;
        const Rect& region = ctx->slots[slot].region;
        PixelEdit* node = list->next;
        while (node != list) {
            PixelEdit* next = node->next;  // taken first: the node may be freed below
            if (IsPlaceholder(node)) {
                node = next;
                continue;
            }
            uint32_t x = 0;
            uint32_t y = 0;
            offsets[n] = kSkipped;
            // An edit that maps outside the image is dropped without being applied.
            if (IQ_WedgeToImage(slot, &region, node->x, node->y, ctx->color.width,
                                ctx->color.height, &x, &y)) {
                const uint64_t i = static_cast<uint64_t>(y) * ctx->color.width + x;
                uint8_t* out = channels + n * bpp;
                if (ScalePixel(ctx, i, node->value, out)) {
                    offsets[n] = i * bpp;
                    // Nothing is written yet: the pixel's bytes are as the pass left them.
                    if (changed != nullptr &&
                        memcmp(out, ctx->color.pixels + i * bpp, static_cast<size_t>(bpp)) != 0) {
                        Include(&changed[slot], x, y);
                    }
                }
            }
            ++n;
            if (!keep) DropNode(node);
            node = next;
        }
    }
    for (uint64_t k = 0; k < n; ++k) {
        if (offsets[k] == kSkipped) continue;
        memcpy(ctx->color.pixels + offsets[k], channels + k * bpp, static_cast<size_t>(bpp));
    }
    IQ_Free(planned);
    return IQ_OK;
}

}  // namespace

IqStatus IQ_ApplyEdits(AnalysisContext* ctx) { return Apply(ctx, false, nullptr); }

IqStatus IQ_ApplyEditsKeeping(AnalysisContext* ctx, Rect changed[IQ_SLOT_COUNT]) {
    return Apply(ctx, true, changed);
}
