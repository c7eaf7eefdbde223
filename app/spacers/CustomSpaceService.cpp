/*
 * Creates, lists, loads, updates and deletes spacer bundles in the CustomSpaces folder. A new or
 * changed bundle is built under a hidden staging name in that same folder, with stub, Info.plist,
 * icon and metadata, and only then renamed or swapped to its final name. Bundle paths from callers
 * pass through spacerBundlePath before anything is read, replaced or removed, and names pass
 * through sanitizeName before they become file names. External programs run through runCommand,
 * which returns text and no exit status, so the builder judges success by whether the output file
 * exists.
 */
#include "app/spacers/CustomSpaceService.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserFiles.h"
#include "platform/foundation/Uuid.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/workspaceicon/WorkspaceIcon.h"

#include <QBuffer>
#include <QImageWriter>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::spacers {

namespace fs = std::filesystem;
using platform::Url;

namespace {

// The slash would let a name reach into another folder. Dropping the dot means a name cannot be
// hidden or carry an extension of its own, so stem() of "<name>.app" gives back the whole name:
// "a.b" is stored as "ab.app".
constexpr std::string_view kRemovedCharacters = "/\\:*?\"<>|.";
// The leading dot keeps unfinished bundles out of customSpaceBundleURLs, which skips hidden names.
// No sanitized name can begin with this prefix, because sanitizeName removes dots.
constexpr std::string_view kStagingPrefix = ".tmp-";

// Paths that are compared as text go through here on both sides, so that the comparison is between
// two paths of the same form.
std::string standardized(const fs::path& path)
{
    return platform::standardizedPath(path.string());
}

// Looks at the entry itself, so a link whose target is gone still counts as occupying the name;
// fs::exists would follow it and call the name free. A lookup error gives false, which is one
// reason why moveToFreePath has to detect a collision on its own.
bool existsNoFollow(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Takes the errno value as a number, so building the text here cannot change it. EACCES on a
// replace reads: Could not replace “/x/Gap.app”: Permission denied.
CustomSpaceError fileError(const std::string& action, const fs::path& path, int error)
{
    return CustomSpaceError::fileSystem(action + " \u201C" + path.string() + "\u201D: " + std::strerror(error));
}

CustomSpaceError fileError(const std::string& action, const fs::path& path, const std::error_code& ec)
{
    return CustomSpaceError::fileSystem(action + " \u201C" + path.string() + "\u201D: " + ec.message());
}

// A spacer's metadata is a few fields of JSON.
constexpr std::size_t kMaxMetadataBytes = 1024 * 1024;

// "~" and "~/..." become the home folder, as expandingTildeInPath does for the current user.
std::string expandTilde(std::string_view text)
{
    // substr(1) drops only the tilde and keeps the slash, so "~/a" becomes the home folder plus
    // "/a". A form such as "~name" is left as it is.
    if (text == "~" || text.starts_with("~/"))
        return platform::paths::home().string() + std::string(text.substr(1));
    return std::string(text);
}

// The text of a command for console lines: each argument quoted only where a shell would need it.
std::string commandText(const std::string& program, const std::vector<std::string>& args)
{
    auto plain = [](const std::string& s) {
        // An empty argument has to be quoted, or it would vanish from the printed command.
        if (s.empty())
            return false;
        // The loop variable is unsigned because isalnum is undefined for negative values, which
        // the bytes of a non-ASCII character would be where char is signed.
        for (unsigned char c : s)
            if (!(std::isalnum(c) || std::strchr("@%+=:,./-_", c)))
                return false;
        return true;
    };
    std::string text = plain(program) ? program : platform::shellQuote(program);
    for (const auto& arg : args)
        text += " " + (plain(arg) ? arg : platform::shellQuote(arg));
    return text;
}

// A null image and a failed write both give an empty array, and callers treat empty as the
// failure. No valid PNG is empty, so the two cannot be confused.
QByteArray pngData(const QImage& image)
{
    QByteArray bytes;
    if (image.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return {};
    return bytes;
}

Expected<void, CustomSpaceError> writeBytes(const fs::path& file, const QByteArray& bytes)
{
    // The length is passed explicitly because PNG data contains zero bytes, at which a plain C
    // string would end.
    auto written = platform::writeFileAtomically(file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!written)
        return makeUnexpected(CustomSpaceError::fileSystem(written.error()));
    return {};
}

// Copies a file's bytes and permission bits; the error number of the failing step, else 0.
// (std::filesystem reports a short write as an I/O error, hiding a full disk.)
int copyFile(const fs::path& from, const fs::path& to)
{
    auto in = platform::openFileForReading(from);
    // A failure without an error number is reported as EINVAL, since 0 would tell the caller that
    // the copy succeeded.
    if (!in)
        return in.error().error ? in.error().error : EINVAL;
    struct stat st{};
    ::fstat(in->get(), &st);
    // The mask drops the file type from st_mode and keeps the mode bits: 0100755 becomes 0755, so
    // the execute bits of the compiled stub are handed on.
    auto out = platform::openFileForWriting(to, st.st_mode & 07777);
    if (!out)
        return EINVAL;
    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in->get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal arrived before any data was read; nothing is lost, so the read is simply
            // repeated.
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        // write may take fewer bytes than offered. With n = 65536 and a first write of 4096, done
        // becomes 4096 and the next call offers the remaining 61440. An interrupted write leaves
        // done unchanged and is tried again.
        for (ssize_t done = 0; done < n && !error;) {
            const ssize_t w = ::write(out->get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR)
                error = errno;
            else if (w > 0)
                done += w;
        }
        if (error)
            break;
    }
    // close can report a write error that the system had delayed, so its result counts too.
    // release() gives up ownership, which keeps the destructor from closing the same descriptor
    // again. An earlier error is kept in preference to this one.
    if (::close(out->release()) != 0 && !error)
        error = errno;
    return error;
}

// Covers text between tags only: quotation marks stay as they are, so the result must not be put
// into an attribute. Working byte by byte is fine for UTF-8, whose multi-byte characters never
// contain these ASCII values.
std::string xmlEscaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// These codes are how renameat2 says that the kernel or the file system does not know the
// requested flag. Both movers then fall back to plain rename; other codes are real failures and
// are reported.
bool renameUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

// Moves `from` to the free path `to`, never over something that appeared there meanwhile.
Expected<void, CustomSpaceError> moveToFreePath(const fs::path& from, const fs::path& to, const std::string& name)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    int error = errno;
    // The test has to come before the plain rename, because rename replaces an existing empty
    // folder without complaint.
    if (renameUnsupported(error)) {
        if (existsNoFollow(to))
            error = EEXIST;
        else if (::rename(from.c_str(), to.c_str()) == 0)
            return {};
        else
            error = errno;
    }
    // rename answers ENOTEMPTY when the target is a folder with contents. Either code means that
    // the name is taken, so the user is told the name instead of a system message.
    if (error == EEXIST || error == ENOTEMPTY)
        return makeUnexpected(CustomSpaceError::alreadyExists(name));
    return makeUnexpected(fileError("Could not move the new bundle to", to, error));
}

// Swaps the rebuilt bundle at `staging` with the old one at `target` in one step; afterwards the
// old bundle lies at `staging`.
Expected<void, CustomSpaceError> swapIntoPlace(const fs::path& staging, const fs::path& target)
{
    // An exchange needs both paths to exist, which is why updateCustomSpace calls this only after
    // finding something at target.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    int error = errno;
    if (!renameUnsupported(error))
        return makeUnexpected(fileError("Could not replace", target, error));
    // Without an exchange: the old bundle aside, the new one in, the old one back on failure.
    const fs::path aside = staging.string() + "-old";
    // These three renames aim at the same layout as the exchange, with the old bundle at staging,
    // so updateCustomSpace can clean up the same way in both cases.
    if (::rename(target.c_str(), aside.c_str()) != 0)
        return makeUnexpected(fileError("Could not replace", target, errno));
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        // Saved before the rename that puts the old bundle back, as that call may overwrite errno.
        error = errno;
        ::rename(aside.c_str(), target.c_str());
        return makeUnexpected(fileError("Could not replace", target, error));
    }
    ::rename(aside.c_str(), staging.c_str());
    return {};
}

} // namespace

