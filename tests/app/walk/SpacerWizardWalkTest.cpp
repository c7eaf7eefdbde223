// The walk over the custom spacer wizard, opened window-modal over a window of the main window's
// size as the editor's add bar opens it, in an emulated Mac with a stand-in compiler: the empty
// library, the icon choice, the designer, the upload page with and without a picture, the name,
// the build and its end, a failed build, and the library with spacers. Each in every stock theme,
// light and dark, on an 800 × 600 screen, where the wizard keeps Back and Next on screen.
#include "app/presets/DockPresetManager.h"

#include "app/spacers/views/CustomSpaceWizardView.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "tests/app/walk/WalkSupport.h"
#include "tests/support/ThemedApplication.h"
#include "tests/support/mac/EmulatedMac.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using spacers::CustomSpaceService;
using spacers::CustomSpaceStep;
using spacers::CustomSpaceWizardView;

// Stands in for the file dialog. It ignores the parent and the request, and gives its answer
// before `choose` returns, so a click on the button that asks for a file needs no dialog to be
// driven.
class ScriptedChooser : public FileChooser {
public:
    // Each entry serves one request, in order. A `nullopt` entry and an empty queue give the same
    // reply: no files.
    std::deque<std::optional<fs::path>> answers;
    void choose(QWidget*, const Request&, std::function<void(const Answer&)> answer) override
    {
        // `front()` on an empty deque is undefined, hence the check. The entry is popped before
        // the callback runs, so a callback that asks again gets the next one.
        auto next = answers.empty() ? std::nullopt : answers.front();
        if (!answers.empty())
            answers.pop_front();
        answer(next ? Answer(std::vector<fs::path>{*next}) : Answer(std::vector<fs::path>{}));
    }
};

