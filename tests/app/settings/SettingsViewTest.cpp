// The settings view on Qt's offscreen platform: the sidebar, the page rebuilt on every change,
// the arrow keys with their exclusions and window guard, the key monitor's lifetime, the
// selected row scrolled into view, and the pages other components register.
#include "SettingsTestSupport.h"

#include "app/settings/SettingsView.h"
#include "tests/support/PlainTextLabels.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

using namespace tarnwick;
using namespace tarnwick::settings;
using namespace tarnwick::testing;

namespace {

using SettingsCategory = tarnwick::settings::SettingsCategory;

// Runs each test against a real window holding the settings view. The fixture's TearDown deletes
// every top-level window still alive, so a test deletes one itself only where it needs the window
// gone earlier.
class SettingsViewTest : public SettingsFixture {
protected:
    // Each call makes a new window and points `window` at it without deleting the one before, so a
    // test that opens several deletes the old one first or leaves it to TearDown. The view belongs
    // to the window as its central widget, so the returned pointer is dead once that window is
    // deleted.
    SettingsView* open(SettingsCategory category, QSize size = QSize(960, 680))
    {
        window = new QMainWindow;
        auto* view = new SettingsView(page, category);
        // Done before the resize, because a minimum height set by the view would keep the window
        // taller than asked. Of the sizes used here this applies to 850 × 300 only; 800 × 576 and
        // 960 × 680 keep the view's own minimum.
        if (size.height() < 480)
            view->setMinimumSize(0, 0); // a sidebar shorter than its rows
        window->setCentralWidget(view);
        window->resize(size);
        window->show();
        window->activateWindow();
        // Lets the show, activation and layout events run, so callers can read geometry and send
        // keys straight away.
        settle();
        return view;
    }

    // Turns null when the window is deleted, so it does not dangle after a test deletes the window
    // itself.
    QPointer<QMainWindow> window;
};

TEST_F(SettingsViewTest, SidebarRowsCarryTitlesAndDescriptions)
{
    SettingsView* view = open(SettingsCategory::general);
    EXPECT_EQ(view->sidebar()->accessibleName(), "Settings categories");
    EXPECT_EQ(view->sidebar()->width(), 248);
    // The buttons come back in the order they sit in the widget tree, so the comparison pins their
    // order and number as well as their titles. A new or moved category has to be changed in this
    // list too.
    QStringList names;
    for (auto* b : descendants<SidebarButton>(view->sidebar()))
        names << b->accessibleName();
    EXPECT_EQ(names, (QStringList{"General", "Presets & Switching", "Hotkeys", "Integrations", "Wyrlo Integrations",
                                  "Lock Dock", "Advanced", "Diagnostics", "Backup & Restore", "Updates"}));
    SidebarButton* hotkeys = view->button(SettingsCategory::shortcutsAutomation);
    EXPECT_EQ(hotkeys->accessibleDescription(), "Keyboard shortcuts for Tarnwick");
    EXPECT_EQ(hotkeys->property("symbolName").toString(), "keyboard");
    EXPECT_TRUE(view->button(SettingsCategory::general)->isChecked()) << "read as selected";
    EXPECT_FALSE(view->button(SettingsCategory::updates)->isChecked());
    // Waits up to pump's five seconds instead of checking once, since focus may arrive after the
    // window is shown.
    EXPECT_TRUE(pump([&] { return QApplication::focusWidget() == view->button(SettingsCategory::general); }))
        << "the selected row takes the focus once shown";
    // The action and its button are two objects found by object name from the window, so renaming
    // either one breaks this lookup even if the button looks the same.
    auto* done = window->findChild<QAction*>("SettingsDoneAction");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text(), "Done");
    EXPECT_EQ(done->shortcut(), QKeySequence(Qt::Key_Return));
    auto* doneButton = window->findChild<QWidget*>("SettingsDoneButton");
    ASSERT_TRUE(doneButton);
    EXPECT_EQ(doneButton->accessibleName(), "Done");
    EXPECT_TRUE(doneButton->isVisible());
}

