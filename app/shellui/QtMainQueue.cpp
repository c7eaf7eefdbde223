/*
 * Bridges the main queue to Qt by turning each wake into a queued call on the application object's
 * thread.
 */
#include "app/shellui/QtMainQueue.h"

#include "platform/dispatch/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace tarnwick {

void attachMainQueueToQt(platform::MainQueue* queue)
{
    platform::MainQueue& q = queue ? *queue : platform::MainQueue::shared();
    auto wake = [&q] {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(app, [&q] { q.runPending(); }, Qt::QueuedConnection);
    };
    // Handler first, then one wake by hand: in the reverse order, work posted in between would
    // wait for a later post.
    q.setWakeHandler(wake);
    wake();
}

void detachMainQueueFromQt(platform::MainQueue* queue)
{
    platform::MainQueue& q = queue ? *queue : platform::MainQueue::shared();
    q.setWakeHandler(nullptr);
}

} // namespace tarnwick