CustomSpaceService::CustomSpaceService() : CustomSpaceService(Options{}) {}

CustomSpaceService::CustomSpaceService(Options options) : options_(std::move(options))
{
    // runCommand uses the runner without testing it, so one must be set from here on.
    if (!options_.runner)
        options_.runner = std::make_shared<platform::ProcessRunner>();
}

CustomSpaceService& CustomSpaceService::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<CustomSpaceService> service;
    return *service;
}

namespace {

// Calls `visit(start, length, codePoint)` for every character; bytes that are not UTF-8 come as
// code point -1.
template<class Visit>
void forEachCharacter(std::string_view text, Visit&& visit)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past the character, and past at least one byte when the input is
        // malformed, so the loop always ends. For "é", bytes C3 A9, visit receives start 0, length
        // 2 and code point E9.
        U8_NEXT(bytes, i, length, c);
        visit(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start), c);
    }
}

// Malformed bytes, passed as -1, fail every c >= 0 test and so do not count as removed characters;
// sanitizeName drops them by a test of its own. The limit c < 0x80 must precede the cast to char:
// without it U+012F would be cut down to 2F, the slash.
bool isRemovedCharacter(UChar32 c)
{
    // A reordering mark would make "Report <U+202E>fdp.exe.app" read as another kind of file.
    return (c >= 0 && c < 0x80 && kRemovedCharacters.find(static_cast<char>(c)) != std::string_view::npos)
        || (c >= 0 && u_charType(c) == U_CONTROL_CHAR) || (c >= 0 && platform::isBidiControl(static_cast<char32_t>(c)));
}

