// App Intents and user activities as the system calls them, on the in-process host: the query's
// edge cases with their log lines, the list, each apply outcome to its text, a merged request,
// the bad parameters, and the activities the delegate continues.
#include "app/system/intents/IntentActivity.h"
#include "app/system/intents/PresetIntents.h"
#include "app/system/intents/SystemIntents.h"
#include "app/system/intents/TarnwickAppIntentProvider.h"
#include "tests/app/apply/ApplyTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tarnwick;
using namespace tarnwick::testing;
using platform::json::Value;

namespace {

// Returns this process's messages for one category as "level: message", so a test checks the
// severity together with the text. The order is the log store's, and callers take back() as the
// newest.
std::vector<std::string> logLines(const std::string& category)
{
    std::vector<std::string> lines;
    for (const auto& entry : platform::LogStore(platform::LogScope::currentProcess).entries({}))
        if (entry.subsystem == "com.ovrin.tarnwick" && entry.category == category)
            lines.push_back(platform::logLevelName(entry.level) + ": " + entry.message);
    return lines;
}

class IntentsTest : public ::testing::Test {
protected:
    TempDir home{"tarnwick-intents"};
    // Members are built in declaration order, so HOME already points at the temporary directory
    // when `world` and `host` are constructed. Moving this below them would let them see the real
    // home.
    ScopedEnv homeEnv{"HOME", home.path().string()};
    // Shared with `world`, so a test can hold or fail the writes of the same Dock that the applies
    // go to.
    std::shared_ptr<ScriptedDock> dock = std::make_shared<ScriptedDock>();
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    ConsoleCapture console;
    ApplyWorld world{dock, clock};
    platform::AppIntentsHost host{"Tarnwick", "com.ovrin.Tarnwick"};
    int made = 0;

    // Declares the intents over the world's own presets, so a preset made later in a test is
    // visible to the host without a new declaration.
    void SetUp() override { declareTarnwickIntents(host, &world.presets()); }

    // Performs and runs the main queue until the intent has answered.
    platform::IntentResult perform(const std::string& intent, const std::string& parameters)
    {
        std::optional<platform::IntentResult> answer;
        host.perform(intent, parameters, [&](platform::IntentResult r) { answer = std::move(r); });
        // The answer comes through a callback that needs the main queue, so the queue is run here
        // for at most 30 real seconds. Blocking without running it would keep the answer from
        // arriving.
        EXPECT_TRUE(platform::MainQueue::shared().runUntil([&] { return answer.has_value(); }, std::chrono::seconds(30)));
        // A timeout becomes a "NoAnswer" error, so the caller's checks fail with a readable result
        // instead of reading an empty optional.
        return answer.value_or(makeUnexpected(platform::IntentError{"NoAnswer", ""}));
    }
    // Builds {"preset":{"id":...,"name":...}}, the form in which the host receives an entity
    // parameter.
    static std::string presetParameter(const std::string& id, const std::string& name)
    {
        return Value{{"preset", {{"id", id}, {"name", name}}}}.dump();
    }
    // Needs a preset with both an id and a name, as each is dereferenced unchecked. Tests for
    // presets lacking either call perform with their own parameter.
    platform::IntentResult run(const std::shared_ptr<DockPreset>& preset)
    {
        return perform("Run Tarnwick Preset", presetParameter(preset->id()->string(), *preset->name()));
    }
    // Turns the host's [id, title] pairs into entities. The result is used unchecked, which relies
    // on "Preset" being a declared entity type.
    std::vector<platform::AppEntity> suggested()
    {
        std::vector<platform::AppEntity> out;
        const auto found = host.suggestedEntities("Preset");
        for (const auto& pair : *found)
            out.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
        return out;
    }
    // Named as the store itself would refuse (blank, taken), by editing the stored object.
    std::shared_ptr<DockPreset> presetWithID(const std::string& name, const std::optional<platform::Uuid>& id)
    {
        // The counter gives a unique placeholder name, such as "preset 1", so that creation
        // succeeds. The wanted name and id then replace it on the object itself. The Mail app is
        // what later tells this preset's Dock from another's.
        auto preset = world.makePreset("preset " + std::to_string(++made), {"file:///Applications/Mail.app/"});
        preset->setName(name);
        preset->setId(id);
        // Saves the edits made directly on the object, which did not go through the store's own
        // creation path.
        world.presets().context().save();
        return preset;
    }
};

} // namespace

