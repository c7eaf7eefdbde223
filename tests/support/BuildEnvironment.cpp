// Runs before main: every test program and the processes it starts see the build's folders.
// Values already in the environment win, so a test run can point elsewhere. The folders are found
// from where the program lies in the build, never compiled in: the build folder is the nearest
// folder above it holding CMakeCache.txt, which names the sources. Every clone then compiles the
// same text, and a second clone takes its objects from the compiler cache.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path buildFolder()
{
    if (const char* named = std::getenv("TARNWICK_BUILD_DIR"))
        return named;
    std::error_code ec;
    for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !ec && dir != dir.parent_path();
         dir = dir.parent_path())
        if (fs::exists(dir / "CMakeCache.txt", ec))
            return dir;
    return {};
}

// The value of `key` in the build's CMakeCache.txt.
std::string cacheValue(const fs::path& build, const std::string& key)
{
    std::ifstream in(build / "CMakeCache.txt");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + ":"))
            if (const auto equals = line.find('='); equals != std::string::npos)
                return line.substr(equals + 1);
    return {};
}

struct BuildEnvironment {
    BuildEnvironment()
    {
        const fs::path build = buildFolder();
        if (build.empty())
            return;
        const char* named = std::getenv("TARNWICK_SOURCE_DIR");
        const fs::path source = named ? fs::path(named) : fs::path(cacheValue(build, "CMAKE_HOME_DIRECTORY"));
        setenv("TARNWICK_BUILD_DIR", build.c_str(), 0);
        setenv("TARNWICK_LIBEXEC", (build / TARNWICK_LIBEXEC_IN_BUILD).c_str(), 0);
        setenv("TARNWICK_BUNDLE", (build / TARNWICK_BUNDLE_IN_BUILD).c_str(), 0);
        if (source.empty())
            return;
        setenv("TARNWICK_SOURCE_DIR", source.c_str(), 0);
        setenv("TARNWICK_CORPUS", (source / TARNWICK_CORPUS_IN_SOURCE).c_str(), 0);
    }
} const buildEnvironment;

} // namespace