// The separator category also takes in the no-break space U+00A0 and the ideographic space U+3000.
// Tab needs its own test because Unicode classes it as a control character.
bool isSpaceOrTab(UChar32 c)
{
    return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR);
}

} // namespace

std::string CustomSpaceService::trimSpacesAndTabs(std::string_view name)
{
    // The starting values stand for "nothing kept yet": for an empty or blank name first never
    // drops below last, and the result is empty. For "  ab " the scan ends with first = 2 and last
    // = 4, giving "ab". Blanks inside the name stay.
    std::size_t first = name.size();
    std::size_t last = 0;
    forEachCharacter(name, [&](std::size_t start, std::size_t length, UChar32 c) {
        if (isSpaceOrTab(c))
            return;
        first = std::min(first, start);
        last = start + length;
    });
    return first < last ? std::string(name.substr(first, last - first)) : std::string();
}

// Uses the same test as sanitizeName, so the two agree on which characters are removed. Malformed
// bytes are not reported here, although sanitizeName drops them as well.
bool CustomSpaceService::hasForbiddenCharacter(std::string_view name)
{
    bool found = false;
    forEachCharacter(name, [&](std::size_t, std::size_t, UChar32 c) { found = found || isRemovedCharacter(c); });
    return found;
}

// Removing comes before trimming because a removed character can expose a blank: ". Gap" first
// becomes " Gap" and then "Gap". The result may be empty, and callers have to test for that before
// building a path from it.
std::string CustomSpaceService::sanitizeName(std::string_view name)
{
    std::string kept;
    forEachCharacter(name, [&](std::size_t start, std::size_t length, UChar32 c) {
        // A byte that is not UTF-8 is no part of a file name.
        if (c >= 0 && !isRemovedCharacter(c))
            kept.append(name.substr(start, length));
    });
    return trimSpacesAndTabs(kept);
}

// A folder that cannot be created is not reported here. Listing then comes back empty, and
// createCustomSpaceBundle fails when it tries to make its own folders inside.
fs::path CustomSpaceService::customSpacesDirectory() const
{
    const fs::path folder = platform::paths::customSpacesDir();
    std::error_code ec;
    if (!existsNoFollow(folder))
        fs::create_directories(folder, ec);
    removeStaleStagingFolders(folder);
    return folder;
}

void CustomSpaceService::removeStaleStagingFolders(const fs::path& folder) const
{
    {
        std::lock_guard lock(cleanedMutex_);
        // insert().second is true only the first time a folder is seen, so an instance sweeps each
        // folder at most once. The lock covers the set alone and is released before the disk is
        // read.
        if (!cleanedFolders_.insert(folder).second)
            return;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kStagingPrefix))
            continue;
        // Takes the name apart in the reverse order of its making: ".tmp-<uuid>.app-old" loses the
        // prefix, then "-old", then ".app". Only when the rest parses as a UUID is the item
        // removed, so another file that merely starts with ".tmp-" stays. A change to stagingPath
        // or to the "-old" suffix must be repeated here.
        std::string_view rest = std::string_view(name).substr(kStagingPrefix.size());
        if (rest.ends_with("-old"))
            rest.remove_suffix(4);
        if (!rest.ends_with(".app"))
            continue;
        rest.remove_suffix(4);
        if (platform::Uuid::parse(rest))
            removeItemQuietly(it->path());
    }
}