TEST_F(IntentsTest, DescribesIntentsEntityAndShortcutsWithTheApplicationsName)
{
    const Value d = host.describe();
    ASSERT_EQ(d["intents"].size(), 2u);
    EXPECT_EQ(d["intents"][0]["title"], "List Tarnwick Presets");
    EXPECT_EQ(d["intents"][0]["summary"], "List all Tarnwick presets");
    EXPECT_EQ(d["intents"][1]["title"], "Run Tarnwick Preset");
    // The placeholder stays literal here, as the description is not tied to a chosen preset.
    EXPECT_EQ(d["intents"][1]["summary"], "Run the ${preset} Tarnwick preset");
    EXPECT_EQ(d["intents"][1]["opensApp"], false);
    // Compares the whole object, so an added or missing key fails as well as a changed value.
    EXPECT_EQ(d["intents"][1]["parameters"][0],
              (Value{{"name", "preset"}, {"title", "Preset"}, {"description", "The Tarnwick preset to run"},
                     {"entityType", "Preset"}, {"required", true}}));
    EXPECT_EQ(d["entityTypes"][0]["name"], "Preset");
    EXPECT_EQ(d["appShortcuts"][0]["phrases"],
              (Value{"List Tarnwick Presets", "Show my Tarnwick Presets", "What are my Tarnwick Presets?"}));
    EXPECT_EQ(d["appShortcuts"][0]["shortTitle"], "List Presets");
    EXPECT_EQ(d["appShortcuts"][0]["image"], "list.bullet");
    EXPECT_EQ(d["appShortcuts"][1]["phrases"], (Value{"Run a Tarnwick Preset", "Apply a Tarnwick Preset"}));
    EXPECT_EQ(d["appShortcuts"][1]["shortTitle"], "Run Preset");
    EXPECT_EQ(d["appShortcuts"][1]["image"], "play.circle");

    TarnwickAppIntentProvider provider;
    EXPECT_EQ(provider.suggestedIntents(), (std::vector<std::string>{"ListPresetsIntent", "RunPresetIntent"}));
    provider.logAvailableIntents();
    const auto lines = logLines("Intents");
    // The lines are read from the end because the category may already hold earlier ones. This
    // guard keeps the indexes below from running off the front.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "notice: Available intents: [\"ListPresetsIntent\", \"RunPresetIntent\"]");
    EXPECT_EQ(lines[lines.size() - 2], "notice: Returning 2 intents for suggestion");
    EXPECT_EQ(lines[lines.size() - 3], "notice: Providing suggestion intents");
}

