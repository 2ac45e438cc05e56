/* zr_sdk_iq_report.h - the report tier: a whole measurement with its reasons.
 *
 * For programs that link the static core (iq_core) only. These functions are not exported
 * from the shared library or the DLL, which keep exactly the two functions of zr_sdk_iq.h;
 * like a compression library's static-only API, this tier may grow between versions, so a
 * program using it is built against the core it links.
 *
 * A report holds what one analysis found: the image size; whether the chart was found and,
 * if not, why (a stable name and a sentence); the reference bar; per wedge its region, the
 * rectangle cut, the tracker's result and rows, the readout's decision; the three values
 * and flags a user must see. Its values are those ZR_SDK_IQ_GetResolution gives for the
 * same pixels in a 24-bit BMP file, bit for bit.
 *
 * Every function is synchronous, keeps no state and may run concurrently on different
 * reports. The strings a report points to are static and never freed.
 */
#ifndef ZR_SDK_IQ_REPORT_H
#define ZR_SDK_IQ_REPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Outcome of a report call (ZR_SDK_IQ_Report.result). */
enum {
    ZR_SDK_IQ_REPORT_MEASURED = 0,     /* the chart was found and the three values read */
    ZR_SDK_IQ_REPORT_UNREADABLE = 1,   /* the file could not be opened or is not a 24-bit BMP */
    ZR_SDK_IQ_REPORT_BAD_ARGUMENT = 2, /* a pointer is missing or the pixel layout is wrong */
    ZR_SDK_IQ_REPORT_NO_CHART = 3,     /* the image was read, but no chart was found in it */
    ZR_SDK_IQ_REPORT_NO_MEMORY = 4,    /* an allocation failed */
    ZR_SDK_IQ_REPORT_FAILED = 5        /* any other failure of the analysis */
};

/* Flags of a group (and, or-ed together, of the report). */
enum {
    /* Neither wedge of the group was accepted: its value 0 means "not measured". */
    ZR_SDK_IQ_FLAG_NOT_MEASURED = 1,
    /* The wedge the group's value comes from stayed resolved to the end of its scale (its
     * lines were lost only where the pattern ends), or a wedge of the group was still
     * resolved in its image's last row: the value is a lower bound (the camera resolves at
     * least this much). */
    ZR_SDK_IQ_FLAG_LOWER_BOUND = 2,
    /* The value exceeds the image height in pixels, the most a sampled picture can hold. */
    ZR_SDK_IQ_FLAG_ABOVE_SAMPLING_LIMIT = 4,
    /* The chart is small in pixels: its bar is shorter than 324 pixels (less than one pixel
     * per chart unit), so the finest lines are drawn below the pixel grid. */
    ZR_SDK_IQ_FLAG_SMALL_CHART = 8,
    /* Measured through the finder: the chart stands tilted by more than half a degree in the
     * frame (its bar's lean against the printed chart's own), so some groups may not be
     * readable as it stands (a levelled frame may have been read instead: see RESAMPLED). */
    ZR_SDK_IQ_FLAG_TILTED = 16,
    /* Measured through the finder on a resampled frame: the chart's rectangle levelled by the
     * tilt its bar shows, or its levels normalised (frame.levelled, frame.normalised). Such a
     * value is not the one ZR_SDK_IQ_GetResolution gives for the file. */
    ZR_SDK_IQ_FLAG_RESAMPLED = 32
};

typedef struct ZR_SDK_IQ_Rect {
    uint32_t x, y, width, height;
} ZR_SDK_IQ_Rect;

typedef struct ZR_SDK_IQ_Point {
    uint32_t x, y; /* a pixel of the photograph: column, row from the top */
} ZR_SDK_IQ_Point;

/* One wedge-image row as it lies in the photograph: the pixels its first and last
 * columns were taken from. */
typedef struct ZR_SDK_IQ_Line {
    ZR_SDK_IQ_Point from, to;
} ZR_SDK_IQ_Line;

