#pragma once
// Which links a preset may hold as its link items: one rule for every way a link gets into a
// preset (the editor's URL dialog, the live Dock, a transfer file or link) and out of it (export),
// so whatever a preset holds survives a backup and its restore unchanged.
//
// A link is text that parses as a URL, with a scheme followed by "://" (the Dock's tool takes
// nothing else for a link: "mailto:a@b" it looks for as a file), and without white space or
// control characters. Its scheme may be any (https, http, ftp, ssh, vnc, smb, an application's
// own) but "javascript", "data" and "file" in any letter case: those run or carry content of
// their own, or name a local file rather than a place to go.
#include <string>
#include <string_view>

namespace tarnwick {

bool isAllowedPresetLink(std::string_view link);

// The user's words for a refused link: "the link 'javascript://…' is not allowed", the link cut
// to a readable length.
std::string refusedLinkText(std::string_view link);

} // namespace tarnwick
