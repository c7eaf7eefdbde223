// The spacer wizard's dialog offscreen, in an emulated Mac with the real service and compiler:
// clicking through every page as a user does, the library's picks, a failing build and "Try
// Again", the upload page, the designer's controls, and screenshots of every page in light and
// dark for review.
// The preset store before Qt: its logger has a member named like a Qt keyword.
#include "app/presets/DockPresetManager.h"

#include "app/spacers/views/CustomSpaceWizardView.h"
#include "app/ui/ThemePalette.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/paths/Paths.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"
#include "tests/support/mac/EmulatedMac.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QPointer>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace tarnwick::spacers {
namespace {

namespace fs = std::filesystem;
using platform::Url;

// Makes the widget application before the first test. Widgets need a QApplication; a
// QGuiApplication would not do for them.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (QCoreApplication::instance())
            return;
        // A platform already chosen in the environment wins, so the same tests can be watched on a
        // real display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt holds on to argc and argv for the life of the application, hence static storage
        // rather than locals of SetUp.
        static int argc = 1;
        static char name[] = "tw_tests_app_spacers_views";
        static char* argv[] = {name, nullptr};
        // Nothing keeps or deletes this object, so the application lives until the process ends.
        new QApplication(argc, argv);
    }
};
// Registered while statics are initialised, before main runs the tests. Googletest takes ownership
// of the environment.
[[maybe_unused]] ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Answers the open panel from a list: a path, or nothing for a cancel.
class ScriptedChooser : public FileChooser {
public:
    // Used up from the front, one per call of choose. Once the list is empty, further calls count
    // as cancelled.
    std::deque<std::optional<fs::path>> answers;
    std::vector<Request> requests;
    void choose(QWidget*, const Request& request, std::function<void(const Answer&)> answer) override
    {
        // Recorded before the answer is given, so a test can count the panels opened even when the
        // answer changed nothing.
        requests.push_back(request);
        auto next = answers.empty() ? std::nullopt : answers.front();
        if (!answers.empty())
            answers.pop_front();
        // The reply comes before choose returns. A cancel is an answer with no paths in it, not a
        // missing call.
        answer(next ? Answer(std::vector<fs::path>{*next}) : Answer(std::vector<fs::path>{}));
    }
};