typedef struct ZR_SDK_IQ_WedgeReport {
    uint32_t group; /* 0 upright, 1 turned a quarter, 2 diagonal */
    uint32_t wedge; /* 0: the 9-line wedge, 1: the 5-line wedge */
    uint32_t lines; /* 9 or 5 */
    /* As the locator laid it out; for group 2 a rectangle turned by 45 degrees whose
     * left-most corner is (x, y). */
    ZR_SDK_IQ_Rect region;
    int32_t cut_inside;                 /* 1 when the rectangle cut lies inside the image */
    ZR_SDK_IQ_Rect cut;                 /* the rectangle cut from the image (group 2: its square) */
    ZR_SDK_IQ_Point outline[4];         /* the region's corners in the photograph, in order */
    uint32_t image_width, image_height; /* the wedge image the tracker followed */
    /* The tracker's result: "tracked", "no_start_row", "first_row_mismatch", "unfinished",
     * "region_outside_image" (not tracked) or "not_tracked" (the analysis stopped before). */
    const char* track;
    const char* track_text; /* a sentence */
    /* Rows of the wedge image. first_loss_row is 0 while the lines were never lost. */
    uint32_t start_row, track_from_row, first_loss_row, end_row;
    double mean_gray, contrast, contrast_threshold;
    /* The same rows in the photograph; rows_mapped is 0 when the wedge was not cut. */
    int32_t rows_mapped;
    ZR_SDK_IQ_Line start_line, loss_line, end_line;
    /* The readout: "accepted", "no_loss", "no_end", "not_a_value", "above_limit", or
     * "not_read" when the analysis stopped before the readout. */
    const char* readout;
    const char* readout_text;
    int32_t accepted;  /* 1 when the value counts for its group */
    int32_t has_value; /* 1 when value holds the truncated reading */
    uint32_t value;    /* lines per picture height */
    double reading;    /* the reading before truncation, 0 when not computed */
    uint32_t flags;    /* ZR_SDK_IQ_FLAG_LOWER_BOUND when resolved to its scale's end */
    /* The modulation reading, independent of the tracker's line count: per row from the
     * first tracked row on, the peak-to-peak contrast of the lines across their own span
     * relative to the chart's full contrast (paper less ink), and where it falls below the
     * report's modulation_threshold and stays below. */
    /* "fell" (modulation_limit holds the limit), "never_fell" (modulated to the profile's
     * end, modulation_limit holds that reading: a lower bound), "below_at_start" (below the
     * threshold already at the start: no limit of its own) or "not_measured". */
    const char* modulation_result;
    int32_t has_modulation_limit; /* 1 for "fell" */
    double modulation_limit;      /* lines per picture height, as `reading` */
    /* Why the profile ends: "scale_end", "image_end", "sampling_limit" ("" when none). */
    const char* modulation_end;
    double paper_level, ink_level;  /* the full-contrast levels used (gray) */
    ZR_SDK_IQ_Line modulation_line; /* the limit's row in the photograph (when fell) */
    /* The verdict on the reading: "confirmed", "lower_bound", "disputed", "not_measured",
     * and a stable reason name ("fades_at_reading", "lost_while_modulated", ...). */
    const char* verdict;
    const char* verdict_reason;
    /* The profile thinned to at most ZR_SDK_IQ_MODULATION_POINTS points: [reading,
     * relative modulation]; the modulation rounded to 0.001 when the report says
     * points_rounded. */
    uint32_t modulation_points;
    double modulation[48][2];
} ZR_SDK_IQ_WedgeReport;

#define ZR_SDK_IQ_MODULATION_POINTS 48

typedef struct ZR_SDK_IQ_BarReport {
    /* left and top are one greater than the image column and row they stand for */
    uint32_t left, top, width, height;
    double chart_scale; /* chart size in the frame against nominal (1: bar 324 of 1080 rows) */
    double unit;        /* pixels per chart unit (the bar's height / 324) */
    double span;        /* length of the upright wedges in pixels */
} ZR_SDK_IQ_BarReport;

/* How the chart finder framed the chart (ZR_SDK_IQ_Report.frame; all zero unless the
 * "find" option was set). The analysis reads the exact pixels of `rect` of the photograph
 * turned `turn` quarter turns clockwise (a crop and a turn), unless the frame is levelled or
 * normalised (then a resampled copy of them, and the values carry ZR_SDK_IQ_FLAG_RESAMPLED). */
