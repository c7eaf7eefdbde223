// The common companion-dock records: a preset's choice resolved against the current docks, the
// strict JSON forms, and the preset's cached configuration.
#include "core/model/DockPreset.h"
#include "core/model/TarnwickDataModel.h"
#include "core/pelloray/PellorayRecords.h"
#include "core/pelloray/PresetPellorayConfiguration.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Ids = std::vector<std::string>;
namespace json = platform::json;

// Stored ids are matched against the docks that exist now. In the first case the current list A,
// B, A, C with visible C, X gives visible C and hidden A, B: X is gone and drops out, the second A
// is dropped, and the remaining current docks become hidden.
TEST(PellorayConfiguration, NormalizedAgainstTheCurrentDocks)
{
    struct Case {
        const char* what;
        Ids current, visible, hidden;
        Ids wantVisible, wantHidden;
    };
    const std::vector<Case> cases = {
        {"duplicates and vanished ids", {"A", "B", "A", "C"}, {"C", "X"}, {}, {"C"}, {"A", "B"}},
        {"the stored hidden list has no effect", {"A", "B"}, {"B"}, {"B", "A", "Z"}, {"B"}, {"A"}},
        {"no current docks", {}, {"A"}, {"B"}, {}, {}},
        {"new docks come out hidden", {"A", "N"}, {"A"}, {}, {"A"}, {"N"}},
        {"current order, not stored order", {"C", "B", "A"}, {"A", "C"}, {}, {"C", "A"}, {"B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The result is built by walking the current list, so the order comes from there. With
        // current C, B, A and stored visible A, C the visible list comes out as C, A.
        auto n = PellorayConfiguration(c.visible, c.hidden).normalized(c.current);
        EXPECT_EQ(n.visibleDockIds, c.wantVisible);
        EXPECT_EQ(n.hiddenDockIds, c.wantHidden);
    }
    // Equality compares the lists in order, so the expectations above also pin down the order and
    // not just the membership.
    EXPECT_NE(PellorayConfiguration({"A", "B"}, {}), PellorayConfiguration({"B", "A"}, {}));
}

TEST(PellorayConfiguration, ReadsOnlyCompleteRecords)
{
    struct Case {
        const char* text;
        bool readable;
    };
    // Both arrays must be present and hold strings; a missing or null list is not read as an empty
    // one. Extra keys and a different key order are accepted. The last row holds the byte 0xFF,
    // which can't occur in UTF-8, so an otherwise well-formed record is refused.
    for (const auto& c : std::vector<Case>{
             {R"({"visibleDockIds":["a"],"hiddenDockIds":[]})", true},
             {R"({"hiddenDockIds":["b"],"visibleDockIds":[],"extra":1})", true},
             {R"({"visibleDockIds":["a"]})", false},
             {R"({"visibleDockIds":["a"],"hiddenDockIds":null})", false},
             {R"({"visibleDockIds":[1],"hiddenDockIds":[]})", false},
             {R"(["a"])", false},
             {"not json", false},
             {"{\"visibleDockIds\":[\"\xff\"],\"hiddenDockIds\":[]}", false},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PellorayConfiguration::decode(c.text).has_value(), c.readable);
    }
    PellorayConfiguration config({"a", "b"}, {"c"});
    EXPECT_EQ(PellorayConfiguration::decode(config.encoded()), config);
    // None of the three ids holds a space, so a space found here could come only from the JSON
    // layout. The encoded text has to stay compact.
    EXPECT_EQ(config.encoded().find(' '), std::string::npos);
}

TEST(PellorayInfo, OptionalFieldsAndStrictEnumerations)
{
    const std::string minimal =
        R"({"id":"d1","name":"Work","isVisible":true,"items":[{"id":"i1","name":"Mail","kind":"application"}]})";
    auto info = json::decodeAs<PellorayInfo>(minimal);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_FALSE(info->position);
    EXPECT_FALSE(info->itemCount);
    EXPECT_FALSE(info->isEnabled);
    // A dock that doesn't say whether it is enabled counts as enabled; an explicit false, as in
    // the full record below, does not.
    EXPECT_TRUE(info->isEnabledOrUnknown());
    EXPECT_FALSE(info->items[0].bundleID);
    const auto written = info->toJson();
    // Absent optional fields are left out of the written object altogether rather than written as
    // null.
    for (const char* key : {"position", "itemCount", "isEnabled"})
        EXPECT_FALSE(written.contains(key)) << key;
    EXPECT_FALSE(written["items"][0].contains("bundleID"));
    EXPECT_EQ(json::as<PellorayInfo>(written), *info);

    // With each optional field set, a field that the writer or the reader forgot would break the
    // round trip. The minimal record could not show that.
    PellorayInfo full{"d2", "Side", false, DockPosition::left,
                      {PublishedItem{"i", "n", ItemKind::folder, "b", "/p", "folder"}}, 3, false};
    EXPECT_EQ(json::as<PellorayInfo>(full.toJson()), full);
    EXPECT_FALSE(full.isEnabledOrUnknown());

    // One bad dock or item makes the whole list unreadable.
    const std::string good = R"({"id":"a","name":"A","isVisible":true,"items":[]})";
    // Each bad entry follows a good one, so an empty result shows that the readable neighbour is
    // not salvaged. The first three rows fail on enumeration texts, where a capital letter is
    // enough; the last two fail on a boolean given as text and on missing items.
    for (const std::string bad : {
             R"({"id":"b","name":"B","isVisible":true,"items":[],"position":"Left"})",
             R"({"id":"b","name":"B","isVisible":true,"items":[],"position":"middle"})",
             R"({"id":"b","name":"B","isVisible":true,"items":[{"id":"i","name":"n","kind":"Widget"}]})",
             R"({"id":"b","name":"B","isVisible":"yes","items":[]})",
             R"({"id":"b","name":"B","isVisible":true})",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(PellorayInfo::decodeList("[" + good + "," + bad + "]"));
    }
    // A null position is accepted, unlike an unknown text such as "middle" above.
    EXPECT_TRUE(PellorayInfo::decodeList("[" + good + R"(,{"id":"b","name":"B","isVisible":true,"items":[],"position":null}])"));
}

TEST(PellorayRecords, RawTextsMatchExactly)
{
    EXPECT_EQ(providerVersionFromRawValue("Pelloray 5"), PellorayProviderVersion::pelloray5);
    EXPECT_EQ(providerVersionFromRawValue("Pelloray 4"), PellorayProviderVersion::pelloray4);
    EXPECT_FALSE(providerVersionFromRawValue("pelloray 5"));
    EXPECT_EQ(dockActionFromRawValue("toggle"), DockAction::toggle);
    EXPECT_FALSE(itemKindFromRawValue("Widget"));
    EXPECT_EQ(allDockPositions(),
              (std::vector<DockPosition>{DockPosition::left, DockPosition::right, DockPosition::bottom, DockPosition::top}));

    // The command keeps its time as seconds in a double: 1700000000123 ms becomes 1700000000.123
    // s.
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    PellorayCommand command("D", DockAction::hide, at);
    EXPECT_DOUBLE_EQ(command.timestamp, 1700000000.123);
    // Going through the dumped text, and not just the JSON value, shows that the fractional
    // timestamp survives printing and parsing unchanged.
    auto back = json::as<PellorayCommand>(json::parse(command.toJson().dump()).value());
    EXPECT_EQ(back, command);
    EXPECT_EQ(command.toJson()["action"], "hide");
}

// The members build on one another: the coordinator opens the store, the context needs the
// coordinator, and the preset is inserted into the context. Members are initialized in the order
// of their declaration, so that order must stay.
class PresetConfigurationTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::PersistentStoreCoordinator> coordinator = [] {
        auto c = std::make_shared<platform::PersistentStoreCoordinator>(tarnwickDataModel());
        platform::StoreDescription d;
        d.url = std::filesystem::path("/dev/null");
        // An ASSERT macro returns without a value and would not compile in a lambda that returns
        // the coordinator, hence EXPECT here.
        EXPECT_TRUE(c->addPersistentStore(d));
        return c;
    }();
    platform::ManagedObjectContext context{coordinator};
    std::shared_ptr<DockPreset> preset = context.insertNewObject<DockPreset>();
};

TEST_F(PresetConfigurationTest, ReadsWritesAndCachesThePresetsChoice)
{
    EXPECT_FALSE(pellorayConfiguration(*preset));

    const PellorayConfiguration config({"A"}, {"B"});
    setPellorayConfiguration(*preset, config);
    ASSERT_TRUE(preset->pellorayConfig());
    EXPECT_TRUE(PellorayConfiguration::decode(*preset->pellorayConfig()));

    // The tests compare against a count taken here rather than against zero, because decodes made
    // earlier in the same process may already be included.
    const auto before = pellorayConfigurationDecodeCount();
    EXPECT_EQ(pellorayConfiguration(*preset), config);
    EXPECT_EQ(pellorayConfiguration(*preset), config);
    // Writing does not fill the cache: the first read after it decodes the text, and the second is
    // answered without decoding. That makes one decode for two reads.
    EXPECT_EQ(pellorayConfigurationDecodeCount(), before + 1);

    // A change of the attribute by other means is seen at the next read.
    preset->setPellorayConfig(R"({"visibleDockIds":["Z"],"hiddenDockIds":[]})");
    EXPECT_EQ(pellorayConfiguration(*preset), PellorayConfiguration({"Z"}, {}));
    EXPECT_EQ(pellorayConfigurationDecodeCount(), before + 2);

    // An unreadable text reads as none and empties the cache: the next read decodes again.
    preset->setPellorayConfig(R"({"visibleDockIds":["Z"]})");
    EXPECT_FALSE(pellorayConfiguration(*preset));
    EXPECT_FALSE(preset->pellorayConfigurationCache());
    EXPECT_FALSE(pellorayConfiguration(*preset));
    // The count stood at two more than at the start; both failed reads decode, which gives four. A
    // failure is therefore not remembered.
    EXPECT_EQ(pellorayConfigurationDecodeCount(), before + 4);

    // Setting no configuration removes the attribute itself instead of storing an empty record.
    setPellorayConfiguration(*preset, std::nullopt);
    EXPECT_FALSE(preset->pellorayConfig());
    EXPECT_FALSE(pellorayConfiguration(*preset));

    // An id that is not UTF-8 cannot be written: the attribute becomes absent.
    setPellorayConfiguration(*preset, PellorayConfiguration({"\xff"}, {}));
    EXPECT_FALSE(preset->pellorayConfig());
}

TEST_F(PresetConfigurationTest, EachPresetHasItsOwnCache)
{
    auto other = context.insertNewObject<DockPreset>();
    setPellorayConfiguration(*preset, PellorayConfiguration({"A"}, {}));
    setPellorayConfiguration(*other, PellorayConfiguration({"B"}, {}));
    EXPECT_EQ(pellorayConfiguration(*preset)->visibleDockIds, Ids{"A"});
    EXPECT_EQ(pellorayConfiguration(*other)->visibleDockIds, Ids{"B"});
    // The first preset is read again after the other one, so a single cache shared between presets
    // would be caught here by returning B.
    EXPECT_EQ(pellorayConfiguration(*preset)->visibleDockIds, Ids{"A"});
}

} // namespace
} // namespace tarnwick
