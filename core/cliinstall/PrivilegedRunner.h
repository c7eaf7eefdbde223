#pragma once
// Running one of our own fixed helper programs with administrator rights.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/ProcessRunner.h"

namespace tarnwick {

class PrivilegedRunner {
public:
    // Exit status of the runner when the user dismissed the authentication dialog or
    // authorisation could not be obtained (pkexec's convention).
    static constexpr int kAuthenticationDismissed = 126;

    virtual ~PrivilegedRunner() = default;
    // Runs `program` (an absolute path) with `args` as the administrator, after the system's
    // authentication. No shell is involved: every argument reaches the program as it is.
    virtual platform::ProcessResult run(const std::filesystem::path& program,
                                        const std::vector<std::string>& args) const = 0;
};

// The system's authentication agent: pkexec asks for the password and runs the program as root
// with a cleaned environment.
class PkexecRunner : public PrivilegedRunner {
public:
    explicit PkexecRunner(std::shared_ptr<const platform::ProcessRunner> processes = nullptr);
    platform::ProcessResult run(const std::filesystem::path& program,
                                const std::vector<std::string>& args) const override;

private:
    std::shared_ptr<const platform::ProcessRunner> processes_;
};

} // namespace tarnwick