typedef struct ZR_SDK_IQ_FrameReport {
    int32_t searched; /* 1 when the finder ran */
    int32_t found;    /* 1 when it found the chart, as the photograph stands or re-framed */
    int32_t reframed; /* 1 when the analysis read a crop or a turn, not the photograph itself */
    uint32_t turn;    /* clockwise quarter turns (0 to 3) that stand the chart upright */
    uint32_t turned_width, turned_height; /* the photograph after that turn */
    ZR_SDK_IQ_Rect rect;                  /* the frame read, in the turned photograph */
    ZR_SDK_IQ_Rect rect_in_photo;         /* the same pixels in the photograph as it stands */
    uint32_t chart_top; /* the side of the photograph the chart's top faces: 0 top, 1 right,
                         * 2 bottom, 3 left */
    /* turned_height / rect.height. The analysis reads lines per rectangle height
     * (rect_values); the report's values are per picture height of the turned photograph:
     * rect_values x turned_height / rect.height, truncated. */
    double scale;
    uint32_t rect_values[3];
    double lean_degrees;   /* the bar's lean, its top to the right positive */
    double tilt_degrees;   /* the lean less the printed chart's (5.71); positive: clockwise */
    uint32_t frames_tried; /* frames the finder proposed and the analysis read */
    /* A resampled frame (never one that reads as it stands, level). levelled: the rectangle
     * was turned back by levelled_degrees (the tilt undone, clockwise positive) around the
     * bar's centre, with windowed-sinc interpolation. normalised: every channel was mapped to
     * v x levels_gain + levels_offset, from the chart's ink and paper levels measured around
     * its bar (gray, 0 to 255), the exposure (paper against the expected chart's, or ink
     * where the paper is clipped) and contrast they show. */
    int32_t levelled;
    double levelled_degrees;
    int32_t normalised;
    double levels_gain, levels_offset;
    double ink_level, paper_level;
    double exposure, contrast;
} ZR_SDK_IQ_FrameReport;

/* Most sentences of advice a report holds, and the room for each (UTF-8, terminated). */
#define ZR_SDK_IQ_ADVICE_MAX 4
#define ZR_SDK_IQ_ADVICE_SIZE 192

typedef struct ZR_SDK_IQ_Report {
    int32_t result;         /* ZR_SDK_IQ_REPORT_... */
    const char* reason;     /* stable snake_case name: "measured", "file_not_found", ... */
    const char* message;    /* a sentence describing the reason */
    uint32_t width, height; /* the image, 0 when it was not read */
    int32_t bar_measured;   /* 1 when the bar scan ran (bar holds what it found) */
    int32_t chart_found;    /* 1 when the bar was accepted and the regions laid out */
    ZR_SDK_IQ_BarReport bar;
    ZR_SDK_IQ_WedgeReport wedges[6]; /* slot = group * 2 + wedge */
    uint32_t values[3];              /* as ZR_SDK_IQ_GetResolution gives them; 0 unless measured */
    uint32_t group_flags[3];         /* ZR_SDK_IQ_FLAG_... per group */
    uint32_t flags;                  /* all group flags or-ed, plus ZR_SDK_IQ_FLAG_SMALL_CHART */
    /* With the "find" option: how the chart was framed. When it was re-framed, the bar and
     * every wedge's region and cut are in the pixels of frame.rect of the turned photograph,
     * the outlines and lines in the photograph's own, and the values (the groups' and the
     * wedges') per picture height of the turned photograph. */
    ZR_SDK_IQ_FrameReport frame;
    /* With the "find" option and a chart measured: sentences for the person at the set-up
     * (level the chart, the exposure, how much of the picture the chart fills); with no chart
     * found (levelling on), the exposure of a picture clipped to white or too dark. */
    uint32_t advice_count;
    char advice[ZR_SDK_IQ_ADVICE_MAX][ZR_SDK_IQ_ADVICE_SIZE];
    /* The threshold of relative modulation the limits were found at. */
    double modulation_threshold;
    /* Per group: the verdict on its value ("confirmed" only when the wedge the value comes
     * from is), its reason, and the modulation limit of the wedge that resolves furthest
     * (has_modulation_limit 0 when that wedge never fell or none was measured). */
    const char* group_verdicts[3];
    const char* group_verdict_reasons[3];
    int32_t group_has_modulation_limit[3];
    double group_modulation_limit[3];
    /* 1 when the wedges were read at regions given in the options, not located. */
    int32_t regions_given;
    /* 1 with the option round_points: each wedge's modulation points hold the relative
     * modulation rounded half up to 0.001, (int64)(m x 1000 + 0.5) / 1000. */
    int32_t points_rounded;
} ZR_SDK_IQ_Report;

/* The threshold used when the options give none (0). */
#define ZR_SDK_IQ_DEFAULT_MODULATION_THRESHOLD 0.07

