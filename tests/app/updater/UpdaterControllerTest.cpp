// The application's side of updates: every driver call reaches the standard driver, the three
// replying calls through the main queue with exactly one reply, the view model follows the
// updater, a failed start is logged and a check then says that no update source is configured,
// and the standard dialogs offer their choices and go away when the update is installed.
#include "app/updater/views/CheckForUpdatesViews.h"
#include "app/updater/views/StandardUserDriver.h"
#include "app/updater/TarnwickUpdaterController.h"
#include "app/ui/WindowKeys.h"

#include "platform/crash/CrashClient.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/LogStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using update::UpdateChoice;

// Plays the standard driver and shows nothing. Each override notes its own name and the calling
// thread, and those handed a callback or reply keep it, so a test can answer at the moment it
// picks, more than once if it likes. No reply is sent from here: a request stays unanswered until
// the test invokes the stored function.
class RecordingDriver final : public update::UserDriver {
public:
    // The name tells which override ran; the thread tells whether the call was handed on directly
    // or came through the main queue.
    struct Call {
        std::string name;
        std::thread::id thread;
    };
    // In order of arrival and without a lock, so a test that calls from another thread has to join
    // it before reading this.
    std::vector<Call> calls;
    // Shared by the overrides that take a plain callback, each overwriting the one before, so a
    // test has to run it before it makes the next such call.
    Callback lastCallback;
    // Set both by an update found and by one ready to install; the later request replaces the
    // earlier one.
    std::function<void(UpdateChoice)> lastChoiceReply;
    std::function<void(update::UpdatePermissionResponse)> lastPermissionReply;

    void note(const std::string& name) { calls.push_back({name, std::this_thread::get_id()}); }

    void showUpdatePermissionRequest(const update::UpdatePermissionRequest&,
                                     std::function<void(update::UpdatePermissionResponse)> reply) override
    {
        note("permission");
        lastPermissionReply = reply;
    }
    void showUserInitiatedUpdateCheck(Callback c) override { note("checking"), lastCallback = c; }
    void showUpdateFound(const update::AppcastItem&, const update::UserUpdateState&,
                         std::function<void(UpdateChoice)> reply) override
    {
        note("found");
        lastChoiceReply = reply;
    }
    void showUpdateReleaseNotes(const std::string&) override { note("notes"); }
    void showUpdateReleaseNotesFailedToDownload(const update::UpdateError&) override { note("notes failed"); }
    void showUpdateNotFound(const update::UpdateError&, Callback c) override { note("not found"), lastCallback = c; }
    // Empty until an error is shown, so a test can tell "no error" from an error with an empty
    // message. A "not found" result does not set it, although it carries an UpdateError too.
    std::optional<update::UpdateError> lastError;
    void showUpdaterError(const update::UpdateError& e, Callback c) override
    {
        note("error"), lastCallback = c;
        lastError = e;
    }
    void showDownloadInitiated(Callback c) override { note("download"), lastCallback = c; }
    void showDownloadDidReceiveExpectedContentLength(std::uint64_t) override { note("expected length"); }
    void showDownloadDidReceiveData(std::uint64_t) override { note("data"); }
    void showDownloadDidStartExtractingUpdate() override { note("extracting"); }
    void showExtractionReceivedProgress(double) override { note("extraction progress"); }
    void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) override
    {
        note("ready");
        lastChoiceReply = reply;
    }
    void showInstallingUpdate(bool, Callback c) override { note("installing"), lastCallback = c; }
    void showUpdateInstalled(bool, Callback c) override { note("installed"), lastCallback = c; }
    void showUpdateInFocus() override { note("focus"); }
    void dismissUpdateInstallation() override { note("dismiss"); }
};