// In a narrow window (an 800-point screen) the sidebar narrows: a name longer than its row ends
// in "…" within the row, never cut mid-letter, and its tooltip gives the whole name above the
// category's description; a name that fits is drawn whole with the description alone.
TEST_F(SettingsViewTest, SidebarNamesElideToTheirRowsWithTheWholeNameAsTooltip)
{
    for (const QSize size : {QSize(800, 576), QSize(960, 680)}) {
        SCOPED_TRACE(size.width());
        SettingsView* view = open(SettingsCategory::general, size);
        int cut = 0;
        for (auto* b : descendants<SidebarButton>(view->sidebar())) {
            SCOPED_TRACE(b->text().toStdString());
            const QString shown = b->shownTitle();
            // Measured in the body font at medium weight, which has to be the font the row draws
            // its title with, or the widths compared below would say nothing about what fits.
            const QFontMetrics metrics(textFont(TextStyle::body, QFont::Medium));
            EXPECT_LE(metrics.horizontalAdvance(shown), b->titleRect().width());
            EXPECT_LE(b->titleRect().right(), b->width());
            const QString description = b->accessibleDescription();
            // A shown title equal to the full text means nothing was cut, so the tooltip has no
            // name to add and the checks on a cut name do not apply.
            if (shown == b->text()) {
                EXPECT_EQ(b->toolTip(), description);
                continue;
            }
            // Were "Integrations" shown as "Integr…", chopping the last character would leave
            // "Integr", which the full text must start with. That proves the cut is at the end and
            // the rest is unchanged.
            ++cut;
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(b->text().startsWith(shown.chopped(1)));
            EXPECT_EQ(b->toolTip(), b->text() + "\n" + description);
            EXPECT_EQ(b->accessibleName(), b->text()) << "read whole";
        }
        // Keeps the loop from passing without testing both branches: at 800 at least one name must
        // be cut, and at 960 none may be.
        if (size.width() == 800)
            EXPECT_GT(cut, 0) << "the narrow sidebar cuts the longer names";
        else
            EXPECT_EQ(cut, 0);
        delete window.data();
    }
}

TEST_F(SettingsViewTest, ChangingTheCategoryBuildsAFreshPage)
{
    SettingsView* view = open(SettingsCategory::general);
    // A QPointer turns null when its widget is destroyed, which is how the test sees the old page
    // go. The settle below also delivers deferred deletions, so a page released with deleteLater
    // is gone by the check too.
    QPointer<QWidget> general = view->page();
    QTest::mouseClick(view->button(SettingsCategory::advanced), Qt::LeftButton);
    settle();
    EXPECT_EQ(view->selectedCategory(), SettingsCategory::advanced);
    EXPECT_TRUE(general.isNull()) << "the old page goes with its state";
    EXPECT_TRUE(named<QLabel>(view->page(), "Dock Control"));
    QPointer<QWidget> advanced = view->page();
    // Two selections with no events run between them: coming back to Advanced must still give a
    // new page, so the earlier Advanced page has to be gone afterwards.
    view->select(SettingsCategory::general);
    view->select(SettingsCategory::advanced);
    settle();
    EXPECT_TRUE(advanced.isNull());
    EXPECT_TRUE(view->page());

    // Pages not registered yet show their title only; a registered one is used.
    view->select(SettingsCategory::lockDock);
    // Relies on no page being registered for this category. Once one is, this check needs another
    // category that still has none.
    EXPECT_TRUE(view->page()->property("placeholder").toBool());
    EXPECT_TRUE(named<QLabel>(view->page(), "Lock Dock"));
    int built = 0;
    // The registry is shared by the whole process and this builder captures locals by reference,
    // so it must be unregistered before the test returns. The page it built stays in the view
    // afterwards, as the last check shows.
    SettingsPageRegistry::shared().registerPage(SettingsCategory::diagnostics, [&](const SettingsPageContext& c) {
        ++built;
        EXPECT_EQ(c.settings, &appSettings);
        auto* w = new QLabel("diagnostics page");
        w->setAccessibleName("diagnostics page");
        return w;
    });
    view->select(SettingsCategory::diagnostics);
    SettingsPageRegistry::shared().unregisterPage(SettingsCategory::diagnostics);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(view->page()->accessibleName(), "diagnostics page");
}