std::vector<Url> CustomSpaceService::customSpaceBundleURLs() const
{
    std::vector<Url> urls;
    const fs::path folder = customSpacesDirectory();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        const std::string name = entry.filename().string();
        // Skips staging bundles as well as other hidden entries. The test is on the name only, so
        // a plain file called "x.app" is listed too.
        if (name.starts_with(".") || entry.extension() != ".app")
            continue;
        std::error_code dirError;
        urls.push_back(Url::fileURL(entry, fs::is_directory(entry, dirError)));
    }
    // An error while opening or reading the folder discards what was collected: callers get an
    // empty list, not a partial one.
    if (ec)
        return {};
    return urls;
}

// The name comes from the bundle's file name, "Gap" for "Gap.app", so listing reads no metadata.
std::vector<CustomSpaceInfo> CustomSpaceService::listCustomSpaces() const
{
    std::vector<CustomSpaceInfo> spaces;
    for (const Url& url : customSpaceBundleURLs()) {
        const fs::path path = url.filePath();
        spaces.push_back({url, path.stem().string(), platform::workspaceIconForFile(path)});
    }
    return spaces;
}

// Accepts only a ".app" entry lying directly in the CustomSpaces folder and returns its
// standardized path. "CustomSpaces/Gap.app/Contents/x.app" is turned away because its parent is
// "Contents". The bundle need not exist, so callers that depend on it must look for themselves.
std::optional<fs::path> CustomSpaceService::spacerBundlePath(const fs::path& path) const
{
    if (path.empty())
        return std::nullopt;
    std::error_code ec;
    const fs::path candidate(standardized(path.is_absolute() ? path : fs::absolute(path, ec)));
    if (!candidate.is_absolute() || candidate.extension() != ".app" || !isCustomSpacePath(candidate.string()))
        return std::nullopt;
    const fs::path folder(standardized(platform::paths::customSpacesDir()));
    bool inFolder = candidate.parent_path() == folder;
    // The same folder may be reached through a link, in which case the texts differ. Only the
    // parent is resolved: resolving the candidate as well would hide a link in its last component
    // from the test below. Both folders must exist for this to succeed.
    if (!inFolder) {
        std::error_code a, b;
        const fs::path realParent = fs::canonical(candidate.parent_path(), a);
        const fs::path realFolder = fs::canonical(folder, b);
        inFolder = !a && !b && realParent == realFolder;
    }
    if (!inFolder)
        return std::nullopt;
    // A link in the bundle's place could lead outside the folder, and reading or replacing through
    // it would touch something that is not a spacer.
    if (fs::is_symlink(fs::symlink_status(candidate, ec)))
        return std::nullopt;
    return candidate;
}

// Takes either a URL or a path that may start with a tilde, and sends both through
// spacerBundlePath. The result may name a bundle that no longer exists; deleteCustomSpace deals
// with that case itself.
std::optional<Url> CustomSpaceService::resolveCustomSpaceURL(std::string_view text) const
{
    std::string path;
    if (auto url = Url::parse(text))
        path = url->path(); // already free of percent-escapes: decoding twice would misread "%25"
    else
        path = expandTilde(text);
    auto bundle = spacerBundlePath(fs::path(path));
    if (!bundle)
        return std::nullopt;
    std::error_code ec;
    return Url::fileURL(*bundle, fs::is_directory(*bundle, ec));
}

// Compares what the name would become on disk, so "Gap" and "Gap." count as the same name, and a
// name with nothing left after sanitizing is unavailable.
bool CustomSpaceService::isNameAvailable(std::string_view name, const std::optional<Url>& editing) const
{
    const std::string sanitized = sanitizeName(name);
    if (sanitized.empty())
        return false;
    const std::string candidate = standardized(customSpacesDirectory() / (sanitized + ".app"));
    if (!existsNoFollow(candidate))
        return true;
    // A name that is in use is still available to the spacer being edited if it is that spacer's
    // own, so saving without renaming works.
    return editing && standardized(editing->standardizedFileURL().filePath()) == candidate;
}

