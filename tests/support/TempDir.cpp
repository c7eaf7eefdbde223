#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

// The test program's reaper (tests/support/TestProgramReaper.cpp) removes what a killed program
// leaves; a program without it has none.
extern "C" void tarnwick_test_reaper_note(char change, const char* path) __attribute__((weak));

namespace tarnwick::testing {

TempDir::TempDir(const std::string& prefix) {
    std::string templ = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed for " + templ);
    path_ = fs::absolute(templ);
    if (tarnwick_test_reaper_note)
        tarnwick_test_reaper_note('+', path_.c_str());
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (tarnwick_test_reaper_note)
        tarnwick_test_reaper_note('-', path_.c_str());
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

void writeFile(const fs::path& file, const std::string& contents) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    out << contents;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

static fs::path envPath(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set; run tests through ctest");
    return v;
}

fs::path buildDir() { return envPath("TARNWICK_BUILD_DIR"); }
fs::path sourceDir() { return envPath("TARNWICK_SOURCE_DIR"); }
fs::path libexecDir() { return envPath("TARNWICK_LIBEXEC"); }
fs::path corpusDir() { return envPath("TARNWICK_CORPUS"); }

} // namespace tarnwick::testing
