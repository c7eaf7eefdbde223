// The editor against the store file it writes, through ContentView and the real main context:
// switching presets with a save pending, another writer changing the open preset (with and
// without a pending edit), quitting with a pending edit, and failure toasts that stay.
#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/EditPresetView.h"
#include "app/mainwindow/ItemRow.h"
#include "app/mainwindow/PresetListView.h"
#include "app/mainwindow/ToastView.h"
#include "platform/paths/Paths.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// The stored application list of the preset named `name`, read through a connection of its own.
std::string storedApps(const std::string& name)
{
    sqlite3* db = nullptr;
    std::string apps = "<none>";
    if (sqlite3_open(platform::paths::storeFile().c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT ZAPPS FROM ZDOCKPRESET WHERE ZNAME = ?", -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
                apps = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return apps;
}

std::vector<std::string> itemTitles(EditPresetView& editor)
{
    std::vector<std::string> titles;
    for (auto* row : editor.itemRows())
        titles.push_back(row->titleLabel()->text().toStdString());
    return titles;
}

struct OpenWindow {
    MainWindowWorld& w;
    ContentView view;

    explicit OpenWindow(MainWindowWorld& world) : w(world), view(world.context(), world.services())
    {
        view.resize(1000, 700);
        view.show();
        w.settle();
    }
    EditPresetView* open(const std::shared_ptr<DockPreset>& preset)
    {
        view.model().selectPreset(*preset);
        w.advance(0.3); // past the editor's initial load
        return view.editor();
    }
};

// Selecting another preset within the save delay flushes the edit; the save's own notice comes
// back into the view that is replacing the editor (it used to delete the editor twice).
TEST(EditorStore, SwitchingPresetsWithASavePendingKeepsTheEdit)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0"])");
    auto home = w.preset("Home", 1);
    OpenWindow window(w);
    auto* editor = window.open(work);
    ASSERT_TRUE(editor);

    QTest::mouseClick(editor->addBarButton("Add small spacer to preset"), Qt::LeftButton);
    window.view.model().selectPreset(*home);
    w.settle();
    ASSERT_TRUE(window.view.editor());
    EXPECT_EQ(window.view.editor()->model().preset(), home);
    EXPECT_EQ(storedApps("Work"), R"(["tarnwick-spacer-0","tarnwick-small-spacer-0"])");

    // Back and forth again, then a deletion of the edited preset while its save is pending.
    editor = window.open(work);
    QTest::mouseClick(editor->addBarButton("Add spacer to preset"), Qt::LeftButton);
    ASSERT_TRUE(w.presets.deletePreset(*work->id()));
    w.advance(0.6);
    EXPECT_FALSE(window.view.editor());
    EXPECT_EQ(storedApps("Work"), "<none>");
}

// Another writer (the "save the Dock into the last applied preset" hotkey, an apply's auto-save,
// an import) replaces the contents of the preset open in the editor.
TEST(EditorStore, AnotherWritersChangeIsTakenInNotWrittenOver)
{
    MainWindowWorld w;
    fs::create_directories(w.home.path() / "Old");
    fs::create_directories(w.home.path() / "New");
    auto work = w.preset("Work", 0, R"(["file:\/\/\/Applications\/Safari.app\/"])");
    w.presets.addFolderItem(*work, platform::Url::fileURL(w.home.path() / "Old", true).string(), "folder", "grid", "name");
    OpenWindow window(w);
    auto* editor = window.open(work);
    ASSERT_TRUE(editor);
    editor->model().setSelectedSection(PresetSection::dockItems);
    w.settle();
    ASSERT_EQ(itemTitles(*editor), (std::vector<std::string>{"Old"}));

    // Nothing pending here: the editor loads the new contents.
    const DockItemDescriptor folder(platform::Url::fileURL(w.home.path() / "New", true).string(), "folder",
                                    std::nullopt, std::nullopt, "stack", "list", "name");
    w.presets.updatePresetContents(*work, {"file:///Applications/Mail.app/"}, {folder});
    w.settle();
    EXPECT_EQ(editor->model().appURLs(), (std::vector<std::string>{"file:///Applications/Mail.app/"}));
    EXPECT_EQ(itemTitles(*editor), (std::vector<std::string>{"New"}));
    // The next edit builds on them.
    editor->model().addSpacer();
    w.advance(0.5);
    EXPECT_EQ(storedApps("Work"), R"(["file:\/\/\/Applications\/Mail.app\/","tarnwick-spacer-0"])");

    // An edit pending while the other writer saves: both survive, and the user is told.
    editor->model().addSmallSpacer();
    w.presets.updatePresetContents(*work, {"file:///Applications/Notes.app/", "tarnwick-spacer-0"}, {folder});
    w.settle();
    EXPECT_FALSE(editor->model().toast().isSuccess);
    EXPECT_NE(editor->model().toast().message.find("changed elsewhere"), std::string::npos);
    w.advance(0.5);
    EXPECT_EQ(storedApps("Work"),
              R"(["file:\/\/\/Applications\/Notes.app\/","tarnwick-spacer-0","tarnwick-small-spacer-0"])");

    // A rename elsewhere shows, and the next save keeps it.
    ASSERT_TRUE(w.presets.renamePreset(*work->id(), "Office"));
    w.settle();
    EXPECT_EQ(editor->model().presetName(), "Office");
    editor->model().addSpacer();
    w.advance(0.5);
    EXPECT_EQ(work->name(), std::optional<std::string>("Office"));
}