TEST_F(SettingsViewTest, ArrowKeysMoveThroughTheCategoriesOnlyWhereTheyMay)
{
    SettingsView* view = open(SettingsCategory::general);
    // A second window with its own text field, to show that arrow keys typed there leave the
    // settings selection alone.
    auto* other = new QMainWindow;
    auto* field = new QLineEdit;
    other->setCentralWidget(field);
    other->show();
    settle();

    struct Case {
        const char* what;
        SettingsCategory start;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // A function, not a pointer, because the target is looked up or made after the case's
        // starting category is selected; a widget taken earlier could have gone with its page.
        std::function<QWidget*()> target; // the widget that has the focus
        SettingsCategory expected;
    };
    auto row = [&] { return static_cast<QWidget*>(view->button(view->selectedCategory())); };
    // Parented to the current page, so the page's destruction takes the extra field with it.
    auto lineEdit = [&] {
        auto* edit = new QLineEdit(view->page());
        edit->show();
        return edit;
    };
    auto slider = [&] {
        auto* s = new QSlider(Qt::Horizontal, view->page());
        s->show();
        return s;
    };
    // Up from the first category wraps to the last and Down from the last wraps to the first.
    // Where the expected category equals the start, the key must be ignored by the view: Ctrl, Alt
    // and Super block it, as do widgets that use arrows themselves.
    const std::vector<Case> cases{
        {"up on General", SettingsCategory::general, Qt::Key_Up, Qt::NoModifier, row, SettingsCategory::updates},
        {"down on Updates", SettingsCategory::updates, Qt::Key_Down, Qt::NoModifier, row, SettingsCategory::general},
        {"Shift does not matter", SettingsCategory::advanced, Qt::Key_Down, Qt::ShiftModifier, row,
         SettingsCategory::diagnostics},
        {"Ctrl", SettingsCategory::general, Qt::Key_Down, Qt::ControlModifier, row, SettingsCategory::general},
        {"Alt", SettingsCategory::general, Qt::Key_Down, Qt::AltModifier, row, SettingsCategory::general},
        {"Super", SettingsCategory::general, Qt::Key_Down, Qt::MetaModifier, row, SettingsCategory::general},
        {"a line edit", SettingsCategory::general, Qt::Key_Down, Qt::NoModifier, lineEdit, SettingsCategory::general},
        {"a slider", SettingsCategory::general, Qt::Key_Down, Qt::NoModifier, slider, SettingsCategory::general},
        {"a combo box", SettingsCategory::general, Qt::Key_Down, Qt::NoModifier,
         [&] { return static_cast<QWidget*>(named<QComboBox>(view->page(), "Theme")); }, SettingsCategory::general},
        {"another key", SettingsCategory::general, Qt::Key_Right, Qt::NoModifier, row, SettingsCategory::general},
        {"the main window", SettingsCategory::general, Qt::Key_Down, Qt::NoModifier,
         [&] { return static_cast<QWidget*>(field); }, SettingsCategory::general},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view->select(c.start);
        settle();
        QWidget* target = c.target();
        ASSERT_TRUE(target);
        // Focus takes effect only in the active window, and the targets are spread over two
        // windows, so the right one is activated before its widget is focused.
        target->window()->activateWindow();
        target->setFocus();
        settle();
        QTest::keyClick(target, c.key, c.modifiers);
        settle();
        EXPECT_EQ(view->selectedCategory(), c.expected);
    }
    // Depends on the main window case being last in the table, since that is the one that leaves
    // the focus in this field.
    EXPECT_EQ(QApplication::focusWidget(), field) << "the other window's field kept its key";
}

