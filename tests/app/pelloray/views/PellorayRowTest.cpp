// A dock's row offscreen: the hidden-item count, the preview strip, the badges, plain-text names,
// the hover bubbles, and where each item's icon comes from.
#include "tests/app/pelloray/views/PellorayViewsTestSupport.h"

#include "app/ui/SettingsControls.h"
#include "tests/support/HostileNames.h"
#include "tests/support/mac/EmulatedMac.h"

#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace tarnwick::testing {
namespace {

// Builds single dock rows from hand-made docks, with no section or store around them, and checks
// what each row makes of its data. The helpers here supply docks of a chosen size; a PellorayRow
// turns one into a preview strip, badges, a name label and a switch, and its bubbles are checked
// after setHovering(true). The last part tests the choice of an item's icon, first through
// lookupDockItemIcon() and then through icon widgets, against a temporary bundle and an emulated
// Mac. A QApplication must exist before a widget is created, hence ensureQApplication() ahead of
// them.
std::vector<PublishedItem> items(int n)
{
    std::vector<PublishedItem> out;
    for (int i = 0; i < n; ++i)
        out.push_back(itemNamed("item" + std::to_string(i)));
    return out;
}

// The count is set apart from the items because the two may disagree: a dock can report more or
// fewer items than it lists. With nullopt the number of listed items is used.
PellorayInfo dockWith(int n, std::optional<std::int64_t> count)
{
    auto dock = dockNamed("D", "Dock", items(n));
    dock.itemCount = count;
    return dock;
}

TEST(PellorayRow, PreviewStripAndBadge)
{
    ensureQApplication();
    struct Case {
        int items;
        std::optional<std::int64_t> count;
        std::size_t icons;
        std::int64_t hidden;
    };
    // The strip holds at most 10 icons, and hidden is the total minus the icons shown. 14 items
    // without a count give 14 - 10 = 4; 3 items with a count of 12 give 12 - 3 = 9. A count of 8
    // with 10 icons shown gives 0, not -2.
    const Case cases[] = {
        {14, std::nullopt, 10, 4}, {3, 12, 3, 9}, {10, 8, 10, 0}, {10, std::nullopt, 10, 0}, {0, 5, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items");
        auto dock = dockWith(c.items, c.count);
        // The limit of 10 is passed here and to the row below; the two must agree for the badge to
        // show this number.
        EXPECT_EQ(hiddenItemCount(dock, 10), c.hidden);
        PellorayRow row(dock, false, [] {}, 10);
        EXPECT_EQ(row.previewIcons().size(), c.icons);
        // The empty case has to be tested first: {0, 5} has 5 hidden items and would otherwise be
        // expected to show a "+5" badge.
        if (c.items == 0) {
            // An empty dock shows its caption and no strip, whatever Pelloray counts.
            ASSERT_NE(row.emptyCaption(), nullptr);
            EXPECT_EQ(row.emptyCaption()->text(), "Empty dock");
            EXPECT_EQ(row.moreItemsBadge(), nullptr);
        } else if (c.hidden > 0) {
            ASSERT_NE(row.moreItemsBadge(), nullptr);
            EXPECT_EQ(row.moreItemsBadge()->text(), QString("+%1").arg(c.hidden));
        } else {
            EXPECT_EQ(row.moreItemsBadge(), nullptr);
        }
    }
}

TEST(PellorayRow, HoveringShowsBubbles)
{
    ensureQApplication();
    QWidget window;
    // The window is the row's parent and deletes it, so the plain new needs no matching delete.
    auto* row = new PellorayRow(dockWith(14, std::nullopt), true, [] {}, 10, &window);
    window.resize(900, 120);
    row->resize(900, 100);
    window.show();
    auto* badge = row->moreItemsBadge();
    ASSERT_NE(badge, nullptr);
    // Hovering is set directly, so the test does not depend on a real pointer position.
    badge->setHovering(true);
    ASSERT_NE(badge->bubble(), nullptr);
    EXPECT_EQ(badge->bubble()->text(), "4 more items");
    EXPECT_TRUE(badge->bubble()->isShowing());
    // A bubble that took mouse events could draw the pointer away from the badge and so end the
    // hover that opened it.
    EXPECT_TRUE(badge->bubble()->testAttribute(Qt::WA_TransparentForMouseEvents));
    badge->setHovering(false);
    EXPECT_FALSE(badge->bubble()->isShowing());

    auto* icon = row->previewIcons().front();
    icon->setHovering(true);
    ASSERT_NE(icon->bubble(), nullptr);
    EXPECT_EQ(icon->bubble()->text(), "item0");
    // Its bottom centre sits 40 points under the icon's.
    const QPoint iconBottom = icon->mapToGlobal(QPoint(icon->width() / 2, icon->height()));
    const QRect bubble = icon->bubble()->geometry();
    // Position plus size is used for the lower edge because QRect::bottom() is one less than y +
    // height. Both sides are in screen coordinates: an icon ending at y = 200 puts the bubble's
    // lower edge at 240.
    EXPECT_EQ(bubble.x() + bubble.width() / 2, iconBottom.x());
    EXPECT_EQ(bubble.y() + bubble.height(), iconBottom.y() + 40);
}

TEST(PellorayRow, NamesArePlainTextAndADisabledDockCanStillBeToggled)
{
    ensureQApplication();
    auto dock = dockNamed("D", "<b>Bold</b> & <a href='x'>link</a>", {itemNamed("<i>x</i>")});
    dock.isEnabled = false;
    int toggles = 0;
    QWidget window;
    auto* row = new PellorayRow(dock, false, [&] { ++toggles; }, 10, &window);
    row->resize(600, 100);
    window.show();
    EXPECT_EQ(row->nameLabel()->textFormat(), Qt::PlainText);
    // The label must hold the markup characters unchanged; together with the plain-text format
    // this keeps the tags from being interpreted.
    EXPECT_EQ(row->nameLabel()->text().toStdString(), dock.name);
    EXPECT_EQ(row->selectionSwitch()->accessibleName().toStdString(), dock.name);
    ASSERT_NE(row->disabledBadge(), nullptr);
    EXPECT_EQ(row->disabledBadge()->text(), "Disabled in Pelloray");
    EXPECT_EQ(row->disabledBadge()->toolTip(),
              "This dock is turned off in Pelloray. Enable it there before a preset can show or hide it.");
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(row, Qt::LeftButton, {}, row->selectionSwitch()->geometry().center());
    // One toggle for each click. A click at the switch's place that was handled by both the row
    // and the switch would bring the total to 3.
    EXPECT_EQ(toggles, 2);

    PellorayRow enabled(dockNamed("E", "Enabled"), true, [] {}, 10);
    EXPECT_EQ(enabled.disabledBadge(), nullptr);
    EXPECT_TRUE(enabled.selectionSwitch()->isChecked());
}

// Names from Pelloray read as the preset list shows names: a mark that reorders text written out
// in the row and in an item's bubble, the name itself kept for assistive technology.
TEST(PellorayRow, ReorderingMarksInDockAndItemNamesAreWrittenOut)
{
    ensureQApplication();
    QWidget window;
    auto* row = new PellorayRow(dockNamed("D", "Report \u202Efdp.exe", {itemNamed("\u2067Notes")}), true, [] {}, 10,
                                &window);
    row->resize(600, 100);
    window.show();
    // The doubled backslash stands for one visible backslash: the label spells out the code of the
    // right-to-left override, which would otherwise make the rest of the name, "fdp.exe", read
    // backwards as "exe.pdf".
    EXPECT_EQ(row->nameLabel()->text().toStdString(), "Report \\u202Efdp.exe");
    EXPECT_EQ(row->selectionSwitch()->accessibleName().toStdString(), "Report \u202Efdp.exe");
    EXPECT_EQ(rawMarkTexts(&window), std::vector<std::string>{});
    auto* icon = row->previewIcons().front();
    icon->setHovering(true);
    ASSERT_NE(icon->bubble(), nullptr);
    EXPECT_EQ(icon->bubble()->text().toStdString(), "\\u2067Notes");
    icon->setHovering(false);
}

// Where icons come from, in an emulated Mac (Safari installed) with a bundle of our own whose
// resources hold a few symbols and, on request, the widget asset.
class IconLookup : public ::testing::Test {
protected:
    EmulatedMac mac{EmulatedMac::Options{.startDock = false}};
    TempDir bundle{"pelloray-icons"};
    // This reads bundle.path(), so bundle must stay declared above it. Members are destroyed in
    // reverse order, so the variable's guard goes before the folder it points to.
    ScopedEnv bundleEnv{"TARNWICK_BUNDLE", bundle.path().string()};

    IconLookup()
    {
        std::filesystem::create_directories(resources());
        // Two symbols exist as files, and the lookup finds a named symbol only if its file is
        // here. The fallbacks are not held to that: "folder.fill" and "gearshape.fill" are
        // expected below although no such files are written.
        for (const char* symbol : {"star.fill", "app.fill"})
            std::ofstream(resources() / (std::string(symbol) + ".svg")) << "<svg xmlns='http://www.w3.org/2000/svg'/>";
    }
    std::filesystem::path resources() const { return bundle.path() / "Contents" / "Resources"; }
};

TEST_F(IconLookup, FirstMatchWins)
{
    using Kind = DockItemIconSource::Kind;
    const auto safari = mac.appPath("Safari");
    const auto file = mac.home() / "notes.txt";
    // The file has to exist on disk, since a path that leads nowhere is passed over by the lookup.
    std::ofstream(file) << "x";
    auto item = [](ItemKind kind, std::optional<std::string> bundleID, std::optional<std::string> path,
                   std::optional<std::string> symbol) {
        PublishedItem i = itemNamed("i", kind);
        i.bundleID = std::move(bundleID);
        i.path = std::move(path);
        i.iconSymbolName = std::move(symbol);
        return i;
    };
    struct Case {
        const char* name;
        PublishedItem item;
        DockItemIconSource expected;
    };
    // Each of the first four cases takes away the source that won before: the installed
    // application, then the existing file, then the symbol, which leaves the fallback for the
    // item's kind. The widget case names star.fill, a symbol that does exist, and still gets its
    // fallback, because widgets do not use their symbol.
    const Case cases[] = {
        {"installed application", item(ItemKind::application, "com.apple.Safari", file.string(), "star.fill"),
         {Kind::application, safari, {}}},
        {"gone application, existing file", item(ItemKind::application, "com.example.Gone", file.string(), "star.fill"),
         {Kind::file, file, {}}},
        {"gone application and file, symbol", item(ItemKind::application, "com.example.Gone", "/nowhere/x", "star.fill"),
         {Kind::symbol, {}, "star.fill"}},
        {"gone application and file, no symbol", item(ItemKind::application, "com.example.Gone", "/nowhere/x", std::nullopt),
         {Kind::fallback, {}, "app.fill"}},
        {"no such symbol", item(ItemKind::folder, std::nullopt, std::nullopt, "no.such.symbol"),
         {Kind::fallback, {}, "folder.fill"}},
        {"widget without asset ignores its symbol", item(ItemKind::widget, std::nullopt, "/nowhere/x", "star.fill"),
         {Kind::fallback, {}, "square.grid.2x2.fill"}},
        {"system", item(ItemKind::system, std::nullopt, std::nullopt, std::nullopt), {Kind::fallback, {}, "gearshape.fill"}},
        {"file kind", item(ItemKind::file, std::nullopt, std::nullopt, std::nullopt), {Kind::fallback, {}, "doc.fill"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = lookupDockItemIcon(c.item);
        EXPECT_EQ(found.kind, c.expected.kind);
        // Both paths are normalised as text, so a redundant separator or dot does not count as a
        // difference; the disk is not consulted.
        EXPECT_EQ(found.path.lexically_normal(), c.expected.path.lexically_normal());
        EXPECT_EQ(found.symbol, c.expected.symbol);
    }

    // With the asset, a widget shows it before anything else; each icon widget looks again.
    ensureQApplication();
    const auto widgetItem = item(ItemKind::widget, "com.apple.Safari", file.string(), "star.fill");
    DockPreviewIcon before(widgetItem, 44);
    // Without the asset a widget still follows the application step, so its bundle id decides
    // here.
    EXPECT_EQ(before.source().kind, Kind::application);
    // The asset is written between the two constructions, so the second icon finds it only if the
    // lookup does not reuse an earlier answer.
    std::ofstream(resources() / "PellorayWidget.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
    DockPreviewIcon after(widgetItem, 44);
    EXPECT_EQ(after.source().kind, Kind::asset);
    EXPECT_EQ(after.source().path, resources() / "PellorayWidget.svg");
}

} // namespace
} // namespace tarnwick::testing
