/* win_client.c - a Windows application's view of zr_sdk_iq.dll: loads it by name, looks up
 * both exports and runs a table of cases, comparing with what the Linux build produced.
 *
 *   win_client [CASES [DLL]]
 *
 * Without CASES only the cases that need no files run (null arguments, a missing file, a
 * named pipe and devices).
 * CASES is a text file, one case per line, '#' starts a comment; file names are relative to
 * the working folder and contain no blanks:
 *
 *   measure FILE RC [R0 R1 R2]   GetResolution returns RC, with RC 0 the three values; the
 *                                file stays byte for byte as it was
 *   optimize FILE RC [WANT]      OptimizeResolution on a copy returns RC; with RC 0 the copy
 *                                then equals WANT byte for byte, otherwise it equals FILE;
 *                                no other file is left beside it
 *   readonly FILE                a read-only copy is refused (1 and 357) and stays as it was,
 *                                unless this process may write read-only files anyway
 *
 * Exit status: 0 when every case passed, 1 when one failed, 2 on a setup error. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "zr_sdk_iq.h"

typedef int32_t(ZR_SDK_IQ_CALL* GetResolutionFn)(const char* path, uint32_t results[3]);
typedef int32_t(ZR_SDK_IQ_CALL* OptimizeResolutionFn)(const char* path);

/* Scratch folders, below the working folder, removed at the end. */
#define SCRATCH "win_client.tmp"
#define OPT_DIR SCRATCH "\\optimize"
#define PATH_DIR SCRATCH "\\sub dir"

static GetResolutionFn get_resolution;
static OptimizeResolutionFn optimize_resolution;
static int failures = 0;
static int cases = 0;

/* Values no measurement produces, to see that a failed call leaves the results alone. */
static const uint32_t kUntouched[3] = {0xA5A5A5A5u, 0x5A5A5A5Au, 0xC3C3C3C3u};

static void fail(const char* what, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    printf("FAIL %s: ", what);
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    fflush(stdout);
    ++failures;
}

/* ---- Files ---- */

typedef struct {
    int exists;
    size_t size;
    unsigned char* data;
} Bytes;

static Bytes read_bytes(const char* path) {
    Bytes b = {0, 0, NULL};
    FILE* f = fopen(path, "rb");
    size_t cap = 1 << 16;
    if (f == NULL) return b;
    b.exists = 1;
    b.data = (unsigned char*)malloc(cap);
    while (b.data != NULL) {
        size_t n = fread(b.data + b.size, 1, cap - b.size, f);
        b.size += n;
        if (b.size < cap) break;
        cap *= 2;
        {
            unsigned char* grown = (unsigned char*)realloc(b.data, cap);
            if (grown == NULL) free(b.data);
            b.data = grown;
        }
    }
    fclose(f);
    if (b.data == NULL) {
        printf("out of memory reading %s\n", path);
        exit(2);
    }
    return b;
}

static void free_bytes(Bytes* b) {
    free(b->data);
    b->data = NULL;
}

static int same_bytes(const Bytes* a, const Bytes* b) {
    if (a->exists != b->exists || a->size != b->size) return 0;
    return a->size == 0 || memcmp(a->data, b->data, a->size) == 0;
}

/* Where two files first differ, for the log. */
static void describe_difference(const char* what, const Bytes* got, const Bytes* want) {
    size_t i = 0;
    if (!got->exists || !want->exists) {
        fail(what, "file %s, expected it %s", got->exists ? "exists" : "missing",
             want->exists ? "to exist" : "missing");
        return;
    }
    while (i < got->size && i < want->size && got->data[i] == want->data[i]) ++i;
    fail(what, "%u bytes, expected %u; first difference at offset %u", (unsigned)got->size,
         (unsigned)want->size, (unsigned)i);
}

static void write_bytes(const char* path, const Bytes* b) {
    FILE* f = fopen(path, "wb");
    if (f == NULL || (b->size != 0 && fwrite(b->data, 1, b->size, f) != b->size)) {
        printf("cannot write %s\n", path);
        exit(2);
    }
    if (fclose(f) != 0) {
        printf("cannot write %s\n", path);
        exit(2);
    }
}

