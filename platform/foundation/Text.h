#pragma once
// Unicode text operations through ICU, matching what Foundation's String does: canonical
// (NFC) equality, case mapping and localized case-insensitive ordering. Strings are UTF-8.
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The NFC form. Invalid UTF-8 is returned unchanged.
std::string nfc(std::string_view text);
// The NFD form (as file names come from some file systems).
std::string nfd(std::string_view text);
// Canonical equivalence: "é" precomposed equals "e" + combining acute, as Swift's == holds.
bool equalCanonical(std::string_view a, std::string_view b);

// Full Unicode case mapping in the root locale ("ß".uppercased() == "SS").
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Case folding compare, canonical forms equal.
bool caseInsensitiveEquals(std::string_view a, std::string_view b);

// Removes leading and trailing white space and line breaks (whitespacesAndNewlines).
std::string trimmed(std::string_view text);
// Whether `part` occurs in `text`.
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
// `text` with every occurrence of `what` taken out.
std::string removingAll(std::string text, std::string_view what);
bool isValidUtf8(std::string_view text);
// Appends the UTF-8 form of one code point (the caller keeps surrogates out).
void appendUtf8(std::string& out, char32_t codePoint);
// The marks that reorder the text around them (embeddings, overrides, isolates, and the implicit
// left-to-right, right-to-left and Arabic letter marks): U+202E then "gnp.exe" reads as "exe.png".
bool isBidiControl(char32_t codePoint);
// The text with what a terminal would act on, or what would reorder it when shown, made
// visible: C0 controls and DEL as "\x1B" ("\n", "\r", "\t" for those three), C1 controls as
// "\u0085", bidirectional controls (U+061C, U+200E/F, U+202A-202E, U+2066-2069) as "\u202E",
// and bytes that are not valid UTF-8 as "\xC0". Printable text, emoji and right-to-left
// scripts included, is left as it is. `keepLineBreaks` leaves "\n" as a line break, for
// multi-line messages. A run of backslashes before what would read as one of these escapes (an
// escaped character, or text spelling "\n", "\x1B", "\u202E") is doubled, so text that spells
// an escape never looks like the character.
std::string escapedControlCharacters(std::string_view text, bool keepLineBreaks = false);
// The text with only its reordering marks written out ("\u202E"), as every screen and notice
// shows text that came from data: "Report <U+202E>fdp.exe" must not read "Report exe.pdf".
// Everything else, line breaks and bytes that are not valid UTF-8 included, is left as it is,
// but for a run of backslashes before a mark or before text spelling one ("\u202E"), which is
// doubled: typed text never looks like a mark.
std::string withBidiControlsVisible(std::string_view text);

// Whether a name's spelling writes the character out: the reordering marks (isBidiControl), the
// C0 controls (tab and line breaks included), DEL and the C1 controls.
bool isWrittenOutInNames(char32_t codePoint);
// A name from data as every place shows it: the window, the menus, the Dock's menu, the tool's
// output, notices. Each character isWrittenOutInNames reads "\u" and four capital hexadecimal
// digits ("\u202E", "\u000A"); a byte that is not UTF-8 reads U+FFFD. Everything else is as
// stored, backslashes included ("C:\temp\x"), but for a run of backslashes just before a
// written-out character or before text spelling one ("\u202E" typed out), which is doubled: a
// spelling never reads as another name, and nameFromSpelling(spelledName(x)) == x for UTF-8.
// `keepLineBreaks` leaves "\n" a line break, for texts of several lines (a notice's body).
std::string spelledName(std::string_view name, bool keepLineBreaks = false);
// The name a spelling stands for: each "\u" and four capital hexadecimal digits of a written-out
// character after an odd run of backslashes read back into the character, and such a run halved.
std::string nameFromSpelling(std::string_view spelled);
// Whether `given` (typed by a user, as a place showed it) names the name: as stored or as
// spelled, canonical forms equal.
bool namedBy(std::string_view name, std::string_view given);

// A file name proposed from data (a preset's name, for a save panel): `name` without reordering
// marks, control characters and bytes that are not UTF-8, with "/", ":" and "\" (path separators
// here, in the Finder and elsewhere) as "-", without leading dots or white space (no hidden file,
// no "." or "..") nor trailing ones, cut at a character to fit 255 bytes with `extension`
// (".json") after it; `fallback` when nothing is left.
std::string fileNameFromName(std::string_view name, std::string_view extension, std::string_view fallback);

} // namespace tarnwick::platform