TEST_F(IntentsTest, SuggestionsKeepOddNamesDropRepeatedIdsAndSayWhy)
{
    // An empty store first.
    EXPECT_TRUE(suggested().empty());
    // Empty parameters are accepted by an intent that needs none, and an empty store answers with
    // an empty array rather than an error.
    EXPECT_EQ(*perform("List Tarnwick Presets", ""), Value::array());
    EXPECT_EQ(logLines("PresetQuery").back(), "debug: PresetQuery suggestedEntities returned 0 presets");

    const auto shared = platform::Uuid::generate();
    auto work = presetWithID("Work", shared);
    presetWithID("Work copy", shared); // same id, later in fetch order
    presetWithID("undefined", platform::Uuid::generate());
    presetWithID(" \n", platform::Uuid::generate());
    auto noID = presetWithID("Legacy", std::nullopt);
    auto unnamed = world.makePreset("x", {});
    // An absent name, unlike the blank one above. It is listed as "Unnamed Preset", while the
    // blank name is kept as it is.
    unnamed->setName(std::nullopt);
    world.presets().context().save();

    const auto entities = suggested();
    std::vector<std::string> titles;
    for (const auto& e : entities)
        titles.push_back(e.title);
    // "Work copy" is missing because it repeats the id of "Work", and the first in fetch order is
    // kept.
    EXPECT_EQ(titles, (std::vector<std::string>{"Work", "undefined", " \n", "Legacy", "Unnamed Preset"}));
    EXPECT_EQ(entities[0].id, shared.string());
    // A preset without a UUID is identified by its object URI, which the lookup and the run below
    // accept in place of an id.
    EXPECT_EQ(entities[3].id, noID->objectID().uriRepresentation());
    // Six presets are stored and one is dropped for its repeated id, which leaves five. The two
    // suspicious names are counted but not removed, so the list above still shows them.
    EXPECT_EQ(logLines("PresetQuery").back(),
              "error: PresetQuery suggestedEntities sanitized duplicateIDs=1, suspiciousNames=2, returned=5, source=6");
    // The host accepts the type name as well as the title used earlier, and an empty object as
    // well as an empty text.
    EXPECT_EQ(*perform("ListPresetsIntent", "{}"),
              (Value{"Work", "undefined", " \n", "Legacy", "Unnamed Preset"}));

    // Entities by identifier: UUID, object URI, the same twice, and the unresolvable ones.
    auto found = host.entities("Preset", {shared.string(), noID->objectID().uriRepresentation(), "Work", "",
                                          shared.string()});
    ASSERT_TRUE(found);
    // The answer follows the order of the request and keeps the repetition. Five identifiers go in
    // and two drop out: "Work", which is a name and not an identifier, and the empty one. That
    // gives the 3/5 logged below.
    EXPECT_EQ(*found, Value::array({{shared.string(), "Work"}, {noID->objectID().uriRepresentation(), "Legacy"},
                                    {shared.string(), "Work"}}));
    auto lines = logLines("PresetQuery");
    ASSERT_GE(lines.size(), 3u);
    // Each unresolved identifier logs its own line in request order, "Work" first and then the
    // empty one, ahead of the summary.
    EXPECT_EQ(lines[lines.size() - 3], "error: PresetQuery could not resolve requested entity identifier kind=legacy-or-invalid");
    EXPECT_EQ(lines[lines.size() - 2], "error: PresetQuery could not resolve requested entity identifier kind=empty");
    EXPECT_EQ(lines.back(), "debug: PresetQuery resolved 3/5 requested entity identifiers");
    // An undeclared entity type is an error and not an empty list, so a caller can tell it from a
    // store without presets.
    EXPECT_FALSE(host.suggestedEntities("Folder"));
    EXPECT_EQ(host.suggestedEntities("Folder").error().caseName, "UnknownIntent");

    // Running the preset without an id goes through its object URI.
    auto legacy = perform("Run Tarnwick Preset", presetParameter(noID->objectID().uriRepresentation(), "Legacy"));
    ASSERT_TRUE(legacy) << legacy.error().description;
    EXPECT_EQ(*legacy, "Successfully applied preset 'Legacy'!");
    EXPECT_TRUE(console.contains("Attempting to run preset: Legacy (ID: " + noID->objectID().uriRepresentation() + ")"));
    // The unnamed preset resolves but has no name to apply.
    auto none = perform("RunPresetIntent", presetParameter(unnamed->id()->string(), "Unnamed Preset"));
    ASSERT_FALSE(none);
    // The stored name is absent, so the name in the message is the one sent in the parameter.
    EXPECT_EQ(none.error(), (platform::IntentError{"PresetNotFound", "Tarnwick preset 'Unnamed Preset' was not found"}));
    EXPECT_EQ(work->name(), "Work");
}