TEST_F(SettingsViewTest, APressOrToggleThroughAccessibilitySelectsTheCategory)
{
    // What a screen reader does with a sidebar row: both actions show its page; acting on the row
    // already shown keeps it shown and checked.
    auto* view = open(SettingsCategory::general);
    // An ASSERT inside this lambda returns from the lambda only, so after a fatal failure the test
    // goes on with its next step.
    const auto act = [&](SettingsCategory category, const QString& action) {
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(view->button(category));
        ASSERT_TRUE(row && row->actionInterface());
        EXPECT_EQ(row->actionInterface()->actionNames(),
                  (QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()}));
        EXPECT_EQ(row->role(), QAccessible::Button);
        row->actionInterface()->doAction(action);
        // When the category is already shown this wait ends at once, so the settle after it is
        // what gives a late effect of the action time to appear before the checks.
        ASSERT_TRUE(pump([&] { return view->selectedCategory() == category; }));
        settle();
        EXPECT_TRUE(row->state().checked);
        // Exactly one row may be checked, the one whose page is shown.
        for (SettingsCategory other : allSettingsCategories())
            EXPECT_EQ(view->button(other)->isChecked(), other == category);
    };
    // For each category: open it, act on it again while it is shown, then press General to go
    // back. For General itself all three steps act on the row already shown. The page's object
    // name is checked for every category, including those that show a placeholder.
    for (SettingsCategory category : allSettingsCategories()) {
        SCOPED_TRACE(std::string(caseName(category)));
        act(category, QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(view->page()->objectName().toStdString(), "SettingsPage-" + std::string(caseName(category)));
        act(category, QAccessibleActionInterface::toggleAction());
        act(SettingsCategory::general, QAccessibleActionInterface::pressAction());
    }
    // A check flipped behind the view's back (an assistive tool setting the state) asks too.
    view->button(SettingsCategory::integrations)->toggle();
    EXPECT_EQ(view->selectedCategory(), SettingsCategory::integrations);
    EXPECT_TRUE(view->button(SettingsCategory::integrations)->isChecked());
    view->button(SettingsCategory::integrations)->toggle();
    EXPECT_EQ(view->selectedCategory(), SettingsCategory::integrations);
    EXPECT_TRUE(view->button(SettingsCategory::integrations)->isChecked());
}

TEST_F(SettingsViewTest, ClosingRemovesTheMonitorAndReopeningInstallsOne)
{
    // The count covers all views in the process, so the test compares with its value at the start
    // instead of assuming zero.
    const int before = SettingsView::installedKeyMonitors();
    SettingsView* view = open(SettingsCategory::general);
    EXPECT_TRUE(view->hasKeyMonitor());
    EXPECT_EQ(SettingsView::installedKeyMonitors(), before + 1);
    // Closing hides the window but does not delete it here, so the view can still be asked about
    // its monitor and shown again.
    window->close();
    settle();
    EXPECT_FALSE(view->hasKeyMonitor());
    EXPECT_EQ(SettingsView::installedKeyMonitors(), before);
    window->show();
    settle();
    // Hiding and showing again must replace the monitor, not add one: the count stays one above
    // the start.
    window->hide();
    window->show();
    settle();
    EXPECT_EQ(SettingsView::installedKeyMonitors(), before + 1);
    // Deleted while still shown, with no events run afterwards, so destruction itself has to
    // release the monitor.
    delete window.data();
    EXPECT_EQ(SettingsView::installedKeyMonitors(), before);
}

// Every page's views recolour on a theme change while they live; a window opened, walked through
// every page and closed leaves none of them following, and the next theme change still reaches
// the window open then.
TEST_F(SettingsViewTest, AClosedWindowLeavesNoThemeFollowers)
{
    const std::size_t before = SettingsTheme::followerCount();
    // Repeated so that followers left behind would add up; each round must return to the starting
    // count.
    for (int round = 0; round < 3; ++round) {
        SettingsView* view = open(SettingsCategory::general);
        for (SettingsCategory category : allSettingsCategories()) {
            view->select(category);
            settle();
        }
        EXPECT_GT(SettingsTheme::followerCount(), before);
        window->close();
        delete window.data();
        settle();
        EXPECT_EQ(SettingsTheme::followerCount(), before) << "round " << round;
    }
    SettingsView* view = open(SettingsCategory::advanced);
    QPointer<SettingsPageHeader> header = descendants<SettingsPageHeader>(view->page()).front();
    const QString light = header->titleLabel()->styleSheet();
    themes->switchTheme("tarnwick-neon");
    settle();
    // The header must survive the switch: the page is recoloured in place, not rebuilt.
    ASSERT_TRUE(header);
    EXPECT_NE(header->titleLabel()->styleSheet(), light);
}

