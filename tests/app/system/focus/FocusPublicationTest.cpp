// The Focus list's publication as the main thread sees it: a burst of preset changes is one write
// of the final list, made on another thread; a list equal to the one written is not written again;
// stop leaves nothing pending and a start always writes, whatever the file holds.
#include "tests/app/system/focus/CoordinatorFixture.h"

#include <algorithm>
#include <thread>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using platform::Uuid;

const Uuid kOffice = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kPiano = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kNovel = *Uuid::parse("33333333-3333-4333-8333-333333333333");

class FocusPublication : public CoordinatorFixture {
protected:
    void SetUp() override { setPresets({{kOffice, "Work"}, {kPiano, "Music"}}); }

    // Waits (a minute at most) until the file holds `expected`.
    bool published(const std::vector<FocusPresetDescriptor>& expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            if (auto current = snapshot(); current && current->presets == expected)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
    }
};

TEST_F(FocusPublication, ABurstOfChangesIsOneWriteOfTheFinalListOffTheMainThread)
{
    auto coordinator = makeCoordinator();
    coordinator->start();
    ASSERT_TRUE(published({{kPiano, "Music"}, {kOffice, "Work"}}));

    // Twenty changes in a row, the list at its final state before the main queue runs them.
    setPresets({{kOffice, "Deep Work"}, {kNovel, "Reading"}});
    for (int i = 0; i < 20; ++i)
        presetsCenter.post(DockPresetManager::kPresetsDidChangeNotification);
    queue.drain();
    ASSERT_TRUE(published({{kOffice, "Deep Work"}, {kNovel, "Reading"}}));

    // A change that leaves the list as it is (a move, an edit of the applications) writes nothing.
    presetsCenter.post(DockPresetManager::kPresetsDidChangeNotification);
    queue.drain();
    coordinator->stop();
    EXPECT_EQ(countLog("Published "), 2u) << "the start's write and the burst's";
    const auto threads = readers();
    ASSERT_FALSE(threads.empty());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0)
        << "reads of the list on the main thread, of " << threads.size();
}

TEST_F(FocusPublication, StopWritesWhatIsPendingAndEveryStartWrites)
{
    auto coordinator = makeCoordinator();
    coordinator->start();
    setPresets({{kNovel, "Reading"}});
    presetsCenter.post(DockPresetManager::kPresetsDidChangeNotification);
    queue.drain();
    coordinator->stop();
    auto written = snapshot();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->presets, (std::vector<FocusPresetDescriptor>{{kNovel, "Reading"}}));

    // A later start (or run) with the same list writes it again, freshly dated: the file may have
    // been left by an older run, or changed by anyone since.
    clock->advance(90s);
    coordinator->start();
    coordinator->stop();
    EXPECT_EQ(snapshot()->generatedAt, written->generatedAt + 90s);
}

} // namespace
} // namespace tarnwick::testing