TEST_F(IntentsTest, RunAnswersWithWhatBecameOfTheApply)
{
    auto music = world.makePreset("Music", {"file:///Applications/Music.app/"});
    auto work = world.makePreset("Work", {"file:///Applications/Mail.app/"});

    // One row of a running scenario. Exactly one of `success` and `failure` is set. The clock, the
    // settings and the Dock carry over from row to row, so the order of the rows matters.
    struct Step {
        const char* what;
        std::function<void()> before;
        std::shared_ptr<DockPreset> preset;
        std::optional<std::string> success;
        std::optional<std::string> failure;
    };
    // The second row shows the arithmetic of the wait: one second after the first apply 3.0
    // seconds remain, so the interval is four seconds.
    const std::vector<Step> steps{
        {"applied", [] {}, music, "Successfully applied preset 'Music'!", std::nullopt},
        {"a second later", [&] { clock->advance(std::chrono::seconds(1)); }, work, std::nullopt,
         "Tarnwick preset 'Work' was not applied. Please wait 3.0 seconds before applying another preset"},
        {"already active",
         [&] {
             // Now six seconds after the first apply and past the four-second interval, so the
             // wait cannot be what prevents a write. Work was turned down in the previous row, so
             // Music is still the active preset and its skipped apply counts as a success.
             clock->advance(std::chrono::seconds(5));
             world.settings().setSkipApplyIfSamePreset(true);
         },
         music, "Successfully applied preset 'Music'!", std::nullopt},
        {"the Dock refuses",
         [&] {
             // The clock is not moved for this row. Work reaches the Dock all the same, so the
             // skipped apply before it did not start a new wait.
             world.settings().setSkipApplyIfSamePreset(false);
             dock->failWrites(true);
         },
         work, std::nullopt, "Tarnwick preset 'Work' was not applied. The Dock could not be changed"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        // Taken after `before` and ahead of the run, so the comparison below covers this step's
        // writes alone.
        const auto writes = dock->writes().size();
        auto result = run(step.preset);
        if (step.success) {
            ASSERT_TRUE(result) << result.error().description;
            EXPECT_EQ(*result, *step.success);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().caseName, "PresetNotApplied");
            EXPECT_EQ(result.error().description, *step.failure);
        }
        // The refused step is expected to add a write too, because the scripted Dock records the
        // attempt even when it fails it. The two steps that stop earlier add none.
        EXPECT_EQ(dock->writes().size() > writes, std::string(step.what) != "a second later"
                                                        && std::string(step.what) != "already active");
    }
    EXPECT_EQ(RunPresetIntent::PresetRunError::presetNotApplied("A", "A newer switch replaced it").description(),
              "Tarnwick preset 'A' was not applied. A newer switch replaced it");
    // Both outcomes give the same reason. std::get throws if resultFor returns its other
    // alternative, so a result wrongly treated as success fails here.
    for (auto result : {ApplyResult::superseded, ApplyResult::refused})
        EXPECT_EQ(std::get<RunPresetIntent::PresetRunError>(RunPresetIntent::resultFor("A", {result})).reason,
                  "A newer switch replaced it");
}