// Returns nullopt only when the URL is not a spacer path. Metadata that is missing, too large or
// unreadable does not fail the call; it leads to the fallback below.
std::optional<CustomSpaceEditableConfiguration>
CustomSpaceService::loadEditableConfiguration(const Url& url) const
{
    const Url standardizedURL = url.standardizedFileURL();
    if (!standardizedURL.isFileURL())
        return std::nullopt;
    auto bundle = spacerBundlePath(standardizedURL.filePath());
    if (!bundle)
        return std::nullopt;

    CustomSpaceEditableConfiguration config;
    config.appURL = standardizedURL;
    const fs::path resources = *bundle / "Contents/Resources";
    std::optional<CustomSpaceMetadata> metadata;
    if (auto text = platform::readWholeFile(resources / metadataFileName, {.maxBytes = kMaxMetadataBytes})) {
        if (auto decoded = CustomSpaceMetadata::decode(*text))
            metadata = std::move(*decoded);
    }
    // Without a usable record the bundle is offered as an uploaded icon, with its file name as the
    // name and its current icon as the picture, so it can still be edited and gains metadata if it
    // is saved with some.
    if (!metadata) {
        config.name = bundle->stem().string();
        config.iconMode = CustomSpaceIconMode::upload;
        config.sourceUploadImage = platform::workspaceIconForFile(*bundle);
        return config;
    }
    config.name = metadata->name;
    config.iconMode = metadata->iconMode;
    config.generatedIconConfig = metadata->generatedIconConfig;
    if (metadata->iconMode == CustomSpaceIconMode::upload) {
        QImage kept;
        // Only the one file this system keeps, inside this bundle.
        if (metadata->sourceIconFileName == uploadedSourceIconFileName)
            kept = platform::readLargestImage(resources / uploadedSourceIconFileName);
        // If the kept picture is missing or cannot be read, the bundle's present icon takes its
        // place.
        config.sourceUploadImage = kept.isNull() ? platform::workspaceIconForFile(*bundle) : kept;
    }
    return config;
}

// Staging lies in the destination folder because rename cannot move between file systems. The
// fresh UUID keeps two builds apart, and the name must keep the form that
// removeStaleStagingFolders recognises.
fs::path CustomSpaceService::stagingPath() const
{
    return customSpacesDirectory() / (std::string(kStagingPrefix) + platform::Uuid::generate().string() + ".app");
}

// Runs in a fixed order: clean the name, check that it is free, build in staging, move into place,
// refresh. The name is kept as sanitized, so the returned URL may differ from what the caller
// typed.
Expected<Url, CustomSpaceError> CustomSpaceService::createCustomSpace(std::string_view name, const QImage& icon,
                                                                     std::optional<CustomSpaceMetadata> metadata,
                                                                     const std::optional<QImage>& sourceImage) const
{
    const std::string sanitized = sanitizeName(name);
    if (sanitized.empty())
        return makeUnexpected(CustomSpaceError::invalidName("Name cannot be empty after sanitization."));
    const fs::path target(standardized(customSpacesDirectory() / (sanitized + ".app")));
    // Spares the user a full build when the name is already taken. The move repeats the check,
    // since the name can be taken while the build runs.
    if (existsNoFollow(target))
        return makeUnexpected(CustomSpaceError::alreadyExists(sanitized));

    const fs::path staging = stagingPath();
    auto built = createCustomSpaceBundle(staging, sanitized, icon, std::move(metadata), sourceImage);
    if (built)
        built = moveToFreePath(staging, target, sanitized);
    // Covers a failed build and a failed move alike. Staging may not exist yet at this point,
    // which removeItemQuietly accepts.
    if (!built) {
        removeItemQuietly(staging);
        return makeUnexpected(built.error());
    }
    refreshBundleAttributes(target);
    return Url::fileURL(target, true);
}

