// An application's intents exported on a private session bus and called as Shortcuts calls them:
// answers that come later, the intents' errors as bus errors, activities, and a second
// application or no bus at all.
#include "platform/appintents/AppIntentsBus.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/WholeFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/servers/PrivateServers.h"

#include <sdbus-c++/sdbus-c++.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <future>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::platform;
namespace ai = tarnwick::platform::appintents;
using Entities = std::vector<sdbus::Struct<std::string, std::string>>;

namespace {

// Runs an AppIntentsHost with one entity type, one intent and one activity behind an
// AppIntentsBusService on a private session bus, and calls it through sdbus-c++ proxies. The
// service hands work to the main queue, which is the test's own thread, so calls go out from a
// helper thread while the test thread runs the queue. The handlers record what reached them in
// performed, pending and continued, and the tests read these back. The last two tests leave the
// fixture aside and look in /proc to see that what a private bus started has ended with it.
class AppIntentsBusTest : public ::testing::Test {
protected:
    // Everything is declared on the host before the service starts, so no call can meet a
    // half-filled host.
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs against a missing
        // bus.
        ASSERT_FALSE(bus.address().empty()) << "no private bus";
        host.declareEntityQuery({"ThingEntity", "Thing", [] { return std::vector<AppEntity>{{"1", "One"}, {"2", "Two"}}; },
                                 [](const std::vector<std::string>& ids) {
                                     // Ids without an entity are left out rather than refused:
                                     // asked for "9" and "2", this answers with "2" alone.
                                     std::vector<AppEntity> out;
                                     for (const auto& id : ids)
                                         if (id == "2")
                                             out.push_back({"2", "Two"});
                                     return out;
                                 }});
        IntentDeclaration later;
        later.typeName = "LaterIntent";
        later.title = "Answer Later";
        later.perform = [this](const json::Value& parameters, IntentReply reply) {
            EXPECT_TRUE(MainQueue::isMainThread());
            // Written and read on the main thread only, so it needs no lock, and a waiting
            // runUntil cannot see it set before pending is.
            performed = true;
            // Reply and parameters are captured by copy because this closure runs after perform
            // has returned, when the test chooses to answer.
            pending = [reply, parameters] {
                if (parameters.contains("fail"))
                    reply(makeUnexpected(IntentError{"ThingNotDone", "The thing was not done"}));
                else
                    reply(json::Value{"a", "b"});
            };
        };
        host.declareIntent(std::move(later));
        // The two pieces go around the application's name: with the host named "Example" the
        // phrase becomes "Do Example later".
        host.declareAppShortcuts({{"LaterIntent", {{"Do ", " later"}}, "Later", "clock"}});
        host.setContinueActivityHandler([this](const UserActivityRecord& a) {
            continued.push_back(a.activityType + " " + a.userInfo.dump());
            return true;
        });
        // The two flags come back from Current as eligibleForSearch (true) and eligibleForHandoff
        // (false).
        host.becomeCurrent({"com.example.look", "Look", {"a"}, json::Value{{"k", "v"}}, true, false});
        auto started = AppIntentsBusService::start(host, MainQueue::shared());
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
    }

    // Calls from another thread, as Shortcuts would, while the main queue runs here.
    template<class F>
    auto call(F f) -> decltype(f(std::declval<sdbus::IProxy&>()))
    {
        // The call blocks until the service answers, and the service needs this thread's main
        // queue to do so. Made on this thread, the call would wait for itself.
        auto future = std::async(std::launch::async, [f] {
            auto connection = sdbus::createSessionBusConnection();
            auto proxy = sdbus::createProxy(*connection, ai::kBusName, ai::kIntentsPath);
            return f(*proxy);
        });
        // A wait of zero seconds only asks whether the call is done, so the queue keeps running
        // between checks, for 30 seconds at most.
        MainQueue::shared().runUntil(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(30));
        // Hands over what f returned, or throws here what f threw on its own thread.
        return future.get();
    }

