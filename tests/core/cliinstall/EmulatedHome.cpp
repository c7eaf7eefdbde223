#include "tests/core/cliinstall/EmulatedHome.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::testing {

namespace fs = std::filesystem;

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

EmulatedHome::EmulatedHome(const std::string& bundleFolder) : temp_("tarnwick-cliinstall")
{
    fs::create_directories(home());
    fs::create_directories(root());
    bundle_ = temp_.path() / bundleFolder / "Tarnwick.app";
    writeScript(tool(), "echo \"ran:$1\"\n");
    writeScript(bundle_ / "Contents/MacOS/TarnwickLinkHelper", "exit 1\n");
    env_.push_back(std::make_unique<ScopedEnv>("HOME", home().string()));
    env_.push_back(std::make_unique<ScopedEnv>("TARNWICK_ROOT", root().string()));
    env_.push_back(std::make_unique<ScopedEnv>("PATH", "/usr/bin:/bin"));
    env_.push_back(std::make_unique<ScopedEnv>("ZDOTDIR", std::nullopt));
}

EmulatedHome::~EmulatedHome()
{
    std::error_code ec;
    fs::permissions(temp_.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(temp_.path(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

std::string EmulatedHome::placeholders(std::string text) const
{
    replaceAll(text, bundle_.string(), "APP");
    replaceAll(text, root().string(), "ROOT");
    replaceAll(text, home().string(), "HOME");
    replaceAll(text, temp_.path().string(), "TMP");
    return text;
}

void makeReadOnly(const fs::path& folder)
{
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                                | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

void writeScript(const fs::path& file, const std::string& body)
{
    writeFile(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                              | fs::perms::others_read | fs::perms::others_exec);
}

std::optional<std::string> runAsOrdinaryUser(const std::function<std::string()>& work)
{
    if (::geteuid() != 0)
        return work();

    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        // In a fresh user namespace root's own files are still ours, but the rights that let root
        // write anywhere are gone, so folder permissions apply as to any user.
        if (::unshare(CLONE_NEWUSER) != 0)
            ::_exit(77);
        std::string text = work();
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::write(fds[1], p, left);
            if (n <= 0)
                ::_exit(1);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

platform::ProcessResult FakePrivilegedRunner::run(const fs::path& program, const std::vector<std::string>& args) const
{
    calls_ += program.string();
    for (const auto& a : args)
        calls_ += " " + a;
    calls_ += "\n";
    return answer_(program, args);
}

platform::ProcessResult exited(int status, std::string err)
{
    platform::ProcessResult r;
    r.exitStatus = status;
    r.err = std::move(err);
    return r;
}

} // namespace tarnwick::testing
