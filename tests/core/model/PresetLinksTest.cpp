// Which links a transfer file may not bring, found as a browser reads a link's scheme: blanks
// and control characters around it and tabs or line breaks inside it do not hide one.
#include "core/model/PresetLinks.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(PresetLinks, OnlyScriptAndContentLinksAreRefusedFromOutsideHoweverWritten)
{
    struct Case {
        const char* link;
        std::optional<LinkRefusal> refusal;
    };
    const Case cases[] = {
        {"javascript:alert(1)", LinkRefusal::runsScript},
        {"JavaScript://example.com/%0Aalert(1)", LinkRefusal::runsScript},
        {"  javascript:alert(1)", LinkRefusal::runsScript},
        {"\x01javascript:alert(1)", LinkRefusal::runsScript},
        {"java\tscr\nipt:alert(1)", LinkRefusal::runsScript},
        {"data:text/html,x", LinkRefusal::carriesContent},
        {"DATA:text/plain;base64,SGVsbG8=", LinkRefusal::carriesContent},
        {"https://example.com/javascript:alert(1)", std::nullopt},
        {"javascripts:x", std::nullopt},
        {"jav%61script:alert(1)", std::nullopt}, // no scheme at all: a relative reference
        {"javascript", std::nullopt},
        {"mailto:a@b.example", std::nullopt},
        {"x-apple.systempreferences:com.apple.x", std::nullopt},
        {"file:///tmp/a", std::nullopt},
        {"example.org", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusalOfIncomingLink(c.link), c.refusal) << c.link;
}

TEST(PresetLinks, AMessageShowsTheLinkOnOneLineAndCutShort)
{
    EXPECT_EQ(shownLink("a\tb\nc\x01"), "'a\\tb\\nc\\x01'");
    const std::string longLink = "https://example.com/" + std::string(38, 'a') + "\u00e9\u00e9";
    // Cut before the character that crosses the limit, never inside it.
    EXPECT_EQ(shownLink(longLink), "'https://example.com/" + std::string(38, 'a') + "\u00e9\u2026'");
    EXPECT_EQ(refusedLinkText("data:x", LinkRefusal::carriesContent),
              "the link 'data:x' (data: links carry a page of their own)");
}

} // namespace
} // namespace tarnwick
