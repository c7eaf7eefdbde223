#pragma once
// The application: the one running instance of this HOME, the store, the status item, the
// windows and the delegate's start-up and shutdown over Qt's event loop.
//
//   Tarnwick [--background-launch] [Qt options] [URL...]
//
// A second start hands "reopen" (or its links) to the running instance and exits 0 before it
// opens a display or the store; the launcher (app/main) does that before it even loads this.
// Quit (menu, Ctrl+Q), SIGTERM, SIGINT and the end of the session all go through
// AppDelegate::beginTermination; the process then exits 0, whatever its windows say: a window
// that refuses to close (an alert without an escape button, a progress box) is left behind, never
// a reason to keep running. A signal or the session's end also starts the quit's deadline
// (platform/process/QuitDeadline.h): should the quit make no step for 5 seconds, its main thread
// held by a file, a peer or a lock, or a second signal come, the process ends by that signal.
#include "app/ports/ShellServices.h"
#include "app/shellui/WindowContent.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

struct LaunchArguments {
    bool backgroundLaunch = false;
    // The arguments with one of the application's URL schemes, as many as a start may open;
    // nothing else on the command line is a link.
    std::vector<std::string> urls;
    // Whether any argument was such a link (a refused one too): then it is no default launch.
    bool openedWithLinks = false;
    // Parses the command line; unknown options are ignored.
    static LaunchArguments parse(int argc, char** argv);
};

class TarnwickApp {
public:
    // The components that later plug into the shell; absent ones keep their do-nothing default.
    // The do-nothing services with those that exist already (Lock Dock).
    static ShellServices applicationServices();

    struct Extensions {
        ShellServices services = applicationServices();
        std::shared_ptr<WindowContentFactory> content;
        std::shared_ptr<Alerts> alerts;
    };

    // Runs the application to its end; gives the process's exit status.
    static int run(int argc, char** argv, Extensions extensions);
    static int run(int argc, char** argv);
};

} // namespace tarnwick