// Builds a complete new bundle instead of changing the old one, so a failed build leaves the
// existing spacer untouched. Anything the old bundle held that is not passed in again, such as the
// source picture, is not carried over.
Expected<Url, CustomSpaceError> CustomSpaceService::updateCustomSpace(const Url& existing, std::string_view name,
                                                                     const QImage& icon,
                                                                     std::optional<CustomSpaceMetadata> metadata,
                                                                     const std::optional<QImage>& sourceImage) const
{
    const Url existingURL = existing.standardizedFileURL();
    auto oldBundle = existingURL.isFileURL() ? spacerBundlePath(existingURL.filePath()) : std::nullopt;
    if (!oldBundle)
        return makeUnexpected(CustomSpaceError::invalidPath());
    const std::string sanitized = sanitizeName(name);
    if (sanitized.empty())
        return makeUnexpected(CustomSpaceError::invalidName("Name cannot be empty after sanitization."));
    const fs::path target(standardized(customSpacesDirectory() / (sanitized + ".app")));
    // Decides how an occupied target is read: with an unchanged name it is the spacer itself and
    // will be swapped; with a new name it belongs to another spacer and stops the update.
    const bool rename = target != *oldBundle;
    if (existsNoFollow(target) && rename)
        return makeUnexpected(CustomSpaceError::alreadyExists(sanitized));

    const fs::path staging = stagingPath();
    auto built = createCustomSpaceBundle(staging, sanitized, icon, std::move(metadata), sourceImage);
    // The target is looked up again after the build. If the old bundle has disappeared meanwhile
    // there is nothing to exchange, and the new one moves into the free path.
    if (built)
        built = existsNoFollow(target) ? swapIntoPlace(staging, target) : moveToFreePath(staging, target, sanitized);
    if (!built) {
        removeItemQuietly(staging);
        return makeUnexpected(built.error());
    }
    // After a rename the old bundle lies under another name, which the move did not touch. It goes
    // only now, when the new one is in place.
    if (rename && existsNoFollow(*oldBundle))
        removeItemQuietly(*oldBundle);
    refreshBundleAttributes(target);
    // After a swap the staging path holds the old bundle.
    removeItemQuietly(staging);
    return Url::fileURL(target, true);
}

Expected<void, CustomSpaceError> CustomSpaceService::deleteCustomSpace(std::string_view text) const
{
    auto url = resolveCustomSpaceURL(text);
    if (!url)
        return makeUnexpected(CustomSpaceError::invalidPath());
    const fs::path bundle = url->filePath();
    std::error_code ec;
    // Only a bundle folder is ours to remove; one already gone leaves nothing to do. remove_all
    // never follows a link inside the bundle.
    const auto status = fs::symlink_status(bundle, ec);
    // symlink_status can also set an error code for a missing entry, so that code is let through
    // and the next test answers with success. After other errors the type is unknown and nothing
    // is removed.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return makeUnexpected(fileError("Could not remove", bundle, ec));
    if (!fs::exists(status))
        return {};
    if (!fs::is_directory(status))
        return makeUnexpected(CustomSpaceError::invalidPath());
    fs::remove_all(bundle, ec);
    if (ec)
        return makeUnexpected(fileError("Could not remove", bundle, ec));
    return {};
}

// --- The builder ---

const std::vector<CustomSpaceService::IconsetEntry>& CustomSpaceService::iconsetEntries()
{
    // An "@2x" entry has twice the pixels of its nominal size, so icon_16x16@2x and icon_32x32 are
    // both 32 pixels wide. Both files are still written, because iconutil identifies pictures by
    // these names.
    static const platform::NoDestructor<std::vector<IconsetEntry>> entries(std::vector<IconsetEntry>{
        {"icon_16x16", 16},       {"icon_16x16@2x", 32},   {"icon_32x32", 32},       {"icon_32x32@2x", 64},
        {"icon_128x128", 128},    {"icon_128x128@2x", 256}, {"icon_256x256", 256},   {"icon_256x256@2x", 512},
        {"icon_512x512", 512},    {"icon_512x512@2x", 1024},
    });
    return *entries;
}