TEST_F(SettingsViewTest, TheSelectedRowIsScrolledIntoView)
{
    SettingsView* view = open(SettingsCategory::updates, QSize(850, 300));
    ASSERT_TRUE(pump([&] { return view->sidebar()->verticalScrollBar()->value() > 0; }))
        << "a short sidebar scrolls to Updates";
    // True only if the whole row lies inside the scroll area's viewport; a partly hidden row
    // fails.
    auto visible = [&](SettingsCategory c) {
        QWidget* b = view->button(c);
        QRect inViewport(b->mapTo(view->sidebar()->viewport(), QPoint()), b->size());
        return view->sidebar()->viewport()->rect().contains(inViewport);
    };
    EXPECT_TRUE(visible(SettingsCategory::updates));
    // Wraps from the last row to the first, so the sidebar has to scroll from its lower end back
    // up.
    QTest::keyClick(view->button(SettingsCategory::updates), Qt::Key_Down);
    settle();
    EXPECT_EQ(view->selectedCategory(), SettingsCategory::general);
    EXPECT_TRUE(visible(SettingsCategory::general));
}

TEST_F(SettingsViewTest, ThemeSwitchRecoloursTheOpenWindow)
{
    SettingsView* view = open(SettingsCategory::advanced);
    auto headers = descendants<SettingsPageHeader>(view->page());
    ASSERT_FALSE(headers.empty());
    QPointer<SettingsPageHeader> header = headers.front();
    ASSERT_TRUE(header);
    const QString before = header->titleLabel()->styleSheet();
    themes->switchTheme("tarnwick-neon");
    settle();
    ASSERT_TRUE(header) << "the page stays";
    // The expected colour is taken from the scheme in effect after the switch. Only its red value,
    // as a decimal number, is looked for, so the test does not fix how the style sheet writes a
    // colour.
    const auto neon = SettingsTheme::color(themes->colorsForScheme(themes->effectiveColorScheme()).textColor);
    EXPECT_NE(header->titleLabel()->styleSheet(), before);
    EXPECT_TRUE(header->titleLabel()->styleSheet().contains(QString::number(neon.red())));
}

} // namespace