TEST(TarnwickUserDriver, HandsEveryCallOnAndRepliesOnceOnTheMainQueue)
{
    auto standard = std::make_shared<RecordingDriver>();
    // A queue of the test's own, which runs nothing until drain() is called; that makes the state
    // before and after delivery visible.
    platform::MainQueue queue;
    TarnwickUserDriver driver(standard, &queue);
    // The thread that drains the queue further down counts as the main thread here.
    const auto mainThread = std::this_thread::get_id();

    // The fourteen calls without a reply: at once, on the calling thread, callbacks passed through.
    std::thread worker([&] {
        // Local to the worker and captured by reference, so the callbacks the recorder keeps may
        // only be run while this thread is still in its function.
        int called = 0;
        auto count = [&called] { ++called; };
        driver.showUserInitiatedUpdateCheck(count);
        // Running the stored callback straight after the call works because nothing was queued:
        // had the call waited for the main queue, lastCallback would still be empty here and
        // invoking it would throw.
        standard->lastCallback();
        driver.showUpdateReleaseNotes("<p>notes</p>");
        driver.showUpdateReleaseNotesFailedToDownload({update::UpdateError::Code::download, "x"});
        driver.showUpdateNotFound({update::UpdateError::Code::noUpdateFound, "x"}, count);
        standard->lastCallback();
        driver.showUpdaterError({update::UpdateError::Code::feed, "x"}, count);
        standard->lastCallback();
        driver.showDownloadInitiated(count);
        standard->lastCallback();
        driver.showDownloadDidReceiveExpectedContentLength(10);
        driver.showDownloadDidReceiveData(5);
        driver.showDownloadDidStartExtractingUpdate();
        driver.showExtractionReceivedProgress(0.5);
        driver.showInstallingUpdate(false, count);
        standard->lastCallback();
        driver.showUpdateInstalled(true, count);
        standard->lastCallback();
        driver.showUpdateInFocus();
        driver.dismissUpdateInstallation();
        // Six of the fourteen calls take a callback: check, not found, error, download, installing
        // and installed. Each was run once.
        EXPECT_EQ(called, 6);
    });
    // The join comes before the recorder is read, since its list has no lock.
    worker.join();
    ASSERT_EQ(standard->calls.size(), 14u);
    for (const auto& call : standard->calls)
        EXPECT_NE(call.thread, mainThread) << call.name;
    // Starts the count again, so the sizes checked below cover the replying calls alone: 1 after
    // the first, 3 at the end.
    standard->calls.clear();

    // The three calls with a reply: nothing until the main queue runs, one reply per call.
    std::vector<std::string> replies;
    // Asked from a second thread, so that a reply arriving on mainThread proves the change of
    // thread and is no accident of where the call was made.
    std::thread asker([&] {
        driver.showUpdateFound({}, {true}, [&](UpdateChoice c) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            replies.push_back(c == UpdateChoice::install ? "found: install" : "found: later");
        });
    });
    // Returns although the queue has not run yet, which also shows that the asking thread is not
    // held until the user chooses. A driver that blocked for the answer would hang the test here.
    asker.join();
    EXPECT_TRUE(standard->calls.empty()) << "the framework gets no answer before the user chose";
    queue.drain();
    ASSERT_EQ(standard->calls.size(), 1u);
    EXPECT_EQ(standard->calls[0].thread, mainThread);
    // Showing the request is not an answer; the reply has to wait for the choice made below.
    EXPECT_TRUE(replies.empty());
    // Two different answers to one request: the first has to win. If the second got through, the
    // list would hold "found: later" and "found: install".
    standard->lastChoiceReply(UpdateChoice::dismiss);
    standard->lastChoiceReply(UpdateChoice::install);
    EXPECT_EQ(replies, std::vector<std::string>{"found: later"});

    // This time the request is made on the main thread itself, and the drain follows before the
    // stored reply is used.
    driver.showReadyToInstallAndRelaunch([&](UpdateChoice c) { replies.push_back(c == UpdateChoice::install ? "ready: install" : "ready: later"); });
    queue.drain();
    standard->lastChoiceReply(UpdateChoice::install);
    // The same answer again, as from a double click; a reply passed on twice would add a second
    // "ready: install" to the list.
    standard->lastChoiceReply(UpdateChoice::install);
    // Two traces of a repeated reply: the second answer is false, so it would turn granted back to
    // false, and the counter would reach 2.
    bool granted = false;
    int permissionReplies = 0;
    driver.showUpdatePermissionRequest({}, [&](update::UpdatePermissionResponse r) {
        granted = r.automaticUpdateChecks;
        ++permissionReplies;
    });
    queue.drain();
    standard->lastPermissionReply({true});
    standard->lastPermissionReply({false});
    EXPECT_EQ(replies, (std::vector<std::string>{"found: later", "ready: install"}));
    EXPECT_TRUE(granted);
    EXPECT_EQ(permissionReplies, 1);
    // Found, ready and permission, one call each since the list was cleared; the repeated replies
    // led to no further call.
    EXPECT_EQ(standard->calls.size(), 3u);
}