// Types as the keyboard does: one press and release per character.
void typeText(QWidget* widget, const QString& text)
{
    widget->setFocus();
    for (const QChar c : text) {
        // The key code is 0 and the character travels as the event's text, which is what Qt's text
        // editors insert. sendEvent delivers directly, so the widget has handled a character
        // before the next one is made.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

void writeScript(const fs::path& file, const std::string& body)
{
    // Creates the folders and replaces a script already at this path, which lets a test swap a
    // failing compiler for a working one halfway through.
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement. The script is therefore
    // complete, and no longer open for writing, before anything can run it.
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The real compiler needs seconds of CPU and the build gives it ten; these tests are about the
// window, so a stand-in makes the stub (a copy of /bin/true) at once.
void installStandInCompiler(const fs::path& systemRoot)
{
    fs::create_directories(systemRoot / "usr/bin");
    // With the arguments -x c++ -o OUT - the loop drops -x and c++, takes OUT at -o with one extra
    // shift, and drops the final dash. Standard input is read to its end so that the caller can
    // finish writing the source. Without an -o nothing is copied and the script ends with a
    // failure status.
    writeScript(systemRoot / "usr/bin/clang++", "out=\n"
                                               "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && { out=$2; shift; }; shift; done\n"
                                               "cat >/dev/null\n"
                                               "[ -n \"$out\" ] && cp /bin/true \"$out\"\n");
}

// Googletest builds a new fixture for each test, so each begins with an emulated Mac of its own.
// The member order matters: the Mac comes first, the compiler is put into it next, and the service
// is made after both.
class WizardViewTest : public ::testing::Test {
protected:
    testing::EmulatedMac mac{{.startDock = false}};
    // The comma expression runs the installer as part of member initialisation, between mac and
    // service; the value itself is just true.
    bool standInCompiler = (installStandInCompiler(mac.systemRoot()), true);
    CustomSpaceService service;
    // Work posted here waits until pump calls runPending, so it runs on the test's thread and at a
    // moment the test chooses.
    platform::MainQueue mainQueue;
    platform::ThreadPool pool{2};
    ScriptedChooser chooser;
    // URLs in the order the completion callback gave them. A list rather than one value, so that a
    // second hand-back would show up in the comparisons.
    std::vector<std::string> completed;

    // Opens a wizard wired to the fixture's chooser, service, queue and pool. The view holds
    // pointers to these members and its callback holds this fixture, so it must go before the
    // fixture does, as a local of the test body will. appURLs are the spacers already in the
    // preset; editing is the one to change, if there is one.
    std::unique_ptr<CustomSpaceWizardView> wizard(std::vector<std::string> appURLs = {},
                                                  std::optional<std::string> editing = std::nullopt)
    {
        CustomSpaceWizardView::Options options;
        options.chooser = &chooser;
        options.environment = {&service, &mainQueue, &pool};
        auto view = std::make_unique<CustomSpaceWizardView>(
            std::move(appURLs), std::move(editing), [this](const Url& url) { completed.push_back(url.string()); },
            nullptr, std::move(options));
        view->show();
        // A condition that is never true turns pump into a plain wait, here 50 ms of events for
        // the window to settle.
        pump([] { return false; }, std::chrono::milliseconds(50));
        return view;
    }

    // Runs Qt's events and the model's main queue until `done` or the time is up.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        // A steady clock, so a change of the system time neither shortens nor stretches the wait.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            // Qt's events come first, then the queue, then the question, so done sees the effects
            // of this round. The clock is looked at last: even with a limit of zero the condition
            // is tested once.
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            mainQueue.runPending();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            // Gives the pool's threads time to work instead of spinning through the loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Finds a widget by its exact accessible name and skips those hidden below root, such as parts
    // of another page. A null result thus means that the user would not see it, and tests use it
    // to check that a control is gone. The type matters too: a label and a button may share a
    // name.
    template <typename T = QWidget> static T* named(QWidget* root, const QString& name)
    {
        for (auto* w : root->findChildren<T*>())
            if (w->accessibleName() == name && w->isVisibleTo(root))
                return w;
        return nullptr;
    }

    // Fails the test if the control is hidden or disabled, which QAbstractButton::click would pass
    // over in silence. An ASSERT here leaves this helper alone; the calling test goes on with its
    // next line.
    void click(QWidget* root, const QString& name)
    {
        auto* b = named<QAbstractButton>(root, name);
        ASSERT_NE(b, nullptr) << "no visible control named " << name.toStdString();
        ASSERT_TRUE(b->isEnabled()) << name.toStdString() << " is disabled";
        b->click();
        // Lets events and queued work that the click set off run before the caller looks at the
        // result.
        pump([] { return false; }, std::chrono::milliseconds(20));
    }

    // A control that is absent or hidden counts as not enabled, so callers need no null check of
    // their own.
    static bool enabled(QWidget* root, const QString& name)
    {
        auto* b = named<QAbstractButton>(root, name);
        return b && b->isEnabled();
    }

    // No animation of the wizard (a step's fade) is running.
    static bool animationsEnded(QWidget* view)
    {
        // Finds the animations that are children of the view or of something inside it. A paused
        // or stopped one does not hold up the wait.
        for (auto* animation : view->findChildren<QAbstractAnimation*>())
            if (animation->state() == QAbstractAnimation::Running)
                return false;
        return true;
    }

    // Screenshots for review go to the build folder; `onScreenshot` looks at each page taken.
    std::function<void(QWidget* view, const std::string& name)> onScreenshot;
    void screenshot(QWidget* view, const std::string& name)
    {
        // A picture taken during a fade would mix two pages or show pale colours, which would also
        // mislead the checks made in onScreenshot.
        pump([&] { return animationsEnded(view); }); // the step's fade
        // Without the variable the pictures go below the system's temporary folder, so the tests
        // also run outside the build.
        const char* build = std::getenv("TARNWICK_BUILD_DIR");
        fs::path folder = fs::path(build ? build : fs::temp_directory_path().string()) / "screenshots" / "spacer-wizard";
        fs::create_directories(folder);
        view->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
        if (onScreenshot)
            onScreenshot(view, name);
    }

    // Where the service puts a spacer of this name; it is worked out at each call, under the
    // folders of the emulated Mac.
    fs::path bundle(const std::string& name) const { return platform::paths::customSpacesDir() / (name + ".app"); }
    // The same bundle in the form the wizard takes and hands back, so tests can compare the
    // strings directly.
    std::string dockURL(const std::string& name) const { return Url::fileURL(bundle(name), true).string(); }

    // Designs, names and builds a spacer through the dialog, stopping on the done page.
    void createThroughPages(CustomSpaceWizardView& view, const std::string& label, const std::string& name,
                            const std::string& shots = "")
    {
        // An empty shots takes no pictures. Otherwise it is the prefix of six names: "light" gives
        // light-1-library to light-6-done, and the dark test looks pages up by exactly these
        // names.
        if (!shots.empty())
            screenshot(&view, shots + "-1-library");
        // The library's button has another title while there are no spacers yet, so this helper
        // serves for the first spacer and for later ones.
        click(&view, view.model().state().libraryItems.empty() ? "Create Your First" : "Create New");
        if (!shots.empty())
            screenshot(&view, shots + "-2-icon-choice");
        click(&view, "Create Icon");
        auto* editor = named<QPlainTextEdit>(&view, "Label:");
        ASSERT_NE(editor, nullptr);
        EXPECT_FALSE(enabled(&view, "Next")) << "an empty label keeps the wizard from going on";
        typeText(editor, QString::fromStdString(label));
        // Waits until the label has reached the model. Going on earlier could meet a Next button
        // that is still disabled.
        ASSERT_TRUE(pump([&] { return view.model().state().design.iconText == label; }))
            << view.model().state().design.iconText;
        if (!shots.empty())
            screenshot(&view, shots + "-3-designer");
        click(&view, "Next");
        auto* field = named<QLineEdit>(&view, "Name");
        ASSERT_NE(field, nullptr);
        EXPECT_FALSE(enabled(&view, "Create"));
        typeText(field, QString::fromStdString(name));
        // Checked without pumping: unlike the label, the name has to be in the model as soon as
        // the key events return.
        ASSERT_EQ(view.model().state().spaceName, name);
        if (!shots.empty())
            screenshot(&view, shots + "-4-name");
        // The title depends on whether the wizard creates or edits, so the model is asked which
        // button is there.
        click(&view, view.model().confirmButtonTitle() == "Create" ? "Create" : "Save Changes");
        EXPECT_EQ(view.model().state().currentStep, CustomSpaceStep::creating);
        if (!shots.empty())
            screenshot(&view, shots + "-5-creating");
        // The build has pump's default limit of 60 seconds. If it does not reach the done page,
        // the model's error text is added to the failure.
        ASSERT_TRUE(pump([&] { return view.model().state().currentStep == CustomSpaceStep::done; }))
            << view.model().state().creationError.value_or("");
        if (!shots.empty())
            screenshot(&view, shots + "-6-done");
    }
};

TEST_F(WizardViewTest, NewSpacerThroughEveryPageIsHandedBackOnceAtDone)
{
    auto view = wizard();
    EXPECT_EQ(view->windowTitle(), "Custom Spacers");
    EXPECT_EQ(view->size(), QSize(520, 640));
    // A new emulated Mac holds no custom spacers, so the library opens without any items.
    ASSERT_NE(named<QLabel>(view.get(), "Custom Dock Spacers"), nullptr) << "an empty library shows its empty form";
    createThroughPages(*view, "DEVELOP", "DEVELOP", "light");

    EXPECT_NE(named<QLabel>(view.get(), "Custom Spacer Created!"), nullptr);
    EXPECT_NE(named<QLabel>(view.get(), "\"DEVELOP\" has been added to your preset."), nullptr);
    EXPECT_TRUE(completed.empty()) << "nothing is handed back before Done";
    click(view.get(), "Done");
    ASSERT_TRUE(pump([&] { return !view->isVisible(); }));
    // Comparing with a list of one shows both the right URL and that it was handed back exactly
    // once.
    EXPECT_EQ(completed, std::vector<std::string>{dockURL("DEVELOP")});
    EXPECT_TRUE(fs::is_directory(bundle("DEVELOP")));
}

TEST_F(WizardViewTest, LibraryCoversSpacersOfThePresetAndHandsBackAnotherAtAClick)
{
    // The wizard itself makes the two spacers, so the library below reads real bundles rather than
    // prepared files.
    for (const char* name : {"COMMS", "OPEN"}) {
        auto maker = wizard();
        createThroughPages(*maker, name, name);
        // Closed on the done page without a click on Done, so completed stays empty. The checks
        // below count on that.
        maker->close();
    }
    // COMMS is given as part of the preset and OPEN is not; this is the only difference between
    // the two library entries.
    auto view = wizard({dockURL("COMMS")});
    ASSERT_NE(named<QLabel>(view.get(), "Your Custom Spacers"), nullptr);
    auto* comms = named<QAbstractButton>(view.get(), "COMMS");
    auto* open = named<QAbstractButton>(view.get(), "OPEN");
    ASSERT_NE(comms, nullptr);
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(comms->isEnabled()) << "a spacer already in the preset is inert";
    ASSERT_NE(named<QAbstractButton>(view.get(), "Create New"), nullptr);
    screenshot(view.get(), "light-1-library-filled");

    comms->click(); // disabled: nothing; a completion it made would come before OPEN's
    EXPECT_TRUE(completed.empty());
    click(view.get(), "OPEN");
    ASSERT_TRUE(pump([&] { return !view->isVisible(); }));
    EXPECT_EQ(completed, std::vector<std::string>{dockURL("OPEN")});
}

TEST_F(WizardViewTest, FailedBuildShowsItsTextTryAgainRunsAgainAndCancelHandsNothingBack)
{
    const fs::path compiler = mac.systemRoot() / "usr/bin/clang++";
    writeScript(compiler, "cat >/dev/null\necho 'clang: error: linker command failed' >&2\nexit 1\n");
    auto view = wizard();
    click(view.get(), "Create Your First");
    click(view.get(), "Create Icon");
    named<QPlainTextEdit>(view.get(), "Label:")->setPlainText("OPS");
    click(view.get(), "Next");
    typeText(named<QLineEdit>(view.get(), "Name"), "OPS");
    click(view.get(), "Create");
    // Waits for the page's text rather than for a step, because a failed build never gets to the
    // done step.
    ASSERT_TRUE(pump([&] { return named<QLabel>(view.get(), "Creation Failed") != nullptr; }));
    // The label is a fixed sentence followed by whatever the compiler wrote to standard error,
    // including the line end that echo adds.
    EXPECT_NE(named<QLabel>(view.get(),
                            "Failed to compile stub executable. Make sure Xcode Command Line Tools are installed. "
                            "clang: error: linker command failed\n"),
              nullptr);
    EXPECT_FALSE(named<QAbstractButton>(view.get(), "Back")) << "no way back while a build failed";
    screenshot(view.get(), "light-5-creating-failed");

    // The stand-in again: the retry is what is tested, not the real compiler against its limit.
    installStandInCompiler(mac.systemRoot());
    // No page is filled in again: the retry has to work from the design and name the wizard still
    // holds.
    click(view.get(), "Try Again");
    ASSERT_TRUE(pump([&] { return view->model().state().currentStep == CustomSpaceStep::done; }));
    EXPECT_TRUE(fs::is_directory(bundle("OPS")));
    // The bundle is on disk by now, yet Cancel must still leave the preset without it.
    click(view.get(), "Cancel");
    ASSERT_TRUE(pump([&] { return !view->isVisible(); }));
    EXPECT_TRUE(completed.empty()) << "Cancel hands nothing back, even after a build";
}

TEST_F(WizardViewTest, UploadPageTakesPicturesAndIgnoresOnesThatDoNotDecode)
{
    const fs::path folder = mac.home() / "Pictures";
    fs::create_directories(folder);
    // The two good pictures differ in size, 64 by 64 and 120 by 60, so the size alone tells which
    // one the model holds. The second is not square, which also shows that its proportions are
    // kept.
    QImage square(64, 64, QImage::Format_ARGB32);
    square.fill(Qt::red);
    ASSERT_TRUE(square.save(QString::fromStdString((folder / "red.png").string())));
    QImage wide(120, 60, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    ASSERT_TRUE(wide.save(QString::fromStdString((folder / "blue.jpg").string())));
    // Starts with the PNG signature but has no valid chunk after it. Neither the extension nor the
    // first bytes give it away; the decoding has to fail.
    std::ofstream(folder / "broken.png") << "\x89PNG\r\n\x1a\n not really";

    auto view = wizard();
    click(view.get(), "Create Your First");
    click(view.get(), "Upload Icon");
    ASSERT_NE(named<QLabel>(view.get(), "No image selected"), nullptr);
    EXPECT_FALSE(enabled(view.get(), "Next"));

    // One answer for each of the four clicks below, in this order: damaged, cancelled, red, blue.
    chooser.answers = {folder / "broken.png", std::nullopt, folder / "red.png", folder / "blue.jpg"};
    click(view.get(), "Choose PNG Image"); // damaged: nothing changes
    EXPECT_FALSE(view->model().state().uploadedImage);
    click(view.get(), "Choose PNG Image"); // cancelled
    EXPECT_FALSE(view->model().state().uploadedImage);
    // Two requests show that the panel did open both times, so the missing picture is due to the
    // answers.
    ASSERT_EQ(chooser.requests.size(), 2u);
    EXPECT_EQ(chooser.requests[0].title, "Select Icon Image");
    EXPECT_EQ(chooser.requests[0].mode, FileChooser::Mode::open);

    click(view.get(), "Choose PNG Image");
    ASSERT_TRUE(view->model().state().uploadedImage);
    EXPECT_EQ(view->model().state().uploadedImage->size(), QSize(64, 64));
    EXPECT_TRUE(enabled(view.get(), "Next"));
    screenshot(view.get(), "light-3-upload");
    // The button's title changes once a picture is held, and a new choice replaces the old
    // picture.
    click(view.get(), "Choose Different Image");
    EXPECT_EQ(view->model().state().uploadedImage->size(), QSize(120, 60));
}

TEST_F(WizardViewTest, DesignerControlsWriteTheDesign)
{
    auto view = wizard();
    click(view.get(), "Create Your First");
    click(view.get(), "Create Icon");
    // A reference into the model's live state: each check below reads the value as the latest
    // click left it.
    const auto& d = view->model().state().design;

    // A colour swatch sets the colour and clears the special backgrounds.
    const bool newSystem = named<QAbstractButton>(view.get(), "Glass background (Tahoe)") != nullptr;
    // Which special background is offered depends on the system version, so the test takes the one
    // that is there. Either way a flag is set that the red swatch must then clear.
    click(view.get(), newSystem ? "Glass background (Tahoe)" : "Transparent background");
    EXPECT_TRUE(newSystem ? d.isBackgroundGlass : d.isBackgroundTransparent);
    click(view.get(), "Red background");
    EXPECT_EQ(d.iconBackgroundColor, QColor(255, 59, 48));
    EXPECT_FALSE(d.isBackgroundGlass || d.isBackgroundTransparent);
    click(view.get(), "Black text");
    EXPECT_EQ(d.iconTextColor, QColor(Qt::black));

    // Orientation relabels the position picker and resets it to the centre.
    click(view.get(), "Left position");
    EXPECT_EQ(d.textAlignment, IconTextAlignment::leading);
    click(view.get(), "Horizontal orientation");
    EXPECT_EQ(d.textOrientation, IconTextOrientation::horizontal);
    EXPECT_EQ(d.textAlignment, IconTextAlignment::center);
    // The picker now names its ends for the other axis, so Top is there and Left is gone.
    EXPECT_NE(named<QAbstractButton>(view.get(), "Top position"), nullptr);
    EXPECT_EQ(named<QAbstractButton>(view.get(), "Left position"), nullptr);

    // A border's colour well shows only while a border is chosen.
    EXPECT_EQ(named<QAbstractButton>(view.get(), "Text border color"), nullptr);
    click(view.get(), "Thin text border");
    EXPECT_EQ(d.textBorderPreset, TextBorderPreset::thin);
    EXPECT_NE(named<QAbstractButton>(view.get(), "Text border color"), nullptr);
    click(view.get(), "Large padding");
    EXPECT_EQ(d.paddingPreset, IconPaddingPreset::large);
    click(view.get(), "Mirror text");
    EXPECT_TRUE(d.isTextMirrored);
}

TEST_F(WizardViewTest, EditingOpensOnTheLoadedDesignAndSavesUnderTheSameBundle)
{
    {
        // The maker is closed and destroyed at the end of this block, so the second wizard can get
        // the design only from what was saved in the bundle.
        auto maker = wizard();
        createThroughPages(*maker, "BUILD", "BUILD");
        maker->close();
    }
    // The spacer is passed twice, as part of the preset and as the one to edit.
    auto view = wizard({dockURL("BUILD")}, dockURL("BUILD"));
    // The saved design arrives after the window is up; reading the editor before this flag is set
    // could find it still empty.
    ASSERT_TRUE(pump([&] { return view->model().state().didLoadEditData; }));
    EXPECT_EQ(view->windowTitle(), "Edit Custom Spacer");
    auto* editor = named<QPlainTextEdit>(view.get(), "Label:");
    ASSERT_NE(editor, nullptr) << "editing opens on the designer";
    EXPECT_EQ(editor->toPlainText(), "BUILD");
    EXPECT_NE(named<QLabel>(view.get(), "Save"), nullptr) << "the fourth indicator item";
    screenshot(view.get(), "light-3-designer-editing");
    // Changes the label but not the name. The name decides the bundle, so saving has to end at the
    // same URL as before.
    typeText(editor, "2");
    click(view.get(), "Next");
    EXPECT_EQ(named<QLineEdit>(view.get(), "Name")->text(), "BUILD");
    click(view.get(), "Save Changes");
    ASSERT_TRUE(pump([&] { return view->model().state().currentStep == CustomSpaceStep::done; }))
        << view->model().state().creationError.value_or("");
    EXPECT_NE(named<QLabel>(view.get(), "Custom Spacer Updated!"), nullptr);
    click(view.get(), "Done");
    ASSERT_TRUE(pump([&] { return !view->isVisible(); }));
    EXPECT_EQ(completed.back(), dockURL("BUILD"));
}

// The colour most of an image's pixels have.
QRgb dominantColour(const QImage& image)
{
    std::map<QRgb, int> counts;
    // RGB32 makes each pixel opaque, so the counted values can be compared directly with
    // QColor::rgb(), which also sets the alpha to 255.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            ++counts[rgb.pixel(x, y)];
    // The image must have at least one pixel, since the result is read from the largest entry. Of
    // colours that are equally frequent, the one with the lowest value wins.
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// Every page in the dark appearance, saved for review: each shows its own content, on the dark
// theme's own ground (its background or surface colour) rather than a light palette's.
TEST_F(WizardViewTest, EveryPageInDarkForReview)
{
    testing::ThemedApplication themes;
    // Set before the wizard is built, so that every page is made with the dark palette from the
    // start.
    themes.use("tarnwick-default", ColorScheme::dark);
    const ThemeColors dark = themes.colors();
    const std::set<QRgb> grounds{toQColor(dark.backgroundColor).rgb(), toQColor(dark.surfaceColor).rgb()};
    // Guards the comparison below: matching the theme's ground would say little about darkness if
    // the ground itself were light.
    ASSERT_LT(toQColor(dark.backgroundColor).lightnessF(), 0.3) << "the dark theme's ground is dark";
    // What each page shows, by the accessible names of its visible parts.
    const std::map<std::string, std::vector<QString>> shown{
        {"dark-1-library", {"Custom Dock Spacers", "Create Your First"}},
        {"dark-2-icon-choice", {"Create Icon", "Upload Icon"}},
        {"dark-3-designer", {"Label:", "Dock icon preview", "Next"}},
        {"dark-4-name", {"Name", "Create"}},
        {"dark-5-creating", {}},
        {"dark-6-done", {"Custom Spacer Created!", "Spacer icon", "Done"}},
    };
    std::vector<std::string> looked;
    // Called by screenshot for each page once its fade is over. An ASSERT inside leaves this
    // function alone, so the walk through the pages continues.
    onScreenshot = [&](QWidget* view, const std::string& name) {
        SCOPED_TRACE(name);
        looked.push_back(name);
        ASSERT_TRUE(shown.contains(name));
        for (const QString& part : shown.at(name))
            EXPECT_NE(named(view, part), nullptr) << "no visible " << part.toStdString();
        const QRgb ground = dominantColour(view->grab().toImage());
        EXPECT_TRUE(grounds.contains(ground)) << "the page's ground is " << QColor(ground).name().toStdString();
    };
    auto view = wizard();
    createThroughPages(*view, "OPEN", "OPEN", "dark");
    // Six names looked up and six expected; a page that was left out would show here.
    EXPECT_EQ(looked.size(), shown.size());
    click(view.get(), "Done");
}

// The step indicator's marks, each read inside its circle (the circle's fill is the ground): the
// numbers are text, a done step's check mark a symbol (3:1).
std::vector<testing::MeasuredText> stepMarks(QWidget* view)
{
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::vector<testing::MeasuredText> marks;
    // A step is recognised by an accessible name that starts with a digit, and a finished one by
    // the ending "(done)".
    for (QWidget* holder : view->findChildren<QWidget*>()) {
        const QString name = holder->accessibleName();
        if (!holder->isVisible() || name.isEmpty() || !name.at(0).isDigit())
            continue;
        // Only direct children are looked at, and of those the circle is the one that is 20 by 20
        // and not a label.
        for (QWidget* dot : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QLabel*>(dot) || dot->size() != QSize(20, 20))
                continue;
            // Three pixels off each side leave a square of 14 by 14. Its corners lie about 9.9
            // from the centre, just within a radius of 10, so nothing outside the circle is
            // measured as background.
            const QRect inside = QRect(dot->mapTo(view, QPoint(0, 0)), dot->size()).adjusted(3, 3, -3, -3);
            marks.push_back({"step " + name.toStdString(), "step indicator", "", testing::measuredContrast(shot, inside),
                             name.endsWith("(done)") ? 3.0 : 4.5});
        }
    }
    return marks;
}

// Every text of the wizard's pages (library, icon choice, designer, name) and its step indicator
// reads against what is behind it in each stock theme, light and dark.
TEST_F(WizardViewTest, ReadsInEveryThemeAndAppearance)
{
    using testing::ThemedApplication;
    ThemedApplication themes;
    testing::ContrastTable table;
    for (const char* theme : ThemedApplication::kThemes)
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            // Drops the nine characters of "tarnwick-", so "tarnwick-default" is reported as
            // "default". A theme name shorter than nine characters would throw here.
            const std::string appearance = std::string(theme).substr(9) + " " + testing::schemeName(scheme);
            SCOPED_TRACE(appearance);
            themes.use(theme, scheme);
            // A new wizard for each theme and appearance. None of them goes past the name page, so
            // no spacer is built and the library stays empty for the next round.
            auto view = wizard();
            auto measure = [&](const std::string& page) {
                pump([&] { return animationsEnded(view.get()); }); // the step's fade
                const std::string name = "spacer wizard " + page + " " + appearance;
                auto texts = testing::measureTexts(view.get());
                ASSERT_FALSE(texts.empty()) << name;
                const auto steps = stepMarks(view.get());
                // The indicator's marks are measured apart and added here, so that they go through
                // the same table and the same limits as the texts.
                texts.insert(texts.end(), steps.begin(), steps.end());
                table.add(name, texts);
                // Each poor text is recorded without stopping, so a single run lists the failures
                // of every page and theme.
                for (const auto& text : testing::poorTexts(texts))
                    ADD_FAILURE() << name << ": hard to read: " << text;
            };
            measure("library");
            click(view.get(), "Create Your First");
            measure("icon choice");
            click(view.get(), "Create Icon");
            auto* editor = named<QPlainTextEdit>(view.get(), "Label:");
            ASSERT_NE(editor, nullptr);
            typeText(editor, "OPEN");
            measure("designer");
            click(view.get(), "Next");
            auto* field = named<QLineEdit>(view.get(), "Name");
            ASSERT_NE(field, nullptr);
            typeText(field, "OPEN");
            measure("name");
        }
    std::printf("%s", table.text().c_str());
}

} // namespace
} // namespace tarnwick::spacers
