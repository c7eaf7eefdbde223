#pragma once
// Servers of one test's own, so no other test shares them: an Xvfb display and a D-Bus session
// bus. Each is started by the constructor and ended by the destructor; the server also ends
// when the test process dies (parent-death signal), so an interrupted run leaves nothing behind.
//
//   PrivateXvfb x;                     // x.display() == ":93", empty when Xvfb is missing
//   PrivateSessionBus bus;             // bus.address() for DBUS_SESSION_BUS_ADDRESS
//   PrivateDesktopSession session(x.display());   // a bus, a keyring and an accessibility bus
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <optional>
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
    // A bus started by env(1) with these arguments first ("NAME=value", "-u", "NAME"), so that it
    // and the services it starts run with that environment.
    explicit PrivateSessionBus(const std::vector<std::string>& environment);
    // Ends what the bus started on demand (a keyring, the accessibility bus), then the bus.
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    // The bus address; empty when no bus could be started.
    const std::string& address() const { return server_.firstLine(); }

private:
    ChildServer server_;
};

// The session a desktop gives the programs on one display, of one test's own: a session bus with
// an unlocked keyring (an empty password, so the "login" collection exists), and the
// accessibility bus and registry that the bus starts on demand. The bus and what it starts live
// in a home and runtime folder of the session's, so two sessions never meet (the accessibility
// bus's socket is named after the runtime folder and the display) and nothing of them counts as
// a process of an emulated Mac's home. Tests that drive an application over AT-SPI each take one
// and run side by side: a driver sees only the applications of its own session.
//
// With `Scope::process` this process's DBUS_SESSION_BUS_ADDRESS names the session's bus while it
// lives, so every program the test starts (and libsecret in the test itself) uses it; with
// `Scope::children` only environment() gives it, for a test that starts programs with an
// environment of their own. Destroyed before the display it was given: the accessibility bus is
// that display's client.
class PrivateDesktopSession {
public:
    enum class Scope { process, children };
    explicit PrivateDesktopSession(const std::string& display, Scope scope = Scope::process);
    ~PrivateDesktopSession();
    PrivateDesktopSession(const PrivateDesktopSession&) = delete;
    PrivateDesktopSession& operator=(const PrivateDesktopSession&) = delete;

    // The bus address; empty when no bus could be started.
    const std::string& address() const { return bus_.address(); }
    // Whether the keyring answers on the bus.
    bool keyringReady() const { return keyringReady_; }
    // What a program started in this session needs: DBUS_SESSION_BUS_ADDRESS, and
    // TARNWICK_PRIVATE_BUS with it, so an emulated Mac started there takes the bus rather than
    // starting one of its own.
    std::map<std::string, std::optional<std::string>> environment() const;

private:
    TempDir dir_;
    PrivateSessionBus bus_;
    std::unique_ptr<ChildServer> keyring_;
    bool keyringReady_ = false;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

} // namespace tarnwick::testing
