#pragma once
// What the walk's window families share: the application's shell opening the main, settings and
// import windows with the content a family makes over its own world, modal windows visited while
// they wait for an answer, and the windows a click opened found by their titles.
#include "app/appsettings/AppSettings.h"
#include "app/mainwindow/ToastView.h"
#include "app/shell/MenuBarManager.h"
#include "app/shellui/WindowContent.h"
#include "app/shellui/WindowManager.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/support/HostileNames.h"
#include "tests/support/ScreenWalk.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QTest>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::testing {

// Types `text` into `field` as an input method commits it: a reordering mark cannot be typed on a
// keyboard, but arrives so from an input method or a paste.
inline void commitText(QWidget* field, const QString& text)
{
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(field, &commit);
}

// Ctrl+W, then Escape when `escapeToo`, close `window` (shown again by `reopen` in between): a
// user without a mouse or a window manager is never stuck in one. With the window it was opened
// from (`opener`), each close gives the keyboard back there, to a named, visible control; and
// with `reopen`, the window opens again after the last close (no owner is left waiting on it).
inline void expectClosesByKeyboard(QWidget* window, const std::function<QWidget*()>& reopen, bool escapeToo,
                                   QWidget* opener = nullptr)
{
    auto press = [](QWidget* in, int key, Qt::KeyboardModifiers modifiers) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused && focused->window() == in ? focused : in, static_cast<Qt::Key>(key), modifiers);
        QApplication::processEvents();
    };
    auto keyboardBack = [opener](const char* key) {
        if (!opener)
            return;
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == opener; }, 5000))
            << key << " leaves the keyboard with "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : "no window");
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && focused->window() == opener && focused->isVisible())
            << key << ": no visible control of " << opener->windowTitle().toStdString() << " has the keyboard";
        const auto* button = qobject_cast<const QAbstractButton*>(focused);
        EXPECT_TRUE(!focused->accessibleName().isEmpty() || (button && !button->text().isEmpty()))
            << key << ": the keyboard is on a control without a name";
    };
    // A window may delete itself as it closes.
    auto closes = [&](QWidget* shown, int key, Qt::KeyboardModifiers modifiers, const char* name) {
        const std::string title = shown->windowTitle().toStdString();
        QPointer<QWidget> guard(shown);
        press(shown, key, modifiers);
        EXPECT_FALSE(guard && guard->isVisible()) << title << ": " << name << " does not close it";
        keyboardBack(name);
    };
    ASSERT_TRUE(window && window->isVisible());
    closes(window, Qt::Key_W, Qt::ControlModifier, "Ctrl+W");
    if (escapeToo) {
        window = reopen();
        ASSERT_TRUE(window && window->isVisible());
        closes(window, Qt::Key_Escape, Qt::NoModifier, "Escape");
    }
    if (reopen) {
        window = reopen();
        ASSERT_TRUE(window && window->isVisible()) << "it opens again after its keyboard close";
        closes(window, Qt::Key_W, Qt::ControlModifier, "Ctrl+W");
    }
}

