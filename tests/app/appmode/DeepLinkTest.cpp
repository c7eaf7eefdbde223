// Deep links and Wyrlo URLs over a real store file: the grammar's edge cases, the ten alert texts,
// the switch spacing, the order of several URLs, the hand-off to the two Wyrlo services, and the
// one alert that gathers a flood of refusals.
#include "app/presets/DockPresetManager.h"
#include "app/shell/DeepLinkHandler.h"
#include "app/shell/MenuBarManager.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/app/shell/ShellDoubles.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Keeps just the URL of each message, so a test can compare the list with plain strings. It fills
// only when a message takes the authenticated path to a provider that is ready.
class RecordingHost final : public IntegrationConnectionHost {
public:
    void handleIntegrationURL(const AuthenticatedAppMessage& m) override { urls.push_back(m.url); }
    std::vector<std::string> urls;
};

class RecordingResolver final : public EndpointResolver {
public:
    void handleEndpointCallback(const std::string& url) override { urls.push_back(url); }
    std::vector<std::string> urls;
};

// Both flags start false, so a fresh provider is running but not ready, which is the state in
// which messages queue. The plain URL path ends in `handled` and the message path in `host.urls`,
// so a test can see that one was skipped while the other went on. The queue itself is not declared
// here; it comes from the base class.
class FakeProvider final : public WyrloIntegrationRouting {
public:
    bool stopping() const override { return isStopping; }
    bool ready() const override { return isReady; }
    IntegrationConnectionHost* connectionHost() override { return &host; }
    void handleURL(const std::string& url) override { handled.push_back(url); }
    bool isStopping = false;
    bool isReady = false;
    RecordingHost host;
    std::vector<std::string> handled;
};

// The two paths of a consumer URL are recorded apart, messages in `messages` and resolver
// callbacks in `endpoints.urls`, because sender verification and stopping each cut off a different
// one.
class FakeConsumer final : public PellorayWyrloRouting {
public:
    bool stopping() const override { return isStopping; }
    void handleAuthenticatedMessage(const AuthenticatedAppMessage& m) override { messages.push_back(m.url); }
    EndpointResolver* resolver() override { return &endpoints; }
    bool isStopping = false;
    std::vector<std::string> messages;
    RecordingResolver endpoints;
};

class DeepLinkTest : public ::testing::Test {
protected:
    // The members below already exist when this body runs. The callbacks capture `this` and read
    // the flags at call time, so a test can change `ready`, `holdAlerts` or the clock values after
    // the handler is built.
    DeepLinkTest()
    {
        MenuBarManager::Dependencies menuDeps;
        menuDeps.settings = &settings;
        // The menu bar and the handler share one queue, so a single drain runs the work of both
        // and the journal shows their true order.
        menuDeps.mainQueue = &main.queue;
        menuBar = std::make_unique<MenuBarManager>(ShellServices{}, menuDeps);
        menuBar->setWindows(std::make_shared<RecordingWindows>(journal));

        DeepLinkHandler::Dependencies deps;
        deps.mainQueue = &main.queue;
        deps.menuBar = menuBar.get();
        deps.viewContext = [this] { return ready ? &context() : nullptr; };
        // The lookup by name goes to `presets` directly and does not pass through `viewContext`,
        // so `ready` has no effect on it.
        deps.fetchPresetByName = [this](const std::string& name) { return presets.fetchPresetByName(name); };
        deps.secondsSinceLastApply = [this] {
            // Each reading moves on a little, as a real clock does between the two readings.
            double value = sinceLastApply;
            // The step is added after the value is taken: with 2.5 and a step of 0.26 the first
            // reading gives 2.5 and the second 2.76.
            sinceLastApply += readingStep;
            return value;
        };
        // The journal gets only the informative text; the whole alert is kept in `shownAlerts` so
        // that its details can be checked too. Unless alerts are held, `closed` runs before this
        // callback returns, so the alert counts as closed at once.
        deps.presentAlert = [this](const DeepLinkAlert& alert, std::function<void()> closed) {
            journal.add("alert " + alert.informativeText);
            shownAlerts.push_back(alert);
            if (holdAlerts)
                openAlert = std::move(closed);
            else
                closed();
        };
        // Journals during the call instead of posting to the main queue, so an apply can come
        // before alerts that an earlier URL caused. Only the numbers of apps and stacks are kept.
        deps.applyInBackground = [this](const std::vector<std::string>& apps, const auto& stacks, const std::string& name,
                                        const auto&) {
            journal.add("apply " + name + " apps=" + std::to_string(apps.size()) + " stacks=" + std::to_string(stacks.size()));
        };
        // The fixture keeps its own shared pointer to the same object, so flags set later in a
        // test are seen by the handler.
        deps.provider = provider;
        deps.consumer = consumer;
        // An empty result stands for a sender that could not be verified. The other two message
        // fields are fixed values, since the tests compare only the URL.
        deps.authenticate = [this](const std::string& url) -> std::optional<AuthenticatedAppMessage> {
            if (!verifiedSenders)
                return std::nullopt;
            return AuthenticatedAppMessage{url, 4242, "com.ovrin.Mivorel"};
        };
        deps.handleIntentUserActivity = [this](const UserActivity& a) { journal.add("activity " + a.activityType); };
        links = std::make_unique<DeepLinkHandler>(std::move(deps));
    }

