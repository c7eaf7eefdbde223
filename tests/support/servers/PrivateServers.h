#pragma once
// Servers of one test's own, so no other test shares them: an Xvfb display and a D-Bus session
// bus. Each is started by the constructor and ended by the destructor; the server also ends
// when the test process dies (parent-death signal), so an interrupted run leaves nothing behind.
//
//   PrivateXvfb x;                     // x.display() == ":93", empty when Xvfb is missing
//   PrivateSessionBus bus;             // bus.address() for DBUS_SESSION_BUS_ADDRESS
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::testing {

// A child process that ends with its handle.
class ChildServer {
public:
    // Starts argv[0] (searched on PATH) with descriptor 3 writing into a pipe, and reads one line
    // from it (up to 20 seconds) unless `readLine` is false. Standard output and error go to
    // `outputFile` (none: discarded). Not started: pid() <= 0.
    explicit ChildServer(const std::vector<std::string>& argv, bool readLine = true, const std::string& outputFile = {});
    ~ChildServer();
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;

    pid_t pid() const { return pid_; }
    // The line the server wrote on descriptor 3, without its line feed.
    const std::string& firstLine() const { return line_; }
    // SIGTERM, then waits for the end.
    void stop();

private:
    pid_t pid_ = -1;
    std::string line_;
};

class PrivateXvfb {
public:
    PrivateXvfb();
    // ":N"; empty when no server could be started.
    const std::string& display() const { return display_; }
    // Ends the server now (a display that goes away).
    void stop() { server_.stop(); }

private:
    ChildServer server_;
    std::string display_;
};

class PrivateSessionBus {
public:
    PrivateSessionBus();
    // Ends what the bus started on demand (a keyring, the accessibility bus), then the bus.
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    // The bus address; empty when no bus could be started.
    const std::string& address() const { return server_.firstLine(); }

private:
    ChildServer server_;
};

} // namespace tarnwick::testing
