#pragma once
// How the command-line tool reads the texts of a preset: spacer entries, the file path behind an
// entry's URL, the names shown in its messages, and the escaped form values take inside single
// quotes.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::cli {

enum class EntryKind { application, spacer, smallSpacer };

// "tarnwick-small-spacer" anywhere makes a small spacer, else "tarnwick-spacer" a spacer.
EntryKind entryKind(std::string_view entry);

// The path of `text` read as a URL, percent-decoded once more (a stored entry may be encoded
// twice). None when the text is not a URL or the second decoding fails.
std::optional<std::string> twiceDecodedPath(std::string_view text);
// The same, keeping the once-decoded path when the second decoding fails.
std::optional<std::string> decodedPathOrOnce(std::string_view text);

// The last component of a path, closing "/" ignored ("Safari.app" for "/Applications/Safari.app/").
std::string lastPathComponent(std::string_view path);
// The path without its last component ("/Applications" for "/Applications/Safari.app").
std::string deletingLastPathComponent(std::string_view path);
// The text with every ".app" removed.
std::string withoutAppSuffixes(std::string text);

// The text with every "'" written as '\'' : what goes between single quotes, as messages show it.
std::string quoteEscaped(std::string_view value);

} // namespace tarnwick::cli