// Gives each test its own home folder with an application bundle in it and a queue that runs when
// the test says so. The members depend on their order: homeEnv_ and bundle_ are built from home_,
// and destruction runs in reverse, so the folder is the last of them to go.
class UpdaterControllerTest : public ::testing::Test {
protected:
    // The bundle starts without a feed or a key; a test that needs them writes it again before it
    // builds its controller.
    void SetUp() override
    {
        writeBundle("");
    }
    // Writes the Info.plist with extra spliced in unescaped just before the closing dict tag, so
    // extra has to be whole key and value elements, or empty for the plain bundle.
    void writeBundle(const std::string& extra)
    {
        testing::writeFile(bundle_ / "Contents/Info.plist",
                           R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                           "<key>CFBundleIdentifier</key><string>com.ovrin.Tarnwick</string>"
                           "<key>CFBundleVersion</key><string>1.0</string>" + extra + "</dict></plist>");
    }
    testing::TempDir home_{"tarnwick-updater"};
    testing::ScopedEnv homeEnv_{"HOME", home_.path().string()};
    // The same identifier as CFBundleIdentifier in the written Info.plist; change the two
    // together.
    testing::ScopedEnv bundleIdEnv_{"TARNWICK_BUNDLE_ID", "com.ovrin.Tarnwick"};
    fs::path bundle_ = home_.path() / "Applications/Tarnwick.app";
    platform::MainQueue queue_;
};