namespace {

using SettingsCategory = tarnwick::settings::SettingsCategory;

// These tests need no settings view, but building the blocks takes the fixture's QApplication and
// the theme manager it installs. Blocks made on the stack are gone before TearDown deletes the
// remaining top-level widgets.
class SettingsBlocksTest : public SettingsFixture {};

TEST_F(SettingsBlocksTest, BadgesTintsAndLogos)
{
    SettingsSection plain("Startup", "Core behaviors for launching Tarnwick.");
    EXPECT_FALSE(plain.badgeLabel());
    SettingsSection beta("Integration Library", "Found on this Mac.", SectionBadge::beta());
    ASSERT_TRUE(beta.badgeLabel());
    EXPECT_EQ(beta.badgeLabel()->text(), "BETA");
    EXPECT_EQ(SectionBadge::beta().foreground, SettingsTheme::color(SettingsTheme::instance().colors().warningColor));
    // Compared with 0.2f because alphaF yields a float: widened to double, 0.2f is about
    // 0.200000003, too far from 0.2 for this check.
    EXPECT_DOUBLE_EQ(SectionBadge::beta().background.alphaF(), 0.2f);

    const auto colors = themes->colorsForScheme(themes->effectiveColorScheme());
    InfoCard info("info.circle.fill", "Heads up", "A long message that wraps.", InfoCard::Style::info);
    InfoCard warning("exclamationmark.triangle.fill", "Careful", "Something is off.", InfoCard::Style::warning);
    EXPECT_EQ(info.tint(), SettingsTheme::color(colors.accentColor));
    EXPECT_EQ(warning.tint(), SettingsTheme::color(colors.warningColor));
    EXPECT_TRUE(warning.messageLabel()->wordWrap());
    EXPECT_EQ(warning.iconLabel()->property("symbolName").toString(), "exclamationmark.triangle.fill");

    MenuBarLogoItem missing("Nothing", "no-such-logo");
    EXPECT_FALSE(missing.logoLabel()) << "a missing asset leaves the entry without its logo";
    EXPECT_EQ(missing.nameLabel()->text(), "Nothing");
    const QPixmap logo = MenuBarLogoItem::logoPixmap("simple-white");
    ASSERT_FALSE(logo.isNull()) << "the bundle's simple-white image";
    EXPECT_EQ(logo.size(), QSize(16, 16));
}

TEST_F(SettingsBlocksTest, ALogoIsDrawnOnceHoweverOftenSettingsOpens)
{
    // The General page draws every menu bar logo each time Settings opens. Drawn anew, each drawing
    // left another 64 × 64 rendering in Qt's process-wide pixmap cache, which a day of opening
    // Settings filled to its 10 MB limit; drawn once, each opening shows the same pixmap.
    for (const char* name : {"simple-white", "simple-black"}) {
        SCOPED_TRACE(name);
        // A copied QPixmap keeps its cache key and a newly drawn one gets another, so equal keys
        // prove the same drawing is reused.
        const QPixmap first = MenuBarLogoItem::logoPixmap(name);
        ASSERT_FALSE(first.isNull());
        for (int opening = 0; opening < 3; ++opening)
            EXPECT_EQ(MenuBarLogoItem::logoPixmap(name).cacheKey(), first.cacheKey());
    }
    // Guards against one stored pixmap being returned for every name.
    EXPECT_NE(MenuBarLogoItem::logoPixmap("simple-white").cacheKey(),
              MenuBarLogoItem::logoPixmap("simple-black").cacheKey());
    EXPECT_TRUE(MenuBarLogoItem::logoPixmap("no-such-logo").isNull());
}

TEST_F(SettingsBlocksTest, EveryTextOfTheSharedBlocksIsShownAsTyped)
{
    // The blocks every page builds from show names and messages that come from presets, files
    // and other apps: none of them is taken for rich text.
    for (const auto& [what, name] : markupNames()) {
        SCOPED_TRACE(what);
        const QString text = QString::fromStdString(name);
        QWidget root;
        root.resize(600, 800);
        auto* column = new QVBoxLayout(&root);
        column->addWidget(new SettingsPageHeader(text, text));
        column->addWidget(new SettingsSection(text, text, SectionBadge{text, Qt::white, Qt::black}));
        column->addWidget(new SettingsRow(text, text, nullptr));
        column->addWidget(new InfoCard("info.circle.fill", text, text, InfoCard::Style::info));
        column->addWidget(new KeySymbol(text));
        // The asset is missing on purpose, so the entry adds its name label and no logo.
        column->addWidget(new MenuBarLogoItem(text, "no-such-logo"));
        column->addWidget(wrappingLabel(text));
        column->addWidget(plainLabel(text));
        root.show();
        settle();
        const auto shown = labelsHolding(&root, text);
        // Two labels from the header, three from the section with its badge, two each from the row
        // and the card, and one each from the key symbol, logo entry, wrapping label and plain
        // label: 2 + 3 + 2 + 2 + 4 = 13. A block that gains or loses a text changes this sum.
        EXPECT_EQ(shown.size(), 13u);
        for (auto* label : shown) {
            EXPECT_TRUE(drawnAsItStands(label));
            // The accessible name must be the raw text too, so a screen reader gets the same
            // characters as the screen.
            EXPECT_EQ(label->accessibleName(), text);
        }
    }
}

} // namespace
