// Every settings page with names from data that look like markup or hold reordering marks, and
// with very long ones: each label and tooltip shows a name as it stands (a mark written out), no
// page grows wider than its window, and each drop-down is named by its label for assistive
// technology, its value staying its value.
#include "SettingsTestSupport.h"

#include "app/settings/SettingsView.h"
#include "tests/support/AccessibleTree.h"
#include "tests/support/HostileNames.h"

#include <QAccessible>
#include <QComboBox>
#include <QMainWindow>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <filesystem>

using namespace tarnwick;
using namespace tarnwick::settings;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

class SettingsHostileNamesTest : public SettingsFixture {
protected:
    // Presets, excluded applications and saved contexts named with each of `names`.
    void seed(const std::vector<std::string>& names)
    {
        auto& context = store.container().viewContext();
        std::vector<std::string> apps, excluded;
        int order = 0;
        for (const auto& name : names) {
            const fs::path bundle = home.path() / "Applications" / (name + ".app");
            fs::create_directories(bundle / "Contents");
            apps.push_back(bundle.string());
            auto preset = addPreset(context, name, static_cast<std::int16_t>(order), 100 + order,
                                    platform::Uuid::generate(), std::string("[\"spacer\"]"));
            preset->setLastContextStatus(name);
            excluded.push_back(preset->id()->string());
            ++order;
        }
        ASSERT_TRUE(context.save());
        appSettings.setExcludedApps(apps);
        appSettings.setExcludedPresetIds(excluded);
        appSettings.setCloseOtherApps(true);
        appSettings.setLastContextEnabled(true);
    }

    // Each page in turn in a settings-sized window.
    void forEachPage(const std::function<void(SettingsCategory)>& look, QSize size = QSize(960, 680))
    {
        for (SettingsCategory c : allSettingsCategories()) {
            SCOPED_TRACE(std::string(caseName(c)));
            window = new QMainWindow;
            window->setCentralWidget(new SettingsView(page, c));
            window->resize(size);
            window->show();
            settle();
            look(c);
            delete window.data();
        }
    }

    QPointer<QMainWindow> window;
};

TEST_F(SettingsHostileNamesTest, EveryPageShowsNamesAsTheyStand)
{
    std::vector<std::string> names;
    for (const auto& n : hostileNames())
        names.push_back(n.name);
    seed(names);
    bool seen = false;
    forEachPage([&](SettingsCategory) {
        for (const auto& line : richDataTexts(window))
            ADD_FAILURE() << "drawn as markup: " << line;
        for (const auto& line : rawMarkTexts(window))
            ADD_FAILURE() << "a reordering mark drawn as it is: " << line;
        for (const auto& n : hostileNames())
            seen = seen || showsFragment(window, QString::fromUtf8(n.fragment));
    });
    EXPECT_TRUE(seen) << "no page showed a seeded name";
}

// What a screen reader is told on every page, at the top and scrolled to the end: plain names
// and descriptions (the names in them as they stand), buttons repeated on the rows (Hotkeys,
// Last Context, Always Keep Open) named after their row, the page's scroll area named, what is
// scrolled away not showing and what is in view showing.
TEST_F(SettingsHostileNamesTest, EveryPageTellsScreenReadersPlainDistinctNamesAndWhatIsInView)
{
    std::vector<std::string> names;
    QStringList dataTexts;
    for (const auto& n : hostileNames()) {
        names.push_back(n.name);
        dataTexts << QString::fromUtf8(n.name);
    }
    names.push_back("Work");
    seed(names);
    bool scrolled = false;
    forEachPage([&](SettingsCategory) {
        EXPECT_TRUE(checkAccessibleTree(window, dataTexts)) << "at the top";
        for (auto* scroll : window->findChildren<QScrollArea*>())
            if (scroll->isVisible() && scroll->verticalScrollBar()->maximum() > 0) {
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                scrolled = true;
            }
        settle();
        EXPECT_TRUE(checkAccessibleTree(window, dataTexts)) << "scrolled to the end";
    }, QSize(800, 576));
    EXPECT_TRUE(scrolled) << "no page scrolled: nothing was out of view";
}

// Nothing wider than the window: no page, no control.
void expectWithinWindow(QMainWindow* window)
{
    for (auto* scroll : window->findChildren<QScrollArea*>()) {
        if (!scroll->widget() || !scroll->isVisible())
            continue;
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "the page is cut at the right";
    }
    for (auto* control : window->findChildren<QWidget*>()) {
        if (!control->isVisible() || control->focusPolicy() == Qt::NoFocus || control->isWindow())
            continue;
        const QRect onWindow(control->mapTo(window, QPoint(0, 0)), control->size());
        EXPECT_LE(onWindow.right(), window->width()) << control->accessibleName().toStdString();
    }
}

// An 800 by 600 screen less the 24-point menu bar: the settings window gives way to fit it, and
// every page keeps its controls within it.
TEST_F(SettingsHostileNamesTest, EveryPageFitsASmallScreen)
{
    seed({"Work"});
    const QSize available(800, 576);
    forEachPage([&](SettingsCategory) {
        EXPECT_LE(window->minimumSizeHint().width(), available.width());
        EXPECT_LE(window->minimumSizeHint().height(), available.height());
        EXPECT_EQ(window->size(), available);
        expectWithinWindow(window);
    }, available);
}

TEST_F(SettingsHostileNamesTest, LongNamesKeepEveryPageWithinItsWindow)
{
    seed({std::string(80, 'W'), "A preset whose name goes on and on and on and on and on and on and on and on and on"});
    forEachPage([&](SettingsCategory) {
        expectWithinWindow(window);
    });
}

TEST_F(SettingsHostileNamesTest, DropDownsAreNamedByTheirLabels)
{
    seed({"Work"});
    int pickers = 0;
    forEachPage([&](SettingsCategory) {
        for (auto* picker : window->findChildren<QComboBox*>()) {
            if (!picker->isVisibleTo(window))
                continue;
            ++pickers;
            auto* accessible = QAccessible::queryAccessibleInterface(picker);
            ASSERT_TRUE(accessible);
            EXPECT_EQ(accessible->role(), QAccessible::ComboBox);
            EXPECT_FALSE(picker->accessibleName().isEmpty()) << "a drop-down without a label";
            EXPECT_EQ(accessible->text(QAccessible::Name), picker->accessibleName());
            EXPECT_EQ(accessible->text(QAccessible::Value), picker->currentText());
        }
    });
    EXPECT_GE(pickers, 3) << "Theme, Menu Bar Icon, Show Tarnwick In, Startup preset";
}

} // namespace