// Truncates whatever is at `file`, which lets one compiler script replace another at the same
// path. The mode is set outright to 0744, so only the owner can run it.
void writeScript(const fs::path& file, const std::string& body)
{
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the script is complete before
    // its mode changes.
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The real compiler takes seconds of CPU: a stand-in makes the stub (a copy of /bin/true) at once.
void standInCompiler(const fs::path& systemRoot)
{
    // The loop keeps the argument after `-o`: for `-O2 -o stub`, the first pass drops `-O2` and
    // the second sets `out=stub`. `cat` drains standard input so that whoever pipes source in can
    // finish writing. With no `-o`, the last test fails and the script exits with 1.
    writeScript(systemRoot / "usr/bin/clang++", "out=\n"
                                               "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && { out=$2; shift; }; shift; done\n"
                                               "cat >/dev/null\n"
                                               "[ -n \"$out\" ] && cp /bin/true \"$out\"\n");
}

void failingCompiler(const fs::path& systemRoot)
{
    writeScript(systemRoot / "usr/bin/clang++", "cat >/dev/null\necho 'clang: error: linker command failed' >&2\nexit 1\n");
}

void walkTheWizard(ColorScheme scheme)
{
    ensureWalkApplication();
    EmulatedMac mac{{.startDock = false}};
    standInCompiler(mac.systemRoot());
    ThemedApplication themes;
    // One service and one emulated Mac serve all the theme passes, so a spacer made in one pass is
    // in the library of the next. The service, queue, pool and chooser are declared before
    // `window`, so they outlive it if an assertion returns with the wizard open.
    CustomSpaceService service;
    platform::MainQueue mainQueue;
    platform::ThreadPool pool{2};
    ScriptedChooser chooser;
    const fs::path pictures = mac.home() / "Pictures";
    fs::create_directories(pictures);
    QImage square(64, 64, QImage::Format_ARGB32);
    square.fill(QColor(200, 60, 60));
    ASSERT_TRUE(square.save(QString::fromStdString((pictures / "red.png").string())));

    // The wizard gets its own queue, which Qt's event loop does not run, so each poll runs it
    // before testing `done`. Gives false after 60 seconds.
    auto pump = [&](const std::function<bool()>& done) {
        return QTest::qWaitFor([&] {
            mainQueue.runPending();
            return done();
        }, 60000);
    };
    // Waits for animations to end, so that a page is not visited halfway through a transition. The
    // children are looked up again on each poll, which catches animations started meanwhile; with
    // none, it returns at once.
    auto still = [&](QWidget* view) {
        EXPECT_TRUE(pump([&] {
            const auto running = view->findChildren<QAbstractAnimation*>();
            return std::none_of(running.begin(), running.end(),
                                [](QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Running; });
        }));
    };
    // Finds the button by its accessible name, skipping those hidden within the wizard; if several
    // match, the last wins.
    auto click = [&](QWidget* view, const QString& name) {
        QAbstractButton* button = nullptr;
        for (auto* b : view->findChildren<QAbstractButton*>())
            if (b->accessibleName() == name && b->isVisibleTo(view))
                button = b;
        // This returns from the lambda only: the test is marked failed, but the walk goes on to
        // its next step.
        ASSERT_TRUE(button) << name.toStdString();
        button->click();
        mainQueue.runPending();
        still(view);
    };

    // The editor's window, as large as the main window opens.
    QWidget window;
    window.resize(800, 600);
    window.show();
    ScreenWalk walk(std::string("the custom spacer wizard, ") + schemeName(scheme));
    // Counts finished builds. Zero means the library is still empty, which decides the first
    // button's name, and the count keeps labels and names distinct: "DEV 0", then "DEV 1".
    int made = 0;
    for (const ThemePair& pair : everyThemePair(scheme)) {
        walk.use(themes, pair);
        CustomSpaceWizardView::Options options;
        options.chooser = &chooser;
        options.environment = {&service, &mainQueue, &pool};
        auto* view = new CustomSpaceWizardView({}, std::nullopt, [](const platform::Url&) {}, &window, std::move(options));
        // Closing then deletes the wizard, which clears `alive`; the end of the pass waits for
        // that.
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->setWindowModality(Qt::WindowModal);
        view->open();
        QPointer<QWidget> alive(view);
        still(view);
        walk.visitDialog(view, "custom spacer wizard", made ? "library with spacers" : "empty library");
        click(view, made ? "Create New" : "Create Your First");
        walk.visitDialog(view, "custom spacer wizard", "icon choice");

        click(view, "Upload Icon");
        walk.visitDialog(view, "custom spacer wizard", "upload, no picture");
        // Queued before the click, because the chooser answers during it.
        chooser.answers = {pictures / "red.png"};
        click(view, "Choose PNG Image");
        walk.visitDialog(view, "custom spacer wizard", "upload, picture chosen");
        click(view, "Back");
        click(view, "Create Icon");
        walk.visitDialog(view, "custom spacer wizard", "designer, empty label");
        auto* label = view->findChild<QPlainTextEdit*>();
        ASSERT_TRUE(label);
        label->setPlainText("DEV " + QString::number(made));
        still(view);
        walk.visitDialog(view, "custom spacer wizard", "designer");
        click(view, "Next");
        walk.visitDialog(view, "custom spacer wizard", "name, empty");
        QLineEdit* name = nullptr;
        for (auto* field : view->findChildren<QLineEdit*>())
            if (field->accessibleName() == "Name")
                name = field;
        ASSERT_TRUE(name);
        // A name with a slash in its markup is refused, and says so under the field.
        commitText(name, walkName(3));
        // Checks the model first, so the visit below really shows a refusal.
        ASSERT_TRUE(view->model().state().nameError.has_value());
        walk.visitDialog(view, "custom spacer wizard", "name refused");
        // The refused text has to go before the new name is typed. Key events make the field
        // report edits as a user's typing does, where `setText` would not emit `textEdited`.
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Delete);
        QTest::keyClicks(name, "DEV " + QString::number(made));
        walk.visitDialog(view, "custom spacer wizard", "name");

        // Swapped in before Create, since the build runs whatever script is there at the time, and
        // swapped back before Try Again, which reaches the last step without the name being
        // entered again.
        failingCompiler(mac.systemRoot());
        click(view, "Create");
        ASSERT_TRUE(pump([&] { return view->model().state().creationError.has_value(); }));
        still(view);
        walk.visitDialog(view, "custom spacer wizard", "build failed");
        standInCompiler(mac.systemRoot());
        click(view, "Try Again");
        ASSERT_TRUE(pump([&] { return view->model().state().currentStep == CustomSpaceStep::done; }));
        still(view);
        walk.visitDialog(view, "custom spacer wizard", "created");
        ++made;
        click(view, "Done");
        // The next pass opens a new wizard over the same window, so this one must be gone first.
        ASSERT_TRUE(pump([&] { return alive.isNull(); }));
    }
    walk.finish();
}

// Each appearance is a test with its own emulated Mac, so both begin with an empty library.
TEST(ScreenWalk, TheCustomSpacerWizardOnEveryPageInTheLightAppearance)
{
    walkTheWizard(ColorScheme::light);
}

TEST(ScreenWalk, TheCustomSpacerWizardOnEveryPageInTheDarkAppearance)
{
    walkTheWizard(ColorScheme::dark);
}

} // namespace
} // namespace tarnwick::testing
