#pragma once
// Which links a preset may hold as its link items.
//
// A preset keeps every link the user put into it: whatever their Dock shows (captured unchanged,
// "mailto:", "tel:", "news:", an application's own scheme, "file:", a bare host) and whatever they
// type in the editor's URL dialog, stored as typed. Only what comes from outside (a transfer file
// or a preset link) may not bring a link that runs a script or carries a page of its own:
// "javascript:" and "data:", in any letter case. Such an item is left out and named; the rest of
// what came is kept.
//
// The scheme is found as a browser finds it: blanks and control characters around the link, and
// tabs and line breaks inside it, do not count ("  Java\tScript:alert(1)" is a javascript: link).
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

enum class LinkRefusal {
    blank,            // empty, or holds a blank
    controlCharacter, // holds a control character (U+0000 to U+001F, U+007F)
    runsScript,       // a "javascript:" link
    carriesContent,   // a "data:" link
};

// The lower-case scheme a browser would read in `link`; none when it has none.
std::optional<std::string> linkScheme(std::string_view link);

// Why a link from outside (a transfer file or link) may not come in; none when it may.
std::optional<LinkRefusal> refusalOfIncomingLink(std::string_view link);

// Why the URL dialog does not store a typed link; none when it stores it as typed.
std::optional<LinkRefusal> refusalOfTypedLink(std::string_view link);

// Why, in the user's words: "javascript: links run a script", "it holds a blank", ...
std::string linkRefusalReason(LinkRefusal refusal);

// The link as a message shows it: "'javascript:alert(1)'", cut to a readable length, with its
// control characters written as "\t", "\n" or "\xNN" so the text never breaks a line or hides.
std::string shownLink(std::string_view link);

// "the link 'javascript:alert(1)' (javascript: links run a script)"
std::string refusedLinkText(std::string_view link, LinkRefusal refusal);

} // namespace tarnwick