/* Threads of the caller's for parts of a measurement that do not depend on each other.
 * `start` runs work(arg) on one of them and returns a nonzero handle, or 0 when none is to
 * be had (the library then does the work itself, at once); `finish` returns once the work
 * of a handle `start` gave has ended. The library calls both only from the thread that
 * called it and finishes every work it started before it returns; a work never calls
 * `start` or `finish` itself. Every result is the same with and without workers. */
typedef uintptr_t (*ZR_SDK_IQ_StartWork)(void* user, void (*work)(void* arg), void* arg);
typedef void (*ZR_SDK_IQ_FinishWork)(void* user, uintptr_t handle);
typedef struct ZR_SDK_IQ_Workers {
    ZR_SDK_IQ_StartWork start;
    ZR_SDK_IQ_FinishWork finish;
    void* user;
} ZR_SDK_IQ_Workers;

/* Options of a measurement; a null pointer stands for all zero. */
typedef struct ZR_SDK_IQ_ReportOptions {
    /* Nonzero: find the chart first, at any of the four quarter turns and smaller than the
     * frame. A photograph the chart locator accepts as it stands is read exactly as without
     * this option (frame.reframed 0), unless it stands tilted by more than 0.7 degree and a
     * levelled frame reads as many groups or more (see no_level); otherwise the frame in
     * which most groups read is kept, and "chart_not_found" reported when there is none. */
    int32_t find;
    /* Nonzero: with "find", never resample: no levelled or normalised frame is proposed. */
    int32_t no_level;
    /* The relative modulation below which a wedge's lines count as faded (0 to 1); 0
     * stands for ZR_SDK_IQ_DEFAULT_MODULATION_THRESHOLD. */
    double modulation_threshold;
    /* Nonzero: skip the chart locator and read the six wedges at `regions` (slot = group * 2 +
     * wedge, in the form ZR_SDK_IQ_WedgeReport.region gives them: groups 0 and 1 upright
     * rectangles, group 2 a rectangle turned by 45 degrees whose left-most corner is (x, y),
     * its width running up and to the right, its height down and to the right). The readout
     * takes the chart's scale from `bar` (as ZR_SDK_IQ_Report.bar gives it: left and top one
     * greater than the column and row): its height is required (nonzero, else
     * ZR_SDK_IQ_REPORT_BAD_ARGUMENT); left, top and width place the box the chart's ink is
     * measured in (zero: no ink level). The image height is the picture's. "find" is
     * ignored; the report says regions_given. A region outside the image is reported as its
     * wedge's track "region_outside_image". */
    int32_t regions_given;
    ZR_SDK_IQ_Rect regions[6];
    ZR_SDK_IQ_Rect bar;
    /* Nonzero: the wedges' modulation points (ZR_SDK_IQ_WedgeReport.modulation) are wanted
     * only to 0.001, as zriq and the Python module print them: each relative modulation is
     * given rounded half up, (int64)(m x 1000 + 0.5) / 1000 of the value measured without
     * this option, which the measurement mostly settles without reading the point's
     * windows exactly (cheaper). The readings, the limits and every other field are those
     * of the report without it. */
    int32_t round_points;
    /* The caller's threads the measurement may run parts of its work on (null, or either
     * function null: all of it on the calling thread): each wedge's modulation profile, while
     * the analysis goes on with the next wedges; with "find", the search's gray copies (in
     * bands) and the measurement of the frames it proposes (side by side). The report is the
     * same. */
    const ZR_SDK_IQ_Workers* workers;
    /* For ZR_SDK_IQ_ReportRowsWith, nonzero: every row the reader hands over stays valid, in
     * the place it was handed, until the call returns (a reader decoding into one whole
     * picture), so that with workers the rows handed earlier are read on them while more
     * are asked for. Zero: rows are read only until the reader's next call. The report is
     * the same. */
    int32_t rows_kept;
} ZR_SDK_IQ_ReportOptions;

/* Measures the 24-bit BMP file at `path` through the library's own reader (opened for
 * reading and updating, as ZR_SDK_IQ_GetResolution opens it) and fills `report` whatever
 * the outcome. Returns report->result; ZR_SDK_IQ_REPORT_BAD_ARGUMENT (report untouched when
 * it is null) for a null argument. */
int32_t ZR_SDK_IQ_ReportFile(const char* path, ZR_SDK_IQ_Report* report);