    platform::ManagedObjectContext& context() { return store.container().viewContext(); }

    // What the URLs led to once the main queue has run.
    std::vector<std::string> open(std::vector<std::string> urls)
    {
        // Throws away whatever was journalled before, so the result holds the effects of this call
        // alone.
        journal.take();
        links->openURLs(urls);
        // Alerts and windows are posted to the main queue; without the drain the result would show
        // only the applies.
        main.queue.drain();
        return journal.take();
    }

    // Members are built in the order they are declared and destroyed in reverse. The home stands
    // first so that it is in place before the store and the settings, and goes after them.
    ShellHome home;
    PersistenceController store{false};
    // Takes its context from `store`, so it must stay declared below it.
    DockPresetManager presets{context(), false};
    AppSettings settings{platform::UserDefaults("com.ovrin.Tarnwick")};
    VirtualMain main;
    Journal journal;
    std::unique_ptr<MenuBarManager> menuBar;
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    std::shared_ptr<FakeConsumer> consumer = std::make_shared<FakeConsumer>();
    // Holds a raw pointer to the menu bar, so it is declared later and therefore destroyed before
    // it.
    std::unique_ptr<DeepLinkHandler> links;
    bool ready = true;
    bool verifiedSenders = true;
    // With holdAlerts, an alert stays open until the test closes it through openAlert.
    bool holdAlerts = false;
    // Holds the `closed` callback of the alert that is open. Tests take it out with
    // `std::exchange` before calling it, so the slot is already empty if closing leads to another
    // alert, whose callback lands here.
    std::function<void()> openAlert;
    std::vector<DeepLinkAlert> shownAlerts;
    // Far above the four-second spacing, so tests that are not about spacing never have to wait.
    // With a step of zero both readings of the clock agree.
    double sinceLastApply = 1e9;
    double readingStep = 0;
};

using Lines = std::vector<std::string>;