// The walk's application on Qt's offscreen platform (its screen as the test's environment sets it).
inline void ensureWalkApplication()
{
    static int argc = 1;
    static char name[] = "tw_tests_app_walk";
    static char* argv[] = {name, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
}

// The shell's windows with content the family makes (the main window's root, a settings page's
// view, the import wizard), opened as the status menu's rows open them.
class WalkShell {
public:
    struct Content {
        std::function<QWidget*()> main;
        std::function<QWidget*(const SettingsCategory&)> settings;
        std::function<QWidget*(const std::optional<std::string>& link)> import;
    };

    WalkShell(AppSettings& settings, platform::ManagedObjectContext& context, Content content)
    {
        MenuBarManager::Dependencies deps;
        deps.settings = &settings;
        deps.mainQueue = &platform::MainQueue::shared();
        menuBar_ = std::make_unique<MenuBarManager>(ShellServices{}, deps);
        menuBar_->setViewContext(&context);
        windows_ = std::make_shared<WindowManager>(*menuBar_, WindowManager::MenuCommands{});
        windows_->setContentFactory(std::make_shared<Factory>(std::move(content)));
        menuBar_->setWindows(windows_);
    }
    ~WalkShell()
    {
        menuBar_->setWindows(nullptr);
        for (QWidget* window : {windows_->appWindow(), windows_->settingsWindow(), windows_->importWizardWindow()})
            if (window)
                window->close();
        windows_.reset();
        menuBar_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    WalkShell(const WalkShell&) = delete;
    WalkShell& operator=(const WalkShell&) = delete;

    QMainWindow* showMain()
    {
        windows_->showApp();
        settleWindows();
        return qobject_cast<QMainWindow*>(windows_->appWindow());
    }
    QMainWindow* showSettings(const SettingsCategory& category)
    {
        windows_->showSettingsWindow(category);
        settleWindows();
        return qobject_cast<QMainWindow*>(windows_->settingsWindow());
    }
    QWidget* showImport(const std::string& link)
    {
        windows_->showImportWizard(link);
        settleWindows();
        return windows_->importWizardWindow();
    }
    void closeAll()
    {
        for (QWidget* window : {windows_->appWindow(), windows_->settingsWindow(), windows_->importWizardWindow()})
            if (window)
                window->close();
        settleWindows();
    }
    MenuBarManager& menuBar() { return *menuBar_; }

private:
    class Factory final : public WindowContentFactory {
    public:
        explicit Factory(Content content) : content_(std::move(content)) {}
        QWidget* makeMainContent(platform::ManagedObjectContext& context) override
        {
            return content_.main ? content_.main() : WindowContentFactory::makeMainContent(context);
        }
        QWidget* makeSettingsContent(platform::ManagedObjectContext& context, const SettingsCategory& category) override
        {
            return content_.settings ? content_.settings(category)
                                     : WindowContentFactory::makeSettingsContent(context, category);
        }
        QWidget* makeImportContent(platform::ManagedObjectContext& context,
                                   const std::optional<std::string>& link) override
        {
            return content_.import ? content_.import(link) : WindowContentFactory::makeImportContent(context, link);
        }

    private:
        Content content_;
    };

    std::unique_ptr<MenuBarManager> menuBar_;
    std::shared_ptr<WindowManager> windows_;
};

// The toast over a window is a control (a click dismisses it): its edge has to stand out from
// what it lies over, as a field's does.
inline WalkCheck toastEdges()
{
    return [](const WalkStop& stop, WalkReport& report) {
        for (auto* toast : stop.root->findChildren<ToastView*>()) {
            if (!toast->isVisible() || toast->window() != stop.root->window())
                continue;
            const QRect area(toast->mapTo(toast->window(), QPoint(0, 0)), toast->size());
            report.measured(stop, "marks", "toast edge " + widgetName(toast),
                            partContrast(grabWindow(toast->window()), area, (area.width() + area.height()) / 2), 3.0);
        }
    };
}

// A status dot (an integration's state: installed, needs repair, connected) is the only mark of
// that state beside its words: it has to stand out from the card it sits on. Each colour measured
// in a window is a state of the window "status dot" ("green in settings Advanced"), so a walk can
// expect every dot it means to show.
inline constexpr const char* kStatusDotWindow = "status dot";
inline WalkCheck statusDots()
{
    return [](const WalkStop& stop, WalkReport& report) {
        for (auto* dot : stop.root->findChildren<QWidget*>("StatusDot")) {
            // Measured where it is whole in view (scrolled out, it is seen at another position).
            if (!dot->isVisible() || dot->window() != stop.root->window() ||
                dot->visibleRegion().boundingRect().size() != dot->size())
                continue;
            const QRect area(dot->mapTo(dot->window(), QPoint(0, 0)), dot->size());
            static const char* const kinds[] = {"green", "orange", "red", "gray"};
            const int kind = dot->property("statusDot").toInt();
            const std::string colour = kind >= 0 && kind < 4 ? kinds[kind] : "?";
            // Named by the first words beside it ("Status: Connected", "tarnwick Command").
            std::string beside = widgetName(dot->parentWidget());
            for (auto* label : dot->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
                if (label->isVisible() && !label->text().isEmpty()) {
                    beside = widgetName(label);
                    break;
                }
            report.measured(stop, "marks", "status dot (" + colour + ") beside " + beside,
                            partContrast(grabWindow(dot->window()), area, area.width() * area.height() / 3), 3.0);
            report.visited({kStatusDotWindow, colour + " in " + stop.window, stop.theme, stop.root});
        }
    };
}

// Runs `open`, which shows a modal window and waits in it for an answer; `inside` gets that window
// once it is shown, and whatever it leaves open is then cancelled.
inline void duringModal(const std::function<void()>& open, const std::function<void(QWidget* modal)>& inside)
{
    bool seen = false;
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [&seen, &inside, poll] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll->stop();
        seen = true;
        inside(modal);
        if (QWidget* still = QApplication::activeModalWidget())
            still->close();
    });
    poll->start();
    open();
    delete poll;
    EXPECT_TRUE(seen) << "no modal window was shown";
}

// The visible top-level window titled `title`, once a click has opened it.
inline QWidget* shownWindow(const QString& title)
{
    for (int tries = 0; tries < 200; ++tries) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == title)
                return w;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return nullptr;
}

// The first descendant of `root` of type T whose accessible name (or text) is `name`, else the
// first whose accessible name is `name` followed by what it acts on.
template<class T>
T* part(QWidget* root, const QString& name)
{
    const auto children = root->findChildren<T*>();
    for (T* w : children)
        if (w->accessibleName() == name || w->property("text").toString() == name)
            return w;
    // A button repeated on rows carries what it acts on after its name ("Show details for Work").
    for (T* w : children)
        if (w->accessibleName().startsWith(name + " "))
            return w;
    return nullptr;
}

} // namespace tarnwick::testing