TEST_F(UpdaterControllerTest, WithoutAFeedTheStartIsLoggedAndACheckSaysNoUpdateSourceIsConfigured)
{
    // Taken before the controller exists, so the log search at the end covers the failed start.
    const auto began = std::chrono::system_clock::now();
    auto standard = std::make_shared<RecordingDriver>();
    // The first argument asks for the updater to be started. It is true here and the start still
    // fails, because the bundle names no feed.
    TarnwickUpdaterController controller(true, bundle_, standard, &queue_);
    EXPECT_FALSE(controller.updater()->isStarted());
    EXPECT_TRUE(standard->calls.empty()) << "nothing is shown at start";

    // "Check for Updates" is there and tells why nothing can be checked.
    StoredUpdaterControl control;
    *UpdaterControllerStorage::updater = controller.updater();
    // A failed start leaves the check available, unlike an updater that was never started, whose
    // views the next test finds disabled. The user can then ask and be told the reason.
    EXPECT_TRUE(control.canCheckForUpdates());
    control.checkForUpdates();
    queue_.drain();
    // The storage is static and would outlast this test's controller. It is emptied before the
    // assertions, since a failing ASSERT leaves the test at once and would skip it.
    UpdaterControllerStorage::updater->reset();
    ASSERT_EQ(standard->calls.size(), 1u);
    EXPECT_EQ(standard->calls[0].name, "error");
    // Has to hold before the optional is dereferenced in the lines below.
    ASSERT_TRUE(standard->lastError);
    EXPECT_EQ(standard->lastError->code, update::UpdateError::Code::configuration);
    EXPECT_NE(standard->lastError->message.find("No update source is configured"), std::string::npos)
        << standard->lastError->message;

    // The start's error reaches the crash reporter when it starts, which logs it: no crash report.
    const fs::path reports = home_.path() / "reports";
    // Signal handlers and hang tracking stay off, so the reporter does not interfere with the test
    // process, and the reports go to the temporary home, where they can be looked for.
    platform::crash::CrashClient::start([&](platform::crash::Options& o) {
        o.reportsDirectory = reports;
        o.installSignalHandlers = false;
        o.enableAppHangTracking = false;
    });
    platform::crash::CrashClient::close();
    // A folder that was never made counts as no report. The exists() test comes first because
    // is_empty() throws for a missing path.
    EXPECT_FALSE(fs::exists(reports) && !fs::is_empty(reports)) << "a missing feed is no crash";
    bool logged = false;
    // Both texts have to stand in the same entry: the capture line and the missing key's name.
    // Found in two separate entries they would not count.
    for (const auto& entry : platform::LogStore(platform::LogScope::currentProcess).entries(began))
        logged = logged || (entry.message.find("Captured error UpdaterError") != std::string::npos &&
                            entry.message.find("TarnwickUpdateFeedURL") != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST_F(UpdaterControllerTest, ViewsFollowCanCheckForUpdates)
{
    // argc and argv are declared ahead of the QApplication because Qt keeps referring to them for
    // as long as it lives. The widgets come after it, since none can be made without it.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    // An updater that was never started: both views disabled.
    auto standard = std::make_shared<RecordingDriver>();
    // With false the updater is not started at all, which is a different state from the failed
    // start in the test above.
    TarnwickUpdaterController idle(false, bundle_, standard, &queue_);
    CheckForUpdatesView command(idle.updater());
    CheckForUpdatesButton button(idle.updater());
    EXPECT_EQ(command.text(), "Check for Updates…");
    EXPECT_FALSE(command.isEnabled());
    EXPECT_FALSE(button.button()->isEnabled());
    EXPECT_EQ(button.button()->text(), "Check for Updates");
    EXPECT_GE(button.button()->minimumWidth(), 140);

    // A started updater whose feed cannot be reached: enabled, disabled while the check runs,
    // enabled again after it; the check's error reaches the standard driver.
    writeBundle("<key>TarnwickUpdateFeedURL</key><string>https://127.0.0.1:9/appcast.xml</string>"
                "<key>TarnwickUpdatePublicEDKey</key><string>" + std::string(43, 'A') + "=</string>");
    // Built after the bundle was written again, now with a feed on the local machine and a key, so
    // the start succeeds and the failure comes from the check. The recorder is shared with the
    // idle controller.
    TarnwickUpdaterController live(true, bundle_, standard, &queue_);
    // The model works on the test's queue_, while the button below is given no queue, which is why
    // both queues are run before the results are read.
    CheckForUpdatesViewModel model(live.updater(), &queue_);
    CheckForUpdatesButton liveButton(live.updater());
    EXPECT_TRUE(model.canCheckForUpdates());
    std::vector<bool> seen;
    // The observer reads the model when told of a change, so seen holds the values as views would
    // find them. The token is declared after seen and model and therefore goes first, before what
    // the observer refers to.
    auto token = model.changes().addObserver(CheckForUpdatesViewModel::kChanged,
                                             [&](const auto&) { seen.push_back(model.canCheckForUpdates()); });
    liveButton.button()->click();
    // Two changes are awaited: off as the check starts and on as it ends. If the 30 seconds run
    // out, the comparison below fails on the shorter list.
    queue_.runUntil([&] { return seen.size() >= 2; }, std::chrono::seconds(30));
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    platform::MainQueue::shared().drain();
    // With at least two calls, front and back are different entries. What comes between them is
    // left open.
    ASSERT_GE(standard->calls.size(), 2u);
    EXPECT_EQ(standard->calls.front().name, "checking");
    EXPECT_EQ(standard->calls.back().name, "error");
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

// Finds the first visible message box, or nullptr. Hidden boxes are passed over, so one that has
// ended but is not yet deleted does not count. The tests show one box at a time; with two on
// screen, the one returned would depend on Qt's order.
QMessageBox* updateWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Compares the whole text, so the title has to match to the letter. Gives nullptr when no button
// has it, and also when the match is not a QPushButton.
QPushButton* buttonTitled(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == title)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

TEST(StandardUserDriver, DialogsOfferTheirChoicesAndReplyWithThem)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // The driver below is given no queue and puts its boxes up through the shared one, so each
    // show call is followed by a drain before the box is looked for.
    auto& queue = platform::MainQueue::shared();
    // Declared after the QApplication and so destroyed before it, as anything that may hold
    // widgets has to be.
    StandardUserDriver driver;

    update::AppcastItem item;
    // The two versions differ so that the text check can tell them apart: the box has to name 2.0
    // and not 26.
    item.version = "26";
    item.shortVersion = "2.0";
    item.itemDescription = "<h2>Tarnwick 2.0</h2><ul><li>Faster</li></ul>";
    std::vector<std::string> replies;
    driver.showUpdateFound(item, {true}, [&](UpdateChoice c) { replies.push_back(c == UpdateChoice::install ? "install" : "later"); });
    queue.drain();
    QMessageBox* found = updateWindow();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->windowTitle(), "Software Update");
    EXPECT_NE(found->informativeText().indexOf("Tarnwick 2.0 is now available"), -1);
    EXPECT_NE(found->detailedText().indexOf("Faster"), -1);
    ASSERT_TRUE(buttonTitled(found, "Install Update"));
    ASSERT_TRUE(buttonTitled(found, "Later"));
    buttonTitled(found, "Install Update")->click();

    // Counted apart from the replies, because a download has no choice to report, just the wish to
    // stop.
    int cancelled = 0;
    driver.showDownloadInitiated([&] { ++cancelled; });
    queue.drain();
    ASSERT_TRUE(updateWindow());
    buttonTitled(updateWindow(), "Cancel")->click();

    driver.showReadyToInstallAndRelaunch([&](UpdateChoice c) { replies.push_back(c == UpdateChoice::install ? "install" : "later"); });
    queue.drain();
    ASSERT_TRUE(updateWindow());
    ASSERT_TRUE(buttonTitled(updateWindow(), "Install and Relaunch"));
    buttonTitled(updateWindow(), "Later")->click();

    // Reaches 3 in the end: the two errors closed with OK, and the installed update, which reports
    // back without a click.
    int acknowledged = 0;
    driver.showUpdaterError({update::UpdateError::Code::signature, "The update's signature is not valid; it was not installed."},
                            [&] { ++acknowledged; });
    queue.drain();
    ASSERT_TRUE(updateWindow());
    // For this error the message goes into the smaller text; for the missing feed below it is the
    // headline that is checked.
    EXPECT_EQ(updateWindow()->informativeText(), "The update's signature is not valid; it was not installed.");
    buttonTitled(updateWindow(), "OK")->click();

    // Without a usable feed the check says so, not that an update failed.
    driver.showUpdaterError({update::UpdateError::Code::configuration, "No update source is configured: no feed."},
                            [&] { ++acknowledged; });
    queue.drain();
    ASSERT_TRUE(updateWindow());
    EXPECT_EQ(updateWindow()->text(), "No update source is configured");
    buttonTitled(updateWindow(), "OK")->click();

    // The installing box has no button to close it with; the installed update takes it away.
    driver.showInstallingUpdate(false, [] {});
    queue.drain();
    ASSERT_TRUE(updateWindow());
    EXPECT_EQ(updateWindow()->text(), "Installing update…");
    driver.showUpdateInstalled(true, [&] { ++acknowledged; });
    queue.drain();
    EXPECT_FALSE(updateWindow()) << "no update window stays on screen";

    EXPECT_EQ(replies, (std::vector<std::string>{"install", "later"}));
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(acknowledged, 3);
    // Nothing is on screen any more, so this also covers a dismissal with no box to close. The
    // drain leaves no work of this driver in the shared queue, which outlives it.
    driver.dismissUpdateInstallation();
    queue.drain();
}

TEST(StandardUserDriver, EveryBoxAnswersItsOwnerHoweverItEnds)
{
    // Ctrl+W, Escape, the close box and a bare reject() each end a box as its escape button
    // does, with the answer its owner waits for, once; an ignored answer would leave the updater
    // waiting with checks off until a restart.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // The first ending below sends Ctrl+W and relies on this handling being switched on.
    ui::closeWindowsWithCtrlW();
    auto& queue = platform::MainQueue::shared();
    StandardUserDriver driver;

    // The name appears in the failure message; the function ends the box in that way.
    const std::vector<std::pair<std::string, std::function<void(QMessageBox*)>>> endings{
        {"Ctrl+W", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_W, Qt::ControlModifier); }},
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }},
        {"the close box", [](QMessageBox* box) { box->close(); }},
        {"reject()", [](QMessageBox* box) { box->reject(); }},
    };
    // A box to put up, with the answer its escape button stands for. The show function gets the
    // list to answer into, so one entry can be used for several rounds.
    struct Box {
        std::string name;
        std::function<void(std::vector<std::string>&)> show;
        std::string escapeAnswer;
    };
    // Turns a list into a reply that writes to it. The reply keeps a reference, so the list has to
    // live until the box has ended.
    auto choice = [](std::vector<std::string>& answers) {
        return [&answers](UpdateChoice c) { answers.push_back(c == UpdateChoice::install ? "install" : "later"); };
    };
    const std::vector<Box> boxes{
        {"update found",
         [&](auto& answers) {
             update::AppcastItem item;
             item.version = "26";
             driver.showUpdateFound(item, {true}, choice(answers));
         },
         "later"},
        {"ready to install", [&](auto& answers) { driver.showReadyToInstallAndRelaunch(choice(answers)); }, "later"},
        {"permission",
         [&](auto& answers) {
             driver.showUpdatePermissionRequest({}, [&answers](update::UpdatePermissionResponse r) {
                 answers.push_back(r.automaticUpdateChecks ? "check" : "don't check");
             });
         },
         "don't check"},
        {"checking", [&](auto& answers) { driver.showUserInitiatedUpdateCheck([&answers] { answers.push_back("cancel"); }); },
         "cancel"},
        {"downloading", [&](auto& answers) { driver.showDownloadInitiated([&answers] { answers.push_back("cancel"); }); },
         "cancel"},
        {"up to date",
         [&](auto& answers) {
             driver.showUpdateNotFound({update::UpdateError::Code::noUpdateFound, ""}, [&answers] { answers.push_back("ok"); });
         },
         "ok"},
    };
    // Six boxes by four endings make 24 rounds on one driver, so a box left over from one round
    // would show up in the next.
    for (const auto& box : boxes)
        for (const auto& [ending, end] : endings) {
            // New for each round: the comparison with a one-element list then fails for a missing
            // answer as well as for a second one.
            std::vector<std::string> answers;
            box.show(answers);
            queue.drain();
            QMessageBox* shown = updateWindow();
            ASSERT_TRUE(shown) << box.name;
            end(shown);
            // Qt's pending events run first and the main queue after them, so work the closing box
            // passes to the queue is done before the checks.
            QApplication::processEvents();
            queue.drain();
            EXPECT_FALSE(updateWindow()) << box.name << " stays on screen after " << ending;
            EXPECT_EQ(answers, std::vector<std::string>{box.escapeAnswer}) << box.name << ", ended by " << ending;
        }
    driver.dismissUpdateInstallation();
    queue.drain();
}

} // namespace
} // namespace tarnwick