/* Names in `dir` other than . and .., and the first of them. */
static int count_entries(const char* dir, char* first, size_t first_size) {
    char pattern[MAX_PATH];
    WIN32_FIND_DATAA e;
    HANDLE h;
    int n = 0;
    if (first_size > 0) first[0] = 0;
    snprintf(pattern, sizeof pattern, "%s\\*", dir);
    h = FindFirstFileA(pattern, &e);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do {
        if (strcmp(e.cFileName, ".") == 0 || strcmp(e.cFileName, "..") == 0) continue;
        if (n == 0 && first_size > 0) snprintf(first, first_size, "%s", e.cFileName);
        ++n;
    } while (FindNextFileA(h, &e));
    FindClose(h);
    return n;
}

/* Removes every file in `dir` (no subfolders), then `dir` itself when asked. */
static void clear_dir(const char* dir, int remove_dir) {
    char name[MAX_PATH], path[MAX_PATH];
    while (count_entries(dir, name, sizeof name) > 0) {
        snprintf(path, sizeof path, "%s\\%s", dir, name);
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileA(path)) {
            printf("cannot remove %s\n", path);
            exit(2);
        }
    }
    if (remove_dir) RemoveDirectoryA(dir);
}

static const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* back = strrchr(path, '\\');
    if (back != NULL && (slash == NULL || back > slash)) slash = back;
    return slash != NULL ? slash + 1 : path;
}

/* ---- Cases ---- */