TEST_F(IntentsTest, RunsBehindABusyApplyAnswerWhenTheirTurnHasCome)
{
    world.makePreset("A", {"file:///Applications/Safari.app/"});
    auto b = world.makePreset("B", {"file:///Applications/Mail.app/"});
    auto c = world.makePreset("C", {"file:///Applications/Slack.app/"});
    dock->hold("A");
    // Runs on its own thread because the apply does not return while the Dock holds A, and this
    // thread has to keep running the main queue.
    std::thread running([&] { EXPECT_TRUE(world.apply("A")); });
    // Waits until A is really being written. Without this, the requests below could reach the
    // engine before A and would not queue behind it.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return dock->isWriting("A"); }, std::chrono::seconds(30)));

    std::vector<std::pair<std::string, platform::IntentResult>> answers;
    // The answers are stored in order of arrival, not of asking. The tag is captured by value
    // because the callback runs after this lambda has returned.
    auto ask = [&](const std::shared_ptr<DockPreset>& preset, std::string tag) {
        host.perform("Run Tarnwick Preset", presetParameter(preset->id()->string(), *preset->name()),
                     [&answers, tag](platform::IntentResult r) { answers.emplace_back(tag, std::move(r)); });
    };
    ask(b, "B");        // pending
    ask(c, "C");        // replaces B
    ask(c, "C merged"); // joins C
    // Runs just what is ready. A is still held, so neither request for C can have finished, while
    // B was answered as soon as C took its place.
    platform::MainQueue::shared().drain();
    ASSERT_EQ(answers.size(), 1u) << "only the replaced request has answered";
    EXPECT_EQ(answers[0].first, "B");
    EXPECT_EQ(answers[0].second.error().description, "Tarnwick preset 'B' was not applied. A newer switch replaced it");

    // Lets A finish, after which C is applied once its turn comes and both of its callers are
    // answered.
    dock->release("A");
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return answers.size() == 3; }, std::chrono::seconds(30)));
    running.join();
    // Starts at 1 because the first answer is B's refusal. The two left are both for C, so their
    // order does not matter.
    for (std::size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(answers[i].second) << answers[i].first;
        EXPECT_EQ(*answers[i].second, "Successfully applied preset 'C'!");
    }
    EXPECT_EQ(world.lastAppliedName(), "C");
}

TEST_F(IntentsTest, ResolutionFallsBackToTheNameAndAppliesTheResolvedPresetById)
{
    // Two presets share a name but not their apps, Safari here and Mail in the newer one, so the
    // Dock's content tells which was applied.
    auto older = world.makePreset("Dup", {"file:///Applications/Safari.app/"});
    auto newer = presetWithID("Dup", platform::Uuid::generate());
    // The newer of two presets of the same name, by its entity: its own apps are written.
    auto result = run(newer);
    ASSERT_TRUE(result);
    EXPECT_EQ(dock->writes().size(), 1u);
    // The remembered id, and the Mail app read back below, show that the id decided. A lookup by
    // name could have picked the older preset.
    EXPECT_EQ(PresetApplyState(platform::UserDefaults::standard()).lastAppliedID(), newer->id());
    auto live = dock->readCurrentDock();
    EXPECT_EQ(live->apps, std::vector<std::string>{"file:///Applications/Mail.app/"});

    // A deleted preset whose name another now carries: the name answers.
    const std::string goneID = platform::Uuid::generate().string();
    // Moves past the four-second wait between applies, which would otherwise refuse this run.
    clock->advance(std::chrono::seconds(5));
    auto byName = perform("Run Tarnwick Preset", presetParameter(goneID, "Dup"));
    ASSERT_TRUE(byName);
    // With an id that matches nothing, the shared name leads to the older preset, the opposite of
    // the run above.
    EXPECT_EQ(PresetApplyState(platform::UserDefaults::standard()).lastAppliedID(), older->id());

    struct Bad {
        const char* parameters;
        std::string caseName;
        std::string description;
    };
    // The first four rows are well formed but match nothing, and the message quotes the name, or
    // the id when the name is absent or empty. The other rows fail earlier, on the shape of the
    // parameters: a bare "Dup" is no entity object, so it counts as missing.
    const std::vector<Bad> bad{
        {R"({"preset":{"id":"","name":""}})", "PresetNotFound", "Tarnwick preset '' was not found"},
        {R"({"preset":{"id":"4F1D3B52-0000-4000-8000-000000000000"}})", "PresetNotFound",
         "Tarnwick preset '4F1D3B52-0000-4000-8000-000000000000' was not found"},
        {R"({"preset":{"id":"4F1D3B52-0000-4000-8000-000000000001","name":""}})", "PresetNotFound",
         "Tarnwick preset '4F1D3B52-0000-4000-8000-000000000001' was not found"},
        {R"({"preset":{"id":"4F1D3B52-0000-4000-8000-000000000000","name":"Gone"}})", "PresetNotFound",
         "Tarnwick preset 'Gone' was not found"},
        {R"({})", "InvalidParameters", "The parameter preset is missing"},
        {R"({"preset":"Dup"})", "InvalidParameters", "The parameter preset is missing"},
        {R"({"preset":{"id":7}})", "InvalidParameters", "The preset's id is not a text"},
        {R"(not json)", "InvalidParameters", "The parameters are not a JSON object"},
        {R"([1])", "InvalidParameters", "The parameters are not a JSON object"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.parameters);
        auto r = perform("Run Tarnwick Preset", b.parameters);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().caseName, b.caseName);
        EXPECT_EQ(r.error().description, b.description);
    }
    auto unknown = perform("Delete Everything", "{}");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().caseName, "UnknownIntent");
    // Two writes in total, one for each successful run above, so none of the bad parameters
    // reached the Dock.
    EXPECT_EQ(dock->writes().size(), 2u);
}

