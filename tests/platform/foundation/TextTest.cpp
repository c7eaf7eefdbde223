#include <gtest/gtest.h>

#include "platform/foundation/Text.h"

using namespace tarnwick::platform;

namespace {

// "é" precomposed and as "e" + combining acute.
const std::string kComposed = "Caf\xC3\xA9";
const std::string kDecomposed = "Cafe\xCC\x81";

TEST(Text, CanonicalEquivalenceThroughNfc)
{
    EXPECT_NE(kComposed, kDecomposed);
    EXPECT_TRUE(equalCanonical(kComposed, kDecomposed));
    EXPECT_EQ(nfc(kDecomposed), kComposed);
    EXPECT_EQ(nfd(kComposed), kDecomposed);
    EXPECT_FALSE(equalCanonical("Cafe", kComposed));
    // Hangul syllable and its jamo.
    EXPECT_TRUE(equalCanonical("\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"));
    // Broken text is left alone rather than replaced.
    EXPECT_EQ(nfc("a\xFF"), "a\xFF");
}

TEST(Text, FullUnicodeCaseMapping)
{
    struct Case {
        const char* text;
        const char* lower;
        const char* upper;
    };
    const Case cases[] = {
        {"Safari", "safari", "SAFARI"},
        {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lowercased(c.text), c.lower);
        EXPECT_EQ(uppercased(c.text), c.upper);
    }
    EXPECT_TRUE(caseInsensitiveEquals("STRASSE", "stra\xC3\x9F" "e"));
    EXPECT_TRUE(caseInsensitiveEquals("CAF\xC3\x89", kDecomposed));
    EXPECT_FALSE(caseInsensitiveEquals("Cafe", kComposed));
}

TEST(Text, TrimsWhiteSpaceAndNewlines)
{
    EXPECT_EQ(trimmed("  \t Work\n\r"), "Work");
    EXPECT_EQ(trimmed("\xC2\xA0\xE2\x80\x83Home Office\xE3\x80\x80"), "Home Office");
    EXPECT_EQ(trimmed(" \n "), "");
    EXPECT_EQ(trimmed("a b"), "a b");
    EXPECT_EQ(trimmed(" \t\xC3\xA9 x\xE2\x80\x83 "), "\xC3\xA9 x");
}

TEST(Text, ValidUtf8)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x80", true},
        {"\xFF", false},
        {"\xC3", false},
        {"\xC0\x80", false},         // overlong NUL
        {"\xE0\x80\xAF", false},     // overlong "/"
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
    }
}

} // namespace

namespace {

TEST(Text, EscapesWhatATerminalWouldObey)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\x1B]0;title\x07\x1B[2J", "\\x1B]0;title\\x07\\x1B[2J"},
        {"line\nbreak\ttab\rret", "line\\nbreak\\ttab\\rret"},
        {std::string("nul\0del\x7F", 8), "nul\\x00del\\x7F"},
        {"c1 \xC2\x9B" "31m", "c1 \\u009B31m"},
        {"bad \xC0\xC0 \xFF", "bad \\xC0\\xC0 \\xFF"},
        {"Café 🚀 日本 \\ plain", "Café 🚀 日本 \\ plain"},
    };
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ(escapedControlCharacters(raw), shown);
    EXPECT_EQ(escapedControlCharacters("two\nlines\x1B", true), "two\nlines\\x1B");
}

// Marks that reorder what follows them are written out as well: U+202E then "gnp.exe" reads as
// "exe.png". Right-to-left letters and the joiners of emoji sequences are text, not marks.
TEST(Text, EscapesMarksThatReorderText)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\xE2\x80\xAEgnp.exe\xE2\x80\xAC-RTL", "\\u202Egnp.exe\\u202C-RTL"},
        {"\xD8\x9C", "\\u061C"},                                   // Arabic letter mark
        {"\xE2\x80\x8E\xE2\x80\x8F", "\\u200E\\u200F"},              // left-to-right, right-to-left mark
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD", "\\u202A\\u202B\\u202D"}, // embeddings, override
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"}, // isolates
        // Neighbours that stay: zero-width joiner, narrow no-break space, word joiner.
        {"\xE2\x80\x8D \xE2\x80\xAF \xE2\x81\xA0", "\xE2\x80\x8D \xE2\x80\xAF \xE2\x81\xA0"},
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", // Hebrew, Arabic
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"},
    };
    for (const auto& [raw, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(escapedControlCharacters(raw), shown);
        EXPECT_EQ(escapedControlCharacters(raw, true), shown);
    }
}

