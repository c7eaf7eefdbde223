// The Presets & Switching page on Qt's offscreen platform: the rows each setting shows or hides,
// the auto-close slider and its label, the Always Keep Open list through a scripted picker, the
// preset exclusions and the Saved Context list.
#include "SettingsTestSupport.h"

#include "app/settings/PresetSwitchingRules.h"
#include "app/settings/PresetSwitchingSettingsDetailView.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/SettingsFileChooser.h"

#include <QCheckBox>
#include <QPointer>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <deque>
#include <fstream>
#include <limits>

using namespace tarnwick;
using namespace tarnwick::settings;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// Both chooser methods take their result from next(), so a test queues outcomes in answers and
// each click on the page uses up one, in order.
class ScriptedChooser final : public SettingsFileChooser {
public:
    std::deque<ChooserOutcome> answers;
    int asked = 0;
    ChooserOutcome chooseApplication(QWidget*) override { return next(); }
    ChooserOutcome chooseSaveLocation(QWidget*, const QString& name) override
    {
        proposed = name;
        return next();
    }
    QString proposed;

private:
    ChooserOutcome next()
    {
        // The count goes up before the queue is looked at, so a request that finds no answer is
        // counted too.
        ++asked;
        // With the queue empty the caller gets a default ChooserOutcome, the same value the Always
        // Keep Open test queues as its cancel.
        if (answers.empty())
            return {};
        // The front is copied out first because pop_front destroys the element.
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

ChooserOutcome chosen(const fs::path& p)
{
    return {ChooserOutcome::Kind::chosen, p, {}};
}

// Keeps the shared pointers it is handed, so a test can check that the very same preset object
// arrived and not merely an equal one.
class RecordingEditor final : public LastContextEditorPresenter {
public:
    std::vector<std::shared_ptr<DockPreset>> presented;
    void presentEditor(const std::shared_ptr<DockPreset>& preset) override { presented.push_back(preset); }
};

class PresetSwitchingPageTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // Only the address of the chooser is handed over. The chooser is a member of the fixture,
        // so it outlives the test body and is still there when TearDown uninstalls it.
        SettingsFileChooser::install(&chooser);
    }
    void TearDown() override
    {
        SettingsFileChooser::install(nullptr);
        // A test's RecordingEditor is a local of the test body and is already destroyed here, so
        // the pointer is cleared before anything later could call through it.
        LastContextEditorPresenter::install(nullptr);
        SettingsFixture::TearDown();
    }

    // Opens a fresh window with the page as its central widget. The window owns the page, so the
    // returned pointer dies with it. Seed settings before calling this if the first display should
    // show them. A test that calls it repeatedly deletes the earlier window first, as the slider
    // test does.
    PresetSwitchingSettingsDetailView* showPage()
    {
        window = new QMainWindow;
        auto* p = new PresetSwitchingSettingsDetailView(page);
        window->setCentralWidget(p);
        window->resize(712, 680);
        window->show();
        settle();
        return p;
    }

    // A picture of the window, scrolled so that `shown` is in view.
    void screenshot(const std::string& name, QWidget* shown = nullptr)
    {
        // Pending changes are handled before scrolling, so that ensureWidgetVisible works from the
        // current layout. The second settle lets the scrolled view update before the grab.
        settle();
        if (shown)
            if (auto* scroll = window->findChild<QScrollArea*>())
                scroll->ensureWidgetVisible(shown, 0, 0);
        settle();
        // Pictures go below TARNWICK_BUILD_DIR when it is set and below the system's temporary
        // folder otherwise.
        const char* build = std::getenv("TARNWICK_BUILD_DIR");
        fs::path folder = fs::path(build ? build : fs::temp_directory_path().string()) / "screenshots" / "settings";
        fs::create_directories(folder);
        window->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }

    // ASSERT_NE returns only from the function it stands in, which must return void. A null toggle
    // therefore records a fatal failure and skips the click, while the calling test runs on.
    static void flip(ToggleSwitch* toggle)
    {
        ASSERT_NE(toggle, nullptr);
        toggle->click();
        settle();
    }