    // The order of these members matters. The bus comes first because busEnv takes its address
    // from it, and since members are destroyed in reverse, the service goes before the host and
    // the bus it was started on.
    tarnwick::testing::PrivateSessionBus bus;
    tarnwick::testing::ScopedEnv busEnv{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
    AppIntentsHost host{"Example", "com.example.App"};
    // Held by pointer so that a test can end the service early and free its bus name.
    std::unique_ptr<AppIntentsBusService> service;
    bool performed = false;
    // The answer the intent still owes; calling it sends the reply.
    std::function<void()> pending;
    std::vector<std::string> continued;
};

// Parameters and result both travel as JSON text. The intent is named by its title, "Answer
// Later", not by its type name. An intent that fails makes callMethod throw sdbus::Error, which
// the callers turn into a string.
std::string perform(sdbus::IProxy& proxy, const std::string& intent, const std::string& parameters)
{
    std::string out;
    proxy.callMethod("Perform").onInterface(ai::kIntentsInterface).withArguments(intent, parameters).storeResultsTo(out);
    return out;
}

} // namespace

TEST_F(AppIntentsBusTest, DescribesAndQueriesEntities)
{
    auto description = call([](sdbus::IProxy& p) {
        std::string out;
        p.callMethod("Describe").onInterface(ai::kIntentsInterface).storeResultsTo(out);
        return out;
    });
    auto d = json::parse(description);
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)["intents"][0]["title"], "Answer Later");
    EXPECT_EQ((*d)["appShortcuts"][0]["phrases"][0], "Do Example later");
    EXPECT_EQ((*d)["entityTypes"][0]["name"], "Thing");

    auto suggested = call([](sdbus::IProxy& p) {
        Entities out;
        p.callMethod("SuggestedEntities").onInterface(ai::kIntentsInterface).withArguments(std::string("Thing")).storeResultsTo(out);
        return out;
    });
    ASSERT_EQ(suggested.size(), 2u);
    EXPECT_EQ(suggested[1].get<1>(), "Two");
    // "9" has no entity, so one entry comes back for two ids.
    auto byID = call([](sdbus::IProxy& p) {
        Entities out;
        p.callMethod("Entities")
            .onInterface(ai::kIntentsInterface)
            .withArguments(std::string("Thing"), std::vector<std::string>{"9", "2"})
            .storeResultsTo(out);
        return out;
    });
    ASSERT_EQ(byID.size(), 1u);
    EXPECT_EQ(byID[0].get<0>(), "2");
    // The error is caught on the calling thread and returned by name. A call that wrongly succeeds
    // returns "answered", which fails the comparison below.
    auto unknownType = call([](sdbus::IProxy& p) -> std::string {
        try {
            Entities out;
            p.callMethod("SuggestedEntities").onInterface(ai::kIntentsInterface).withArguments(std::string("Car")).storeResultsTo(out);
            return "answered";
        } catch (const sdbus::Error& e) {
            return e.getName();
        }
    });
    // An unknown entity type is reported under the same error name as an unknown intent.
    EXPECT_EQ(unknownType, "com.ovrin.AppIntents1.Error.UnknownIntent");
}

TEST_F(AppIntentsBusTest, PerformAnswersWhenTheIntentDoesAndErrorsCarryTheirCase)
{
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        // Without this the second round would find the flag still set from the first and go on
        // before its own call had arrived.
        performed = false;
        // The fixture's call() returns only once the answer is there. This test has to act between
        // the arrival of the call and its answer, so it starts the thread itself.
        auto future = std::async(std::launch::async, [fail] {
            auto connection = sdbus::createSessionBusConnection();
            auto proxy = sdbus::createProxy(*connection, ai::kBusName, ai::kIntentsPath);
            try {
                return perform(*proxy, "Answer Later", fail ? R"({"fail":true})" : "{}");
            } catch (const sdbus::Error& e) {
                return e.getName() + ": " + e.getMessage();
            }
        });
        ASSERT_TRUE(MainQueue::shared().runUntil([&] { return performed; }, std::chrono::seconds(30)));
        // The intent has not answered: neither has the bus.
        EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        // Runs on the main thread. The wait after it does not run the main queue, so the reply has
        // to reach the bus without another turn of the queue.
        pending();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // The intent's error code becomes the last part of the bus error's name, "ThingNotDone"
        // here, and its text the message.
        EXPECT_EQ(future.get(), fail ? "com.ovrin.AppIntents1.Error.ThingNotDone: The thing was not done"
                                     : R"(["a","b"])");
    }
    auto unknown = call([](sdbus::IProxy& p) -> std::string {
        try {
            return perform(p, "Nothing", "{}");
        } catch (const sdbus::Error& e) {
            return e.getName();
        }
    });
    EXPECT_EQ(unknown, "com.ovrin.AppIntents1.Error.UnknownIntent");
}