static int same_results(const uint32_t* a, const uint32_t* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

/* One GetResolution call with untouched results beforehand; checks code and values. */
static void check_measure_call(const char* what, const char* path, int32_t want_rc,
                               const uint32_t* want) {
    uint32_t r[3];
    int32_t rc;
    memcpy(r, kUntouched, sizeof r);
    rc = get_resolution(path, r);
    if (rc != want_rc) {
        fail(what, "GetResolution returned %d, expected %d", (int)rc, (int)want_rc);
    } else if (rc == 0 && !same_results(r, want)) {
        fail(what, "values %u %u %u, expected %u %u %u", r[0], r[1], r[2], want[0], want[1],
             want[2]);
    } else if (rc != 0 && !same_results(r, kUntouched)) {
        fail(what, "a failed call wrote the results (%u %u %u)", r[0], r[1], r[2]);
    }
}

static void run_argument_cases(void) {
    uint32_t r[3];
    const char* missing = SCRATCH "\\no_such_file.bmp";
    Bytes after;

    ++cases;
    memcpy(r, kUntouched, sizeof r);
    if (get_resolution(NULL, r) != 2 || !same_results(r, kUntouched)) {
        fail("GetResolution(NULL, results)", "expected 2 and the results untouched");
    }
    if (get_resolution(missing, NULL) != 2) fail("GetResolution(path, NULL)", "expected 2");
    if (optimize_resolution(NULL) != ZR_ERR_IQ_INVALID_PARAM) {
        fail("OptimizeResolution(NULL)", "expected %d", ZR_ERR_IQ_INVALID_PARAM);
    }

    ++cases;
    check_measure_call("GetResolution(missing file)", missing, 1, NULL);
    if (optimize_resolution(missing) != ZR_ERR_IQ_FAILED) {
        fail("OptimizeResolution(missing file)", "expected %d", ZR_ERR_IQ_FAILED);
    }
    after = read_bytes(missing);
    if (after.exists || count_entries(SCRATCH, NULL, 0) != 0) {
        fail("OptimizeResolution(missing file)", "a file was created");
    }
    free_bytes(&after);
    printf("ok   null arguments and a missing file\n");
}

/* Paths that name no file on a disk: a named pipe with a server that never writes (a reader
 * would wait for it forever) and the devices NUL and CON, all refused at once. */
static void run_device_cases(void) {
    const char* pipe_name = "\\\\.\\pipe\\zr_sdk_iq_win_client";
    const char* devices[] = {"NUL", "CON", "\\\\.\\NUL"};
    HANDLE server = CreateNamedPipeA(pipe_name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     PIPE_UNLIMITED_INSTANCES, 512, 512, 0, NULL);
    size_t i;
    ++cases;
    if (server == INVALID_HANDLE_VALUE) {
        fail("named pipe", "could not create the pipe (error %lu)", GetLastError());
    } else {
        check_measure_call("GetResolution(named pipe)", pipe_name, 1, NULL);
        if (optimize_resolution(pipe_name) != ZR_ERR_IQ_FAILED) {
            fail("OptimizeResolution(named pipe)", "expected %d", ZR_ERR_IQ_FAILED);
        }
        CloseHandle(server);
    }
    for (i = 0; i < sizeof devices / sizeof devices[0]; ++i) {
        check_measure_call("GetResolution(device)", devices[i], 1, NULL);
        if (optimize_resolution(devices[i]) != ZR_ERR_IQ_FAILED) {
            fail("OptimizeResolution(device)", "expected %d for %s", ZR_ERR_IQ_FAILED, devices[i]);
        }
    }
    printf("ok   a named pipe and devices\n");
}

/* The same file through other spellings of its path: both separators, blanks, a folder. */
static void check_path_spellings(const char* file, const uint32_t* want) {
    const char* back = PATH_DIR "\\copy of chart.bmp";
    const char* forward = SCRATCH "/sub dir/copy of chart.bmp";
    Bytes b = read_bytes(file);
    CreateDirectoryA(PATH_DIR, NULL);
    write_bytes(back, &b);
    free_bytes(&b);
    check_measure_call("GetResolution(backslash path with blanks)", back, 0, want);
    check_measure_call("GetResolution(forward slash path with blanks)", forward, 0, want);
    clear_dir(PATH_DIR, 1);
}

static void run_measure(const char* file, int32_t want_rc, const uint32_t* want) {
    static int spellings_done = 0;
    char what[MAX_PATH + 32];
    int before_failures = failures;
    Bytes before = read_bytes(file), after;
    snprintf(what, sizeof what, "measure %s", file);

    if (get_resolution(file, NULL) != 2) fail(what, "GetResolution(path, NULL) is not 2");
    check_measure_call(what, file, want_rc, want);
    if (want_rc == 0) {
        /* No state carries over from one call to the next. */
        check_measure_call(what, file, want_rc, want);
        if (!spellings_done) {
            spellings_done = 1;
            check_path_spellings(file, want);
        }
    }
    after = read_bytes(file);
    if (!same_bytes(&after, &before)) describe_difference(what, &after, &before);
    free_bytes(&before);
    free_bytes(&after);
    if (failures == before_failures) {
        if (want_rc == 0) {
            printf("ok   %s: 0 (%u %u %u)\n", what, want[0], want[1], want[2]);
        } else {
            printf("ok   %s: %d\n", what, (int)want_rc);
        }
    }
}

static void run_optimize(const char* file, int32_t want_rc, const char* want_file) {
    char what[MAX_PATH + 32], copy[MAX_PATH], left[MAX_PATH];
    int before_failures = failures;
    int32_t rc;
    int entries;
    Bytes original = read_bytes(file), result, want;
    snprintf(what, sizeof what, "optimize %s", file);
    snprintf(copy, sizeof copy, "%s\\%s", OPT_DIR, base_name(file));

    /* A file that does not exist is tried where it cannot exist either. */
    if (original.exists) write_bytes(copy, &original);
    rc = optimize_resolution(copy);
    if (rc != want_rc) {
        fail(what, "OptimizeResolution returned %d, expected %d", (int)rc, (int)want_rc);
    }
    result = read_bytes(copy);
    if (rc == 0 && want_rc == 0) {
        want = read_bytes(want_file);
        if (!want.exists) {
            printf("missing %s\n", want_file);
            exit(2);
        }
    } else {
        want = original;
        original.data = NULL;
    }
    if (!same_bytes(&result, &want)) describe_difference(what, &result, &want);

    /* The rewrite replaced the file: no temporary file stays beside it. */
    entries = count_entries(OPT_DIR, left, sizeof left);
    if (entries != (result.exists ? 1 : 0)) {
        fail(what, "%d files left in the folder (%s)", entries, left);
    }
    clear_dir(OPT_DIR, 0);
    free_bytes(&original);
    free_bytes(&result);
    free_bytes(&want);
    if (failures == before_failures) printf("ok   %s: %d\n", what, (int)want_rc);
}

static void run_readonly(const char* file) {
    char what[MAX_PATH + 32], copy[MAX_PATH];
    int before_failures = failures;
    FILE* probe;
    Bytes original = read_bytes(file), after;
    snprintf(what, sizeof what, "readonly %s", file);
    snprintf(copy, sizeof copy, "%s\\%s", OPT_DIR, base_name(file));
    write_bytes(copy, &original);
    SetFileAttributesA(copy, FILE_ATTRIBUTE_READONLY);
    probe = fopen(copy, "rb+");
    if (probe != NULL) {
        fclose(probe);
        printf("skip %s: this process may write read-only files\n", what);
    } else {
        check_measure_call(what, copy, 1, NULL);
        if (optimize_resolution(copy) != ZR_ERR_IQ_FAILED) {
            fail(what, "OptimizeResolution did not return %d", ZR_ERR_IQ_FAILED);
        }
        after = read_bytes(copy);
        if (!same_bytes(&after, &original)) describe_difference(what, &after, &original);
        if (count_entries(OPT_DIR, NULL, 0) != 1) fail(what, "another file was left beside it");
        free_bytes(&after);
        if (failures == before_failures) printf("ok   %s: 1 and %d\n", what, ZR_ERR_IQ_FAILED);
    }
    clear_dir(OPT_DIR, 0);
    free_bytes(&original);
}

/* ---- Case file ---- */

static int parse_rc(const char* s, int32_t* rc) {
    char* end = NULL;
    long v;
    if (s == NULL) return 0;
    v = strtol(s, &end, 10);
    *rc = (int32_t)v;
    return *end == 0;
}

static int parse_u32(const char* s, uint32_t* v) {
    char* end = NULL;
    if (s == NULL || *s == '-') return 0;
    *v = (uint32_t)strtoul(s, &end, 10);
    return *end == 0 && end != s;
}

static int run_case_file(const char* path) {
    char line[4096];
    int line_no = 0;
    FILE* f = fopen(path, "r");
    if (f == NULL) {
        printf("cannot open %s\n", path);
        return 0;
    }
    while (fgets(line, sizeof line, f) != NULL) {
        const char* sep = " \t\r\n";
        char* kind;
        char* file;
        int32_t rc = 0;
        int ok = 1;
        ++line_no;
        kind = strtok(line, sep);
        if (kind == NULL || kind[0] == '#') continue;
        file = strtok(NULL, sep);
        if (file == NULL) ok = 0;
        ++cases;
        if (ok && strcmp(kind, "measure") == 0) {
            uint32_t want[3] = {0, 0, 0};
            ok = parse_rc(strtok(NULL, sep), &rc);
            if (ok && rc == 0) {
                ok = parse_u32(strtok(NULL, sep), &want[0]) &&
                     parse_u32(strtok(NULL, sep), &want[1]) &&
                     parse_u32(strtok(NULL, sep), &want[2]);
            }
            if (ok) run_measure(file, rc, want);
        } else if (ok && strcmp(kind, "optimize") == 0) {
            const char* want_file = NULL;
            ok = parse_rc(strtok(NULL, sep), &rc);
            if (ok && rc == 0) {
                want_file = strtok(NULL, sep);
                ok = want_file != NULL;
            }
            if (ok) run_optimize(file, rc, want_file);
        } else if (ok && strcmp(kind, "readonly") == 0) {
            run_readonly(file);
        } else {
            ok = 0;
        }
        if (!ok) {
            printf("%s:%d: cannot read this case\n", path, line_no);
            fclose(f);
            return 0;
        }
    }
    fclose(f);
    return 1;
}

int main(int argc, char** argv) {
    const char* dll_name = argc > 2 ? argv[2] : "zr_sdk_iq.dll";
    HMODULE dll;
    int ok = 1;
    if (argc > 3) {
        printf("usage: win_client [CASES [DLL]]\n");
        return 2;
    }
    dll = LoadLibraryA(dll_name);
    if (dll == NULL) {
        printf("cannot load %s (error %lu)\n", dll_name, (unsigned long)GetLastError());
        return 2;
    }
    /* Casting through a plain function pointer keeps -Wcast-function-type quiet. */
    get_resolution =
        (GetResolutionFn)(void (*)(void))GetProcAddress(dll, "ZR_SDK_IQ_GetResolution");
    optimize_resolution =
        (OptimizeResolutionFn)(void (*)(void))GetProcAddress(dll, "ZR_SDK_IQ_OptimizeResolution");
    if (get_resolution == NULL || optimize_resolution == NULL) {
        printf("%s does not export both functions by their plain names\n", dll_name);
        return 2;
    }

    CreateDirectoryA(SCRATCH, NULL);
    clear_dir(PATH_DIR, 1);
    clear_dir(OPT_DIR, 1);
    clear_dir(SCRATCH, 0);
    run_argument_cases();
    run_device_cases();
    CreateDirectoryA(OPT_DIR, NULL);
    if (argc > 1) ok = run_case_file(argv[1]);
    clear_dir(OPT_DIR, 1);
    clear_dir(SCRATCH, 1);
    FreeLibrary(dll);

    if (!ok) return 2;
    printf("%d cases, %d failures\n", cases, failures);
    return failures == 0 ? 0 : 1;
}
