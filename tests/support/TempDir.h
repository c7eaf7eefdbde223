#pragma once
// Helpers shared by the tests: private temporary folders and scoped environment changes.
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::testing {

// A fresh folder under the system temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tarnwick-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores the old value on destruction.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Writes text to a file, creating parent folders.
void writeFile(const std::filesystem::path& file, const std::string& contents);
// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// Folders the build hands to every test through the environment.
std::filesystem::path buildDir();
std::filesystem::path sourceDir();
std::filesystem::path libexecDir();
std::filesystem::path corpusDir();

} // namespace tarnwick::testing