TEST_F(AppIntentsBusTest, ActivitiesAreContinuedAndListed)
{
    // The proxy that call() passes in points at the intents path, so it is ignored and one for the
    // activities path is made on a new connection.
    auto answer = [&](const std::string& type, const std::string& userInfo) {
        return call([type, userInfo](sdbus::IProxy&) {
            auto connection = sdbus::createSessionBusConnection();
            auto proxy = sdbus::createProxy(*connection, ai::kBusName, ai::kActivitiesPath);
            bool handled = false;
            proxy->callMethod("Continue").onInterface(ai::kActivitiesInterface).withArguments(type, userInfo).storeResultsTo(handled);
            return handled;
        });
    };
    EXPECT_TRUE(answer("com.example.look", R"({"presetName":"Work"})"));
    // User info that is not JSON does not stop the activity: the handler gets it with a null
    // value, logged as "null".
    EXPECT_TRUE(answer("com.example.look", "not json"));
    EXPECT_EQ(continued, (std::vector<std::string>{R"(com.example.look {"presetName":"Work"})", "com.example.look null"}));
    auto current = call([](sdbus::IProxy&) {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, ai::kBusName, ai::kActivitiesPath);
        std::string out;
        proxy->callMethod("Current").onInterface(ai::kActivitiesInterface).storeResultsTo(out);
        return out;
    });
    // The whole list is compared, so a second activity, or a field missing or added, fails the
    // test.
    EXPECT_EQ(*json::parse(current),
              (json::Value::array({{{"type", "com.example.look"}, {"title", "Look"}, {"keywords", {"a"}},
                                    {"userInfo", {{"k", "v"}}}, {"eligibleForSearch", true},
                                    {"eligibleForHandoff", false}}})));
}

TEST_F(AppIntentsBusTest, ASecondServiceOrNoBusIsUnavailableWithTheReason)
{
    AppIntentsHost other{"Other", "com.example.Other"};
    // The fixture's service is running on the same bus and holds the name, so this start must
    // fail.
    auto second = AppIntentsBusService::start(other, MainQueue::shared());
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("the name com.ovrin.Tarnwick is taken"), std::string::npos) << second.error();

    // Once the first has gone, the name is free again.
    service.reset();
    auto third = AppIntentsBusService::start(other, MainQueue::shared());
    EXPECT_TRUE(third) << (third ? "" : third.error());
    // Gives the name up again before the next start.
    third->reset();

    // Takes the place of the fixture's bus address for the rest of the test; nothing listens at
    // this path.
    tarnwick::testing::ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
    auto none = AppIntentsBusService::start(other, MainQueue::shared());
    ASSERT_FALSE(none);
    // Finding the text at position 0 means that the reason starts with it; what follows is left
    // open.
    EXPECT_EQ(none.error().rfind("no session bus", 0), 0u) << none.error();
}