// Fills the folder given as bundle and returns at the first failed step, leaving a partial bundle
// behind for the caller to remove. Only the separate work folder is cleaned up here.
Expected<void, CustomSpaceError> CustomSpaceService::createCustomSpaceBundle(const fs::path& bundle,
                                                                             const std::string& sanitizedName,
                                                                             const QImage& icon,
                                                                             std::optional<CustomSpaceMetadata> metadata,
                                                                             const std::optional<QImage>& sourceImage) const
{
    fs::path work;
    // Finding the temporary folder may throw; the exception is turned into an error value here
    // because callers expect failures through Expected.
    try {
        work = platform::paths::privateTempDir() / platform::Uuid::generate().string();
    } catch (const std::system_error& e) {
        return makeUnexpected(CustomSpaceError::fileSystem(e.what()));
    }
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec)
        return makeUnexpected(fileError("Could not create the folder", work, ec));
    // Removes the work folder on every way out, including the early returns below, along with the
    // compiled stub and the iconset in it.
    struct RemoveWork {
        fs::path path;
        ~RemoveWork() { removeItemQuietly(path); }
    } removeWork{work};

    const fs::path compiled = work / "stub";
    // The source arrives on standard input, named by "-", so there is no file extension to tell
    // the language and "-x c++" has to state it.
    const std::string compileOutput =
        runCommand("/usr/bin/clang++", {"-x", "c++", "-o", compiled.string(), "-"}, "int main(){return 0;}\n");
    // runCommand gives no exit status, so the presence of the file decides. The compiler's output
    // becomes the details of the error; it is empty if the compiler could not start or ran out of
    // time.
    if (!fs::exists(compiled, ec))
        return makeUnexpected(CustomSpaceError::compilationFailed(compileOutput));

    const fs::path macOS = bundle / "Contents/MacOS";
    const fs::path resources = bundle / "Contents/Resources";
    for (const fs::path& folder : {macOS, resources}) {
        fs::create_directories(folder, ec);
        if (ec)
            return makeUnexpected(fileError("Could not create the folder", folder, ec));
    }
    const fs::path executable = macOS / "stub";
    if (int error = copyFile(compiled, executable))
        return makeUnexpected(fileError("Could not copy the executable to", executable, error));
    runCommand("chmod", {"+x", executable.string()});

    const std::string identifier = "com.tarnwick.customspace." + platform::lowercased(sanitizedName);
    const fs::path infoPlist = bundle / "Contents/Info.plist";
    auto written = platform::writeFileAtomically(infoPlist, infoPlistContents(identifier, "stub"));
    if (!written)
        return makeUnexpected(CustomSpaceError::fileSystem(written.error()));

    auto iconBuilt = buildAppIcon(icon, resources / "AppIcon.icns", work);
    if (!iconBuilt)
        return iconBuilt;
    if (metadata) {
        // The caller's name is overwritten so that the record agrees with the bundle's file name;
        // loadEditableConfiguration later shows the name from the record.
        metadata->name = sanitizedName;
        return writeMetadata(std::move(*metadata), resources, sourceImage);
    }
    return {};
}

Expected<void, CustomSpaceError> CustomSpaceService::writeMetadata(CustomSpaceMetadata metadata,
                                                                   const fs::path& resourcesDir,
                                                                   const std::optional<QImage>& sourceImage) const
{
    if (metadata.iconMode == CustomSpaceIconMode::upload && sourceImage) {
        const QByteArray png = pngData(*sourceImage);
        if (png.isEmpty())
            return makeUnexpected(CustomSpaceError::iconGenerationFailed("Failed to create PNG data"));
        // The picture is written before the record, and its name is entered only afterwards, so
        // the record does not name a picture that failed to be stored.
        auto written = writeBytes(resourcesDir / uploadedSourceIconFileName, png);
        if (!written)
            return written;
        metadata.sourceIconFileName = std::string(uploadedSourceIconFileName);
    } else {
        // Clears a name the caller may have carried over from an earlier record, because this new
        // bundle holds no such picture.
        metadata.sourceIconFileName.reset();
    }
    auto written = platform::writeFileAtomically(resourcesDir / metadataFileName, metadata.encoded());
    if (!written)
        return makeUnexpected(CustomSpaceError::fileSystem(written.error()));
    return {};
}

Expected<void, CustomSpaceError> CustomSpaceService::buildAppIcon(const QImage& icon, const fs::path& icnsFile,
                                                                  const fs::path& workDir) const
{
    // iconutil accepts only a folder whose name ends in ".iconset". It is made in the work folder,
    // so the separate PNG files do not end up in the bundle.
    const fs::path iconset = workDir / "AppIcon.iconset";
    std::error_code ec;
    fs::create_directories(iconset, ec);
    if (ec)
        return makeUnexpected(fileError("Could not create the folder", iconset, ec));
    for (const auto& entry : iconsetEntries()) {
        auto written = writeResizedPNG(icon, iconset / (std::string(entry.fileName) + ".png"), entry.size, entry.size);
        if (!written)
            return written;
    }
    const std::string output =
        runCommand("/usr/bin/iconutil", {"--convert", "icns", iconset.string(), "--output", icnsFile.string()});
    // As with the stub, the output file shows whether the tool succeeded, and its text goes into
    // the error.
    if (!fs::exists(icnsFile, ec))
        return makeUnexpected(CustomSpaceError::iconGenerationFailed("iconutil failed: " + output));
    return {};
}