    // Despite the name this collects the full paths, in the order descendants finds the rows. The
    // shortened display name is read from nameLabel() instead.
    static std::vector<QString> rowNames(QWidget* list)
    {
        std::vector<QString> out;
        for (auto* row : descendants<ExcludedAppRow>(list))
            out.push_back(QString::fromStdString(row->appPath()));
        return out;
    }

    // An application bundle with a 16 × 16 red PNG icon.
    fs::path makeBundle(const std::string& name)
    {
        fs::path app = apps.path() / name;
        fs::create_directories(app / "Contents/Resources");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. The plist names the icon without an extension while the file is AppIcon.png,
        // so the red icon shows up only if the lookup supplies the extension. All bundles made
        // here share one identifier, so two of them differ only by path.
        std::ofstream(app / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.example.icon</string>"
               "<key>CFBundleIconFile</key><string>AppIcon</string></dict></plist>\n";
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        icon.save(QString::fromStdString((app / "Contents/Resources/AppIcon.png").string()));
        return app;
    }

    ScriptedChooser chooser;
    TempDir apps{"tarnwick-apps"};
    // A QPointer turns null when the window is destroyed, so deleting the window inside a test
    // leaves no dangling pointer here.
    QPointer<QMainWindow> window;
};

TEST(PresetSwitchingRules, ListsNamesAndLabels)
{
    using V = std::vector<std::string>;
    // Adding a path that is already in the list returns the list unchanged.
    EXPECT_EQ(addingExcludedApp({"/A.app"}, "/A.app"), V{"/A.app"});
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    EXPECT_EQ(addingExcludedApp({"/A.app"}, "/B.app"), (V{"/A.app", "/B.app"}));
    EXPECT_EQ(removingExcludedApp({"/A.app", "/B.app", "/C.app"}, "/B.app"), (V{"/A.app", "/C.app"}));
    EXPECT_EQ(removingExcludedApp({"/A.app", "/B.app", "/A.app"}, "/A.app"), V{"/B.app"});
    // Toggling removes an id that is present and appends one that is absent.
    EXPECT_EQ(togglingExcludedPreset({"x", "y"}, "x"), V{"y"});
    EXPECT_EQ(togglingExcludedPreset({"x", "y", "x"}, "x"), V{"y"}) << "every copy goes";
    // The inner call leaves {"y"} and the outer one appends "x", so a double toggle restores the
    // membership but not the order.
    EXPECT_EQ(togglingExcludedPreset(togglingExcludedPreset({"x", "y"}, "x"), "x"), (V{"y", "x"}))
        << "twice moves the id to the end";

    // The name is the last path component with each lower-case ".app" cut out, not just the
    // suffix: "Foo.apple.app" loses ".app" twice and leaves "Foo" + "le". The match is
    // case-sensitive, so "Tool.APP" stays whole, and a trailing slash is ignored.
    const std::pair<std::string, QString> names[] = {
        {"/Applications/Safari.app", "Safari"},
        {"/Applications/Foo.apple.app", "Foole"},
        {"/Applications/Tool.APP", "Tool.APP"},
        {"/Applications/Mail.app/", "Mail"},
    };
    for (const auto& [path, name] : names)
        EXPECT_EQ(excludedAppDisplayName(path), name) << path;

    // The input is a JSON array of strings. A spacer counts like an application, and one entry
    // still reads "1 apps". An array holding a number, an object, unreadable text or no value at
    // all gives no line, which differs from the "0 apps" of an empty array.
    const std::pair<std::optional<std::string>, std::optional<QString>> counts[] = {
        {std::string("[]"), QString("0 apps")},
        {std::string("[\"spacer\"]"), QString("1 apps")},
        {std::string("[\"/A.app\",\"/B.app\"]"), QString("2 apps")},
        {std::string("[1]"), std::nullopt},
        {std::string("{}"), std::nullopt},
        {std::string("not json"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [apps, line] : counts)
        EXPECT_EQ(presetAppsCountLine(apps), line) << apps.value_or("(none)");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each row holds the stored seconds, the label and the slider position. The label drops the
    // fraction, while the slider rounds to the nearest 5 and clamps to 5–60: 12.9 reads "12s" but
    // sits at 15, since 12.9 / 5 = 2.58 rounds to 3. The value 1e300 is too big for any integer
    // type, so its label has to be formatted as floating point. NaN and the infinities show a
    // dash, with NaN at the low end.
    const std::tuple<double, QString, int> seconds[] = {
        {30, "30s", 30}, {12.9, "12s", 15}, {90, "90s", 60}, {1, "1s", 5}, {-0.5, "0s", 5},
        {1e300, QString::number(1e300, 'f', 0) + "s", 60}, {nan, "—", 5}, {inf, "—", 60}, {-inf, "—", 5},
    };
    for (const auto& [value, label, position] : seconds) {
        EXPECT_EQ(autoCloseSecondsLabel(value), label) << value;
        EXPECT_EQ(autoCloseSliderPosition(value), position) << value;
    }
    // 12 / 5 = 2.4 rounds down to 10, 13 / 5 = 2.6 rounds up to 15, and 99 is clamped to 60.
    EXPECT_EQ(autoCloseSecondsForSlider(12), 10);
    EXPECT_EQ(autoCloseSecondsForSlider(13), 15);
    EXPECT_EQ(autoCloseSecondsForSlider(99), 60);

    EXPECT_EQ(savedContextStatusLine(std::nullopt), "Status not set");
    EXPECT_EQ(savedContextStatusLine(std::string()), "Status not set");
    // Spaces count as a status and are not trimmed. The two given here follow the one after the
    // colon, which makes three.
    EXPECT_EQ(savedContextStatusLine(std::string("  ")), "Status:   ");
}

TEST_F(PresetSwitchingPageTest, VisibilityFollowsTheSettingsAndHidingKeepsTheLists)
{
    // Both lists are filled before the page opens, so the test can tell if hiding their block were
    // to clear them.
    appSettings.setExcludedApps({"/Applications/Mail.app"});
    appSettings.setExcludedPresetIds({"ABC"});
    auto* p = showPage();
    // The defaults.
    const std::pair<const char*, bool> defaults[] = {
        {"Auto-save current dock before switching", false}, {"Skip reapplying the current preset", false},
        {"Ask before switching", false},                    {"Close apps that aren't in the preset", false},
        {"Launch browser profiles without extra permissions", true},
        {"Show Last Context when switching presets", false},
    };
    for (const auto& [title, on] : defaults)
        EXPECT_EQ(p->toggle(title)->isChecked(), on) << title;
    EXPECT_NE(named<ToggleSwitch>(p, "Close apps that aren't in the preset"), nullptr);
    // isVisibleTo(p) asks whether the block would show if the page did, so the answer does not
    // depend on the window's own state.
    EXPECT_FALSE(p->closingAppsBlock()->isVisibleTo(p));
    EXPECT_FALSE(p->browserCloseBlock()->isVisibleTo(p));
    EXPECT_FALSE(p->lastContextBlock()->isVisibleTo(p));
    screenshot("presets-defaults");

    flip(p->toggle("Close apps that aren't in the preset"));
    EXPECT_TRUE(appSettings.closeOtherApps());
    EXPECT_TRUE(p->closingAppsBlock()->isVisibleTo(p));
    EXPECT_EQ(rowNames(p->alwaysKeepOpenList()), std::vector<QString>{"/Applications/Mail.app"});
    flip(p->toggle("Close apps that aren't in the preset"));
    EXPECT_FALSE(p->closingAppsBlock()->isVisibleTo(p));
    EXPECT_EQ(appSettings.excludedApps(), std::vector<std::string>{"/Applications/Mail.app"});
    EXPECT_EQ(appSettings.excludedPresetIds(), std::vector<std::string>{"ABC"});
    // A separate UserDefaults object reads the key, so this check does not rest on the getter of
    // appSettings.
    EXPECT_EQ(platform::UserDefaults("com.ovrin.Tarnwick").stringArrayForKey("excludedApps"),
              std::vector<std::string>{"/Applications/Mail.app"});

    // This switch starts on, so the first flip turns it off, and it is the off state that reveals
    // the browser block.
    flip(p->toggle("Launch browser profiles without extra permissions"));
    EXPECT_TRUE(p->browserCloseBlock()->isVisibleTo(p));
    EXPECT_NE(named<QLabel>(p, "Permission Required"), nullptr);
    flip(p->toggle("Close browsers before switching"));
    flip(p->toggle("Launch browser profiles without extra permissions"));
    EXPECT_FALSE(p->browserCloseBlock()->isVisibleTo(p));
    EXPECT_TRUE(appSettings.closeBrowsersBeforeSwitching()) << "hidden, still stored";

    flip(p->toggle("Show Last Context when switching presets"));
    EXPECT_TRUE(p->lastContextBlock()->isVisibleTo(p));
    EXPECT_TRUE(p->autoCloseRow()->isVisibleTo(p));
    // Auto-close is on at first, as the visible row above shows. Turning it off hides only its own
    // row; the focus switch and the saved list stay.
    flip(p->toggle("Auto-close Last Context popup"));
    EXPECT_FALSE(p->autoCloseRow()->isVisibleTo(p));
    EXPECT_TRUE(p->toggle("Auto-focus status field")->isVisibleTo(p));
    EXPECT_TRUE(p->savedContextList()->isVisibleTo(p));
}

TEST_F(PresetSwitchingPageTest, SliderLabelsStoredSecondsAndWritesOnlyWhenMoved)
{
    // The auto-close controls belong to Last Context, so it is switched on before a page is
    // opened.
    appSettings.setLastContextEnabled(true);
    struct Case {
        double stored;
        QString label;
        int position;
    };
    for (const Case& c : {Case{12.9, "12s", 15}, Case{90, "90s", 60},
                          Case{std::numeric_limits<double>::quiet_NaN(), "—", 5}}) {
        appSettings.setLastContextAutoCloseSeconds(c.stored);
        auto* p = showPage();
        EXPECT_EQ(p->autoCloseLabel()->text(), c.label);
        EXPECT_EQ(p->autoCloseSlider()->value(), c.position);
        const double kept = appSettings.lastContextAutoCloseSeconds();
        // NaN compares unequal even to itself, so a kept NaN needs the isnan test.
        EXPECT_TRUE(kept == c.stored || (std::isnan(kept) && std::isnan(c.stored))) << "showing writes nothing";
        // Deleting the window also destroys its page, so no earlier page is left to react when the
        // next case changes the stored seconds.
        delete window.data();
        settle();
    }
    // The last case left NaN in the settings, so this page opens with the slider at 5. One press
    // of Right moves it to 10, and that value replaces the NaN.
    auto* p = showPage();
    p->autoCloseSlider()->setFocus();
    QTest::keyClick(p->autoCloseSlider(), Qt::Key_Right);
    settle();
    EXPECT_EQ(appSettings.lastContextAutoCloseSeconds(), 10.0);
    EXPECT_EQ(p->autoCloseLabel()->text(), "10s");
    EXPECT_EQ(platform::UserDefaults("com.ovrin.Tarnwick").doubleForKey("lastContextAutoCloseSeconds"), 10.0);
}

TEST_F(PresetSwitchingPageTest, AlwaysKeepOpenListAddsRemovesAndShowsIcons)
{
    appSettings.setCloseOtherApps(true);
    auto* p = showPage();
    EXPECT_NE(named<QLabel>(p, "No excluded apps"), nullptr);
    // The empty list has its own button with a different title. Once an entry exists, the test
    // uses "Add Application".
    auto* first = named<QPushButton>(p, "Add First Application");
    ASSERT_NE(first, nullptr);

    const fs::path a = makeBundle("Alpha.app");
    const fs::path b = makeBundle("Foo.apple.app");
    // This bundle is never created on disk. The page still has to list the path, and the row is
    // used below to check the generic icon.
    const fs::path c = apps.path() / "Missing.app";
    chooser.answers = {chosen(a)};
    first->click();
    settle();
    EXPECT_EQ(appSettings.excludedApps(), std::vector<std::string>{a.string()});
    // Alpha.app is already in the list from the first click, so its second choice must add
    // nothing: four picks end in three entries.
    for (const auto& next : {a, b, c}) {
        chooser.answers = {chosen(next)};
        named<QPushButton>(p, "Add Application")->click();
        settle();
    }
    EXPECT_EQ(appSettings.excludedApps(), (std::vector<std::string>{a.string(), b.string(), c.string()}))
        << "the same application twice gives one entry";

    // Errors and cancel change nothing; an error is reported on the console.
    ::testing::internal::CaptureStdout();
    // The first answer is the failure and the second, a default outcome, is the cancel. All output
    // of both clicks is compared as one exact string, so the cancel has to print nothing.
    chooser.answers = {{ChooserOutcome::Kind::failed, {}, "The item is not an application."}, {}};
    named<QPushButton>(p, "Add Application")->click();
    named<QPushButton>(p, "Add Application")->click();
    settle();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error selecting app: The item is not an application.\n");
    EXPECT_EQ(appSettings.excludedApps().size(), 3u);

    // Icons arrive from the pool; the missing bundle gets the generic one.
    ASSERT_TRUE(pump([&] {
        // The rows are fetched anew on each poll, and the size is tested first so that the indexes
        // are valid.
        auto rows = descendants<ExcludedAppRow>(p->alwaysKeepOpenList());
        return rows.size() == 3 && rows[0]->hasAppIcon() && rows[1]->hasAppIcon() && rows[2]->hasAppIcon();
    }));
    auto rows = descendants<ExcludedAppRow>(p->alwaysKeepOpenList());
    EXPECT_NE(rows[2]->iconLabel()->pixmap().toImage().pixelColor(16, 16), QColor(Qt::red));
    EXPECT_EQ(rows[1]->nameLabel()->text(), "Foole");
    // A 16 × 16 picture ends at index 15, so finding red at (16, 16) also proves that the icon was
    // scaled up for the label.
    EXPECT_EQ(rows[0]->iconLabel()->pixmap().toImage().pixelColor(16, 16), QColor(Qt::red));
    screenshot("presets-keep-open", p->alwaysKeepOpenList());

    // Removing the middle keeps the order.
    rows[1]->removeButton()->click();
    settle();
    EXPECT_EQ(appSettings.excludedApps(), (std::vector<std::string>{a.string(), c.string()}));
    EXPECT_EQ(rowNames(p->alwaysKeepOpenList()),
              (std::vector<QString>{QString::fromStdString(a.string()), QString::fromStdString(c.string())}));

    // A hand-edited list holding a path twice loses both copies.
    appSettings.setExcludedApps({a.string(), c.string(), a.string()});
    settle();
    // The setting holds three entries, but the path that occurs twice gets a single row. Removing
    // that row then strips both copies from the setting and leaves only the missing bundle.
    EXPECT_EQ(descendants<ExcludedAppRow>(p->alwaysKeepOpenList()).size(), 2u);
    descendants<ExcludedAppRow>(p->alwaysKeepOpenList())[0]->removeButton()->click();
    settle();
    EXPECT_EQ(appSettings.excludedApps(), std::vector<std::string>{c.string()});
}

TEST_F(PresetSwitchingPageTest, ExclusionsToggleByRowOrCheckbox)
{
    appSettings.setCloseOtherApps(true);
    auto* p = showPage();
    EXPECT_NE(named<QLabel>(p->exclusionsList(), "No presets available"), nullptr);

    auto& context = store.container().viewContext();
    // The presets are added while the page is already open, so the list has to pick them up from
    // the store. The three cover a normal preset, one without an id and one whose application list
    // is not valid JSON.
    auto work = addPreset(context, std::string("Work"), 0, 100, platform::Uuid::generate(), std::string("[\"spacer\"]"));
    addPreset(context, std::string("Loose"), 1, 90, std::nullopt, std::string("[]"));
    addPreset(context, std::string("Broken"), 2, 80, platform::Uuid::generate(), std::string("{"));
    ASSERT_TRUE(pump([&] { return descendants<PresetExclusionRow>(p->exclusionsList()).size() == 3; }));
    auto rows = descendants<PresetExclusionRow>(p->exclusionsList());
    EXPECT_EQ(rows[0]->countLabel()->text(), "1 apps");
    EXPECT_EQ(rows[1]->countLabel()->text(), "0 apps");
    // The unreadable list gives no count label at all, rather than an empty one.
    EXPECT_EQ(rows[2]->countLabel(), nullptr);
    const std::string id = work->id()->string();

    // The keyboard's toggle: the same checkbox keeps the focus once the change is shown.
    QPointer<QCheckBox> workBox = named<QCheckBox>(p->exclusionsList(), "Work");
    // A widget reports focus only while its window is active, so the window is activated before
    // setFocus.
    window->activateWindow();
    workBox->setFocus();
    settle();
    QTest::keyClick(workBox, Qt::Key_Space);
    settle();
    EXPECT_EQ(appSettings.excludedPresetIds(), std::vector<std::string>{id});
    ASSERT_TRUE(workBox) << "the row was rebuilt";
    EXPECT_TRUE(workBox->isChecked());
    EXPECT_TRUE(workBox->hasFocus());
    // A change elsewhere on the page leaves the rows (and the focus) alone.
    appSettings.setAutoSaveCurrentDockToLastPreset(true);
    settle();
    ASSERT_TRUE(workBox) << "the row was rebuilt";
    EXPECT_TRUE(workBox->hasFocus());
    // The preset was excluded by the key press, so this second toggle takes its id out again and
    // the list ends empty.
    QTest::mouseClick(descendants<PresetExclusionRow>(p->exclusionsList())[0]->nameLabel(), Qt::LeftButton);
    settle();
    // A click on the name reaches the row.
    EXPECT_TRUE(appSettings.excludedPresetIds().empty());
    EXPECT_FALSE(named<QCheckBox>(p->exclusionsList(), "Work")->isChecked());

    // A preset without an id stays unchecked.
    named<QCheckBox>(p->exclusionsList(), "Loose")->click();
    settle();
    EXPECT_TRUE(appSettings.excludedPresetIds().empty());
    EXPECT_FALSE(named<QCheckBox>(p->exclusionsList(), "Loose")->isChecked());
    EXPECT_EQ(platform::UserDefaults("com.ovrin.Tarnwick").stringArrayForKey("excludedPresetIds"),
              std::vector<std::string>{});
    screenshot("presets-exclusions", p->exclusionsList());
}

TEST_F(PresetSwitchingPageTest, SavedContextRowsAndEdit)
{
    RecordingEditor editor;
    LastContextEditorPresenter::install(&editor);
    appSettings.setLastContextEnabled(true);
    auto* p = showPage();
    EXPECT_NE(named<QLabel>(p->savedContextList(), "No presets yet. Create a preset to start saving Last Context."),
              nullptr);

    auto& context = store.container().viewContext();
    // A missing name and an empty one are treated differently: the first shows "Unnamed Preset",
    // the second stays blank.
    auto one = addPreset(context, std::nullopt, 0, 100);
    auto two = addPreset(context, std::string(""), 1, 90);
    two->setLastContextStatus(std::string("first\nsecond\nthird"));
    auto three = addPreset(context, std::string("Focus"), 2, 80);
    three->setLastContextStatus(std::string(""));
    ASSERT_TRUE(context.save());
    ASSERT_TRUE(pump([&] { return descendants<PresetHandoffNoteRow>(p->savedContextList()).size() == 3; }));
    auto rows = descendants<PresetHandoffNoteRow>(p->savedContextList());
    EXPECT_EQ(rows[0]->nameLabel()->text(), "Unnamed Preset");
    EXPECT_EQ(rows[1]->nameLabel()->text(), "");
    // Only the first two lines of the status are shown, and the ellipsis stands for the cut third
    // line.
    EXPECT_EQ(rows[1]->statusLabel()->text(), "Status: first\nsecond…");
    EXPECT_EQ(rows[2]->statusLabel()->text(), "Status not set");
    screenshot("presets-saved-context", p->savedContextList());

    rows[2]->editButton()->click();
    // The fatal check comes first because indexing an empty vector on the next line would be
    // undefined.
    ASSERT_EQ(editor.presented.size(), 1u);
    // Comparing shared pointers compares addresses, so the editor must receive the preset object
    // itself and not a copy.
    EXPECT_EQ(editor.presented[0], three);

    // Last Context off: the list hides and its buttons are disabled.
    appSettings.setLastContextEnabled(false);
    settle();
    EXPECT_FALSE(p->savedContextList()->isVisibleTo(p));
    // The rows still exist while the list is hidden, so their buttons are checked separately from
    // its visibility.
    for (auto* row : descendants<PresetHandoffNoteRow>(p->savedContextList()))
        EXPECT_FALSE(row->editButton()->isEnabled());
}

} // namespace