// A service the private bus starts on demand (as it starts a keyring) ends with the bus instead
// of staying behind with no parent.
TEST(PrivateSessionBusTest, AServiceItStartedEndsWithIt)
{
    tarnwick::testing::TempDir data("tarnwick-bus-services");
    const auto pidFile = data.path() / "service.pid";
    // A session bus looks for the services it can start in dbus-1/services under XDG_DATA_HOME.
    std::filesystem::create_directories(data.path() / "dbus-1/services");
    // The shell writes its own pid and then becomes sleep through exec, which keeps the pid, so
    // the file names the process that stays. At 600 seconds it would still be running at the check
    // if the bus did not end it.
    tarnwick::testing::writeFile(data.path() / "dbus-1/services/org.example.Sleeper.service",
                                 "[D-BUS Service]\nName=org.example.Sleeper\nExec=/bin/sh -c \"echo $$ > " +
                                     pidFile.string() + "; exec sleep 600\"\n");
    pid_t service = 0;
    {
        // Set before the bus is made, so that the bus process inherits it.
        tarnwick::testing::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().string()};
        tarnwick::testing::PrivateSessionBus bus;
        ASSERT_FALSE(bus.address().empty()) << "no private bus";
        auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
        auto proxy = sdbus::createProxy(*connection, "org.example.Sleeper", "/");
        // The service never takes its name: the call fails, the started process stays.
        EXPECT_ANY_THROW(proxy->callMethod("Ping").onInterface("org.example.Sleeper").withTimeout(std::chrono::milliseconds(500)));
        // The file may be absent or still empty at first, so it is read up to 100 times, 50 ms
        // apart: about 5 seconds.
        std::string text;
        for (int i = 0; i < 100 && (text = tarnwick::testing::readFile(pidFile)).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        service = static_cast<pid_t>(std::atol(text.c_str()));
        // An empty file gives 0, and kill with pid 0 addresses the test's own process group, so
        // the next check would pass without proving anything.
        ASSERT_GT(service, 0) << "the bus did not start the service";
        // Signal 0 sends nothing and only asks whether the process exists.
        ASSERT_EQ(::kill(service, 0), 0);
    }
    // The bus was destroyed at the end of the block above. Nothing waits here, so the service must
    // have ended by the time the destructor returned.
    auto stat = tarnwick::platform::readProcessFile(service, "stat");
    // The state letter follows the program name in parentheses. That name may itself hold a
    // parenthesis, hence the search for the last one: from "12 (sleep) S 1" this takes "S". "Z" is
    // a process that has ended but has not been reaped.
    const bool gone = !stat || stat->substr(stat->rfind(')') + 2, 1) == "Z";
    EXPECT_TRUE(gone) << "the service outlived its bus: " << stat.value_or("");
    // A failed test should not leave the sleeper running either.
    if (!gone)
        ::kill(service, SIGKILL);
}

// Two desktop sessions on one display, as two tests side by side have: each has its own
// accessibility bus (whose socket the launcher names after the runtime folder and the display)
// and a keyring that answers, and what each bus started ends with its session.
TEST(PrivateDesktopSessionTest, TwoOnOneDisplayShareNoAccessibilityBusAndLeaveNothing)
{
    if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher"))
        GTEST_SKIP() << "at-spi2-core is not installed";
    using Session = tarnwick::testing::PrivateDesktopSession;
    std::vector<std::string> starters;
    // Holds each address up to its first comma: "unix:path=/a,guid=1" counts as "unix:path=/a".
    // Two buses at one path would differ in their guid alone, so whole addresses would hide the
    // clash. Equal entries merge, so a size of 2 means two places.
    std::set<std::string> accessibilityBuses;
    {
        Session first(":93", Session::Scope::children);
        Session second(":93", Session::Scope::children);
        for (const Session* session : {&first, &second}) {
            ASSERT_FALSE(session->address().empty()) << "no private bus";
            EXPECT_TRUE(session->keyringReady());
            auto connection = sdbus::createSessionBusConnectionWithAddress(session->address());
            auto proxy = sdbus::createProxy(*connection, "org.a11y.Bus", "/org/a11y/bus");
            std::string address;
            proxy->callMethod("GetAddress").onInterface("org.a11y.Bus").storeResultsTo(address);
            EXPECT_FALSE(address.empty());
            // Where it listens: a second bus at the same path takes the socket from the first.
            accessibilityBuses.insert(address.substr(0, address.find(',')));
            // A D-Bus daemon puts its address in this variable for the services it starts, so it
            // tells later which bus a process came from. It is kept outside the block because the
            // search runs after both sessions have ended.
            starters.push_back("DBUS_STARTER_ADDRESS=" + session->address());
        }
        EXPECT_EQ(accessibilityBuses.size(), 2u) << *accessibilityBuses.begin();
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the folders in /proc whose names are all digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        const auto environment = tarnwick::platform::readProcessFile(pid, "environ");
        const auto stat = tarnwick::platform::readProcessFile(pid, "stat");
        // A process may end between the listing and the reading, and other users' environments
        // cannot be read; both are passed over, as are processes that have ended but are not yet
        // reaped.
        if (!environment || !stat || stat->substr(stat->rfind(')') + 2, 1) == "Z")
            continue;
        // Entries in environ end with a null byte. Searching with it keeps one address from
        // matching a longer one that begins the same way.
        for (const auto& starter : starters)
            EXPECT_EQ(environment->find(starter + '\0'), std::string::npos)
                << "process " << pid << " outlived its session: " << *stat;
    }
}
