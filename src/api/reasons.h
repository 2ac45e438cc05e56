// reasons.h - the one list of the reason names a report can carry. The report's tables of
// reasons refer to these by number; the list of all reasons the report tier hands out is
// made from it, and the Python module's map of errors is checked against that list.
#ifndef IQ_API_REASONS_H
#define IQ_API_REASONS_H

#include <stdint.h>

// X(id, "name"), in the order ZR_SDK_IQ_ReportReasons lists them.
#define IQ_REPORT_REASONS(X)                        \
    X(MEASURED, "measured")                         \
    X(BAD_ARGUMENT, "bad_argument")                 \
    X(OUT_OF_MEMORY, "out_of_memory")               \
    X(ANALYSIS_FAILED, "analysis_failed")           \
    X(IMAGE_TOO_LARGE, "image_too_large")           \
    X(FILE_NOT_FOUND, "file_not_found")             \
    X(ROWS_MISSING, "rows_missing")                 \
    X(NOT_WRITABLE, "not_writable")                 \
    X(CANNOT_OPEN, "cannot_open")                   \
    X(NOT_A_BMP, "not_a_bmp")                       \
    X(NOT_24_BIT, "not_24_bit")                     \
    X(BAD_BMP_SIZE, "bad_bmp_size")                 \
    X(IMAGE_TOO_SMALL, "image_too_small")           \
    X(IMAGE_TOO_NARROW, "image_too_narrow")         \
    X(NO_REFERENCE_BAR, "no_reference_bar")         \
    X(BAR_IMPLAUSIBLE_SIZE, "bar_implausible_size") \
    X(ANCHOR_OUTSIDE_IMAGE, "anchor_outside_image") \
    X(CHART_NOT_FOUND, "chart_not_found")

enum IqReason : uint32_t {
#define IQ_REASON_ENUM(id, name) IQ_REASON_##id,
    IQ_REPORT_REASONS(IQ_REASON_ENUM)
#undef IQ_REASON_ENUM
        IQ_REASON_COUNT
};

// The names, indexed by IqReason, null-terminated.
constexpr const char* kIqReasonNames[IQ_REASON_COUNT + 1] = {
#define IQ_REASON_NAME(id, name) name,
    IQ_REPORT_REASONS(IQ_REASON_NAME)
#undef IQ_REASON_NAME
        nullptr,
};

#endif  // IQ_API_REASONS_H