TEST_F(IntentsTest, ActivitiesAreAdvertisedAndContinuedAsTheHandlerReadsThem)
{
    // The constructor already registers the activities, which is why the explicit call that
    // follows is the second registration.
    IntentActivity activity(host);
    activity.registerActivities(); // the delegate's second registration replaces the first
    const Value current = host.currentActivities();
    // Two and not four: registering again leaves no duplicates.
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0]["type"], "com.ovrin.tarnwick.list-presets");
    EXPECT_EQ(current[0]["title"], "List Tarnwick Presets");
    // The keywords are expected in alphabetical order, here and for the second activity.
    EXPECT_EQ(current[0]["keywords"], (Value{"dock", "list", "mac", "preset", "tarnwick"}));
    EXPECT_EQ(current[0]["userInfo"], (Value{{"action", "list"}}));
    EXPECT_EQ(current[0]["eligibleForSearch"], true);
    EXPECT_EQ(current[0]["eligibleForHandoff"], false);
    EXPECT_EQ(current[1]["type"], "com.ovrin.tarnwick.run-preset");
    EXPECT_EQ(current[1]["keywords"], (Value{"apply", "dock", "mac", "preset", "run", "tarnwick"}));
    EXPECT_EQ(current[1]["userInfo"], (Value{{"action", "run"}}));
    ASSERT_TRUE(activity.runPresetActivity);
    EXPECT_EQ(activity.runPresetActivity->title, "Run Tarnwick Preset");

    std::vector<std::string> received;
    // Stands in for the application delegate. It answers true whatever the type, so a true result
    // from continueActivity shows that the record was delivered, not that anything acted on it.
    host.setContinueActivityHandler([&](const platform::UserActivityRecord& record) {
        received.push_back(record.activityType);
        handleIntentUserActivity(userActivityFrom(record), &world.presets());
        return true;
    });

    // An empty store lists an empty list.
    console.clear();
    EXPECT_TRUE(host.continueActivity("com.ovrin.tarnwick.list-presets", R"({"action":"list"})"));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Available presets: []"});

    world.makePreset("Work", {"file:///Applications/Mail.app/"});
    world.makePreset("Music", {"file:///Applications/Music.app/"});
    // `console` holds the first lines expected, and `writes` the number of Dock writes the case
    // should add.
    struct Case {
        const char* type;
        const char* userInfo;
        std::vector<std::string> console;
        std::size_t writes;
    };
    // Only the last row changes the Dock. The others stop at missing or malformed information, a
    // name of the wrong type, an unknown preset, or a foreign activity type even though it names a
    // real preset.
    const std::vector<Case> cases{
        {"com.ovrin.tarnwick.list-presets", R"({"action":"list"})", {"Available presets: [\"Work\", \"Music\"]"}, 0},
        {"com.ovrin.tarnwick.list-presets", "", {}, 0},          // no user information
        {"com.ovrin.tarnwick.list-presets", "[1,2]", {}, 0},     // not an object: none
        {"com.ovrin.tarnwick.run-preset", R"({"action":"run"})", {}, 0}, // the advertised one
        {"com.ovrin.tarnwick.run-specific-preset", R"({"presetName":7})", {}, 0},
        {"com.ovrin.tarnwick.run-specific-preset", R"({"presetName":"Nowhere"})", {}, 0},
        {"com.example.other", R"({"presetName":"Work"})", {}, 0},
        {"com.ovrin.tarnwick.run-specific-preset", R"({"presetName":"Work"})",
         {"Applying preset: Work", "Found 1 apps", "Found 0 dock items"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.userInfo);
        // Cleared for each case, so lines from the one before are not compared again.
        console.clear();
        const auto writes = dock->writes().size();
        EXPECT_TRUE(host.continueActivity(c.type, c.userInfo));
        // An apply runs on the engine's worker: its record is the end of it.
        if (c.writes > 0)
            EXPECT_TRUE(platform::MainQueue::shared().runUntil([&] { return world.events.find("didApply Work").has_value(); },
                                                               std::chrono::seconds(30)));
        EXPECT_EQ(dock->writes().size() - writes, c.writes);
        auto lines = console.lines();
        // An apply may print more than the lines listed, so the output is cut to the expected
        // length. The min keeps resize from padding a short output with empty lines. When nothing
        // is expected there is no cut, and any line at all fails the case.
        if (!c.console.empty())
            lines.resize(std::min(lines.size(), c.console.size()));
        EXPECT_EQ(lines, c.console);
    }
    // The eight cases plus the list request made on the empty store, nine in all: even the foreign
    // type reached the handler.
    EXPECT_EQ(received.size(), cases.size() + 1);
    EXPECT_EQ(world.lastAppliedName(), "Work");
}

