// The copied marks on the virtual clock: each copy's own 2.0 s reset, never cancelled, and the
// pasteboard cleared before every write.
#include "app/integrations/CopyMarks.h"
#include "platform/dispatch/VirtualClock.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::integrations;
using namespace std::chrono_literals;

namespace {

// Exercises the copied marks without any window: a pasteboard that logs its calls in order stands
// behind the marks, and a main queue on a virtual clock holds their resets. A copy writes to the
// log at once, and pass() then moves time and runs what has fallen due on the same thread.
// Expectations can therefore sit exactly on either side of the two-second limit.
class RecordingPasteboard final : public Pasteboard {
public:
    std::vector<std::string> calls;
    void clearContents() override { calls.push_back("clear"); }
    void setString(const std::string& text) override { calls.push_back("set " + text); }
};

class CopyMarksTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    platform::MainQueue queue{clock};
    std::shared_ptr<RecordingPasteboard> pasteboard = std::make_shared<RecordingPasteboard>();
    int changes = 0;
    // Members are built in declaration order, so the marks must stay below the queue, the
    // pasteboard and the counter that they use.
    DeepLinkMarks marks{queue, pasteboard, [this] { ++changes; }};
    platform::Uuid a = platform::Uuid::generate();
    platform::Uuid b = platform::Uuid::generate();

    void pass(std::chrono::milliseconds d)
    {
        // Moving the clock makes delayed work due, and draining runs it before the next
        // expectation is evaluated.
        clock->advance(d);
        queue.drain();
    }
};

TEST_F(CopyMarksTest, AppLinkIsWrittenAfterClearingAndMarkedForTwoSeconds)
{
    marks.copyOpenLink();
    EXPECT_EQ(pasteboard->calls, (std::vector<std::string>{"clear", "set tarnwick://open"}));
    EXPECT_TRUE(marks.copiedOpenLink());
    pass(1999ms);
    EXPECT_TRUE(marks.copiedOpenLink());
    pass(1ms);
    EXPECT_FALSE(marks.copiedOpenLink());
}

TEST_F(CopyMarksTest, SecondCopyOfTheAppLinkDoesNotExtendTheMark)
{
    marks.copyOpenLink();
    pass(1500ms);
    marks.copyOpenLink();
    // 1500 + 500 = 2000 ms after the first copy but only 500 ms after the second: the first copy's
    // reset still clears the mark.
    pass(500ms);
    EXPECT_FALSE(marks.copiedOpenLink());
}

TEST_F(CopyMarksTest, AnotherPresetTakesTheMarkAndKeepsItsOwnTwoSeconds)
{
    marks.copyPresetLink(a, std::string("A"));
    pass(1000ms);
    marks.copyPresetLink(b, std::string("B"));
    EXPECT_FALSE(marks.isPresetCopied(a));
    EXPECT_TRUE(marks.isPresetCopied(b));
    pass(1000ms); // A's reset falls due and leaves B alone
    EXPECT_TRUE(marks.isPresetCopied(b));
    // 1000 + 999 = 1999 ms since B was copied, one millisecond short of its reset.
    pass(999ms);
    EXPECT_TRUE(marks.isPresetCopied(b));
    pass(1ms);
    EXPECT_FALSE(marks.isPresetCopied(b));
    EXPECT_EQ(pasteboard->calls.back(), "set tarnwick://switch?id=" + b.string());
}

TEST_F(CopyMarksTest, SamePresetTwiceEndsTwoSecondsAfterTheFirstCopy)
{
    marks.copyPresetLink(a, std::string("A"));
    pass(1500ms);
    marks.copyPresetLink(a, std::string("A"));
    pass(500ms);
    EXPECT_FALSE(marks.isPresetCopied(a));
}

TEST_F(CopyMarksTest, NameOnlyPresetCopiesItsNameLinkAndEndsAnotherRowsMark)
{
    marks.copyPresetLink(a, std::string("A"));
    marks.copyPresetLink(std::nullopt, std::string("Deep Work"));
    EXPECT_EQ(pasteboard->calls.back(), "set tarnwick://switch?name=Deep%20Work");
    EXPECT_FALSE(marks.isPresetCopied(a));
    // An absent id must not count as copied even though no id is marked now; comparing two empty
    // optionals would say it is.
    EXPECT_FALSE(marks.isPresetCopied(std::nullopt));
}

TEST_F(CopyMarksTest, PresetWithoutIdOrNameChangesNothing)
{
    marks.copyPresetLink(a, std::string("A"));
    // A copy of the log, so that even a lone "clear" without a following "set" would show up as a
    // difference.
    const auto before = pasteboard->calls;
    const int changesBefore = changes;
    marks.copyPresetLink(std::nullopt, std::nullopt);
    EXPECT_EQ(pasteboard->calls, before);
    EXPECT_EQ(changes, changesBefore);
    EXPECT_TRUE(marks.isPresetCopied(a));
}

TEST_F(CopyMarksTest, AppLinkAndPresetMarksStandTogether)
{
    marks.copyPresetLink(a, std::string("A"));
    marks.copyOpenLink();
    EXPECT_TRUE(marks.copiedOpenLink());
    EXPECT_TRUE(marks.isPresetCopied(a));
}

TEST_F(CopyMarksTest, ResetAfterTheOwnerIsGoneDoesNothing)
{
    int calls = 0;
    {
        // The inner scope destroys the mark while its reset is still queued. The counter lives
        // outside it and stays at 1, the call made by the copy itself.
        CopyMark mark(queue, pasteboard, [&] { ++calls; });
        mark.copy("tarnwick list");
        EXPECT_TRUE(mark.isCopied());
    }
    pass(2000ms);
    EXPECT_EQ(calls, 1);
}

TEST_F(CopyMarksTest, EachClickOfACommandSchedulesItsOwnReset)
{
    // The change callback is optional: copies and resets have to work with a null one.
    CopyMark mark(queue, pasteboard, nullptr);
    mark.copy("tarnwick list");
    pass(1000ms);
    mark.copy("tarnwick list");
    pass(1000ms);
    EXPECT_FALSE(mark.isCopied());
}

} // namespace