// The break goes before each line except the first, so the text does not end in one. An empty
// `text` marks the first line, which means the lines passed in must not be empty.
std::string joinedLines(const Lines& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Gives one line more than there are breaks: an empty text yields one empty line, and a break at
// the end yields an empty last line. The size checks in the flood test rely on this.
Lines splitLines(const std::string& text)
{
    Lines lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// A name as a switch link carries it: its value is decoded twice.
std::string twiceEncoded(const std::string& name)
{
    const auto allowed = platform::AllowedCharacters::unreserved();
    // The outer pass encodes the per-cent signs of the inner one: a space becomes %20 and then
    // %2520, which two decodings turn back into a space.
    return platform::percentEncode(platform::percentEncode(name, allowed), allowed);
}

// One store serves the whole table. Each case names the exact journal lines its link must cause,
// so an extra alert or window fails the case just as a missing one does.
TEST_F(DeepLinkTest, SwitchLinksFindTheirPresetOrSayWhyNot)
{
    const auto workId = platform::Uuid::generate();
    // The tile list has two entries and the spacer counts like the app, hence `apps=2` in the
    // cases. Presets added without a list apply with `apps=0`.
    addPreset(context(), "Work", 0, 10, workId, R"(["file:///Applications/Safari.app/","tarnwick-spacer-1"])");
    addPreset(context(), "Work Day", 1, 20);
    // Reached by `50%2525`: the first decoding gives `50%25`, the second `50%`. The shorter
    // `50%25` is already `50%` after the first decoding, and the second then fails on the lone
    // per-cent sign.
    addPreset(context(), "50%", 2, 30);
    // The preset is found by its name but its list cannot be parsed, so the link must end in the
    // decoding text and not in "not found".
    addPreset(context(), "Broken", 3, 40, platform::Uuid::generate(), std::string("{not json"));
    // This preset exists and its id matches, yet without a name it gives the same "Preset not
    // found" as an id that is unknown.
    const auto nameless = platform::Uuid::generate();
    addPreset(context(), std::nullopt, 4, 50, nameless);
    const std::string missing = "alert Missing preset identifier. Use ?id=<uuid> or ?name=<preset-name>";

    // An empty `effect` means that the link leaves no journal line at all.
    struct Case {
        std::string url;
        Lines effect;
    };
    const Case cases[] = {
        {"tarnwick://switch?id=" + workId.string(), {"apply Work apps=2 stacks=0"}},
        {"tarnwick://switch?id=" + platform::lowercased(workId.string()), {"apply Work apps=2 stacks=0"}},
        // An id that is no UUID falls back to the name; without one, nothing identifies a preset.
        {"tarnwick://switch?id=Work&name=Work", {"apply Work apps=2 stacks=0"}},
        {"tarnwick://switch?id=Work", {missing}},
        {"tarnwick://switch?id=&name=Work", {"apply Work apps=2 stacks=0"}},
        // Only the first item of a name counts.
        {"tarnwick://switch?name=Work&name=Work%2520Day", {"apply Work apps=2 stacks=0"}},
        // The name is decoded twice: %2520 is a space, a bare per-cent sign after the first
        // decoding makes the identifier missing, and a plus sign stays a plus sign.
        {"tarnwick://switch?name=Work%2520Day", {"apply Work Day apps=0 stacks=0"}},
        {"tarnwick://switch?name=50%2525", {"apply 50% apps=0 stacks=0"}},
        {"tarnwick://switch?name=50%25", {missing}},
        {"tarnwick://switch?name=Work+Day", {"alert Preset 'Work+Day' not found"}},
        {"tarnwick://switch?name=work", {"alert Preset 'work' not found"}},
        {"tarnwick://switch", {"alert Invalid switch link format"}},
        {"tarnwick://switch?", {missing}},
        {"tarnwick://switch?id=" + platform::Uuid::generate().string(), {"alert Preset not found"}},
        {"tarnwick://switch?id=" + nameless.string(), {"alert Preset not found"}},
        {"tarnwick://switch?name=Broken", {"alert Failed to decode preset data"}},
        {"tarnwick://Switch?name=Work", {"alert Unknown action: Switch"}},
        {"tarnwick:switch?name=Work", {"alert Unknown action: unknown"}},
        {"tarnwick://open", {"showApp"}},
        {"tarnwick://import?url=https%3A%2F%2Fquenlo.example%2Fp%2F42%3Fv%3D1", {"showImportWizard https://quenlo.example/p/42?v=1"}},
        {"tarnwick://import?url=https://quenlo.example/p/7", {"showImportWizard https://quenlo.example/p/7"}},
        {"tarnwick://import", {"alert Invalid import link format"}},
        {"tarnwick://import?link=x", {"alert Invalid import link format"}},
        {"tarnwick://import?url", {"alert Invalid import link format"}},
        {"tarnwick://import?url=a%20b", {"alert Invalid import link format"}},
        // Other schemes are only logged.
        {"https://example.com/switch?name=Work", {}},
        {"Work Day", {}},
    };
    // Each URL is opened in a call of its own, so that refusals from different cases cannot be
    // gathered into one alert.
    for (const auto& c : cases)
        EXPECT_EQ(open({c.url}), c.effect) << c.url;
}

TEST_F(DeepLinkTest, SwitchByIdBeforeTheStoreIsReadyOrWhenTheFetchFails)
{
    const auto id = platform::Uuid::generate();
    addPreset(context(), "Work", 0, 10, id);
    // From here on `viewContext` returns null. The preset was stored through `context()`, which
    // this flag does not touch, so only the handler's access is cut off.
    ready = false;
    EXPECT_EQ(open({"tarnwick://switch?id=" + id.string()}), Lines{"alert Application not ready"});
    // By name the shared preset manager answers, whatever the delegate's context.
    EXPECT_EQ(open({"tarnwick://switch?name=Work"}), Lines{"apply Work apps=0 stacks=0"});
}

TEST_F(DeepLinkTest, SwitchLinksKeepFourSecondsFromTheLastApply)
{
    addPreset(context(), "Work", 0, 10);
    // With a step of zero both readings are 2.5, and 4 - 2.5 leaves 1.5 seconds.
    sinceLastApply = 2.5;
    EXPECT_EQ(open({"tarnwick://switch?name=Work"}), Lines{"alert Please wait 1.5 seconds before switching presets"});
    // The number follows the second reading of the clock.
    sinceLastApply = 2.5;
    // The first reading, 2.5, refuses the link; the second, 2.76, makes the text: 4 - 2.76 = 1.24,
    // shown as 1.2.
    readingStep = 0.26;
    EXPECT_EQ(open({"tarnwick://switch?name=Work"}), Lines{"alert Please wait 1.2 seconds before switching presets"});
    // The first reading is just under four seconds, so the link is refused, but the second is
    // 4.49. The rest would be -0.49, and the text must show 0.0, not a negative number.
    sinceLastApply = 3.99;
    readingStep = 0.5;
    EXPECT_EQ(open({"tarnwick://switch?name=Work"}), Lines{"alert Please wait 0.0 seconds before switching presets"});
    readingStep = 0;
    // Exactly four seconds is enough; only a smaller value makes a link wait.
    sinceLastApply = 4.0;
    EXPECT_EQ(open({"tarnwick://switch?name=Work"}), Lines{"apply Work apps=0 stacks=0"});
    // Spacing is checked first: even a malformed switch link waits.
    sinceLastApply = 0;
    EXPECT_EQ(open({"tarnwick://switch"}), Lines{"alert Please wait 4.0 seconds before switching presets"});
}

TEST_F(DeepLinkTest, SeveralURLsAreHandledInOrderEachOnItsOwn)
{
    addPreset(context(), "Music", 0, 10);
    // The middle URL comes out first, because its apply is journalled inside `openURLs`. The alert
    // and the window wait for the drain and keep their order between themselves.
    EXPECT_EQ(open({"tarnwick://nope", "tarnwick://switch?name=Music", "tarnwick://open"}),
              (Lines{"apply Music apps=0 stacks=0", "alert Unknown action: nope", "showApp"}))
        << "the apply is handed on at once; alerts and windows follow on the main queue";
}

// A flood of bad links never stacks alerts: those of one request, and those that come while an
// alert is open, are gathered into one, and nothing is shown until the open one is closed.
TEST_F(DeepLinkTest, BadLinksOfARequestAndThoseArrivingWhileAnAlertIsOpenShareOneAlert)
{
    holdAlerts = true;
    std::vector<std::string> request, expected;
    // 25 is the most lines the informative text takes. A request of exactly that size fits whole,
    // so no closing "more" line appears and the details stay empty.
    for (int i = 1; i <= 25; ++i) {
        request.push_back("tarnwick://switch?name=Missing%2520" + std::to_string(i));
        expected.push_back("Preset 'Missing " + std::to_string(i) + "' not found");
    }
    auto shown = open(request);
    // The 25 texts are joined by line breaks inside one alert, so the journal holds a single
    // entry.
    ASSERT_EQ(shown.size(), 1u) << "one alert names all 25";
    EXPECT_EQ(shownAlerts.back().informativeText, joinedLines(expected));
    EXPECT_TRUE(shownAlerts.back().detailedText.empty());

    // While it is open: two more requests, nothing shown.
    EXPECT_TRUE(open({"tarnwick://nope"}).empty());
    // Together with the unknown action above, 701 refusals now wait behind the open alert.
    std::vector<std::string> flood(700, "tarnwick://switch");
    EXPECT_TRUE(open(flood).empty());
    ASSERT_TRUE(openAlert);

    // Closed: the next alert gathers all of them, the first 25 in its text and 500 in its details.
    std::exchange(openAlert, nullptr)();
    main.queue.drain();
    ASSERT_EQ(shownAlerts.size(), 2u);
    // Refers to an element of `shownAlerts`, so it is valid only until another alert is added. All
    // its uses come before the second alert is closed.
    const DeepLinkAlert& next = shownAlerts.back();
    auto text = splitLines(next.informativeText);
    // 25 refusals and the line that counts the rest.
    ASSERT_EQ(text.size(), 26u);
    EXPECT_EQ(text.front(), "Unknown action: nope");
    EXPECT_EQ(text[1], "Invalid switch link format");
    // 701 refusals less the 25 shown leave 676.
    EXPECT_EQ(text.back(), "\u2026and 676 more");
    auto details = splitLines(next.detailedText);
    // The details have a higher limit but end the same way: 500 lines and one for the rest, 701 -
    // 500 = 201.
    ASSERT_EQ(details.size(), DeepLinkHandler::kMaxGatheredLines + 1);
    EXPECT_EQ(details.back(), "\u2026and 201 more");

    // The second alert was held as well. Closing it with nothing gathered must not bring up a
    // third.
    std::exchange(openAlert, nullptr)();
    main.queue.drain();
    EXPECT_EQ(shownAlerts.size(), 2u) << "nothing left to show";
}

// A link's text reaches the alert as plain text on one line of bounded length.
TEST_F(DeepLinkTest, AlertTextsShowALinksTextAsItIsOnOneBoundedLine)
{
    // Quotes, angle brackets and links must come out unchanged, neither escaped nor removed.
    const std::string html = "<h1>BIG</h1><img src=\"file:///etc/hosts\"><a href=\"https://example.invalid\">x</a>";
    // Far beyond the limit for a line. The opening `Preset '` takes 8 bytes, so `kMaxLineBytes -
    // 8` letters fill the line, and the ellipsis comes on top of that.
    const std::string longName(70 * 1024, 'n');
    struct Case {
        const char* what;
        std::string url;
        std::string text;
    };
    // Control and direction characters are expected as written-out escapes: `%2509` decodes to
    // `%09` and then to a tab, which the alert shows as a backslash and a `t`. The direction marks
    // are encoded just once, since the second decoding leaves them as they are.
    const Case cases[] = {
        {"markup", "tarnwick://switch?name=" + twiceEncoded(html),
         "Preset '" + html + "' not found"},
        {"ampersand", "tarnwick://switch?name=R%2526D", "Preset 'R&D' not found"},
        {"tab and line break", "tarnwick://switch?name=a%2509b%250Ac", "Preset 'a\\tb\\nc' not found"},
        // A right-to-left override would show "exe.png-RTL".
        {"right-to-left override", "tarnwick://switch?name=%E2%80%AEgnp.exe%E2%80%AC-RTL",
         "Preset '\\u202Egnp.exe\\u202C-RTL' not found"},
        {"70 KB", "tarnwick://switch?name=" + longName,
         "Preset '" + std::string(DeepLinkHandler::kMaxLineBytes - 8, 'n') + "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(open({c.url}), Lines{"alert " + c.text});
    }
}

TEST_F(DeepLinkTest, ProviderMessagesQueueUpToFourWhileNotReady)
{
    for (int i = 1; i <= 5; ++i)
        open({"wyrlo-spike-provider://pair?n=" + std::to_string(i)});
    // Of five messages the first four stay: the last one queued is n=4, so a full queue turns away
    // the newcomer and does not push out the oldest.
    ASSERT_EQ(provider->queuedAuthenticatedMessages().size(), 4u);
    EXPECT_EQ(provider->queuedAuthenticatedMessages().back().url, "wyrlo-spike-provider://pair?n=4");
    EXPECT_EQ(provider->handled.size(), 5u) << "every URL reaches handleURL";

    provider->isReady = true;
    open({"wyrlo-spike-provider://pair?n=6"});
    // Only the new message reaches the host. The four queued earlier are not passed on by the
    // arrival of another URL.
    EXPECT_EQ(provider->host.urls, Lines{"wyrlo-spike-provider://pair?n=6"});

    // Unverified senders and a stopping provider skip only the message path.
    verifiedSenders = false;
    open({"wyrlo-spike-provider://pair?n=7"});
    provider->isStopping = true;
    // Set back to true, so that stopping alone must keep n=8 from the host.
    verifiedSenders = true;
    open({"wyrlo-spike-provider://pair?n=8"});
    EXPECT_EQ(provider->host.urls.size(), 1u);
    // Five URLs while not ready and three after that: neither a failed verification nor stopping
    // holds back `handleURL`.
    EXPECT_EQ(provider->handled.size(), 8u);
}

// The three URLs separate the two conditions. The first reaches both receivers, the second has no
// verified sender and reaches only the resolver, and the third comes while stopping and reaches
// only the message handler.
TEST_F(DeepLinkTest, ConsumerURLsReachTheMessageHandlerAndTheResolverUnlessStopping)
{
    open({"wyrlo-spike-consumer://endpoint?id=1"});
    verifiedSenders = false;
    open({"wyrlo-spike-consumer://endpoint?id=2"});
    consumer->isStopping = true;
    // The sender is verified again, so the third URL is kept from the resolver by stopping alone.
    verifiedSenders = true;
    open({"wyrlo-spike-consumer://endpoint?id=3"});
    EXPECT_EQ(consumer->messages, (Lines{"wyrlo-spike-consumer://endpoint?id=1", "wyrlo-spike-consumer://endpoint?id=3"}));
    EXPECT_EQ(consumer->endpoints.urls,
              (Lines{"wyrlo-spike-consumer://endpoint?id=1", "wyrlo-spike-consumer://endpoint?id=2"}));
}

// Activities are handed on during the call, so no drain is needed before the journal is read. The
// second type is unknown here and is accepted and forwarded all the same.
TEST_F(DeepLinkTest, UserActivitiesGoToTheIntentsAndAreAlwaysAccepted)
{
    EXPECT_TRUE(links->continueUserActivity({"com.ovrin.Tarnwick.runPreset", {{"presetName", "Work"}}}));
    EXPECT_TRUE(links->continueUserActivity({"com.example.other", {}}));
    EXPECT_EQ(journal.take(), (Lines{"activity com.ovrin.Tarnwick.runPreset", "activity com.example.other"}));
}

} // namespace