// Scaling works on premultiplied pixels so that the hidden colour of fully transparent ones does
// not bleed into the edges when neighbours are averaged.
Expected<void, CustomSpaceError> CustomSpaceService::writeResizedPNG(const QImage& image, const fs::path& file,
                                                                     int width, int height)
{
    if (image.isNull() || width <= 0 || height <= 0)
        return makeUnexpected(CustomSpaceError::iconGenerationFailed("Failed to create PNG data"));
    // Stretched to fill the square, as drawing the whole picture into it does; smooth scaling
    // averages the pixels a 1024-pixel icon loses on its way to 16.
    const QImage scaled = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                              .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QByteArray png = pngData(scaled);
    if (png.isEmpty())
        return makeUnexpected(CustomSpaceError::iconGenerationFailed("Failed to create PNG data"));
    return writeBytes(file, png);
}

std::string CustomSpaceService::infoPlistContents(std::string_view bundleIdentifier, std::string_view executableName)
{
    const std::string executable = xmlEscaped(executableName);
    std::string text;
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    text += "<plist version=\"1.0\">\n";
    text += "<dict>\n";
    // Inserts the value as it is, so whatever may contain special characters must be escaped
    // before it is passed in.
    auto entry = [&text](std::string_view key, const std::string& value) {
        text += "    <key>" + std::string(key) + "</key>\n";
        text += "    <string>" + value + "</string>\n";
    };
    // Must equal the file name in Contents/MacOS; the builder uses "stub" for both, and a change
    // to one needs the other.
    entry("CFBundleExecutable", executable);
    entry("CFBundleIdentifier", xmlEscaped(bundleIdentifier));
    entry("CFBundleName", executable);
    entry("CFBundleIconFile", "AppIcon");
    entry("CFBundlePackageType", "APPL");
    entry("CFBundleInfoDictionaryVersion", "6.0");
    entry("CFBundleVersion", "1.0");
    entry("LSMinimumSystemVersion", "10.13");
    // Written out by hand because entry produces strings and this value is a boolean. The key
    // marks the app as an agent, which shows no Dock icon of its own while it runs.
    text += "    <key>LSUIElement</key>\n";
    text += "    <true/>\n";
    text += "</dict>\n";
    text += "</plist>";
    return text;
}

// Returns standard output followed by standard error. A launch failure, a timeout and output that
// is not UTF-8 all give an empty string, and a non-zero exit is not reported, so callers must
// check the effect they wanted.
std::string CustomSpaceService::runCommand(const std::string& program, const std::vector<std::string>& args,
                                           const std::optional<std::string>& stdinText) const
{
    platform::ProcessRequest request;
    // Absolute paths are mapped through systemProgram; bare names such as "touch" are handed to
    // the runner unchanged.
    request.program = program.starts_with("/") ? platform::paths::systemProgram(program) : fs::path(program);
    request.args = args;
    request.stdinText = stdinText;
    request.timeLimit = options_.commandTimeLimit;
    request.outputGrace = std::chrono::milliseconds(1000);
    request.clock = options_.clock;
    platform::ProcessResult result = options_.runner->run(request);

    const std::string text = commandText(program, args);
    // startError is read only inside this branch, where the process did not start.
    if (!result.started()) {
        platform::console("CustomSpaceService: Error launching shell command: " + text + " - " + *result.startError,
                          platform::ConsoleStream::standardOutput);
        return {};
    }
    if (result.timedOut) {
        platform::console("CustomSpaceService: Shell command timed out: " + text,
                          platform::ConsoleStream::standardOutput);
        return {};
    }
    // One stream, as when both share a pipe.
    std::string output = std::move(result.out) + result.err;
    return platform::isValidUtf8(output) ? output : std::string();
}

// Works on the final path, so it must follow the move or swap. "-cr" clears extended attributes
// throughout the bundle. The results are ignored: a failure here does not undo a bundle that is
// already in place.
void CustomSpaceService::refreshBundleAttributes(const fs::path& bundle) const
{
    runCommand("touch", {bundle.string()});
    runCommand("/usr/bin/xattr", {"-cr", bundle.string()});
    runCommand("touch", {bundle.string()});
}

// Used for clean-up after the outcome is settled, so errors are dropped. A missing path is no
// error for remove_all, and a link is removed without touching its target.
void CustomSpaceService::removeItemQuietly(const fs::path& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

} // namespace tarnwick::spacers
