/* zr_sdk_iq_sfr.h - the report tier's slanted-edge response (e-SFR): MTF50 and the curve.
 *
 * For programs that link the static core (iq_core), like zr_sdk_iq_report.h; nothing here is
 * exported from the shared library or the DLL.
 *
 * A region holding one straight edge between two flat levels, tilted a few degrees from the
 * columns or the rows, gives the edge's spatial frequency response: per row the centroid of
 * the windowed derivative across the edge and a line fitted through them; every pixel of a
 * whole number of phase cycles projected onto the edge's normal into a 4x oversampled edge
 * spread; its derivative under a Hamming window; the discrete Fourier transform normalised to
 * zero frequency and corrected for the finite difference and the bin width. Frequencies are in
 * cycles per pixel along the edge's normal; LW/PH is 2 x cycles per pixel x picture height.
 *
 * The pixels are first made linear: by the sRGB curve (the default: cameras and the chart
 * renderer encode their files so) or by a power law of a given gamma (1: already linear). A
 * pixel's light is 0.2126 R + 0.7152 G + 0.0722 B of its linear channels.
 *
 * Every function is synchronous, keeps no state and may run concurrently. The strings are
 * static and never freed.
 */
#ifndef ZR_SDK_IQ_SFR_H
#define ZR_SDK_IQ_SFR_H

#include <stddef.h>
#include <stdint.h>

#include "zr_sdk_iq_report.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The curve: sfr[k] at k x 0.01 cycles per pixel, k = 0 .. 100. */
#define ZR_SDK_IQ_SFR_POINTS 101
#define ZR_SDK_IQ_SFR_STEP 0.01
/* Edges the chart call can hand back. */
#define ZR_SDK_IQ_SFR_MAX_EDGES 32

/* How the file's values are made linear (ZR_SDK_IQ_SfrOptions.decode). */
enum {
    ZR_SDK_IQ_DECODE_SRGB = 0, /* the sRGB curve (the default) */
    ZR_SDK_IQ_DECODE_GAMMA = 1 /* (value / 255) ^ gamma */
};

/* Warnings of an edge (ZR_SDK_IQ_SfrEdge.warnings), or-ed. */
enum {
    ZR_SDK_IQ_SFR_LOW_CONTRAST = 1, /* the two levels differ too little (< 0.02 or < 1.5:1) */
    ZR_SDK_IQ_SFR_CLIPPED = 2,      /* more than 0.5 % of the pixels at 0 or 255 */
    ZR_SDK_IQ_SFR_ANGLE = 4,        /* the tilt lies outside 2 to 20 degrees */
    ZR_SDK_IQ_SFR_SHORT = 8,        /* the region is too short for one whole phase cycle */
    ZR_SDK_IQ_SFR_NOISY = 16,       /* the flat parts scatter by more than a tenth of the step (or a
                                     * second edge lies in the region) */
    ZR_SDK_IQ_SFR_POOR_FIT = 32,    /* the rows' edge positions stray from a straight line */
    ZR_SDK_IQ_SFR_NO_MTF50 = 64,    /* the response stays above 0.5 up to 1 cycle per pixel */
    ZR_SDK_IQ_SFR_EDGE_NEAR_END = 128, /* the edge passes within a fifth of the region's side */
    ZR_SDK_IQ_SFR_NOT_TWO_LEVEL = 256, /* not two flat levels joined by one rise within a
                                        * sixth of the region: a second edge, shading, or a
                                        * blur too wide for the region */
    ZR_SDK_IQ_SFR_NARROW = 512 /* the region is narrow for the blur: the window lifts MTF50 by
                                * about 1 % or more (information; the edge stays usable) */
};

typedef struct ZR_SDK_IQ_SfrOptions {
    int32_t decode;          /* ZR_SDK_IQ_DECODE_SRGB or ZR_SDK_IQ_DECODE_GAMMA */
    double gamma;            /* with ZR_SDK_IQ_DECODE_GAMMA: 0.1 to 10, 1 for linear files */
    uint32_t picture_height; /* for the LW/PH values; 0: the image's height (the chart call: the
                              * height of the photograph turned upright) */
    int32_t find;            /* the chart call: also look for the chart turned or smaller than
                              * the frame (as ZR_SDK_IQ_ReportOptions.find) */
} ZR_SDK_IQ_SfrOptions;

