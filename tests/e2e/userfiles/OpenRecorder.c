// Loaded with LD_PRELOAD into the programs of an emulated Mac: notes every file a program opens,
// replaces or removes under HOME, so a test learns the files Tarnwick uses from Tarnwick itself.
//
//   TARNWICK_OPEN_RECORD=FILE   one line a call, appended to FILE (outside HOME):
//                               PROGRAM <tab> CALLER <tab> USE <tab> PATH
//                               PROGRAM is the program's short name, CALLER the file name of the
//                               library or program that made the call, USE one of "read",
//                               "write", "replace" (the target of a rename) and "remove"
//   TARNWICK_OPEN_HOLD=SUFFIX   a program named Tarnwick that opens a path ending in SUFFIX never
//                               returns from that open (after a line "held" in the record): what a
//                               file that never answers does to the thread that opens it
//
// Folders opened to be listed or walked are not noted. The real calls are looked up with
// dlsym(RTLD_NEXT); the C library's own calls inside it (mkstemp, remove) are not seen, nor are
// those the test is not about.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char g_home[PATH_MAX];
static size_t g_homeLength;
static int g_record = -1;
static const char* g_hold;

#define REAL(name, type) static __typeof__(type) real_##name;
REAL(open, int (*)(const char*, int, ...))
REAL(open64, int (*)(const char*, int, ...))
REAL(openat, int (*)(int, const char*, int, ...))
REAL(openat64, int (*)(int, const char*, int, ...))
REAL(__open_2, int (*)(const char*, int))
REAL(__open64_2, int (*)(const char*, int))
REAL(__openat_2, int (*)(int, const char*, int))
REAL(__openat64_2, int (*)(int, const char*, int))
REAL(creat, int (*)(const char*, mode_t))
REAL(creat64, int (*)(const char*, mode_t))
REAL(fopen, FILE* (*)(const char*, const char*))
REAL(fopen64, FILE* (*)(const char*, const char*))
REAL(rename, int (*)(const char*, const char*))
REAL(renameat, int (*)(int, const char*, int, const char*))
REAL(renameat2, int (*)(int, const char*, int, const char*, unsigned int))
REAL(unlink, int (*)(const char*))
REAL(unlinkat, int (*)(int, const char*, int))
REAL(remove, int (*)(const char*))

#define LOOKUP(name) real_##name = (__typeof__(real_##name))dlsym(RTLD_NEXT, #name)

__attribute__((constructor)) static void start(void)
{
    LOOKUP(open);
    LOOKUP(open64);
    LOOKUP(openat);
    LOOKUP(openat64);
    LOOKUP(__open_2);
    LOOKUP(__open64_2);
    LOOKUP(__openat_2);
    LOOKUP(__openat64_2);
    LOOKUP(creat);
    LOOKUP(creat64);
    LOOKUP(fopen);
    LOOKUP(fopen64);
    LOOKUP(rename);
    LOOKUP(renameat);
    LOOKUP(renameat2);
    LOOKUP(unlink);
    LOOKUP(unlinkat);
    LOOKUP(remove);
    const char* home = getenv("HOME");
    if (home && home[0] == '/' && strlen(home) + 2 < sizeof g_home) {
        strcpy(g_home, home);
        g_homeLength = strlen(g_home);
        while (g_homeLength > 1 && g_home[g_homeLength - 1] == '/')
            g_home[--g_homeLength] = '\0';
    }
    const char* record = getenv("TARNWICK_OPEN_RECORD");
    if (record && *record && real_open)
        g_record = real_open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    g_hold = getenv("TARNWICK_OPEN_HOLD");
}

// `path` as an absolute path with no empty components; false when it cannot be told.
static int resolve(int directory, const char* path, char* out, size_t size)
{
    char joined[PATH_MAX * 2];
    if (!path || !*path)
        return 0;
    if (path[0] == '/') {
        snprintf(joined, sizeof joined, "%s", path);
    } else {
        char base[PATH_MAX];
        if (directory == AT_FDCWD) {
            if (!getcwd(base, sizeof base))
                return 0;
        } else {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
            ssize_t n = readlink(link, base, sizeof base - 1);
            if (n <= 0)
                return 0;
            base[n] = '\0';
        }
        snprintf(joined, sizeof joined, "%s/%s", base, path);
    }
    size_t at = 0;
    for (const char* p = joined; *p && at + 1 < size; ++p) {
        if (*p == '/' && at > 0 && out[at - 1] == '/')
            continue;
        out[at++] = *p;
    }
    out[at] = '\0';
    return at > 0;
}

