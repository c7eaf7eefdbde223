#pragma once
// The text of the alias block: quoting the tool path for each shell, and finding and taking out
// the blocks we wrote while leaving the user's own lines alone.
#include <string>
#include <string_view>

namespace tarnwick::aliastext {

// The path as one word of shell text: unchanged when it holds only characters no shell treats
// specially, else single-quoted in the shell's own way.
std::string posixWord(std::string_view path);
std::string fishWord(std::string_view path);
// Escapes text for the inside of a double-quoted string.
std::string posixDoubleQuoted(std::string_view text);
std::string fishDoubleQuoted(std::string_view text);

// A line that, without surrounding spaces and tabs, is "# Tarnwick CLI alias".
bool isAliasComment(std::string_view line);
// A line that defines the alias named exactly tarnwick (zsh/bash or fish form).
bool isOurAliasLine(std::string_view line);
// The file holds a comment line directly followed by our alias line.
bool containsAliasBlock(std::string_view text);
// The text without our blocks (comment line, alias line and the empty line that separated the
// block from the text before it, as installing adds it); every other byte is kept.
std::string removeAliasBlocks(std::string_view text);

} // namespace tarnwick::aliastext
