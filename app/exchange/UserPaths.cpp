/*
 * Rewrites folder paths inside a text by literal search and replace, once for writing a record and
 * once for reading it back. Writing replaces the home folder and then each system folder under the
 * root; reading first puts the root before a leading system folder and then turns the placeholder
 * into the current home. Both directions reduce a folder to its FolderForms, so plain,
 * percent-encoded and slash-escaped spellings go through the same helpers. The folders are asked
 * from platform::paths on each call, and nothing is kept between calls.
 */
#include "app/exchange/UserPaths.h"

#include <array>
#include <vector>

#include "app/exchange/TransferRecord.h"
#include "platform/foundation/Url.h"
#include "platform/paths/Paths.h"

namespace tarnwick {

namespace {

// The macOS system folders that live under the system root here.
constexpr std::array<std::string_view, 5> kSystemFolders{"Applications", "System", "Library", "usr", "opt"};

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    // An empty search text is found at every position without moving pos forward, so the loop
    // below would never end.
    if (from.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // The search goes on behind the match in the source text; what was inserted is never
        // searched again, even when it contains the searched text.
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string escapedSlashes(std::string_view path) { return replaceAll(path, "/", "\\/"); }

std::string withoutTrailingSlash(std::string path)
{
    // A lone "/" stays as it is, which formsOf() relies on to recognise the root folder.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A folder's path in its plain and in its file-URL (percent-encoded) form, without a trailing
// "/"; empty when the folder is "/" (nothing to replace).
struct FolderForms {
    std::string plain;
    std::string encoded;
};

FolderForms formsOf(const std::filesystem::path& folder)
{
    std::string plain = withoutTrailingSlash(folder.lexically_normal().string());
    if (plain.empty() || plain == "/")
        return {};
    std::string encoded = withoutTrailingSlash(platform::Url::fileURL(plain, true).percentEncodedPath());
    return {plain, encoded};
}

// Replaces `<folder>/` (each form, each separator style) by `<replacement>/`.
std::string replaceFolder(std::string text, const FolderForms& forms, std::string_view replacement)
{
    if (forms.plain.empty())
        return text;
    std::vector<std::string> variants{forms.plain};
    if (forms.encoded != forms.plain)
        variants.push_back(forms.encoded);
    for (const auto& v : variants) {
        // The separator after the folder is part of the match: with "/home/ann", the text
        // "/home/ann/x" changes while "/home/anna/x" does not.
        text = replaceAll(text, escapedSlashes(v) + "\\/", escapedSlashes(replacement) + "\\/");
        text = replaceAll(text, v + "/", std::string(replacement) + "/");
    }
    return text;
}

} // namespace

std::string anonymizeUserPathsInText(std::string_view text)
{
    std::string out(text);
    out = replaceFolder(std::move(out), formsOf(platform::paths::home()),
                        "/Users/" + std::string(kUserNamePlaceholder));
    FolderForms root = formsOf(platform::paths::systemRoot());
    if (!root.plain.empty()) {
        for (auto folder : kSystemFolders) {
            std::string sub = "/" + std::string(folder);
            out = replaceFolder(std::move(out), FolderForms{root.plain + sub, root.encoded + sub}, sub);
        }
    }
    return out;
}

std::map<std::string, SafariWebAppMetadata> anonymizeUserPaths(const std::map<std::string, SafariWebAppMetadata>& metadata)
{
    std::map<std::string, SafariWebAppMetadata> out;
    for (const auto& [key, value] : metadata)
        out.emplace(anonymizeUserPathsInText(key), value);
    return out;
}

std::string restoreUserPathsInText(std::string_view text)
{
    std::string out(text);
    constexpr std::string_view kFileScheme = "file://";
    // Decided once for the whole text: the encoded folder forms are used only when it begins with
    // the scheme.
    bool fileURL = out.starts_with(kFileScheme);

    // A text that starts with a system folder goes back under the root.
    FolderForms root = formsOf(platform::paths::systemRoot());
    if (!root.plain.empty()) {
        std::size_t start = fileURL ? kFileScheme.size() : 0;
        std::string_view rest = std::string_view(out).substr(start);
        for (auto folder : kSystemFolders) {
            for (std::string_view separator : {std::string_view("/"), std::string_view("\\/")}) {
                std::string prefix = std::string(separator) + std::string(folder);
                if (!rest.starts_with(prefix))
                    continue;
                std::string_view after = rest.substr(prefix.size());
                // The folder name must end here: "/Library" and "/Library/x" match, "/LibraryOld"
                // does not.
                if (!(after.empty() || after.starts_with("/") || after.starts_with("\\/")))
                    continue;
                std::string rootForm = fileURL ? root.encoded : root.plain;
                if (separator != "/")
                    rootForm = escapedSlashes(rootForm);
                // rest is a view into out. The new string is complete before it is assigned, but
                // rest is invalid afterwards, so the goto leaves both loops at once.
                out = out.substr(0, start) + rootForm + std::string(rest);
                goto rootDone;
            }
        }
    }
rootDone:

    // The home step comes after the root step: a home such as "/usr/home/ann", put in earlier,
    // would look like a system folder and get the root in front.
    FolderForms home = formsOf(platform::paths::home());
    std::string homePlain = home.plain.empty() ? std::string() : home.plain;
    // With a home of "/" both forms are empty, so "/Users/USERNAME/x" becomes "/x".
    std::string homeForm = fileURL ? home.encoded : homePlain;
    std::string placeholder = "Users/" + std::string(kUserNamePlaceholder);
    out = replaceAll(out, "/" + placeholder + "/", homeForm + "/");
    out = replaceAll(out, "\\/Users\\/" + std::string(kUserNamePlaceholder) + "\\/", escapedSlashes(homeForm) + "\\/");
    return out;
}

} // namespace tarnwick