// Text that spells an escape keeps its backslash doubled, so it never reads as the character it
// spells; a backslash anywhere else is left alone. The screens' rule (marks only) and the
// terminal's (every escape) each double where their own escapes would be read.
TEST(Text, BackslashesBeforeWhatReadsAsAnEscapeAreDoubled)
{
    const char* const mark = "\xE2\x80\xAE"; // U+202E
    const std::pair<std::string, std::string> screens[] = {
        {"see \\u202E here", "see \\\\u202E here"},
        {std::string("dir\\") + mark + "exe", "dir\\\\\\u202Eexe"},
        {"\\\\u2066", "\\\\\\\\u2066"},
        {"C:\\Users\\x \\", "C:\\Users\\x \\"},
        {"\\u202e \\u0041 \\n", "\\u202e \\u0041 \\n"},
    };
    for (const auto& [raw, shown] : screens) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(withBidiControlsVisible(raw), shown);
    }
    const std::pair<std::string, std::string> terminals[] = {
        {"typed \\u202E", "typed \\\\u202E"},
        {"C:\\new\\x1B \\xZZ", "C:\\\\new\\\\x1B \\xZZ"},
        {std::string("a\\") + mark, "a\\\\\\u202E"},
        {"a\\\x1B", "a\\\\\\x1B"},
    };
    for (const auto& [raw, shown] : terminals) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(escapedControlCharacters(raw), shown);
    }
}

// A name reads one way wherever it leaves: reordering marks and control characters written out
// as "\u" and four digits, every other backslash as stored ("C:\temp\x" is not "C:\\temp\x"),
// and a run of backslashes doubled only where it meets a written-out character or text spelling
// one. Reading a spelling back gives the name, so a user can type what a place showed.
TEST(Text, NamesHaveOneSpellingThatReadsBack)
{
    const char* const rlo = "\xE2\x80\xAE"; // U+202E
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\temp\\x", "C:\\temp\\x"},
        {"\\\\server\\share \\n \\t \\x1B \\", "\\\\server\\share \\n \\t \\x1B \\"},
        {std::string("Report ") + rlo + "fdp.exe", "Report \\u202Efdp.exe"},
        {"line\nbreak\ttab\rret", "line\\u000Abreak\\u0009tab\\u000Dret"},
        {std::string("nul\0del\x7F c1 \xC2\x9B", 14), "nul\\u0000del\\u007F c1 \\u009B"},
        {"\x1B]0;owned\x07", "\\u001B]0;owned\\u0007"},
        {"typed \\u202E and \\u000A", "typed \\\\u202E and \\\\u000A"},
        {"not spelled: \\u0041 \\u202e \\u12", "not spelled: \\u0041 \\u202e \\u12"},
        {std::string("dir\\") + rlo, "dir\\\\\\u202E"},
        {"\\\\u2066", "\\\\\\\\u2066"},
        {"<b>Work</b> & Café 🚀 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "<b>Work</b> & Café 🚀 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(spelledName(name), shown);
        EXPECT_EQ(nameFromSpelling(shown), name);
        EXPECT_TRUE(namedBy(name, shown));
        EXPECT_TRUE(namedBy(name, name));
    }
    // Bytes that are not UTF-8 read as U+FFFD, as the window draws them.
    EXPECT_EQ(spelledName("bad \xC0 \xFF"), "bad \xEF\xBF\xBD \xEF\xBF\xBD");
    // A text of several lines keeps its line breaks and writes out the rest.
    EXPECT_EQ(spelledName("two\nlines\x1B\t", true), "two\nlines\\u001B\\u0009");
    // A spelling names only the name it was made from.
    EXPECT_FALSE(namedBy("C:\\temp", "C:\\\\temp"));
    EXPECT_FALSE(namedBy(std::string("a") + rlo + "b", "a\\\\u202Eb"));
    EXPECT_FALSE(namedBy("a\\u202Eb", std::string("a") + rlo + "b"));
}

// A file name proposed from a name is one a file browser shows as it is and every file system
// takes: no marks that would turn "fdp.exe" around, no control characters, no path separators,
// nothing hidden, never empty, never longer than a file name may be.
TEST(Text, FileNamesProposedFromNamesAreSafe)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Work", "Work.json"},
        {"Report \xE2\x80\xAE" "fdp.exe", "Report fdp.exe.json"},
        {"Home/Work", "Home-Work.json"},
        {"C:\\temp\\x", "C--temp-x.json"},
        {"a\nb\tc\x1B[2J\xC2\x9B", "abc[2J.json"},
        {"..", "DockPreset.json"},
        {"../../etc/passwd", "-..-etc-passwd.json"},
        {".hidden", "hidden.json"},
        {" . ", "DockPreset.json"},
        {"", "DockPreset.json"},
        {"\xE2\x80\xAE\xE2\x80\xAC", "DockPreset.json"},
        {"bad \xC0\xFF name", "bad  name.json"},
        {"<b>Café</b> 🚀", "<b>Café<-b> 🚀.json"},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fileNameFromName(name, ".json", "DockPreset"), file);
    }
    // Cut at a whole character so that the name with its extension fits 255 bytes.
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "é";
    const std::string file = fileNameFromName(longName, ".json", "DockPreset");
    EXPECT_LE(file.size(), 255u);
    EXPECT_GE(file.size(), 254u);
    EXPECT_TRUE(isValidUtf8(file));
    EXPECT_TRUE(file.ends_with("é.json"));
}

} // namespace
