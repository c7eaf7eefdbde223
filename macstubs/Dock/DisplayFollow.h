#pragma once
// The Dock follows the pointer between displays, as on macOS: when the pointer rests at the Dock
// edge of another display for a moment (pushed against the bottom edge, or the left or right
// edge for a side Dock), the Dock moves to that display. Lock Dock exists to stop exactly this.
//
// A thread watches the pointer on $DISPLAY (XRandR monitors are the displays): it samples the
// pointer, and it reads the server's motion events, whose times show a rest at the edge even
// when the thread was kept from running meanwhile. It calls the move handler, from that thread,
// with the window's new top-left corner. The display the Dock is on is
// published, for tests and tools, in
//
//   ~/Library/Caches/com.apple.dock/stand-in-display.json
//   {"pid": 4242, "display": "DUMMY1", "frame": {"x": 1920, "y": 0, "width": 1920, "height": 1080}}
//
// rewritten atomically at start and after every move. Without an X display (or with Qt drawing
// offscreen) nothing happens.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace tarnwick::dockkit {

class DisplayFollow {
public:
    using MoveHandler = std::function<void(int x, int y)>;

    // How long the pointer must rest at another display's Dock edge.
    static constexpr std::chrono::milliseconds restTime{100};

    // `orientation` is the Dock's edge ("bottom", "left", "right"); the window keeps its size.
    DisplayFollow(std::string orientation, int windowWidth, int windowHeight, MoveHandler move);
    ~DisplayFollow();
    DisplayFollow(const DisplayFollow&) = delete;
    DisplayFollow& operator=(const DisplayFollow&) = delete;

    static std::filesystem::path stateFile();

private:
    void run();

    std::string orientation_;
    int windowWidth_;
    int windowHeight_;
    MoveHandler move_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace tarnwick::dockkit
