#include "core/pelloray/TarnwickIntegration.h"
#include "platform/dispatch/MainQueue.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarnwick");
    QApplication::setOrganizationDomain("ovrin.com");

    // Work queued for the main thread (notifications, timers) runs in Qt's event loop.
    auto& queue = tarnwick::platform::MainQueue::shared();
    queue.setWakeHandler([&app] {
        QMetaObject::invokeMethod(&app, [] { tarnwick::platform::MainQueue::shared().runPending(); }, Qt::QueuedConnection);
    });

    // The companion-dock integration lives from the start, so it hears Pelloray's notifications and
    // every application launch.
    auto pelloray = tarnwick::TarnwickIntegration::shared();
    pelloray->loadAvailableDocks();

    // The menu-bar shell is not built yet; the process starts and idles like a status-item app.
    return app.exec();
}
