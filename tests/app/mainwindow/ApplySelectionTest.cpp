// A row's Apply that ends long after the press, because another program held the Dock-write
// lock: the selection moves to the applied preset only when the user chose nothing else and
// started no edit meanwhile, and a rename typed meanwhile lands on the preset its editor showed.
// Through the real main window and apply engine.
#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/EditPresetView.h"
#include "app/mainwindow/PresetListView.h"
#include "tests/app/apply/ApplyTestSupport.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// Returns the first descendant of the widget that carries the accessible name and is not hidden
// inside it, or null. The visibility check matters because a hidden widget could carry the same
// name; callers assert the result before using it.
template<class Widget>
Widget* named(QWidget* in, const char* accessibleName)
{
    for (auto* widget : in->findChildren<Widget*>())
        if (widget->accessibleName() == accessibleName && widget->isVisibleTo(in))
            return widget;
    return nullptr;
}

TEST(ApplySelection, TheSelectionFollowsTheApplyOnlyWhenTheUserMadeNoOtherChoiceMeanwhile)
{
    struct Case {
        const char* what;
        // Before the press: the row selected (none: nothing).
        std::optional<int> selectedBefore;
        // While the apply waits: the row selected, then a rename typed in its editor.
        std::optional<int> selectedMeanwhile;
        bool renameMeanwhile;
    };
    // Row 0 is Work, the preset applied in each case, and row 1 is Music. The second case opens
    // Music's editor during the wait, the third has it open before the press.
    const std::vector<Case> cases{
        {"nothing chosen meanwhile", std::nullopt, std::nullopt, false},
        {"another row chosen and renamed meanwhile", std::nullopt, 1, true},
        {"the row selected before renamed meanwhile", 1, std::nullopt, true},
    };
    const std::string typed = "Renamed by the user";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ensureQApplication();
        TestHome home;
        auto dock = std::make_shared<ScriptedDock>();
        ApplyWorld world(dock, std::make_shared<platform::VirtualClock>());
        auto& queue = platform::MainQueue::shared();
        // Pending-change work goes to the shared main queue, so it runs when settle() or
        // runUntil() works through that queue.
        world.presets().context().setPendingChangesScheduler(
            [&queue](std::function<void()> work) { queue.post(std::move(work)); });
        auto work = world.makePreset("Work", {"file:///Applications/Mail.app/"});
        auto music = world.makePreset("Music", {"file:///Applications/Music.app/"});
        // Queued work can raise Qt events and their handlers can queue more work, hence the second
        // drain.
        auto settle = [] {
            platform::MainQueue::shared().drain();
            QApplication::processEvents();
            platform::MainQueue::shared().drain();
        };

        MainWindowServices services;
        services.presets = &world.presets();
        bool completed = false;
        // Wraps the real apply service to learn when it ends. The view's own callback runs before
        // the flag is set, so once completed is true the view has already reacted to the result.
        services.apply = [apply = MainWindowServices::applicationServices().apply, &completed](
                             ApplyRequest request, std::function<void()> done) {
            apply(std::move(request), [done = std::move(done), &completed] {
                done();
                completed = true;
            });
        };
        {
            ContentView view(world.presets().context(), services);
            view.resize(1000, 700);
            view.show();
            settle();
            auto* list = view.list();
            ASSERT_EQ(list->rowCount(), 2);
            auto selected = [&] {
                auto preset = view.model().selectedPreset();
                return preset ? preset->name().value_or("") : std::string("(none)");
            };
            // Row rectangles are in viewport coordinates, so the click goes to the viewport.
            // Settling lets the selection and its editor catch up before the next step.
            auto click = [&](const QRect& rect) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
                settle();
            };
            if (c.selectedBefore)
                click(list->rowLayout(*c.selectedBefore).row);

            // Held before Apply is pressed, so the apply cannot finish until the choices below are
            // made.
            HeldDockWriteLock lock;
            click(list->rowLayout(0).apply);
            ASSERT_TRUE(queue.runUntil([&] { return lock.writerWaiting(); }, 30s)) << "the apply never waited";
            if (c.selectedMeanwhile)
                click(list->rowLayout(*c.selectedMeanwhile).row);
            // The editor shows Music here, either from the click just above or from the selection
            // made before the press.
            if (c.renameMeanwhile) {
                ASSERT_TRUE(view.editor());
                auto* rename = named<QPushButton>(view.editor(), "Rename preset");
                ASSERT_TRUE(rename);
                QTest::mouseClick(rename, Qt::LeftButton);
                auto* field = named<QLineEdit>(view.editor(), "Preset name");
                ASSERT_TRUE(field);
                // Selecting the old name first makes the typed text replace it instead of being
                // added to it.
                field->selectAll();
                QTest::keyClicks(field, QString::fromStdString(typed));
                settle();
            }

            // The rename is still typed but unsaved at this point, so the apply ends with an edit
            // open.
            lock.release();
            ASSERT_TRUE(queue.runUntil([&] { return completed; }, 60s)) << "the apply did not complete";
            settle();
            EXPECT_EQ(world.lastAppliedName(), "Work");

            if (!c.renameMeanwhile) {
                EXPECT_EQ(selected(), "Work") << "the applied preset is selected";
                ASSERT_TRUE(view.editor());
                EXPECT_EQ(view.editor()->model().preset()->name(), "Work");
            } else {
                EXPECT_EQ(selected(), "Music") << "the selection moved";
                ASSERT_TRUE(view.editor());
                EXPECT_EQ(view.editor()->model().preset()->name(), "Music") << "the editor shows another preset";
                auto* field = named<QLineEdit>(view.editor(), "Preset name");
                ASSERT_TRUE(field) << "the rename field closed";
                EXPECT_EQ(field->text().toStdString(), typed);

                auto* save = named<QPushButton>(view.editor(), "Save rename");
                ASSERT_TRUE(save);
                QTest::mouseClick(save, Qt::LeftButton);
                // The save finishes through the queue, so the test waits for it before the view is
                // destroyed and the store is read.
                EXPECT_TRUE(queue.runUntil([&] { return !view.editor()->model().hasUnsavedChanges(); }, 30s));
                settle();
            }
        }
        // As the store file holds them for the next start.
        StoreStack fresh;
        // A second manager on its own store stack looks presets up by id, so a changed name does
        // not hide one and the objects held by world are not consulted.
        DockPresetManager reader(fresh.context(), false);
        auto storedName = [&](const std::shared_ptr<DockPreset>& preset) {
            auto found = reader.fetchPresetByID(*preset->id());
            return found ? found->name().value_or("") : std::string("(gone)");
        };
        // Work keeps its name in every case; a rename that followed the applied preset would show
        // up here.
        EXPECT_EQ(storedName(work), "Work");
        EXPECT_EQ(storedName(music), c.renameMeanwhile ? typed : "Music");
        world.presets().context().setPendingChangesScheduler(nullptr);
    }
}

} // namespace
} // namespace tarnwick::testing
