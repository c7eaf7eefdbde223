#include "core/cliinstall/TextFile.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/UserFiles.h"

namespace tarnwick::textfile {

namespace fs = std::filesystem;

Expected<std::string, std::string> readUtf8(const fs::path& file)
{
    // A shell's start-up file is a few kilobytes; anything but a regular file of such a size is
    // refused, never waited on.
    constexpr std::size_t kMaxTextBytes = 4 * 1024 * 1024;
    auto text = platform::readWholeFile(file, {.maxBytes = kMaxTextBytes});
    if (!text)
        return makeUnexpected("cannot read " + file.string() + ": " + text.error().message());
    if (!platform::isValidUtf8(*text))
        return makeUnexpected(file.string() + " is not UTF-8 text");
    return std::move(*text);
}

Expected<void, std::string> writeAtomically(const fs::path& file, std::string_view text)
{
    std::error_code ec;
    fs::path target = file;
    // A start-up file kept elsewhere (a folder of dotfiles) is a link in HOME: the link stays one,
    // and the file it leads to is the one replaced, with the same checks as any other.
    if (fs::is_symlink(file, ec)) {
        target = fs::weakly_canonical(file, ec);
        if (ec)
            return makeUnexpected("cannot resolve " + file.string() + ": " + ec.message());
    }
    return platform::writeFileAtomically(target, text);
}

} // namespace tarnwick::textfile
