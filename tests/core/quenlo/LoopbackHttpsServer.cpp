#include "tests/core/quenlo/LoopbackHttpsServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <strings.h>

#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace tarnwick::testing {

namespace fs = std::filesystem;

namespace {

void openssl(const fs::path& dir, std::vector<std::string> args)
{
    platform::ProcessRequest request{.program = "openssl", .args = std::move(args)};
    request.workingDirectory = dir;
    auto result = platform::ProcessRunner().run(request);
    if (!result.succeeded())
        throw std::runtime_error("openssl failed: " + result.err + result.startError.value_or(""));
}

void makeCertificates(const fs::path& dir)
{
    openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Tarnwick Test CA", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
    writeFile(dir / "server.ext",
              "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                  "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
}

} // namespace

LoopbackHttpsServer::LoopbackHttpsServer(const nlohmann::json& routes) : temp_("tarnwick-https")
{
    makeCertificates(temp_.path());
    fs::create_directories(temp_.path() / "records");
    writeFile(temp_.path() / "routes.json", routes.dump());

    const std::string script = (sourceDir() / TARNWICK_HTTPS_RECORDER).string();
    const std::string cert = (temp_.path() / "server.pem").string();
    const std::string key = (temp_.path() / "server.key").string();
    const std::string records = (temp_.path() / "records").string();
    const std::string routesFile = (temp_.path() / "routes.json").string();
    // Debian's interpreter, not whatever wrapper comes first on PATH: a version manager's shim
    // costs a second of start-up, every server.
    const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<char*> argv{const_cast<char*>(python), const_cast<char*>(script.c_str()),
                            const_cast<char*>(cert.c_str()), const_cast<char*>(key.c_str()),
                            const_cast<char*>(records.c_str()), const_cast<char*>(routesFile.c_str()), nullptr};

    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, python, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start python3");
    }
    pid_ = pid;

    // The server prints its port once it listens.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
    if (port_ == 0)
        throw std::runtime_error("the test server did not start");
}

LoopbackHttpsServer::~LoopbackHttpsServer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string LoopbackHttpsServer::url(const std::string& host, const std::string& path) const
{
    return "https://" + host + ":" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackHttpsServer::requests() const
{
    std::vector<std::string> all;
    for (int n = 1;; ++n) {
        const fs::path file = temp_.path() / "records" / ("request-" + std::to_string(n));
        if (!fs::exists(file))
            return all;
        all.push_back(readFile(file));
    }
}

int LoopbackHttpsServer::connections() const
{
    int n = 0;
    while (fs::exists(temp_.path() / "records" / ("connection-" + std::to_string(n + 1))))
        ++n;
    return n;
}

RawRequest RawRequest::parse(const std::string& raw)
{
    RawRequest r;
    auto headEnd = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, headEnd);
    r.body = headEnd == std::string::npos ? std::string() : raw.substr(headEnd + 4);
    std::size_t start = 0;
    bool first = true;
    while (start <= head.size()) {
        auto end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (first)
            r.requestLine = line;
        else
            r.headers.push_back(line);
        first = false;
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return r;
}

std::string RawRequest::header(const std::string& name) const
{
    for (const auto& h : headers) {
        auto colon = h.find(':');
        if (colon != std::string::npos && ::strncasecmp(h.c_str(), name.c_str(), name.size()) == 0
            && colon == name.size()) {
            auto value = h.substr(colon + 1);
            return value.substr(value.find_first_not_of(' ') == std::string::npos ? value.size()
                                                                                   : value.find_first_not_of(' '));
        }
    }
    return {};
}

} // namespace tarnwick::testing
