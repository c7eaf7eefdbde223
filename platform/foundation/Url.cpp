#include "platform/foundation/Url.h"

#include <cctype>

#include "platform/foundation/Hex.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/PercentEncoding.h"

namespace tarnwick::platform {

namespace {

bool isAlpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isHex(char c)
{
    return hexDigitValue(c) >= 0;
}
bool isUnreserved(char c)
{
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c)
{
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// True when every character of `text` is allowed by `extra` or is unreserved, a sub-delimiter
// or a complete %XX escape.
template<class Extra>
bool validComponent(std::string_view text, Extra extra)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && !extra(c)) {
            return false;
        }
    }
    return true;
}

bool validPath(std::string_view s)
{
    return validComponent(s, [](char c) { return c == ':' || c == '@' || c == '/'; });
}
bool validQueryOrFragment(std::string_view s)
{
    return validComponent(s, [](char c) { return c == ':' || c == '@' || c == '/' || c == '?'; });
}
bool validUserInfo(std::string_view s)
{
    return validComponent(s, [](char c) { return c == ':'; });
}
bool validHost(std::string_view s)
{
    if (!s.empty() && s.front() == '[') {
        if (s.size() < 3 || s.back() != ']')
            return false;
        for (char c : s.substr(1, s.size() - 2))
            if (!isHex(c) && c != ':' && c != '.')
                return false;
        return true;
    }
    return validComponent(s, [](char) { return false; });
}

// Characters URL(fileURLWithPath:) leaves as they are: the path characters of a URL, ";"
// included; everything else ("%", "#", "?", space, non-ASCII, ...) is escaped.
const AllowedCharacters& filePathAllowed()
{
    static const platform::NoDestructor<AllowedCharacters> set(AllowedCharacters::urlPathAllowed().adding(";"));
    return *set;
}

const AllowedCharacters& queryItemNameAllowed()
{
    static const platform::NoDestructor<AllowedCharacters> set(AllowedCharacters::urlQueryAllowed().removing("&="));
    return *set;
}

const AllowedCharacters& queryItemValueAllowed()
{
    static const platform::NoDestructor<AllowedCharacters> set(AllowedCharacters::urlQueryAllowed().removing("&"));
    return *set;
}

} // namespace

std::optional<Url> Url::parse(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    Url url;
    url.text_ = std::string(text);
    std::size_t pos = 0;

    // A scheme is letters first, then letters, digits, "+", "-", "." up to the first ":".
    std::size_t colon = text.find(':');
    std::size_t firstDelimiter = text.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 && colon < firstDelimiter && isAlpha(text[0])) {
        bool ok = true;
        for (std::size_t i = 1; i < colon; ++i) {
            char c = text[i];
            if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
                ok = false;
        }
        if (ok) {
            url.scheme_ = {0, colon, true};
            pos = colon + 1;
        }
    }

    if (text.substr(pos, 2) == "//") {
        url.hasAuthority_ = true;
        pos += 2;
        std::size_t end = text.find_first_of("/?#", pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view authority = text.substr(pos, end - pos);
        std::size_t hostBegin = pos;
        std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            if (!validUserInfo(userInfo))
                return std::nullopt;
            std::size_t userColon = userInfo.find(':');
            if (userColon == std::string_view::npos) {
                url.user_ = {pos, at, true};
            } else {
                url.user_ = {pos, userColon, true};
                url.password_ = {pos + userColon + 1, at - userColon - 1, true};
            }
            hostBegin = pos + at + 1;
        }
        std::string_view hostPort = text.substr(hostBegin, end - hostBegin);
        std::size_t portColon = std::string_view::npos;
        if (!hostPort.empty() && hostPort.front() == '[') {
            std::size_t close = hostPort.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            if (close + 1 < hostPort.size()) {
                if (hostPort[close + 1] != ':')
                    return std::nullopt;
                portColon = close + 1;
            }
        } else {
            portColon = hostPort.rfind(':');
        }
        std::string_view host = hostPort.substr(0, portColon);
        if (!validHost(host))
            return std::nullopt;
        url.host_ = {hostBegin, host.size(), true};
        if (portColon != std::string_view::npos) {
            std::string_view port = hostPort.substr(portColon + 1);
            for (char c : port)
                if (!isDigit(c))
                    return std::nullopt;
            if (port.size() > 5)
                return std::nullopt;
            url.port_ = {hostBegin + portColon + 1, port.size(), true};
        }
        pos = end;
    }

    std::size_t pathEnd = text.find_first_of("?#", pos);
    if (pathEnd == std::string_view::npos)
        pathEnd = text.size();
    url.path_ = {pos, pathEnd - pos, true};
    if (!validPath(text.substr(pos, pathEnd - pos)))
        return std::nullopt;
    pos = pathEnd;

    if (pos < text.size() && text[pos] == '?') {
        std::size_t queryEnd = text.find('#', pos);
        if (queryEnd == std::string_view::npos)
            queryEnd = text.size();
        url.query_ = {pos + 1, queryEnd - pos - 1, true};
        if (!validQueryOrFragment(text.substr(pos + 1, queryEnd - pos - 1)))
            return std::nullopt;
        pos = queryEnd;
    }
    if (pos < text.size() && text[pos] == '#') {
        url.fragment_ = {pos + 1, text.size() - pos - 1, true};
        if (!validQueryOrFragment(text.substr(pos + 1)))
            return std::nullopt;
    }
    return url;
}

