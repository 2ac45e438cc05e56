/* zr_sdk_iq.h - measure and retouch the resolution wedges of a chart photograph.
 *
 * The library reads an uncompressed 24-bit BMP photograph of a resolution test chart,
 * finds the chart's leaning reference bar, follows its six wedges of converging lines and
 * reports how far each orientation group stays resolved. It can also retouch the photograph
 * so that the wedges read as better resolved, and store it back over the same file.
 *
 * Both functions are synchronous, start no threads and keep no state between calls; calls
 * on different files may run concurrently.
 *
 * The file must be writable even for measuring: it is opened for reading and updating, so a
 * read-only file is refused by both functions.
 */
#ifndef ZR_SDK_IQ_H
#define ZR_SDK_IQ_H

#include <stdint.h>

/* ZR_SDK_IQ_API marks the two exported functions. While the library itself is built
 * (ZR_SDK_IQ_BUILD defined) it exports them; client code imports them from the DLL. */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(ZR_SDK_IQ_BUILD)
#define ZR_SDK_IQ_API __declspec(dllexport)
#else
#define ZR_SDK_IQ_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#define ZR_SDK_IQ_API __attribute__((visibility("default")))
#else
#define ZR_SDK_IQ_API
#endif

/* Calling convention of both functions: the C default, __cdecl, on 32-bit Windows (the
 * caller cleans the stack; the exported names carry no decoration). Elsewhere it is empty. */
#if defined(_WIN32) && !defined(_WIN64)
#define ZR_SDK_IQ_CALL __cdecl
#else
#define ZR_SDK_IQ_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of ZR_SDK_IQ_OptimizeResolution besides 0 (success). */
enum {
    ZR_ERR_IQ_FAILED = 357,        /* file missing, not writable, not a 24-bit BMP, chart not
                                      found, a retouching step failed, or the file could not
                                      be rewritten */
    ZR_ERR_IQ_INVALID_PARAM = 358, /* path is null (or an internal argument was missing) */
    ZR_ERR_IQ_NO_MEMORY = 359      /* an allocation failed */
};

/* Measures the chart photograph at `path` (a zero-terminated byte string, used as given).
 *
 * On success returns 0 and writes three values to `results`: the resolution, in lines per
 * picture height, of the upright wedges (results[0]), of the wedges turned a quarter
 * (results[1]) and of the diagonal wedges (results[2]); 0 where neither wedge of a group
 * could be read.
 *
 * Returns 2 if `path` or `results` is null (no file is opened), and 1 on any other failure:
 * the file is missing or read-only, is not a 24-bit BMP, shows no chart, or memory ran out.
 * On failure `results` is left as the caller filled it. The file is never changed. */
ZR_SDK_IQ_API int32_t ZR_SDK_IQ_CALL ZR_SDK_IQ_GetResolution(const char* path, uint32_t results[3]);

/* Retouches the chart photograph at `path` in three passes and rewrites the file in place
 * with the retouched pixels (a 24-bit BMP with a 54-byte header).
 *
 * Returns 0 on success, ZR_ERR_IQ_INVALID_PARAM if `path` is null, ZR_ERR_IQ_NO_MEMORY if an
 * allocation failed and ZR_ERR_IQ_FAILED on any other failure. On every failure the file is
 * left byte for byte as it was: the new image is written to a temporary file beside it and
 * renamed over it only once it is complete. A symbolic link stays a link and the file it
 * names is rewritten; the owner, group and permission bits are kept where the caller may set
 * them. A file with several hard links is replaced under the name given only: its other
 * names keep the old bytes. */
ZR_SDK_IQ_API int32_t ZR_SDK_IQ_CALL ZR_SDK_IQ_OptimizeResolution(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* ZR_SDK_IQ_H */