static int underHome(const char* path)
{
    return g_homeLength > 1 && strncmp(path, g_home, g_homeLength) == 0 && path[g_homeLength] == '/';
}

static void note(const char* use, const char* path, const void* caller)
{
    Dl_info info;
    const char* object = "?";
    if (dladdr(caller, &info) && info.dli_fname) {
        const char* slash = strrchr(info.dli_fname, '/');
        object = slash ? slash + 1 : info.dli_fname;
    }
    char line[PATH_MAX + 512];
    int length = snprintf(line, sizeof line, "%s\t%s\t%s\t%s\n", program_invocation_short_name, object, use, path);
    if (length > 0 && (size_t)length < sizeof line) {
        ssize_t ignored = write(g_record, line, (size_t)length);
        (void)ignored;
    }
}

static void seen(const char* use, int directory, const char* path, const void* caller)
{
    if (g_record < 0 && !g_hold)
        return;
    int saved = errno;
    char resolved[PATH_MAX];
    if (resolve(directory, path, resolved, sizeof resolved) && underHome(resolved)) {
        if (g_record >= 0)
            note(use, resolved, caller);
        size_t length = strlen(resolved), suffix = g_hold ? strlen(g_hold) : 0;
        if (suffix && length >= suffix && strcmp(resolved + length - suffix, g_hold) == 0
            && strcmp(program_invocation_short_name, "Tarnwick") == 0) {
            if (g_record >= 0)
                note("held", resolved, caller);
            for (;;)
                pause();
        }
    }
    errno = saved;
}

static void opened(int directory, const char* path, int flags, const void* caller)
{
    if (flags & (O_DIRECTORY | O_PATH))
        return;
    seen((flags & O_ACCMODE) == O_RDONLY ? "read" : "write", directory, path, caller);
}

static mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

#define CALLER __builtin_return_address(0)

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    opened(AT_FDCWD, path, flags, CALLER);
    return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    opened(AT_FDCWD, path, flags, CALLER);
    return real_open64(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    opened(directory, path, flags, CALLER);
    return real_openat(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    opened(directory, path, flags, CALLER);
    return real_openat64(directory, path, flags, mode);
}

int __open_2(const char* path, int flags)
{
    opened(AT_FDCWD, path, flags, CALLER);
    return real___open_2(path, flags);
}

int __open64_2(const char* path, int flags)
{
    opened(AT_FDCWD, path, flags, CALLER);
    return real___open64_2(path, flags);
}

int __openat_2(int directory, const char* path, int flags)
{
    opened(directory, path, flags, CALLER);
    return real___openat_2(directory, path, flags);
}

int __openat64_2(int directory, const char* path, int flags)
{
    opened(directory, path, flags, CALLER);
    return real___openat64_2(directory, path, flags);
}

int creat(const char* path, mode_t mode)
{
    seen("write", AT_FDCWD, path, CALLER);
    return real_creat(path, mode);
}

int creat64(const char* path, mode_t mode)
{
    seen("write", AT_FDCWD, path, CALLER);
    return real_creat64(path, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    seen(mode && mode[0] == 'r' && !strchr(mode, '+') ? "read" : "write", AT_FDCWD, path, CALLER);
    return real_fopen(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    seen(mode && mode[0] == 'r' && !strchr(mode, '+') ? "read" : "write", AT_FDCWD, path, CALLER);
    return real_fopen64(path, mode);
}

int rename(const char* from, const char* to)
{
    seen("replace", AT_FDCWD, to, CALLER);
    return real_rename(from, to);
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to)
{
    seen("replace", toDirectory, to, CALLER);
    return real_renameat(fromDirectory, from, toDirectory, to);
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags)
{
    seen("replace", toDirectory, to, CALLER);
    return real_renameat2(fromDirectory, from, toDirectory, to, flags);
}

int unlink(const char* path)
{
    seen("remove", AT_FDCWD, path, CALLER);
    return real_unlink(path);
}

int unlinkat(int directory, const char* path, int flags)
{
    if (!(flags & AT_REMOVEDIR))
        seen("remove", directory, path, CALLER);
    return real_unlinkat(directory, path, flags);
}

int remove(const char* path)
{
    seen("remove", AT_FDCWD, path, CALLER);
    return real_remove(path);
}
