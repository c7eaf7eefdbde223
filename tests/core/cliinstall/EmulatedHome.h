#pragma once
// A temporary HOME and system root with a Tarnwick.app whose TarnwickCLI is a small script, and
// a way to run code as an ordinary user even when the tests run as root (root may write into
// any folder, which would hide every "not writable" case).
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/cliinstall/CLIInstaller.h"
#include "tests/support/TempDir.h"

namespace tarnwick {

inline void PrintTo(const InstallationStatus& s, std::ostream* os)
{
    *os << "status " << static_cast<int>(s.kind) << " " << s.path << " " << s.reason;
}

inline void PrintTo(const InstallationResult& r, std::ostream* os)
{
    *os << "result " << static_cast<int>(r.kind) << " " << r.path << " " << r.error;
}

} // namespace tarnwick

namespace tarnwick::testing {

class EmulatedHome {
public:
    // bundleFolder: where Tarnwick.app is placed, relative to the temporary folder.
    explicit EmulatedHome(const std::string& bundleFolder = "Apps");
    // Gives every folder its write permission back, so the temporary folder can go.
    ~EmulatedHome();

    std::filesystem::path home() const { return temp_.path() / "home"; }
    std::filesystem::path root() const { return temp_.path() / "root"; }
    std::filesystem::path dir() const { return temp_.path(); }
    std::filesystem::path bundle() const { return bundle_; }
    std::filesystem::path tool() const { return bundle_ / "Contents/MacOS/TarnwickCLI"; }
    std::filesystem::path rootBin() const { return root() / "usr/local/bin"; }
    std::filesystem::path localBin() const { return home() / ".local/bin"; }

    // Replaces the temporary paths in text by ROOT, HOME, APP and TMP.
    std::string placeholders(std::string text) const;

private:
    TempDir temp_;
    std::filesystem::path bundle_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Takes the write permission of a folder away.
void makeReadOnly(const std::filesystem::path& folder);

// An executable shell script.
void writeScript(const std::filesystem::path& file, const std::string& body);

// Runs `work` as a user without root's rights over files (in a child process inside a user
// namespace when the tests run as root) and returns its text. nullopt when that is impossible.
std::optional<std::string> runAsOrdinaryUser(const std::function<std::string()>& work);

// A privileged runner that records its calls and answers as told.
class FakePrivilegedRunner : public PrivilegedRunner {
public:
    using Answer = std::function<platform::ProcessResult(const std::filesystem::path&, const std::vector<std::string>&)>;
    explicit FakePrivilegedRunner(Answer answer) : answer_(std::move(answer)) {}
    platform::ProcessResult run(const std::filesystem::path& program,
                                const std::vector<std::string>& args) const override;
    // "program arg1 arg2" per call, one a line.
    const std::string& calls() const { return calls_; }

private:
    Answer answer_;
    mutable std::string calls_;
};

platform::ProcessResult exited(int status, std::string err = {});

} // namespace tarnwick::testing
