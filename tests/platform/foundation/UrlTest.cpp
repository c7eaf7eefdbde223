#include <gtest/gtest.h>

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Url.h"

using namespace tarnwick::platform;

namespace {

struct ParseCase {
    const char* text;
    bool valid;
    const char* scheme = "";
    const char* host = nullptr; // nullptr: no authority
    const char* path = "";
};

TEST(Url, ParsesWhatURLStringAcceptsAndRefusesTheRest)
{
    const ParseCase cases[] = {
        {"", false},
        {" ", false},
        {"   \t", false},
        {"Work:Home", true, "Work", nullptr, "Home"},
        {"https://example.com/a/b?x=1#top", true, "https", "example.com", "/a/b"},
        {"tarnwick://apply?preset=Work", true, "tarnwick", "apply", ""},
        {"file:///Applications/Safari.app/", true, "file", "", "/Applications/Safari.app"},
        {"http://[::1]:8080/x", true, "http", "[::1]", "/x"},
        {"mailto:someone@example.com", true, "mailto", nullptr, "someone@example.com"},
        {"relative/path", true, "", nullptr, "relative/path"},
        {"/Users/me/My%20File", true, "", nullptr, "/Users/me/My File"},
        {"a b", false},
        {"https://example.com/a b", false},
        {" https://example.com", false},
        {"https://example.com/%zz", false},
        {"https://example.com/%4", false},
        {"https://example.com/<x>", false},
        {"https://example.com/a\"b", false},
        {"https://example.com/a|b", false},
        {"https://example.com/{x}", false},
        {"https://example.com/a\\b", false},
        {"https://example.com/caf\xC3\xA9", false},
        {"https://example.com:port/", false},
        {"https://exa mple.com/", false},
        {"https://example.com/#a#b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = Url::parse(c.text);
        ASSERT_EQ(url.has_value(), c.valid);
        if (!url)
            continue;
        EXPECT_EQ(url->string(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host().has_value(), c.host != nullptr);
        if (c.host) {
            EXPECT_EQ(*url->host(), c.host);
        }
        EXPECT_EQ(url->path(), c.path);
    }
}

TEST(Url, ExposesPortQueryAndFragment)
{
    auto url = Url::parse("https://user@example.com:8443/p/?q=1&r#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->query(), "q=1&r");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_TRUE(url->hasDirectoryPath());
    EXPECT_EQ(url->percentEncodedPath(), "/p/");

    auto bare = Url::parse("https://example.com");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->port());
    EXPECT_FALSE(bare->query());
    EXPECT_FALSE(bare->fragment());
}

TEST(Url, QueryItemsDecodeNamesAndValues)
{
    struct Case {
        const char* url;
        std::vector<QueryItem> items;
    };
    const Case cases[] = {
        {"x://h", {}},
        {"x://h?", {}},
        {"x://h?a=1&b&c=&d=%20e", {{"a", "1"}, {"b", std::nullopt}, {"c", ""}, {"d", " e"}}},
        {"x://h?plus=a+b&eq=a=b", {{"plus", "a+b"}, {"eq", "a=b"}}},
        {"x://h?n=caf%C3%A9#frag", {{"n", "caf\xC3\xA9"}}},
        {"x://h?a&&b", {{"a", std::nullopt}, {"", std::nullopt}, {"b", std::nullopt}}},
        // An escape that is not UTF-8 drops the item rather than passing on broken text.
        {"x://h?bad=%FF&good=1", {{"good", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->queryItems(), c.items);
    }
}

TEST(Url, QueryItemsWrittenReadBackUnchanged)
{
    std::vector<QueryItem> items = {
        {"request", "pair"},
        {"call back", "x-app://open?a=1&b=2"},
        {"a=b", "c=d"},
        {"plus", "1+1"},
        {"hash", "#tag %25"},
        {"unicode", "Caf\xC3\xA9 \xF0\x9F\x9A\x80"},
        {"flag", std::nullopt},
        {"empty", ""},
    };
    auto base = Url::parse("tarnwick://pair?old=1#keep");
    ASSERT_TRUE(base);
    Url url = base->withQueryItems(items);
    EXPECT_EQ(url.queryItems(), items);
    EXPECT_EQ(url.fragment(), "keep");
    EXPECT_EQ(url.host(), "pair");
    EXPECT_TRUE(Url::parse(url.string()));

    EXPECT_EQ(Url::encodeQueryItems({{"a b", "x&y=z"}, {"k=", "1+2"}}), "a%20b=x%26y=z&k%3D=1+2");
    EXPECT_EQ(base->withQueryItems({}).string(), "tarnwick://pair#keep");
}

TEST(PercentEncoding, EncodesOutsideTheAllowedSet)
{
    struct Case {
        const char* text;
        AllowedCharacters allowed;
        const char* encoded;
    };
    const Case cases[] = {
        {"a b/c?d=e&f", AllowedCharacters::urlQueryAllowed(), "a%20b/c?d=e&f"},
        {"caf\xC3\xA9", AllowedCharacters::urlQueryAllowed(), "caf%C3%A9"},
        {"100%", AllowedCharacters::urlQueryAllowed(), "100%25"},
        {"a;b?c#d", AllowedCharacters::urlPathAllowed(), "a%3Bb%3Fc%23d"},
        {"a&b=c", AllowedCharacters::urlQueryAllowed().removing("&="), "a%26b%3Dc"},
        {"A-z_0.9~!", AllowedCharacters::unreserved(), "A-z_0.9~%21"},
        {"", AllowedCharacters::unreserved(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percentEncode(c.text, c.allowed), c.encoded);
        EXPECT_EQ(percentDecode(c.encoded), c.text);
    }
}

TEST(PercentEncoding, DecodingFailsOnBadEscapesAndInvalidUtf8)
{
    const char* bad[] = {"%", "a%", "%4", "%4g", "%zz", "%FF", "%C3", "%C3%28", "%C0%80", "%ED%A0%80"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(percentDecode(text));
    }
    EXPECT_EQ(percentDecode("%c3%a9+%41"), "\xC3\xA9+A");
    EXPECT_EQ(percentDecode("plain"), "plain");
}

TEST(FileUrl, EncodesPathsAsFoundationDoes)
{
    struct Case {
        const char* path;
        bool isDirectory;
        const char* url;
        const char* lastComponent;
    };
    const Case cases[] = {
        {"/Applications/Safari.app", true, "file:///Applications/Safari.app/", "Safari.app"},
        {"/Applications/Safari.app/", true, "file:///Applications/Safari.app/", "Safari.app"},
        {"/Users/me/My File.txt", false, "file:///Users/me/My%20File.txt", "My File.txt"},
        {"/Users/me/Caf\xC3\xA9 Menu", true, "file:///Users/me/Caf%C3%A9%20Menu/", "Caf\xC3\xA9 Menu"},
        {"/tmp/a#b", false, "file:///tmp/a%23b", "a#b"},
        {"/tmp/what?", false, "file:///tmp/what%3F", "what?"},
        {"/tmp/100%", false, "file:///tmp/100%25", "100%"},
        {"/tmp/a;b&c=d+e@f:g", false, "file:///tmp/a;b&c=d+e@f:g", "a;b&c=d+e@f:g"},
        {"/tmp/[x] {y} <z> \"q\" `b` |p| ^c \\d", false,
         "file:///tmp/%5Bx%5D%20%7By%7D%20%3Cz%3E%20%22q%22%20%60b%60%20%7Cp%7C%20%5Ec%20%5Cd",
         "[x] {y} <z> \"q\" `b` |p| ^c \\d"},
        {"/", true, "file:///", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Url url = Url::fileURL(c.path, c.isDirectory);
        EXPECT_EQ(url.string(), c.url);
        EXPECT_TRUE(url.isFileURL());
        EXPECT_EQ(url.hasDirectoryPath(), c.isDirectory);
        EXPECT_EQ(url.lastPathComponent(), c.lastComponent);
        // The string parses back to the same file.
        auto reparsed = Url::parse(url.string());
        ASSERT_TRUE(reparsed);
        std::string expected = c.path;
        if (expected.size() > 1 && expected.back() == '/')
            expected.pop_back();
        EXPECT_EQ(reparsed->filePath(), expected);
    }
}

TEST(FileUrl, RelativePathsBecomeAbsolute)
{
    Url url = Url::fileURL("some dir/file", false);
    std::string expected = std::filesystem::current_path().string() + "/some dir/file";
    EXPECT_EQ(url.filePath(), expected);
    EXPECT_EQ(url.string().rfind("file:///", 0), 0u);
}

TEST(Url, LastPathComponentIgnoresTrailingSlash)
{
    struct Case {
        const char* url;
        const char* last;
    };
    const Case cases[] = {
        {"file:///a/b/", "b"},
        {"file:///a/b", "b"},
        {"file:///", "/"},
        {"https://example.com", ""},
        {"https://example.com/x/My%20App.app/?q=1", "My App.app"},
        {"Work:Home", "Home"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->lastPathComponent(), c.last);
    }
}

TEST(Url, StandardizedPathRemovesDotsAndDuplicateSlashes)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/a/./b/../c", "/a/c"},
        {"/a//b///c/", "/a/b/c"},
        {"/../..", "/"},
        {"/a/b/../../..", "/"},
        {"/", "/"},
        {"a/./b/..", "a"},
        {"../a/../../b", "../../b"},
        {"/Users/me/Library/Application Support/Tarnwick/CustomSpaces/../CustomSpaces/x.app",
         "/Users/me/Library/Application Support/Tarnwick/CustomSpaces/x.app"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(standardizedPath(c.in), c.out);
    }
}

TEST(Url, StandardizedFileUrlKeepsFolderSlash)
{
    auto url = Url::parse("file:///Users/me/./Spaces/../Spaces//My%20Spacer.app/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->standardizedFileURL().string(), "file:///Users/me/Spaces/My%20Spacer.app/");
    auto web = Url::parse("https://example.com/a/../b");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->standardizedFileURL(), *web);

    Url child = Url::fileURL("/Users/me/Spaces", true).appendingPathComponent("A #1.app", true);
    EXPECT_EQ(child.string(), "file:///Users/me/Spaces/A%20%231.app/");
}

} // namespace
