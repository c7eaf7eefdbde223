// This application's own modifier key events (Qt offscreen): each press and release of a
// modifier key becomes one flags-changed event carrying the state after the change.
#include "app/hotkeys/LocalFlagsChangedSource.h"
#include "platform/hotkeys/KeyCodes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

#include <cstdlib>

namespace tarnwick::testing {
namespace {

using platform::FlagsChangedEvent;
using namespace platform::modifier_flags;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "tw_tests_app_hotkeys";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())
        ? qobject_cast<QApplication*>(QCoreApplication::instance())
        : new QApplication(argc, argv);
    return *app;
}

// X core state bits.
constexpr quint32 kShiftState = 1, kLockState = 2, kControlState = 4, kSuperState = 64;

TEST(LocalFlagsChangedSource, ModifierKeysBecomeEventsWithTheStateAfterTheChange)
{
    application();
    auto source = LocalFlagsChangedSource::install();
    std::vector<FlagsChangedEvent> seen;
    auto monitor = source->addMonitor([&](const FlagsChangedEvent& e) { seen.push_back(e); });
    QWindow window;
    QObject notAWindow;

    struct Step {
        QEvent::Type type;
        int key;
        quint32 scanCode;
        quint32 stateBefore;
    };
    const Step steps[] = {
        {QEvent::KeyPress, Qt::Key_Shift, 50, 0},                         // left Shift down
        {QEvent::KeyPress, Qt::Key_A, 38, kShiftState},                   // a letter: only marks Shift
        {QEvent::KeyRelease, Qt::Key_A, 38, kShiftState},
        {QEvent::KeyRelease, Qt::Key_Shift, 50, kShiftState},             // left Shift up
        {QEvent::KeyPress, Qt::Key_Shift, 62, 0},                         // right Shift
        {QEvent::KeyPress, Qt::Key_Super_L, 133, kShiftState},            // Command while Shift is down
        {QEvent::KeyRelease, Qt::Key_Shift, 62, kShiftState | kSuperState},
        {QEvent::KeyRelease, Qt::Key_Super_L, 133, kSuperState},
        {QEvent::KeyPress, Qt::Key_Shift, 50, 0},                         // left Shift, then right
        {QEvent::KeyPress, Qt::Key_Shift, 62, kShiftState},
        {QEvent::KeyRelease, Qt::Key_Shift, 50, kShiftState},             // right Shift still holds it
        {QEvent::KeyRelease, Qt::Key_Shift, 62, kShiftState},
        {QEvent::KeyPress, Qt::Key_B, 56, 0},                             // no modifier held: unmarked
        {QEvent::KeyRelease, Qt::Key_B, 56, 0},
        {QEvent::KeyPress, Qt::Key_CapsLock, 66, 0},                      // locks
        {QEvent::KeyRelease, Qt::Key_CapsLock, 66, kLockState},
        {QEvent::KeyPress, Qt::Key_Control, 37, kLockState},
        {QEvent::KeyRelease, Qt::Key_Control, 37, kLockState | kControlState},
        {QEvent::KeyPress, Qt::Key_CapsLock, 66, kLockState},             // unlocks on release
        {QEvent::KeyRelease, Qt::Key_CapsLock, 66, kLockState},
    };
    for (const auto& step : steps) {
        QKeyEvent event(step.type, step.key, Qt::NoModifier, step.scanCode, 0, step.stateBefore);
        QCoreApplication::sendEvent(&window, &event);
        // The same event sent on to a widget is not counted again.
        QKeyEvent forwarded(step.type, step.key, Qt::NoModifier, step.scanCode, 0, step.stateBefore);
        QCoreApplication::sendEvent(&notAWindow, &forwarded);
    }
    EXPECT_EQ(seen, (std::vector<FlagsChangedEvent>{
                        {56, kShift},
                        {56, 0, true}, // Shift was held for the letter
                        {60, kShift},
                        {55, kShift | kCommand},
                        {60, kCommand},
                        {55, 0},
                        {56, kShift},
                        {60, kShift},
                        {56, kShift},
                        {60, 0},
                        {57, kCapsLock},
                        {57, kCapsLock},
                        {59, kCapsLock | kControl},
                        {59, kCapsLock},
                        {57, kCapsLock},
                        {57, 0},
                    }));

    // Auto-repeats are no changes; without monitors nothing is delivered.
    seen.clear();
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 50, 0, kShiftState, QString(), true);
    QCoreApplication::sendEvent(&window, &repeat);
    monitor.reset();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 50, 0, 0);
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_TRUE(seen.empty());
}

} // namespace
} // namespace tarnwick::testing
