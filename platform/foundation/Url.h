#pragma once
// URLs with Foundation's rules: what URL(string:) accepts, file URLs as URL(fileURLWithPath:)
// writes them, and the parts and query items the system reads.
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// One name=value pair of a query, decoded. A name without "=" has no value (nullopt),
// "name=" has the empty value.
struct QueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const QueryItem&) const = default;
};

class Url {
public:
    // Parses an absolute or relative URL reference as URL(string:) does: nullopt for an empty or
    // blank string and for any character a URL may not hold (spaces, quotes, "<>", "\\", "{}",
    // "^", "`", "|", non-ASCII, a "%" not followed by two hex digits). "Work:Home" is a URL with
    // the scheme "Work".
    static std::optional<Url> parse(std::string_view text);

    // The one way to make a file URL: "file://" + the absolute path with every character that
    // is not allowed in a path percent-encoded (space -> %20, "#" -> %23, "?" -> %3F,
    // "%" -> %25, non-ASCII as UTF-8 escapes), and a trailing "/" for a folder. The path is
    // taken as given; a relative one is made absolute against the current folder.
    static Url fileURL(const std::filesystem::path& path, bool isDirectory);

    // The full text (absoluteString).
    const std::string& string() const { return text_; }

    // The scheme as written (case kept); empty for a relative reference.
    std::string scheme() const { return part(scheme_); }
    // The host when there is an authority ("file:///x" has the empty host).
    std::optional<std::string> host() const;
    std::optional<int> port() const;
    std::optional<std::string> user() const;
    // The decoded path, without a trailing "/" (URL.path); for an opaque URL such as
    // "mailto:a@b" it is the part after the scheme.
    std::string path() const;
    // The path exactly as written, escapes and trailing "/" kept.
    std::string percentEncodedPath() const { return part(path_); }
    // The query as written, without "?"; nullopt when there is no "?".
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;

    // The query split at "&" and "=", names and values percent-decoded ("+" stays "+").
    // Empty when there is no query. An item whose escapes do not decode is dropped, as
    // URLComponents does.
    std::vector<QueryItem> queryItems() const;
    // This URL with its query replaced by the encoded items (none = no query at all).
    Url withQueryItems(const std::vector<QueryItem>& items) const;
    // Encodes items into query text as URLComponents does: names and values escaped for a
    // query, "&" escaped in both and "=" in names, so the text reads back as the same items.
    // "+" stays "+" (and is read back as "+", never as a space).
    static std::string encodeQueryItems(const std::vector<QueryItem>& items);

    // The last component of the decoded path, a trailing "/" ignored; "/" for the root.
    std::string lastPathComponent() const;
    bool isFileURL() const;
    // True when the path ends in "/".
    bool hasDirectoryPath() const;
    // For a file URL, the file system path (decoded, trailing "/" removed except for the root).
    std::filesystem::path filePath() const;
    // A file URL with "." and ".." and duplicate slashes removed from its path (standardizedFileURL);
    // other URLs are returned as they are.
    Url standardizedFileURL() const;
    // A file URL with one more path component.
    Url appendingPathComponent(std::string_view component, bool isDirectory) const;

    bool operator==(const Url& other) const { return text_ == other.text_; }
    std::strong_ordering operator<=>(const Url& other) const { return text_ <=> other.text_; }

private:
    struct Range {
        std::size_t begin = 0;
        std::size_t length = 0;
        bool present = false;
    };
    std::string part(const Range& r) const { return r.present ? text_.substr(r.begin, r.length) : std::string(); }

    std::string text_;
    Range scheme_, user_, password_, host_, port_, path_, query_, fragment_;
    bool hasAuthority_ = false;
};

// Removes "." components, resolves ".." against the component before it (never above the
// root of an absolute path) and collapses duplicate slashes; a trailing "/" is dropped.
// "" stays "", a relative path stays relative.
std::string standardizedPath(std::string_view path);

} // namespace tarnwick::platform
