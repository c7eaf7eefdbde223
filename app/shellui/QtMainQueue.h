#pragma once
// Lets Qt's event loop run the main queue: each post wakes the loop, which runs the work queued
// at that moment on the main thread.
namespace tarnwick::platform {
class MainQueue;
}

namespace tarnwick {

// Installs the wake handler on `queue` (MainQueue::shared() by default); call once after the
// QCoreApplication exists. Work already queued runs in the loop's first turn.
void attachMainQueueToQt(platform::MainQueue* queue = nullptr);
void detachMainQueueFromQt(platform::MainQueue* queue = nullptr);

} // namespace tarnwick
