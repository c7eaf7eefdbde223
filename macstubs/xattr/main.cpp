// The stand-in xattr, doing only what the system asks of it:
//
//   xattr -cr <path>...
//
// removes every extended attribute of each path and, for a folder, of everything beneath it,
// without following symbolic links (a link's own attributes are cleared, never its target's).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace {

// Global because nftw gives its callback no argument for user data. Any report makes main exit
// with 1.
int failures = 0;

// Takes the error as a value, so the printing below cannot change it through errno.
void report(const char* path, const std::string& what, int error)
{
    std::fprintf(stderr, "xattr: %s: %s: %s\n", path, what.c_str(), std::strerror(error));
    ++failures;
}

// A file system without extended attributes has nothing to clear.
bool unsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// Asks for the size first, then reads the list. Both calls, like the removal, are the "l"
// variants, which act on a link itself.
void clearAttributes(const char* path)
{
    ssize_t size = ::llistxattr(path, nullptr, 0);
    if (size < 0) {
        if (!unsupported(errno))
            report(path, "cannot list attributes", errno);
        return;
    }
    // The extra byte keeps the buffer from being empty: a size of 0 would make the second call
    // another size query.
    std::vector<char> names(static_cast<std::size_t>(size) + 1);
    size = ::llistxattr(path, names.data(), names.size());
    if (size < 0) {
        report(path, "cannot list attributes", errno);
        return;
    }
    // Names lie end to end, each closed by a NUL. For "user.a" and "user.bc" size is 15, and at
    // goes 0, 7, 15. ENODATA means the attribute is already gone, which is the wanted result.
    for (ssize_t at = 0; at < size;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        if (::lremovexattr(path, name) != 0 && errno != ENODATA && !unsupported(errno))
            report(path, std::string("cannot remove ") + name, errno);
    }
}

// Returns 0 even after a failure, because any other value would stop the walk.
int visit(const char* path, const struct stat*, int kind, struct FTW*)
{
    if (kind == FTW_DNR || kind == FTW_NS)
        report(path, "cannot read", errno ? errno : EACCES);
    clearAttributes(path);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> paths;
    bool clear = false, recursive = false;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // After "--" even "-x" is a path; a lone "-" is one too.
        if (options && arg == "--") {
            options = false;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            for (char c : arg.substr(1)) {
                if (c == 'c')
                    clear = true;
                else if (c == 'r')
                    recursive = true;
                else {
                    std::fprintf(stderr, "xattr: only -c and -r are supported\n");
                    return 2;
                }
            }
        } else {
            paths.push_back(arg);
        }
    }
    if (!clear || paths.empty()) {
        std::fprintf(stderr, "usage: xattr -cr <path>...\n");
        return 2;
    }
    for (const auto& path : paths) {
        struct stat st{};
        // lstat keeps a link to a folder from counting as a folder. A missing path is reported and
        // the remaining ones are still handled.
        if (::lstat(path.c_str(), &st) != 0) {
            report(path.c_str(), "No such file", errno);
            continue;
        }
        if (recursive && S_ISDIR(st.st_mode))
            ::nftw(path.c_str(), visit, 32, FTW_PHYS);
        else
            clearAttributes(path.c_str());
    }
    return failures == 0 ? 0 : 1;
}
