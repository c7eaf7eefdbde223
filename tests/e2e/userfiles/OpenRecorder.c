// Loaded with LD_PRELOAD into the programs of an emulated Mac: notes every file a program opens,
// looks at, lists, replaces or removes under HOME, so a test learns the files Tarnwick uses (also
// the optional ones a fresh Mac lacks) from Tarnwick itself.
//
//   TARNWICK_OPEN_RECORD=FILE   one line a call, appended to FILE (outside HOME):
//                               PROGRAM <tab> CALLER <tab> USE <tab> PATH <tab> THREAD <tab> STACK
//                               PROGRAM is the program's short name, CALLER the file name of the
//                               library or program that made the call, USE one of "read",
//                               "write", "look" (stat, access), "list" (a folder opened to be
//                               listed), "replace" (the target of a rename) and "remove"; THREAD
//                               the calling thread's id (the process's own for its main thread); STACK
//                               the return addresses of the call, each OBJECT@OFFSET (the object's
//                               full path, the address less its load address), space-separated
//   TARNWICK_OPEN_HOLD=SUFFIX   a program named Tarnwick that opens a path ending in SUFFIX never
//                               returns from that open (after a line "held" in the record): what a
//                               file that never answers does to the thread that opens it
//
// The real calls are looked up with
// dlsym(RTLD_NEXT); the C library's own calls inside it (mkstemp, remove) are not seen, nor are
// those the test is not about.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <dirent.h>
#include <execinfo.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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
REAL(stat, int (*)(const char*, struct stat*))
REAL(stat64, int (*)(const char*, struct stat64*))
REAL(lstat, int (*)(const char*, struct stat*))
REAL(lstat64, int (*)(const char*, struct stat64*))
REAL(fstatat, int (*)(int, const char*, struct stat*, int))
REAL(fstatat64, int (*)(int, const char*, struct stat64*, int))
REAL(statx, int (*)(int, const char*, int, unsigned int, struct statx*))
REAL(access, int (*)(const char*, int))
REAL(faccessat, int (*)(int, const char*, int, int))
REAL(opendir, DIR* (*)(const char*))

#define LOOKUP(name) real_##name = (__typeof__(real_##name))dlsym(RTLD_NEXT, #name)
// A library's constructor may look at a file before this library's own has run.
#define NEEDED(name)  \
    if (!real_##name) \
    LOOKUP(name)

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
    LOOKUP(stat);
    LOOKUP(stat64);
    LOOKUP(lstat);
    LOOKUP(lstat64);
    LOOKUP(fstatat);
    LOOKUP(fstatat64);
    LOOKUP(statx);
    LOOKUP(access);
    LOOKUP(faccessat);
    LOOKUP(opendir);
    // The unwinder loads what it needs on its first use: here, not inside a hooked call.
    void* frames[4];
    (void)backtrace(frames, 4);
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
    char line[PATH_MAX + 8192];
    int length = snprintf(line, sizeof line, "%s\t%s\t%s\t%s\t%d\t", program_invocation_short_name, object, use, path,
                          gettid());
    if (length <= 0 || (size_t)length >= sizeof line)
        return;
    void* frames[24];
    const int depth = backtrace(frames, 24);
    for (int i = 1; i < depth; ++i) {
        Dl_info frame;
        if (!dladdr(frames[i], &frame) || !frame.dli_fname)
            continue;
        int added = snprintf(line + length, sizeof line - (size_t)length, "%s%s@%lx", i > 1 ? " " : "",
                             frame.dli_fname, (unsigned long)((char*)frames[i] - (char*)frame.dli_fbase));
        if (added <= 0 || (size_t)(length + added) >= sizeof line - 1)
            break;
        length += added;
    }
    line[length++] = '\n';
    {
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
        const int opens = strcmp(use, "read") == 0 || strcmp(use, "write") == 0;
        if (opens && suffix && length >= suffix && strcmp(resolved + length - suffix, g_hold) == 0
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
    if (flags & O_PATH)
        return;
    if (flags & O_DIRECTORY) {
        seen("list", directory, path, caller);
        return;
    }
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

// The looks that take a path and a stat buffer, and those that take a folder too.
#define LOOK(name, buffer)                            \
    int name(const char* path, buffer* status)        \
    {                                                 \
        NEEDED(name);                                 \
        seen("look", AT_FDCWD, path, CALLER);         \
        return real_##name(path, status);             \
    }
#define LOOK_AT(name, buffer)                                             \
    int name(int directory, const char* path, buffer* status, int flags) \
    {                                                                     \
        NEEDED(name);                                                     \
        seen("look", directory, path, CALLER);                            \
        return real_##name(directory, path, status, flags);               \
    }
LOOK(stat, struct stat)
LOOK(stat64, struct stat64)
LOOK(lstat, struct stat)
LOOK(lstat64, struct stat64)
LOOK_AT(fstatat, struct stat)
LOOK_AT(fstatat64, struct stat64)

int statx(int directory, const char* path, int flags, unsigned int mask, struct statx* status)
{
    NEEDED(statx);
    seen("look", directory, path, CALLER);
    return real_statx(directory, path, flags, mask, status);
}

int access(const char* path, int mode)
{
    NEEDED(access);
    seen("look", AT_FDCWD, path, CALLER);
    return real_access(path, mode);
}

int faccessat(int directory, const char* path, int mode, int flags)
{
    NEEDED(faccessat);
    seen("look", directory, path, CALLER);
    return real_faccessat(directory, path, mode, flags);
}

DIR* opendir(const char* path)
{
    NEEDED(opendir);
    seen("list", AT_FDCWD, path, CALLER);
    return real_opendir(path);
}