Url Url::fileURL(const std::filesystem::path& path, bool isDirectory)
{
    std::string p = path.string();
    if (p.empty() || p.front() != '/') {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        std::string base = ec ? std::string("/") : cwd.string();
        p = standardizedPath(base + "/" + p);
    }
    if (isDirectory && p.back() != '/')
        p.push_back('/');
    // Escapes guarantee the text parses.
    return *parse("file://" + percentEncode(p, filePathAllowed()));
}

std::optional<std::string> Url::host() const
{
    if (!host_.present)
        return std::nullopt;
    std::string h = part(host_);
    return percentDecode(h).value_or(h);
}

std::optional<int> Url::port() const
{
    if (!port_.present || port_.length == 0)
        return std::nullopt;
    return std::stoi(part(port_));
}

std::optional<std::string> Url::user() const
{
    if (!user_.present)
        return std::nullopt;
    return percentDecode(part(user_));
}

std::string Url::path() const
{
    std::string p = part(path_);
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return percentDecode(p).value_or(std::string());
}

std::optional<std::string> Url::query() const
{
    if (!query_.present)
        return std::nullopt;
    return part(query_);
}

std::optional<std::string> Url::fragment() const
{
    if (!fragment_.present)
        return std::nullopt;
    return part(fragment_);
}

std::vector<QueryItem> Url::queryItems() const
{
    std::vector<QueryItem> items;
    std::string q = part(query_);
    if (q.empty())
        return items;
    std::size_t start = 0;
    while (true) {
        std::size_t amp = q.find('&', start);
        std::string_view piece = std::string_view(q).substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        std::size_t eq = piece.find('=');
        auto name = percentDecode(piece.substr(0, eq));
        if (name) {
            if (eq == std::string_view::npos) {
                items.push_back({*name, std::nullopt});
            } else if (auto value = percentDecode(piece.substr(eq + 1))) {
                items.push_back({*name, *value});
            }
        }
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return items;
}

std::string Url::encodeQueryItems(const std::vector<QueryItem>& items)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.push_back('&');
        out += percentEncode(items[i].name, queryItemNameAllowed());
        if (items[i].value) {
            out.push_back('=');
            out += percentEncode(*items[i].value, queryItemValueAllowed());
        }
    }
    return out;
}

Url Url::withQueryItems(const std::vector<QueryItem>& items) const
{
    std::string base = text_.substr(0, query_.present ? query_.begin - 1
                                                      : (fragment_.present ? fragment_.begin - 1 : text_.size()));
    std::string text = base;
    if (!items.empty())
        text += "?" + encodeQueryItems(items);
    if (fragment_.present)
        text += "#" + part(fragment_);
    return *parse(text);
}

std::string Url::lastPathComponent() const
{
    std::string p = path();
    if (p == "/" || p.empty())
        return p;
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool Url::isFileURL() const
{
    std::string s = scheme();
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s == "file";
}

bool Url::hasDirectoryPath() const
{
    return path_.length > 0 && text_[path_.begin + path_.length - 1] == '/';
}

std::filesystem::path Url::filePath() const
{
    return std::filesystem::path(path());
}

Url Url::standardizedFileURL() const
{
    if (!isFileURL())
        return *this;
    std::string p = standardizedPath(path());
    if (p.empty())
        return *this;
    return fileURL(p, hasDirectoryPath());
}

Url Url::appendingPathComponent(std::string_view component, bool isDirectory) const
{
    std::string p = path();
    if (p.empty() || p.back() != '/')
        p.push_back('/');
    p += component;
    return fileURL(p, isDirectory);
}

std::string standardizedPath(std::string_view path)
{
    if (path.empty())
        return {};
    bool absolute = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty() || piece == ".") {
            // skip
        } else if (piece == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(piece);
        } else {
            parts.push_back(piece);
        }
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.push_back('/');
        out += parts[i];
    }
    if (out.empty())
        return ".";
    return out;
}

} // namespace tarnwick::platform
