// context.cpp - creates and releases what an analysis context owns; the wedge edit lists.
#include "context/context.h"

#include "image/gray.h"
#include "image/slot_geometry.h"
#include "iq_alloc.h"
#include "iq_num.h"

namespace {

// ---- Release helpers ----

// Unlinks and frees every node of the list in traversal order, then the sentinel.
void FreeEditList(PixelEditList* list) {
    PixelEdit* sentinel = *list;
    PixelEdit* node = sentinel->next;
    while (node != sentinel) {
        PixelEdit* next = node->next;
        node->prev->next = next;
        next->prev = node->prev;
        IQ_Free(node);
        node = next;
    }
    IQ_FreeNull(list);
}

// Frees the edge table; only rows trackFromRow .. rowCapacity - 1 ever hold arrays.
void FreeEdgeTable(WedgeTrack* track) {
    if (track->edgeCounts != nullptr) IQ_FreeNull(&track->edgeCounts);
    if (track->edgeRows != nullptr) {
        for (uint32_t r = track->trackFromRow; r < track->rowCapacity; ++r) {
            if (track->edgeRows[r] != nullptr) IQ_FreeNull(&track->edgeRows[r]);
        }
        IQ_FreeNull(&track->edgeRows);
    }
}

}  // namespace

IqStatus IQ_InitContext(const ColorImage* image, AnalysisContext* ctx) {
    if (image == nullptr || ctx == nullptr) return IQ_BAD_PARAM;
    // The first pass takes the loaded buffer; later passes keep the (edited) pixels they own.
    if (ctx->color.pixels == nullptr) ctx->color = *image;
    if (ctx->gray.pixels == nullptr) {
        // With a source the stages convert what they read and only the sizes are set here;
        // otherwise the whole image is converted now.
        const IqStatus st = ctx->source != nullptr ? IQ_SizeGray(&ctx->gray, &ctx->color)
                                                   : IQ_ToGrayReference(&ctx->gray, &ctx->color);
        if (st != IQ_OK) return st;
    }
    for (uint32_t g = 0; g < 3; ++g) {
        for (uint32_t w = 0; w < 2; ++w) {
            WedgeTrack& track = ctx->slots[2 * g + w].track;
            track.group = g;
            if (track.edits == nullptr) {
                track.edits = static_cast<PixelEdit*>(IQ_Alloc(sizeof(PixelEdit)));
                if (track.edits == nullptr) return IQ_NO_MEMORY;
            }
            PixelEdit* sentinel = track.edits;
            sentinel->prev = sentinel;
            sentinel->next = sentinel;
            sentinel->x = 0;
            sentinel->y = 0;
            sentinel->value = 0;
            track.expectedEdges = w == 0 ? 9 : 5;
        }
    }
    return IQ_OK;
}

IqStatus IQ_ReleaseContext(AnalysisContext* ctx) {
    if (ctx == nullptr) return IQ_BAD_PARAM;
    // The sizes stay: only the pixels go.
    if (ctx->gray.pixels != nullptr) IQ_FreeNull(&ctx->gray.pixels);
    IQ_FreeNull(&ctx->scanRows.pixels);
    for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
        WedgeTrack& track = ctx->slots[s].track;
        if (track.edits != nullptr) FreeEditList(&track.edits);
        FreeEdgeTable(&track);
    }
    return IQ_OK;
}

IqStatus IQ_ReleaseAnalysis(AnalysisContext* ctx) {
    if (ctx == nullptr) return IQ_BAD_PARAM;
    ctx->view.base = nullptr;
    IQ_FreeNull(&ctx->color.pixels);
    return IQ_ReleaseContext(ctx);
}

GraySource IQ_GraySourceOf(const AnalysisContext* ctx) {
    if (ctx == nullptr) return IQ_WholeGraySource(nullptr);
    if (ctx->source != nullptr) return *ctx->source;
    if (ctx->gray.pixels == nullptr && ctx->color.pixels != nullptr) {
        return IQ_ColorGraySource(&ctx->color);
    }
    if (ctx->gray.pixels == nullptr && ctx->view.base != nullptr) {
        return IQ_ViewGraySource(&ctx->view);
    }
    return IQ_WholeGraySource(&ctx->gray);
}

IqStatus IQ_CutContextGray(AnalysisContext* ctx, const Rect* rect, GrayImage* dst) {
    if (ctx == nullptr) return IQ_BAD_PARAM;
    const Rect& kept = ctx->scanRowsAt;
    if (ctx->source != nullptr && ctx->scanRows.pixels != nullptr && rect != nullptr &&
        dst != nullptr && rect->x >= kept.x && rect->y >= kept.y &&
        IQ_FitsWithin(rect->x - kept.x, rect->width, kept.width) &&
        IQ_FitsWithin(rect->y - kept.y, rect->height, kept.height)) {
        // The same pixels the source would convert, converted once already.
        const GrayImage view = {ctx->scanRows.width, ctx->scanRows.height, ctx->scanRows.pixels};
        const Rect inside = {rect->x - kept.x, rect->y - kept.y, rect->width, rect->height};
        return IQ_CropGray(dst, &inside, &view);
    }
    const GraySource src = IQ_GraySourceOf(ctx);
    return IQ_CutGrayFrom(&src, rect, dst);
}

void IQ_FreeScanRows(AnalysisContext* ctx) {
    if (ctx != nullptr) IQ_FreeNull(&ctx->scanRows.pixels);
}

IqStatus IQ_CutSlotWedge(AnalysisContext* ctx, uint32_t slot, GrayImage* wedge, bool* inside) {
    if (ctx == nullptr || slot >= IQ_SLOT_COUNT) return IQ_BAD_PARAM;
    const GraySource src = IQ_GraySourceOf(ctx);
    return IQ_CutWedgeFrom(&src, slot, &ctx->slots[slot].region, wedge, inside);
}

IqStatus IQ_PushEdit(PixelEditList list, uint32_t x, uint32_t y, uint32_t value) {
    if (list == nullptr) return IQ_BAD_PARAM;
    PixelEdit* node = static_cast<PixelEdit*>(IQ_Alloc(sizeof(PixelEdit)));
    if (node == nullptr) return IQ_NO_MEMORY;
    node->x = x;
    node->y = y;
    node->value = IQ_U8(value);
    // Newest end: just before the sentinel.
    node->prev = list->prev;
    node->next = list;
    list->prev->next = node;
    list->prev = node;
    return IQ_OK;
}

IqStatus IQ_RemoveEdits(PixelEditList list, uint32_t row, uint32_t fromX, uint32_t toX) {
    if (list == nullptr) return IQ_BAD_PARAM;
    PixelEdit* node = list->next;
    while (node != list) {
        PixelEdit* next = node->next;  // taken first: the node may be freed
        if (node->y == row && fromX < node->x && node->x < toX) {
            node->prev->next = next;
            next->prev = node->prev;
            node->prev = nullptr;
            node->next = nullptr;
            IQ_Free(node);
        }
        node = next;
    }
    return IQ_OK;
}