TEST(IntentsBusServiceFile, StartsTheBundledProgramInTheBackgroundAndIsRewrittenOnlyWhenItDiffers)
{
    TempDir data{"tarnwick-xdg"};
    // Points the data directory at a temporary one, so the service file is not installed into the
    // user's own.
    ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};
    // The space and the apostrophe are there to exercise the quoting of the Exec line.
    const std::filesystem::path program = "/Apps/It's Tarnwick.app/Contents/MacOS/Tarnwick";
    // The path is wrapped in single quotes, and its apostrophe closes the quote, adds an escaped
    // one and opens the quote again, so It's becomes It'\''s.
    EXPECT_EQ(SystemIntents::busServiceText(program),
              "[D-BUS Service]\nName=com.ovrin.Tarnwick\nExec='/Apps/It'\\''s Tarnwick.app/Contents/MacOS/Tarnwick' "
              "--background-launch\n");
    const auto file = data.path() / "dbus-1/services/com.ovrin.Tarnwick.service";
    EXPECT_EQ(SystemIntents::busServiceFile(), file);
    ASSERT_TRUE(SystemIntents::installBusService(program));
    const auto written = std::filesystem::last_write_time(file);
    // Dated an hour back so that a rewrite is certain to show. Two writes in quick succession
    // could carry the same time and hide it.
    std::filesystem::last_write_time(file, written - std::chrono::hours(1));
    ASSERT_TRUE(SystemIntents::installBusService(program));
    EXPECT_EQ(std::filesystem::last_write_time(file), written - std::chrono::hours(1)) << "unchanged file rewritten";
    // Another program path gives another text, which is the case in which the file has to be
    // replaced.
    ASSERT_TRUE(SystemIntents::installBusService("/elsewhere/Tarnwick"));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, SystemIntents::busServiceText("/elsewhere/Tarnwick"));
}
