// The walk over the editor's Pelloray section, opened from the section picker of a preset in the
// main window: Pelloray connected with its docks (some shown, some hidden), the "only Pelloray"
// switch and its explanation, Pelloray connected without docks, and Pelloray not reachable. Each in
// every stock theme, light and dark, on an 800 × 600 screen.
#include "tests/app/pelloray/views/PellorayViewsTestSupport.h"

#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/PresetListView.h"
#include "app/mainwindow/PresetRow.h"
#include "app/pelloray/views/PellorayIntegrationView.h"
#include "app/ui/SettingsControls.h"
#include "core/pelloray/PresetPellorayConfiguration.h"
#include "tests/app/walk/WalkSupport.h"
#include "tests/support/ThemedApplication.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

TEST(ScreenWalk, ThePelloraySectionConnectedEmptyAndUnreachable)
{
    PellorayWorld w;
    ThemedApplication themes;
    const std::vector<PellorayInfo> docks = {
        dockNamed("A", walkNameText(1), {itemNamed(walkNameText(3)), itemNamed("Terminal")}),
        dockNamed("B", walkNameText(2), {itemNamed("Slack")}),
        dockNamed("C", walkNameText(3), {itemNamed("Books", ItemKind::folder)})};
    auto preset = w.preset(walkNameText(0), 0);
    setPellorayConfiguration(*preset, PellorayConfiguration({"A"}, {"B", "C"}));
    ASSERT_TRUE(w.context().save());
    PellorayIntegrationView* section = nullptr;
    ContentView* content = nullptr;
    WalkShell shell(w.settings, w.context(), {[&]() -> QWidget* {
                                                   auto services = w.services();
                                                   services.makePelloraySection =
                                                       [&](std::shared_ptr<DockPreset> p,
                                                           std::function<void(const std::string&)> failure) {
                                                           PellorayIntegrationView::Services s;
                                                           s.integration = w.integration;
                                                           s.settings = &w.settings;
                                                           s.showFailure = std::move(failure);
                                                           s.console = [](const std::string&) {};
                                                           section = new PellorayIntegrationView(std::move(p), std::move(s));
                                                           return section;
                                                       };
                                                   content = new ContentView(w.context(), std::move(services));
                                                   return content;
                                               },
                                               nullptr, nullptr});
    ScreenWalk walk("the Pelloray section");
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        w.publish(docks);
        shell.closeAll();
        QMainWindow* window = shell.showMain();
        ASSERT_TRUE(window);
        w.settle();
        PresetListView* list = content->list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->rowLayout(0).name.center());
        w.advance(0.6);
        ASSERT_TRUE(content->editor());
        QPushButton* pelloray = content->editor()->sectionButton(PresetSection::pelloray);
        ASSERT_TRUE(pelloray && pelloray->isVisible());
        QTest::mouseClick(pelloray, Qt::LeftButton);
        w.settle();
        ASSERT_TRUE(section && section->isVisible());
        walk.visit(window, "Pelloray section", "connected, one of three docks shown");
        // An item's name in the bubble a pointer over its icon shows.
        ASSERT_FALSE(section->rows().empty() || section->rows().front()->previewIcons().empty());
        DockPreviewIcon* icon = section->rows().front()->previewIcons().front();
        icon->setHovering(true);
        w.settle();
        HoverBubble* bubble = icon->bubble();
        ASSERT_TRUE(bubble && bubble->isShowing());
        // The bubble is a window of its own that draws its words itself, and goes when the walk's
        // pointer moves: its words are measured here, against the bubble.
        const WalkStop shown{"Pelloray section", "an item's name in its bubble", walk.theme(), bubble};
        const QRect body(QPoint(4, 3), bubble->size() - QSize(8, 12));
        const QImage drawn = grabWindow(bubble);
        walk.report().measured(shown, "text", "item name bubble", drawnContrast(drawn, body), 4.5);
        icon->setHovering(false);
        w.settle();
        section->setShowingOnlyModeInfo(true);
        w.settle();
        if (QWidget* info = section->onlyModeInfo(); info && info->isVisible())
            walk.visit(info, "Pelloray only-mode explanation", "open");
        section->setShowingOnlyModeInfo(false);
        w.settle();
        w.publish({});
        walk.visit(window, "Pelloray section", "connected, no docks");
        w.publish(docks, false);
        walk.visit(window, "Pelloray section", "not reachable");
    }
    walk.finish();
}

} // namespace
} // namespace tarnwick::testing