typedef struct ZR_SDK_IQ_SfrEdge {
    int32_t result;        /* ZR_SDK_IQ_REPORT_MEASURED, _BAD_ARGUMENT, _NO_MEMORY or _FAILED */
    const char* reason;    /* "measured", "region_outside_image", "region_too_small", "no_edge",
                            * "bad_argument", "out_of_memory" */
    const char* message;   /* a sentence */
    const char* name;      /* the chart's edge ("bar_left", "square_top_left_top", ...), or "roi" */
    ZR_SDK_IQ_Rect region; /* in the photograph's pixels */
    int32_t usable;        /* 1 when measured with none of the warnings that make MTF50 unreliable
                            * (all but ZR_SDK_IQ_SFR_CLIPPED) */
    int32_t horizontal;    /* 1: the edge runs about horizontally, the response is vertical */
    int32_t polarity;      /* +1: dark to bright rightwards (downwards), -1 the other way */
    double angle_degrees;  /* tilt from the axis the edge runs along */
    double position;       /* the edge's column (row) at the region's middle, in the region */
    double dark, bright;   /* the two levels, linear light 0 to 1 */
    double contrast;       /* bright / dark (0: dark below a millionth of bright) */
    double clipped;        /* the share of the region's pixels with a channel at 0 or 255 */
    double noise;          /* rms scatter of the flat parts, as a share of bright - dark */
    double fit_residual;   /* rms distance of the rows' positions from the fitted line, pixels */
    uint32_t rows_used;    /* rows (columns) projected: a whole number of phase cycles ... */
    uint32_t phase_cycles; /* ... over which the edge crosses this many columns (rows) */
    double mtf50, mtf10;   /* cycles per pixel; 0 when not reached below 1 cycle per pixel */
    double mtf50p;         /* where the response falls to half its peak */
    double peak;           /* the largest response up to its fall below 0.5 */
    double mtf50_lw_ph, mtf10_lw_ph, mtf50p_lw_ph; /* the same in LW/PH */
    uint32_t picture_height;                       /* the height those are per */
    double sfr[ZR_SDK_IQ_SFR_POINTS];
    uint32_t warnings; /* ZR_SDK_IQ_SFR_... */
} ZR_SDK_IQ_SfrEdge;

/* Measures the edge in `region` of pixels in memory (as ZR_SDK_IQ_ReportPixels takes them:
 * B, G, R rows, row r at bgr + r * stride). `options` null: the defaults. Returns and writes
 * edge->result; ZR_SDK_IQ_REPORT_BAD_ARGUMENT (edge untouched when null) for a null pointer,
 * a stride below width * 3 or a gamma out of range. */
int32_t ZR_SDK_IQ_SfrRegion(const uint8_t* bgr, uint32_t width, uint32_t height, size_t stride,
                            const ZR_SDK_IQ_Rect* region, const ZR_SDK_IQ_SfrOptions* options,
                            ZR_SDK_IQ_SfrEdge* edge);

typedef struct ZR_SDK_IQ_SfrChart {
    int32_t result;     /* ZR_SDK_IQ_REPORT_...: MEASURED when the chart was found */
    const char* reason; /* the chart report's reason ("measured", "no_reference_bar", ...) */
    const char* message;
    ZR_SDK_IQ_BarReport bar;     /* in the frame's pixels, as in ZR_SDK_IQ_Report */
    ZR_SDK_IQ_FrameReport frame; /* how the chart was framed (with the find option) */
    uint32_t count;              /* the chart's edges laid out inside the photograph */
    uint32_t usable;             /* how many of them are usable */
    ZR_SDK_IQ_SfrEdge edges[ZR_SDK_IQ_SFR_MAX_EDGES];
} ZR_SDK_IQ_SfrChart;

/* Finds the chart as ZR_SDK_IQ_ReportPixelsWith does, lays out the regions of its slanted
 * edges (the reference bar's long sides, the long sides of the tilted bar below the centre,
 * the four sides of each corner square) from the bar and the chart's scale, centres each on
 * the edge found in it and measures it again there. Returns chart->result. */
int32_t ZR_SDK_IQ_SfrChartEdges(const uint8_t* bgr, uint32_t width, uint32_t height, size_t stride,
                                const ZR_SDK_IQ_SfrOptions* options, ZR_SDK_IQ_SfrChart* chart);

/* The name of one warning bit ("low_contrast", "clipped", "angle", "short", "noisy",
 * "poor_fit", "no_mtf50", "edge_near_end", "not_two_level", "narrow"), null for any other value. */
const char* ZR_SDK_IQ_SfrWarningName(uint32_t bit);

#ifdef __cplusplus
}
#endif

#endif /* ZR_SDK_IQ_SFR_H */