TEST(EditorStore, MergeKeepsBothSidesChanges)
{
    using List = std::vector<std::string>;
    struct Case {
        const char* what;
        List base, ours, theirs, merged;
    } cases[] = {
        {"only theirs", {"a", "b"}, {"a", "b"}, {"c"}, {"c"}},
        {"only ours", {"a", "b"}, {"a", "b", "x"}, {"a", "b"}, {"a", "b", "x"}},
        {"our addition follows its neighbour", {"a", "b"}, {"a", "x", "b"}, {"b", "a", "c"}, {"b", "a", "x", "c"}},
        {"our removal of what they kept", {"a", "b", "c"}, {"a", "c"}, {"a", "b", "c", "d"}, {"a", "c", "d"}},
        {"a removal they already made", {"a", "b"}, {"a"}, {"a"}, {"a"}},
        {"a second copy of a spacer", {"s"}, {"s", "s"}, {"t", "s"}, {"t", "s", "s"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditPresetModel::mergeAppLists(c.base, c.ours, c.theirs), c.merged) << c.what;
}

// TERM (or the menu's Quit) ends the event loop within the save delay: the edit is written.
TEST(EditorStore, QuittingWritesThePendingEdit)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0, "[]");
    OpenWindow window(w);
    auto* editor = window.open(work);
    ASSERT_TRUE(editor);
    QTest::mouseClick(editor->addBarButton("Add spacer to preset"), Qt::LeftButton);
    EXPECT_EQ(storedApps("Work"), "[]");
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();
    EXPECT_EQ(storedApps("Work"), R"(["tarnwick-spacer-0"])");
}

// A failure toast is not replaced by the "Dock Saved" of a save half a second later, nor hidden
// by the timer of a toast shown before it; a click dismisses it.
TEST(EditorStore, FailureToastsStayForTheirTime)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0, "[]");
    OpenWindow window(w);
    auto* editor = window.open(work);
    ASSERT_TRUE(editor);
    auto& model = editor->model();

    model.showToastMessage("Dock Saved", true);
    w.advance(1.0);
    model.showToastMessage("Couldn't delete the custom spacer: permission denied", false);
    w.advance(0.5);
    model.showToastMessage("Dock Saved", true);
    EXPECT_EQ(editor->toast()->message(), "Couldn't delete the custom spacer: permission denied");
    w.advance(0.6); // the first toast's time is up, not the failure's
    EXPECT_TRUE(editor->toast()->isVisible());
    EXPECT_FALSE(editor->toast()->isSuccess());
    w.advance(1.0);
    EXPECT_EQ(editor->toast()->message(), "Dock Saved") << "the success waited for the failure";
    QTest::mouseClick(editor->toast(), Qt::LeftButton);
    EXPECT_FALSE(editor->toast()->isVisible());

    // The window's own toast follows the same rule.
    auto& content = window.view.model();
    content.showCreatePresetToast("Failed to duplicate preset: disk is full", false);
    w.advance(0.5);
    content.showCreatePresetToast("Preset created with no pinned Dock items copied.", true);
    EXPECT_FALSE(content.toast().isSuccess);
    w.advance(2.6);
    EXPECT_FALSE(content.toast().showing);
}

} // namespace
} // namespace tarnwick::testing