/* Measures pixels already in memory: `height` rows of `width` pixels, three bytes each in
 * blue, green, red order, row r starting at bgr + r * stride (stride >= width * 3, rows top
 * to bottom). The pixels are only read, never written; rows back to back (stride = width *
 * 3) are read where they lie, others copied together first. The caller keeps its buffer.
 * Returns report->result. */
int32_t ZR_SDK_IQ_ReportPixels(const uint8_t* bgr, uint32_t width, uint32_t height, size_t stride,
                               ZR_SDK_IQ_Report* report);

/* ZR_SDK_IQ_ReportFile and ZR_SDK_IQ_ReportPixels with options (null: none). */
int32_t ZR_SDK_IQ_ReportFileWith(const char* path, const ZR_SDK_IQ_ReportOptions* options,
                                 ZR_SDK_IQ_Report* report);
int32_t ZR_SDK_IQ_ReportPixelsWith(const uint8_t* bgr, uint32_t width, uint32_t height,
                                   size_t stride, const ZR_SDK_IQ_ReportOptions* options,
                                   ZR_SDK_IQ_Report* report);

/* Hands the library rows `y` to `y + rows - 1` of a picture: sets *first to row y's first
 * pixel (B, G, R, three bytes each) and *stride to the bytes from one row to the next (at
 * least width * 3); the rows stay valid until the reader's next call. Returns 0, anything
 * else when the rows cannot be had. */
typedef int32_t (*ZR_SDK_IQ_RowReader)(void* user, uint32_t y, uint32_t rows, const uint8_t** first,
                                       size_t* stride);

/* Measures a picture of `width` x `height` pixels whose rows come from `reader` (with
 * `user`), for a program that produces them on demand (a decoder that decodes only the
 * rows asked for). The library asks only for the rows its stages read, in any order:
 * again, and above rows asked for before. With "find", a photograph the chart locator
 * accepts as it stands, with no levelled frame to try beside it, is measured so; any other
 * is searched for the chart in every row, asked for at once. The report is the one
 * ZR_SDK_IQ_ReportPixelsWith gives for the same pixels. When a read fails the analysis stops:
 * ZR_SDK_IQ_REPORT_UNREADABLE ("analysis_failed"), the sizes kept and nothing else reported.
 * Returns report->result. */
int32_t ZR_SDK_IQ_ReportRowsWith(uint32_t width, uint32_t height, ZR_SDK_IQ_RowReader reader,
                                 void* user, const ZR_SDK_IQ_ReportOptions* options,
                                 ZR_SDK_IQ_Report* report);

/* Receives the pixels of a file as the library read them: `height` rows of `width` pixels,
 * B, G, R, row r at bgr + r * stride, rows top to bottom. The buffer lives only during the
 * call. */
typedef void (*ZR_SDK_IQ_PixelSink)(void* user, const uint8_t* bgr, uint32_t width, uint32_t height,
                                    size_t stride);

/* ZR_SDK_IQ_ReportFileWith, also handing the file's pixels to `sink` (with `user`) once
 * they were read and before they are measured, so that a program drawing on the picture
 * reads the file once. The sink is not called when the file is refused. The report is
 * the one ZR_SDK_IQ_ReportFileWith gives. A null sink: ZR_SDK_IQ_ReportFileWith. */
int32_t ZR_SDK_IQ_ReportFileKeep(const char* path, const ZR_SDK_IQ_ReportOptions* options,
                                 ZR_SDK_IQ_PixelSink sink, void* user, ZR_SDK_IQ_Report* report);

/* Stores `height` rows of `width` pixels (B, G, R, row r at bgr + r * stride, rows top to
 * bottom) at `path` as a 24-bit BMP with the library's own writer: written beside the target
 * and renamed over it once complete, so that on failure the target is as it was. Returns 0,
 * ZR_SDK_IQ_REPORT_BAD_ARGUMENT for a null pointer or a stride shorter than a row,
 * ZR_SDK_IQ_REPORT_NO_MEMORY, or ZR_SDK_IQ_REPORT_FAILED (an empty or too large image, a
 * file that cannot be written). */
int32_t ZR_SDK_IQ_WriteBmp(const char* path, const uint8_t* bgr, uint32_t width, uint32_t height,
                           size_t stride);

/* Every reason name a report can carry, for documentation and tests: a null-terminated
 * array of static strings. */
const char* const* ZR_SDK_IQ_ReportReasons(void);

#ifdef __cplusplus
}
#endif

#endif /* ZR_SDK_IQ_REPORT_H */
