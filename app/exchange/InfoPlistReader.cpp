/*
 * Recognises Safari web apps by bundle identifier and finds the address they open. readStartURL
 * has PlistBuddy print the bundle's Info.plist as text and passes the output to
 * extractURLFromOutput, which tries extractURLFromLine line by line until one yields an address. A
 * missing bundle, a missing plist and a failed tool are errors, while a readable plist without an
 * address is a success holding nullopt.
 */
#include "app/exchange/InfoPlistReader.h"

#include <chrono>

#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Bundle.h"

namespace tarnwick {

namespace {

constexpr std::string_view kWebAppPrefix = "com.apple.Safari.WebApp";

bool isWebAddress(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

} // namespace

std::string InfoPlistReader::InfoPlistError::description() const
{
    switch (kind) {
    case Kind::plistReadError: return "plistReadError(\"" + detail + "\")";
    case Kind::bundleNotFound: return "bundleNotFound";
    case Kind::plistNotFound: return "plistNotFound";
    case Kind::urlExtractionFailed: return "urlExtractionFailed";
    }
    return "";
}

// Decides by identifier prefix alone; a path that is no bundle, or a bundle without an identifier,
// gives false.
bool InfoPlistReader::isSafariWebApp(const std::filesystem::path& bundlePath)
{
    auto bundle = platform::Bundle::atPath(bundlePath);
    if (!bundle)
        return false;
    auto identifier = bundle->bundleIdentifier();
    return identifier && identifier->starts_with(kWebAppPrefix);
}

Expected<std::optional<std::string>, InfoPlistReader::InfoPlistError>
InfoPlistReader::readStartURL(const std::filesystem::path& bundlePath)
{
    // The error_code overloads report failure without throwing; a path that cannot be examined
    // counts as not found.
    std::error_code ec;
    if (!std::filesystem::exists(bundlePath, ec))
        return makeUnexpected(InfoPlistError{InfoPlistError::Kind::bundleNotFound, {}});
    auto plist = bundlePath / "Contents" / "Info.plist";
    if (!std::filesystem::exists(plist, ec))
        return makeUnexpected(InfoPlistError{InfoPlistError::Kind::plistNotFound, {}});

    platform::ProcessRequest request;
    request.program = platform::paths::systemProgram("/usr/libexec/PlistBuddy");
    request.args = {"-c", "Print", plist.string()};
    request.timeLimit = std::chrono::seconds(10);
    auto result = platform::ProcessRunner().run(request);
    if (!result.started())
        return makeUnexpected(InfoPlistError{InfoPlistError::Kind::plistReadError, *result.startError});
    if (!result.succeeded())
        return makeUnexpected(InfoPlistError{InfoPlistError::Kind::plistReadError,
                                             "The operation couldn’t be completed. (PlistBuddy exit status "
                                                 + std::to_string(result.exitStatus) + ")"});
    std::string output = result.out + result.err;
    // Text that is not valid UTF-8 is dropped whole, so it ends as no address rather than as an
    // error.
    if (!platform::isValidUtf8(output))
        output.clear();
    return extractURLFromOutput(output);
}

std::optional<std::string> InfoPlistReader::extractURLFromOutput(std::string_view output)
{
    std::size_t pos = 0;
    // The text after the last break gets its turn too; end is then the size and pos passes it,
    // which ends the loop. CRLF only adds an empty line, which matches nothing.
    while (pos <= output.size()) {
        std::size_t end = output.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = output.size();
        if (auto url = extractURLFromLine(platform::trimmed(output.substr(pos, end - pos))))
            return url;
        pos = end + 1;
    }
    return std::nullopt;
}

// Tries the value after an equals sign, then the whole line, then quoted text. A bare address with
// a query such as ?q=1 fails the first test and is returned whole by the second.
std::optional<std::string> InfoPlistReader::extractURLFromLine(std::string_view line)
{
    std::size_t equals = line.find('=');
    if (equals != std::string_view::npos
        && (line.find("http://") != std::string_view::npos || line.find("https://") != std::string_view::npos)) {
        // Everything after the first "=": an address may itself hold "=".
        std::string value = platform::trimmed(line.substr(equals + 1));
        if (isWebAddress(value))
            return value;
    }
    if (isWebAddress(line))
        return platform::trimmed(line);
    // "http(s)://..." between double quotes.
    std::size_t from = 0;
    while ((from = line.find('"', from)) != std::string_view::npos) {
        std::size_t start = from + 1;
        std::string_view rest = line.substr(start);
        std::size_t schemeLength = rest.starts_with("https://") ? 8 : rest.starts_with("http://") ? 7 : 0;
        if (schemeLength) {
            std::size_t close = rest.find('"', schemeLength);
            if (close != std::string_view::npos && close > schemeLength)
                return std::string(rest.substr(0, close));
        }
        // Goes on right after this quote, so a closing quote is also tried as an opening one.
        from = start;
    }
    return std::nullopt;
}

} // namespace tarnwick
