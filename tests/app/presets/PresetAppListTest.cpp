// What a preset's stored application list reads as: its entries when it is a JSON array of
// strings, else why it is unreadable, with no entries.
#include "app/presets/PresetAppList.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {
namespace {

using State = PresetAppList::State;
using Apps = std::vector<std::string>;

// Wraps the inner text in depth pairs of brackets, so the result is balanced: a depth of 2 around
// "a" gives [["a"]].
std::string nested(std::size_t depth, const std::string& inner)
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(PresetAppList, EachStoredTextReadsAsReadableOrSaysWhyNot)
{
    // One stored text with the state and entries it must decode to; what names the case in a
    // failure message.
    struct Case {
        const char* what;
        std::optional<std::string> text;
        State state;
        Apps apps;
    };
    // Valid JSON of the wrong shape is notArrayOfStrings, while text that can't be parsed is
    // malformed. No text at all is absent, but an empty text is malformed. Of the two balanced
    // nestings, 500 levels still parse and fail on shape alone, whereas 100000 levels count as
    // malformed.
    const std::vector<Case> cases{
        {"absent", std::nullopt, State::absent, {}},
        {"empty array", "[]", State::readable, {}},
        {"entries in stored order",
         R"(["file:\/\/\/Applications\/Mail.app\/","tarnwick-spacer-1","file:///Applications/Safari.app/"])",
         State::readable,
         {"file:///Applications/Mail.app/", "tarnwick-spacer-1", "file:///Applications/Safari.app/"}},
        {"the same entry twice", R"(["a","a"])", State::readable, {"a", "a"}},
        {"empty and non-ASCII entries", R"(["","Caf\u00e9 ☕"])", State::readable, {"", "Café ☕"}},
        {"whitespace around", " \n[ \"a\" ]\t", State::readable, {"a"}},
        {"object", R"({"apps":["a"]})", State::notArrayOfStrings, {}},
        {"string", R"("file:///Applications/Mail.app/")", State::notArrayOfStrings, {}},
        {"number", "3", State::notArrayOfStrings, {}},
        {"null", "null", State::notArrayOfStrings, {}},
        {"number among strings", R"(["a",1,"b"])", State::notArrayOfStrings, {}},
        {"null among strings", R"(["a",null])", State::notArrayOfStrings, {}},
        {"array among strings", R"(["a",["b"]])", State::notArrayOfStrings, {}},
        {"truncated", R"(["a","b")", State::malformed, {}},
        {"not JSON", "{not json", State::malformed, {}},
        {"empty text", "", State::malformed, {}},
        {"trailing garbage", R"(["a"] x)", State::malformed, {}},
        {"single quotes", "['a']", State::malformed, {}},
        {"nested within the reader's limit", nested(500, R"("a")"), State::notArrayOfStrings, {}},
        {"nested past the reader's limit", nested(100000, ""), State::malformed, {}},
        {"unbalanced nesting", std::string(100000, '['), State::malformed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto list = decodePresetAppList(c.text);
        EXPECT_EQ(list.state, c.state);
        // An empty array is readable and has no entries, so empty apps alone doesn't mean that
        // reading failed.
        EXPECT_EQ(list.readable(), c.state == State::readable);
        EXPECT_EQ(list.apps, c.apps);
        if (c.text) {
            // The overload for a view must agree with the optional one. A view can't express an
            // absent text, so that case is left out.
            const auto fromView = decodePresetAppList(std::string_view(*c.text));
            EXPECT_EQ(fromView.state, c.state);
            EXPECT_EQ(fromView.apps, c.apps);
        }
    }
}

TEST(PresetAppList, AHugeListIsReadWhole)
{
    std::string text = "[";
    Apps expected;
    // The comma goes before each entry except the first, which keeps the text valid JSON without a
    // trailing comma.
    for (int i = 0; i < 50000; ++i) {
        expected.push_back("file:///Applications/App" + std::to_string(i) + ".app/");
        text += (i ? ",\"" : "\"") + expected.back() + "\"";
    }
    text += "]";
    const auto list = decodePresetAppList(text);
    EXPECT_TRUE(list.readable());
    EXPECT_EQ(list.apps, expected);

    // One bad entry at the very end makes the whole list unreadable, not a shorter list.
    text.back() = ',';
    // The closing bracket has just been turned into a comma, so the text now ends in ",false]" and
    // is still valid JSON; only the type of the last element is wrong.
    text += "false]";
    const auto spoilt = decodePresetAppList(text);
    EXPECT_EQ(spoilt.state, State::notArrayOfStrings);
    // The 50000 good strings ahead of the bad element are dropped too, so a caller never takes a
    // partial list for the stored one.
    EXPECT_TRUE(spoilt.apps.empty());
}

} // namespace
} // namespace tarnwick::testing
