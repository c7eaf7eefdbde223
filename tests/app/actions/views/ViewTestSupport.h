#pragma once
// Qt offscreen for the sheet's widget tests: one QApplication, event pumping that also runs the
// main queue, finding controls by their accessible names, and screenshots for review under
// build/screenshots/action-settings/.
#include "platform/dispatch/MainQueue.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace tarnwick::testing {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (QCoreApplication::instance())
            return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tw_tests_app_actions_views";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
};

// Runs Qt's events and the main queue until `done` or the limit (a safety net, not a timing).
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        platform::MainQueue::shared().runPending();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Lets queued work run: a redraw from the model takes a few turns of the loop (the queued redraw,
// then the new widgets' queued show), so it runs a number of turns as well as the time, which a
// busy machine may spend in one of them.
inline void settle(std::chrono::milliseconds time = std::chrono::milliseconds(30))
{
    int turns = 0;
    pumpUntil([&] { return ++turns >= 20; }, std::chrono::hours(1));
    pumpUntil([] { return false; }, time);
}

// The visible control of that accessible name, or null.
template<typename T = QWidget>
T* named(QWidget* root, const QString& name)
{
    for (auto* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(root))
            return w;
    return nullptr;
}

// Every visible label text under `root`, for "is this text shown" checks.
inline QStringList shownTexts(QWidget* root)
{
    QStringList texts;
    for (auto* w : root->findChildren<QWidget*>())
        if (w->isVisibleTo(root) && !w->accessibleName().isEmpty())
            texts << w->accessibleName();
    return texts;
}

inline void click(QWidget* root, const QString& name)
{
    auto* b = named<QAbstractButton>(root, name);
    ASSERT_NE(b, nullptr) << "no visible control named " << name.toStdString();
    ASSERT_TRUE(b->isEnabled()) << name.toStdString() << " is disabled";
    b->click();
    settle();
}

inline void screenshot(QWidget* view, const std::string& name)
{
    settle(std::chrono::milliseconds(350)); // the configuration section's fade ends
    const char* build = std::getenv("TARNWICK_BUILD_DIR");
    auto folder = std::filesystem::path(build ? build : std::filesystem::temp_directory_path().string()) / "screenshots"
        / "action-settings";
    std::filesystem::create_directories(folder);
    view->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

} // namespace tarnwick::testing
