/*
 * Checks two contract modules, one for Pelloray docks and one for Tarnwick presets, from their
 * constants through JSON records and event decoding to a live client and server. The record tests
 * build values or parse JSON text, convert them and compare the result, including input that must
 * be refused. The event test hands messages straight to the clients' static decoders, so no
 * connection is involved. Only the last test starts a server; its handler shares a counter and a
 * gate with the test body, which decides when an apply may finish.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/contracts/PellorayWyrloContract/PellorayWyrlo.h"
#include "wyrlo/contracts/TarnwickWyrloContract/TarnwickWyrlo.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/WyrloServer.h"

namespace tarnwick::wyrlo {
namespace {

namespace json = platform::json;
using testing::await;
using testing::outcomeOf;

// Dereferenced at once, so the text has to be a valid UUID. It is written in upper case because
// encoded records are compared with exactly this spelling.
const auto kDock = *platform::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

json::Value parse(std::string_view text)
{
    return json::Value::parse(text);
}

TEST(PellorayWyrloTest, ConstantsAndGenerations)
{
    EXPECT_EQ(PellorayWyrlo::readScope(), "pelloray.docks.read");
    EXPECT_EQ(PellorayWyrlo::controlScope(), "pelloray.docks.control");
    EXPECT_EQ(PellorayWyrlo::observeScope(), "pelloray.docks.observe");
    EXPECT_EQ(*PellorayWyrlo::providerBundleIDs, (std::vector<std::string>{"com.ovrinstudio.Pelloray", "tamblor.pelloray"}));
    EXPECT_STREQ(PellorayWyrlo::tarnwickBundleID, "com.ovrin.Tarnwick");
    EXPECT_EQ(PellorayWyrlo::maximumDocksPerSnapshot, 24);

    // Bundle ids match exactly, case included: com.ovrinstudio.pelloray with a small p has no
    // generation. Neither has pelloray5, which is how a generation is spelled in JSON and not a
    // bundle id.
    const std::vector<std::pair<std::string, std::optional<PellorayGeneration>>> table{
        {"tamblor.pelloray", PellorayGeneration::pelloray4},
        {"com.ovrinstudio.Pelloray", PellorayGeneration::pelloray5},
        {"com.ovrinstudio.pelloray", std::nullopt},
        {"com.ovrin.Tarnwick", std::nullopt},
        {"", std::nullopt},
        {"pelloray5", std::nullopt},
    };
    // The static member and the free function run over the same rows, so the two cannot drift
    // apart.
    for (const auto& [bundleID, generation] : table) {
        EXPECT_EQ(PellorayWyrlo::generation(bundleID), generation) << bundleID;
        EXPECT_EQ(pellorayGeneration(bundleID), generation) << bundleID;
    }
    EXPECT_EQ(displayName(PellorayGeneration::pelloray4), "Pelloray 4");
    EXPECT_EQ(displayName(PellorayGeneration::pelloray5), "Pelloray 5");
    EXPECT_EQ(PellorayGeneration::allCases, (std::array<PellorayGeneration, 2>{PellorayGeneration::pelloray4,
                                                                               PellorayGeneration::pelloray5}));
}

TEST(PellorayWyrloTest, ApiNamespace)
{
    EXPECT_STREQ(PellorayDocksAPI::contractID, "com.ovrin.pelloray.docks");
    EXPECT_EQ(PellorayDocksAPI::schema().types.size(), 12u);
    EXPECT_STREQ(PellorayDocksAPI::setVisibility, "pelloray.docks.visibility");
    EXPECT_EQ(*PellorayDocksAPI::scopes,
              (std::set<std::string>{"pelloray.docks.control", "pelloray.docks.observe", "pelloray.docks.read"}));
    EXPECT_EQ(PellorayDocksAPI::requirement().actions().size(), 3u);
    EXPECT_EQ(PellorayDocksAPI::requirement().events(), std::set<std::string>{"pelloray.docks.changed"});
    // A null transport is enough because only the requirement is read. The set passed in narrows
    // it from the three actions above to one.
    PellorayDocksClient onlyRead(nullptr, std::set<std::string>{"pelloray.docks.read"});
    EXPECT_EQ(onlyRead.requirement.actions(), std::set<std::string>{"pelloray.docks.read"});
    EXPECT_EQ(TarnwickPresetsAPI::actions->count(TarnwickPresetsAPI::apply), 1u);
    EXPECT_EQ(TarnwickPresetsAPI::actions->at("tarnwick.presets.apply"), "tarnwick.presets.apply");
    // The id of an event must stay out of the action table, since the server in the last test is
    // given that table as the actions it offers.
    EXPECT_FALSE(TarnwickPresetsAPI::actions->contains(TarnwickPresetsAPI::changed));
    EXPECT_EQ(*TarnwickPresetsAPI::scopes,
              (std::set<std::string>{"tarnwick.presets.apply", "tarnwick.presets.observe", "tarnwick.presets.read"}));
    EXPECT_STREQ(TarnwickWyrlo::mivorelBundleID, "com.ovrin.Mivorel");
}

TEST(ContractRecordsTest, DocksJsonEdges)
{
    // An absent position is left out of the JSON, while a reader that meets an explicit null takes
    // it as absent too.
    PelloraySummary dock(kDock, "Left", true, true, std::nullopt, 0, {});
    EXPECT_FALSE(dock.toJson().contains("position"));
    // The id is in lower case here and comes back in upper case below: UUID text is read in either
    // case but written in one.
    auto withNull = parse(R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Left","isVisible":true,
        "isEnabled":false,"position":null,"itemCount":0,"items":[]})");
    auto decoded = PelloraySummary::fromJson(withNull);
    EXPECT_EQ(decoded.position, std::nullopt);
    EXPECT_EQ(decoded.toJson()["id"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");

    // Both trailing values are empty, so the encoded object must equal one that has just the id
    // and the status.
    DockVisibilityOutcome notFound(kDock, DockVisibilityStatus::notFound, std::nullopt, std::nullopt);
    EXPECT_EQ(notFound.toJson(), parse(R"({"dockID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","status":"notFound"})"));

    // An unknown generation fails the whole snapshot; it is neither skipped nor replaced by a
    // default.
    EXPECT_THROW(PelloraysSnapshot::fromJson(parse(
                     R"({"sessionID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","revision":1,"generation":"pelloray6","appVersion":"5","docks":[]})")),
                 platform::JsonDecodingError);
    // The action ends in a blank. Enum text is not trimmed, so "show " does not match a case.
    EXPECT_THROW(SetDockVisibilityRequest::fromJson(parse(
                     R"({"changes":[{"dockID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":"show "}]})")),
                 platform::JsonDecodingError);
    EXPECT_EQ(SetDockVisibilityRequest::fromJson(parse(R"({"changes":[]})")), SetDockVisibilityRequest({}));
    // The key "extra" is ignored, so a sender may add fields without breaking this reader.
    auto empty = PelloraysSnapshot::fromJson(
        parse(R"({"sessionID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","revision":3,"generation":"pelloray5","appVersion":"5.1","docks":[],"extra":1})"));
    EXPECT_TRUE(empty.docks.empty());
    EXPECT_EQ(empty.generation, PellorayGeneration::pelloray5);
}

TEST(ContractRecordsTest, PresetsJsonEdges)
{
    TarnwickPresetsSnapshot snapshot(kDock, 4, std::nullopt, false, {TarnwickPreset(kDock, "Work", 1, 5, true)});
    EXPECT_FALSE(snapshot.toJson().contains("activePresetID"));
    // The middle value is empty, so of the three parts only the outcome and the snapshot are
    // written, which makes two keys.
    ApplyPresetResult result(ApplyPresetOutcome::cooldown, std::nullopt, snapshot);
    auto encoded = result.toJson();
    EXPECT_EQ(encoded.size(), 2u);
    EXPECT_EQ(encoded["outcome"], "cooldown");
    EXPECT_EQ(ApplyPresetResult::fromJson(encoded), result);
    EXPECT_THROW(ApplyPresetRequest::fromJson(parse(R"({"id":"not-a-uuid"})")), platform::JsonDecodingError);
    EXPECT_EQ(ApplyPresetOutcome::allCases.size(), 4u);
    EXPECT_EQ(ApplyPresetOutcome::allCases[2].rawValue(), "notFound");
}

TEST(ContractEventsTest, DecodeEventTable)
{
    using Kind = WyrloMessage::Kind;
    const auto snapshot = PelloraysSnapshot(kDock, 9, PellorayGeneration::pelloray4, "4.2", {});
    const auto payload = JSONValue::encoding(snapshot);
    // The version is set after construction, so a row can carry version 2 while the others keep
    // the default of 1.
    auto message = [&](Kind kind, std::string action, JSONValue body, std::int64_t version = 1) {
        WyrloMessage m(kind, platform::Uuid::generate(), std::move(action), std::move(body));
        m.protocolVersion = version;
        return m;
    };
    // Turns the ways decodeEvent can end into one word each, so a single table covers success,
    // protocol errors and bad payloads. An exception of another type would leave the lambda and
    // fail the test.
    auto outcome = [](const WyrloMessage& m) {
        try {
            PellorayDocksClient::decodeEvent(m);
            return std::string("event");
        } catch (const WyrloError& e) {
            return std::string(e.rawValue());
        } catch (const platform::JsonDecodingError&) {
            return std::string("decoding");
        }
    };
    struct Case {
        WyrloMessage message;
        std::string expected;
    };
    // Lacks the revision and is otherwise complete, so the envelope passes and decoding the
    // payload is what fails.
    auto withoutRevision = JSONValue::read(R"({"sessionID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","generation":"pelloray4","appVersion":"4","docks":[]})");
    // Each later row differs from the first in one point: kind, action, version or payload. The
    // read action is unknown here because it names a call and not an event, and a capital P is
    // enough to make an action unknown.
    const std::vector<Case> table{
        {message(Kind::event, "pelloray.docks.changed", payload), "event"},
        {message(Kind::response, "pelloray.docks.changed", payload), "invalidMessage"},
        {message(Kind::event, "pelloray.docks.read", payload), "unknownAction"},
        {message(Kind::event, "Pelloray.docks.changed", payload), "unknownAction"},
        {message(Kind::event, "pelloray.docks.changed", payload, 2), "unsupportedVersion"},
        {message(Kind::event, "pelloray.docks.changed", withoutRevision), "decoding"},
        {message(Kind::event, "tarnwick.presets.changed", payload), "unknownAction"},
    };
    for (const auto& c : table)
        EXPECT_EQ(outcome(c.message), c.expected) << c.message.action;
    // The table shows only that the first row decodes; this compares the decoded content with the
    // snapshot that went in.
    EXPECT_EQ(PellorayDocksClient::decodeEvent(table[0].message), PellorayDocksClient::Event::changed(snapshot));

    const TarnwickPresetsSnapshot presets(kDock, 2, kDock, true, {});
    auto presetsEvent = message(Kind::event, "tarnwick.presets.changed", JSONValue::encoding(presets));
    auto decoded = TarnwickPresetsClient::decodeEvent(presetsEvent);
    EXPECT_EQ(decoded.kind, TarnwickPresetsClient::Event::Case::changed);
    EXPECT_EQ(std::get<0>(decoded.payload), presets);
    EXPECT_THROW(TarnwickPresetsClient::decodeEvent(message(Kind::event, "pelloray.docks.changed", payload)), WyrloError);
}

// A timed-out apply is the caller's to repeat: the client never sends it again.
TEST(ContractCallsTest, ApplyPresetThatTimesOutIsNotResent)
{
    // This capacity is shared, so anything earlier tests left in it is cleared before the server
    // takes calls.
    HandlerCapacity::shared().resetForTesting();
    auto credential = PairingCredential::generate();
    PairingRecord record{credential, TarnwickWyrlo::providerBundleID, std::nullopt, std::nullopt,
                         {"tarnwick.presets.read", "tarnwick.presets.apply", "tarnwick.presets.observe"}, std::nullopt};
    // The handler captures copies of both pointers, so the counter and the gate live as long as it
    // does. The counter is atomic because the test reads it while the handler may be running.
    auto applies = std::make_shared<std::atomic<int>>(0);
    auto release = Completion<>::make();
    auto server = WyrloServer::create(
        record, *TarnwickPresetsAPI::actions, TarnwickPresetsAPI::schema(), TarnwickPresetsAPI::observe, 60, 60,
        [applies, release](std::string action, JSONValue) -> asio::awaitable<JSONValue> {
            // Only apply waits at the gate, so the first snapshot call is answered at once. The
            // count goes up before the wait, which makes an apply visible although it is never
            // answered in time.
            if (action == TarnwickPresetsAPI::apply) {
                ++*applies;
                co_await release->wait();
            }
            co_return JSONValue::encoding(TarnwickPresetsSnapshot(kDock, 1, std::nullopt, false, {}));
        });
    const auto port = await(server->start());
    auto transport = WyrloClient::create(port, credential);
    TarnwickPresetsClient client(transport);
    await(client.connect());
    // A successful call first proves that the pairing and the connection work, so the failure that
    // follows comes from the timeout.
    EXPECT_EQ(await(client.snapshot()).revision, 1);

    // The gate is still closed, so no answer can arrive within the 0.2 seconds.
    EXPECT_EQ(outcomeOf(client.applyPreset(ApplyPresetRequest(kDock), 0.2)), "timedOut");
    // The client may give up before the handler has been entered, so the arrival is awaited
    // separately. The test is for at least 1, which leaves a repeated apply to the exact check at
    // the end.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return applies->load() >= 1; }, std::chrono::seconds(30)));
    // The client is finished; a later call fails without reaching the provider.
    EXPECT_EQ(outcomeOf(client.snapshot()), "disconnected");
    await(server->stop());
    release->succeed();
    // Read after the server has stopped: an apply sent a second time and handled before then would
    // make this 2.
    EXPECT_EQ(applies->load(), 1);
    await(transport->close());
}

} // namespace
} // namespace tarnwick::wyrlo
