// The main window's memory over a day of clicking through presets: the real window over a
// library, driven as a user drives it (select a preset, look at both sections of its editor,
// now and then apply one, create one and delete it), on a virtual clock so that no delay is
// waited for. Each selection builds a new editor and deletes the old one. Anonymous resident
// memory (RssAnon) is read at the start, after a warm-up, and after each thousand selections;
// what it grows by from the warm-up to the end is held by what outlived the editors.
//
//   tw_bench_mainwindow_memory [presets selections]      (default 200 3000)
//
// The last line gives the growth after warm-up against 2 MB.
#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/hotkeys/HotkeyStartup.h"
#include "app/hotkeys/ShortcutManager.h"
#include "app/mainwindow/ContentView.h"
#include "app/presets/DockPresetManager.h"
#include "app/store/PersistenceController.h"
#include "bench/support/Memory.h"
#include "bench/support/RatioReporter.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Uuid.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"

#include <QApplication>


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;

// Also the floor for the selections argument: main raises a smaller count to 301, so the loop
// always reaches the warm-up reading. Without that reading warm would stay 0 and the growth would
// come out as the whole of the last figure.
constexpr int kWarmUpSelections = 300;
constexpr double kGoalMegabytes = 2.0;

// Saves once, after all the inserts, and ends the process if that fails, since the figures mean
// nothing without the presets.
void seed(platform::ManagedObjectContext& context, int size)
{
    for (int i = 0; i < size; ++i) {
        auto preset = context.insertNewObject<DockPreset>();
        preset->setId(platform::Uuid::generate());
        preset->setName("Preset " + std::to_string(i));
        preset->setOrder(static_cast<std::int16_t>(i + 1));
        preset->setCreatedAt(platform::dateFromReferenceSeconds(1000 + i));
        // The raw strings keep the backslashes, so the stored JSON has its slashes escaped. The
        // two adjacent literals join into one array of three entries: an app and two spacers.
        preset->setApps(std::string(R"(["file:\/\/\/Applications\/Safari.app\/","tarnwick-spacer-1",)"
                                    R"("tarnwick-small-spacer-2"])"));
    }
    if (!context.save()) {
        std::fprintf(stderr, "seeding %d presets failed\n", size);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the QApplication, which picks its platform when built. The final 0 leaves
    // a platform already set in the environment alone.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // At least two presets, so that a step of one through the list lands on another preset and a
    // new editor is built.
    const int size = argc > 1 ? std::max(2, std::atoi(argv[1])) : 200;
    const int selections = argc > 2 ? std::max(kWarmUpSelections + 1, std::atoi(argv[2])) : 3000;
    char home[] = "/tmp/tarnwick-bench-selection-XXXXXX";
    if (!mkdtemp(home)) {
        std::perror("mkdtemp");
        return 1;
    }
    // Set before the application, the defaults and the store exist, so that what they look up
    // through HOME falls in the folder removed at the end.
    setenv("HOME", home, 1);
    QApplication app(argc, argv);
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    auto clock = std::make_shared<platform::VirtualClock>();
    // In place before the window and its managers are built, so that delays taken from the shared
    // clock pass only when settle advances it.
    platform::Clock::setShared(clock);
    // Lets the given virtual time pass and runs what falls due. The queue is drained again after
    // the Qt events because their handlers can post more work. The last call is needed because
    // processEvents, called outside a running event loop, leaves deleteLater objects alone: old
    // editors would pile up and count as growth.
    auto settle = [&](double seconds) {
        clock->advance(std::chrono::round<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
        platform::MainQueue::shared().drain();
        QApplication::processEvents();
        platform::MainQueue::shared().drain();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    double start = 0, warm = 0, end = 0;
    std::vector<std::pair<int, double>> marks;
    {
        // First in this block and so destroyed last: the preset manager and the window are built
        // on its context.
        PersistenceController stack(false);
        auto& context = stack.container().viewContext();
        seed(context, size);
        // Sends the context's deferred work through the main queue, where settle runs it.
        context.setPendingChangesScheduler(
            [](std::function<void()> work) { platform::MainQueue::shared().post(std::move(work)); });
        auto registrar = std::make_shared<platform::FakeHotkeyRegistrar>();
        ShortcutManager shortcuts(registrar);
        AdvancedHotkeyManager advanced(registrar);
        DockPresetManager presets(context, false, presetHotkeysRemover(shortcuts, advanced));
        int applies = 0;
        MainWindowServices services;
        services.presets = &presets;
        // Over thirty years since the last apply, so the window never sees a recent one.
        services.secondsSinceLastApply = [] { return 1e9; };
        services.shortcutForPreset = [&](const platform::Uuid& id) { return shortcuts.shortcutForPreset(id); };
        // Counts the apply and posts its completion instead of calling it, so that done runs at
        // the next drain, after the caller has returned.
        services.apply = [&](ApplyRequest, std::function<void()> done) {
            ++applies;
            platform::MainQueue::shared().post(std::move(done));
        };
        services.console = [](const std::string&) {};

        ContentView view(context, services);
        view.resize(1000, 700);
        view.show();
        // Answers yes at once, as there is nobody to click in a dialog.
        view.setDeleteConfirmation([](const QString&) { return true; });
        settle(1);
        start = bench::rssAnonMegabytes();
        marks.emplace_back(0, start);

        for (int i = 1; i <= selections; ++i) {
            // Looked up again on each turn, because the create and delete below change the list.
            // With 200 presets, selection 200 wraps to index 0.
            const auto& list = view.model().list().presets();
            view.model().selectPreset(*list[static_cast<std::size_t>(i) % list.size()]);
            settle(0.3); // past the editor's first load
            if (auto* editor = view.editor(); editor && i % 10 == 0) {
                editor->model().setSelectedSection(PresetSection::dockItems);
                settle(0);
                editor->model().setSelectedSection(PresetSection::apps);
                settle(0);
            }
            // With 3000 selections this runs 30 times. Deleting the last entry undoes the
            // creation, provided the new preset is listed last, and keeps the list at its seeded
            // size.
            if (i % 100 == 0) {
                view.model().applyPresetFromList(*list.front());
                settle(5);
                view.model().setCreatePresetName("Scratch");
                if (view.model().createPreset()) {
                    settle(0);
                    view.model().requestDeletion(view.model().list().presets().back());
                    settle(1);
                }
            }
            // Taken after the steps above, so the warm-up already includes three rounds of apply,
            // create and delete.
            if (i == kWarmUpSelections) {
                warm = bench::rssAnonMegabytes();
                marks.emplace_back(i, warm);
            }
            // Each reading replaces end, so the last one counts. 2500 selections give marks at 0,
            // 300, 1000, 2000 and 2500.
            if (i % 1000 == 0 || i == selections) {
                end = bench::rssAnonMegabytes();
                if (marks.back().first != i)
                    marks.emplace_back(i, end);
            }
        }
        std::printf("%d presets, %d applies\n", size, applies);
        // Runs what is still queued while the window, the context and the counter that it may
        // refer to exist.
        platform::MainQueue::shared().drain();
    }
    platform::Clock::setShared(nullptr);
    std::filesystem::remove_all(home);

    std::printf("selections  RssAnon MB\n");
    for (const auto& [at, megabytes] : marks)
        std::printf("%10d  %10.1f%s\n", at, megabytes, at == kWarmUpSelections ? "   (warm)" : "");
    const double growth = end - warm;
    std::printf("RssAnon %.1f MB at the start, %.1f MB after %d selections of warm-up, %.1f MB after %d: "
                "%+.1f MB since the warm-up (goal: within %.0f MB)\n",
                start, warm, kWarmUpSelections, end, selections, growth, kGoalMegabytes);
    // Shrinking memory counts as 0. A growth of 0.5 MB prints as 0.25 against the goal of 1.
    tarnwick::bench::printRatioLine("mainwindow selection memory", std::max(0.0, growth) / kGoalMegabytes, 1,
                                    "2 MB of RssAnon growth from the warm-up to the last of thousands of "
                                    "selections, applies, creates and deletes in the real main window");
    return 0;
}
