#include "core/cliinstall/PrivilegedRunner.h"

#include "platform/paths/Paths.h"

namespace tarnwick {

PkexecRunner::PkexecRunner(std::shared_ptr<const platform::ProcessRunner> processes)
    : processes_(processes ? std::move(processes) : std::make_shared<platform::ProcessRunner>())
{
}

platform::ProcessResult PkexecRunner::run(const std::filesystem::path& program,
                                          const std::vector<std::string>& args) const
{
    platform::ProcessRequest request;
    request.program = platform::paths::systemProgram("/usr/bin/pkexec");
    request.args.push_back(program.string());
    request.args.insert(request.args.end(), args.begin(), args.end());
    return processes_->run(request);
}

} // namespace tarnwick
