// The project chooser on a temporary tree: what is enabled and what opens, where it opens, and
// the one path it answers.
#include "tests/app/actions/views/SheetTestSupport.h"
#include "tests/app/actions/views/ViewTestSupport.h"

#include "app/actions/views/ProjectChooser.h"

#include <QFileSystemModel>
#include <QPushButton>
#include <QTreeView>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Registered during static initialisation, so GoogleTest runs its SetUp, which creates the
// QApplication, before the first test builds a widget. GoogleTest owns the environment and deletes
// it.
[[maybe_unused]] ::testing::Environment* const chooserQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class Chooser : public ::testing::Test {
protected:
    Chooser()
    {
        // The tree sits directly inside the private home, so the folder enclosing Projects is the
        // home folder itself; the last check on Enclosing Folder relies on that.
        root = store.home.path() / "Projects";
        // The package and the project bundle get contents, so a report of no children comes from
        // the chooser's rule and not from an empty folder.
        makeFolder(root / "App.app/Contents/MacOS");
        makeFolder(root / "Proj.XCODEPROJ/project.xcworkspace");
        makeFolder(root / "plain/src");
        makeFile(root / "team.code-workspace");
        makeFile(root / "notes.txt");
    }
    // The item's index once the tree has loaded the folder.
    QModelIndex loaded(ProjectChooser& chooser, const std::string& name)
    {
        // Looks the item up again after each round of events until the index is valid. After the
        // pump's 30 second limit the index comes back invalid, which is why the caller asserts on
        // it.
        QModelIndex index;
        pumpUntil([&] {
            index = chooser.indexOf(root / name);
            return index.isValid();
        });
        return index;
    }
    static bool enabled(ProjectChooser& chooser, const QModelIndex& index)
    {
        // Both flags are needed, as an item counts as choosable here just when it is enabled and
        // selectable at once.
        auto flags = chooser.filterModel()->flags(index);
        return (flags & Qt::ItemIsEnabled) && (flags & Qt::ItemIsSelectable);
    }
    QPushButton* selectButton(ProjectChooser& chooser) { return named<QPushButton>(&chooser, "Select Project"); }

    SheetStore store;
    fs::path root;
};

TEST_F(Chooser, EnablesProjectsAndNeverOpensAPackage)
{
    // The current project given is an ordinary file, which is no project, so nothing is
    // preselected and Select Project starts disabled.
    ProjectChooser chooser((root / "notes.txt").string());
    chooser.show();
    struct Case {
        std::string name;
        bool enabled, opens;
    };
    // Enabled and opens are separate rules: Proj.XCODEPROJ can be chosen but not entered, plain
    // can be both, and App.app neither, although it is a folder with contents.
    for (const auto& c : std::vector<Case>{{"App.app", false, false},
                                           {"Proj.XCODEPROJ", true, false},
                                           {"plain", true, true},
                                           {"team.code-workspace", true, false},
                                           {"notes.txt", false, false}}) {
        QModelIndex index = loaded(chooser, c.name);
        ASSERT_TRUE(index.isValid()) << c.name;
        EXPECT_EQ(enabled(chooser, index), c.enabled) << c.name;
        EXPECT_EQ(chooser.filterModel()->hasChildren(index), c.opens) << c.name;
        // A model that loads lazily may still offer to fetch children, so an item that must not
        // open has to refuse that as well.
        if (!c.opens)
            EXPECT_FALSE(chooser.filterModel()->canFetchMore(index)) << c.name;
    }
    ASSERT_NE(selectButton(chooser), nullptr);
    EXPECT_TRUE(selectButton(chooser)->isDefault());
    EXPECT_FALSE(selectButton(chooser)->isEnabled()) << "nothing chosen yet";
    chooser.select(root / "App.app");
    EXPECT_EQ(chooser.chosenPath(), std::nullopt) << "a disabled item cannot be chosen";
    chooser.select(root / "Proj.XCODEPROJ");
    settle();
    EXPECT_EQ(chooser.chosenPath(), root / "Proj.XCODEPROJ");
    EXPECT_TRUE(selectButton(chooser)->isEnabled());
    screenshot(&chooser, "chooser");
}

TEST_F(Chooser, OpensInTheProjectsFolderElseAtHome)
{
    // An empty path and a path that does not exist both fall back to the home folder.
    EXPECT_EQ(ProjectChooser("").startFolder(), store.home.path());
    EXPECT_EQ(ProjectChooser((root / "gone").string()).startFolder(), store.home.path());
    ProjectChooser chooser((root / "plain").string());
    // For an existing project the chooser starts in its parent, so Projects/plain gives Projects
    // with plain selected in it.
    EXPECT_EQ(chooser.startFolder(), root);
    EXPECT_EQ(chooser.shownFolder(), root);
    EXPECT_EQ(chooser.chosenPath(), root / "plain") << "the current project is selected";
    chooser.show();
    click(&chooser, "Enclosing Folder");
    EXPECT_EQ(chooser.shownFolder(), store.home.path());
}

TEST_F(Chooser, AnswersThePathOnSelectAndNothingOnCancel)
{
    QWidget window;
    window.show();
    // Each callback is recorded, so the size shows how often the chooser answered and the entry
    // shows what it said.
    std::vector<std::optional<std::string>> answers;
    openProjectChooser(&window, (root / "team.code-workspace").string(),
                       [&](std::optional<std::string> path) { answers.push_back(path); });
    settle();
    auto* chooser = window.findChild<ProjectChooser*>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
    // The current project is preselected, so the button can be pressed without choosing an item
    // first.
    click(chooser, "Select Project");
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0], (root / "team.code-workspace").string());

    openProjectChooser(&window, "", [&](std::optional<std::string> path) { answers.push_back(path); });
    settle();
    chooser = nullptr;
    // The first chooser may still be a child of the window after it closed, so the visible one is
    // taken rather than the first one found.
    for (auto* c : window.findChildren<ProjectChooser*>())
        if (c->isVisible())
            chooser = c;
    ASSERT_NE(chooser, nullptr);
    click(chooser, "Cancel");
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }));
    // Cancel does call back, with no path; the caller can tell it from a chooser that is still
    // open.
    EXPECT_EQ(answers[1], std::nullopt);
}

} // namespace
} // namespace tarnwick::testing
