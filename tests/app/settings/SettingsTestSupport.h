#pragma once
// What the settings views' tests share: one offscreen QApplication, a private HOME with the
// store, the settings and a theme manager over the stock themes, and small widget helpers.
#include "app/main/SettingsPages.h"
#include "app/ui/SettingsPageRegistry.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsPageRegistry.h"
#include "app/ui/SettingsStyle.h"
#include "app/appsettings/AppSettings.h"
#include "app/shell/StartupPresetCoordinator.h"
#include "app/appsettings/ThemeManager.h"
#include "app/store/PersistenceController.h"
#include "tests/app/shell/ShellDoubles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>

namespace tarnwick::testing {

inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "tw_tests_app_settings";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Runs events until `done` or `limit` passes (a bound on waiting, not a timing check).
inline bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

inline void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The descendants of type T (by dynamic_cast: the settings widgets carry no meta-object).
template<class T>
std::vector<T*> descendants(QWidget* root)
{
    std::vector<T*> out;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w))
            out.push_back(t);
    return out;
}

// The first widget of type T whose accessible name is `name`.
template<class T = QWidget>
T* named(QWidget* root, const QString& name)
{
    for (T* w : descendants<T>(root))
        if (w->accessibleName() == name)
            return w;
    return nullptr;
}

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        const auto bundled = bundle.path() / "Contents/Resources/DefaultThemes";
        std::filesystem::create_directories(bundled);
        for (const auto& file : std::filesystem::directory_iterator(sourceDir() / "bundle/Resources/DefaultThemes"))
            std::filesystem::copy_file(file.path(), bundled / file.path().filename());
        themes = std::make_unique<ThemeManager>(ThemeManager::Environment{
            home.path() / "Library/Application Support/Tarnwick/Themes", bundle.path(),
            platform::UserDefaults("com.ovrin.Tarnwick"), platform::UserDefaults(".GlobalPreferences")});
        settings::SettingsTheme::instance().setManager(themes.get());
        page.settings = &appSettings;
        page.context = &store.container().viewContext();
        page.coordinator = &coordinator;
        page.refreshMenuBar = [this] { ++menuBarRefreshes; };
        // As the application does at start-up (a test may register its own over them).
        registerSettingsPages(settings::SettingsPageRegistry::shared());
    }

    void TearDown() override
    {
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!w->parentWidget())
                windows.emplace_back(w);
        for (auto& w : windows)
            delete w.data();
        settle();
        settings::SettingsTheme::instance().setManager(nullptr);
        themes.reset();
    }

    ShellHome home;
    TempDir bundle{"tarnwick-settings-bundle"};
    PersistenceController store{false};
    AppSettings appSettings{platform::UserDefaults("com.ovrin.Tarnwick")};
    VirtualMain main;
    StartupPresetCoordinator coordinator{{}, &main.queue};
    std::unique_ptr<ThemeManager> themes;
    settings::SettingsPageContext page;
    int menuBarRefreshes = 0;
};

} // namespace tarnwick::testing
