// The asking side of the single-instance socket. It uses nothing but the C++ runtime and the
// paths module, so the application's launcher links it on its own.
#include "platform/appinstance/AppInstance.h"

#include "platform/appinstance/LocalSocket.h"
#include "platform/paths/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::platform {

using namespace localsocket;

namespace {

// Serves for sending and for measuring, so sizes checked here match what goes over the socket.
// With indent -1 the text has no line breaks, and a line feed inside a string is escaped, so the
// result stays one line. Without the replace handler, dump would throw on a link that is not
// UTF-8.
std::string jsonText(const nlohmann::json& json)
{
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "1,234": sizes and counts in the lines a person reads.
std::string grouped(std::size_t n)
{
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left: for 65472 that is at i = 2,
        // with three to go, which gives "65,472".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

} // namespace

bool isApplicationLink(std::string_view argument)
{
    const auto colon = argument.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view scheme = argument.substr(0, colon);
    // The known schemes are lower case, so just the argument's letters are folded, by hand and
    // free of the locale: "TARNWICK:x" matches. The sizes are compared first because std::equal
    // reads as many characters from scheme as known has.
    return std::any_of(kApplicationUrlSchemes.begin(), kApplicationUrlSchemes.end(), [&](std::string_view known) {
        return known.size() == scheme.size()
            && std::equal(known.begin(), known.end(), scheme.begin(), [](char a, char b) {
                   return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
               });
    });
}

std::string InstanceRequest::encode() const
{
    nlohmann::json json;
    switch (action) {
    case Action::reopen:
        json["action"] = "reopen";
        break;
    case Action::open:
        json["action"] = "open";
        json["urls"] = urls;
        break;
    case Action::dockMenu:
        json["action"] = "dockMenu";
        break;
    case Action::dockMenuChoice:
        json["action"] = "dockMenuChoice";
        json["menu"] = menu;
        json["item"] = item;
        break;
    }
    return jsonText(json);
}

// Each value's type is checked before it is read, because get throws on a wrong type; parse is
// told not to throw and gives a discarded value for bad text. The peer's line can thus be refused
// with none.
std::optional<InstanceRequest> InstanceRequest::decode(const std::string& line)
{
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    auto action = json.find("action");
    if (action == json.end() || !action->is_string())
        return std::nullopt;
    InstanceRequest request;
    if (*action == "reopen")
        return request;
    if (*action == "dockMenu") {
        request.action = Action::dockMenu;
        return request;
    }
    if (*action == "dockMenuChoice") {
        auto menu = json.find("menu");
        auto item = json.find("item");
        // A negative number or a fraction is not an unsigned number, so it is refused here rather
        // than converted to some other serial or index.
        if (menu == json.end() || !menu->is_number_unsigned() || item == json.end() || !item->is_number_unsigned())
            return std::nullopt;
        request.action = Action::dockMenuChoice;
        request.menu = menu->get<std::uint64_t>();
        request.item = item->get<std::uint64_t>();
        return request;
    }
    if (*action != "open")
        return std::nullopt;
    auto urls = json.find("urls");
    if (urls == json.end() || !urls->is_array() || urls->empty())
        return std::nullopt;
    request.action = Action::open;
    // Goes on past the limit, both to count and to check: of 103 links 100 are kept and
    // refusedUrls becomes 3, while a value that is no string refuses the whole request even at the
    // end.
    for (const auto& url : *urls) {
        if (!url.is_string())
            return std::nullopt;
        if (request.urls.size() < kMaxUrls)
            request.urls.push_back(url.get<std::string>());
        else
            ++request.refusedUrls;
    }
    return request;
}

LaunchLinks LaunchLinks::fromArguments(int argc, const char* const* argv)
{
    std::vector<std::string> candidates;
    // Starts at 1, as argv[0] is the program itself.
    for (int i = 1; i < argc; ++i)
        if (isApplicationLink(argv[i]))
            candidates.emplace_back(argv[i]);
    return select(candidates);
}

LaunchLinks LaunchLinks::select(const std::vector<std::string>& candidates)
{
    LaunchLinks selected;
    selected.any = !candidates.empty();
    for (const auto& link : candidates) {
        // Measures the link as JSON, quotes included, since escapes and replacement characters can
        // make it longer than its own bytes. The length is tested first, so a link that is too
        // long takes none of the places and is not counted a second time in beyondLimit.
        if (jsonText(link).size() > InstanceRequest::kMaxLinkBytes)
            ++selected.tooLong;
        else if (selected.links.size() < InstanceRequest::kMaxUrls)
            selected.links.push_back(link);
        else
            ++selected.beyondLimit;
    }
    return selected;
}

std::vector<std::string> LaunchLinks::refusalLines() const
{
    std::vector<std::string> lines;
    if (tooLong == 1)
        lines.push_back("Tarnwick could not open a link: it is too long (at most " + grouped(InstanceRequest::kMaxLinkBytes)
                        + " bytes).");
    else if (tooLong > 1)
        lines.push_back("Tarnwick could not open " + grouped(tooLong) + " links: they are too long (at most "
                        + grouped(InstanceRequest::kMaxLinkBytes) + " bytes each).");
    // Tested apart from the length, so one start can yield both lines.
    if (beyondLimit > 0)
        lines.push_back("Tarnwick opens at most " + grouped(InstanceRequest::kMaxUrls) + " links at a time; "
                        + grouped(beyondLimit) + (beyondLimit == 1 ? " more was" : " more were") + " refused.");
    return lines;
}

std::filesystem::path appInstanceSocketPath()
{
    // The 16 hex digits give the name 25 characters however long HOME is, which leaves the folder
    // most of the little room a socket address has. Both sides have to derive the same name, or a
    // second start would not find the first.
    char name[64];
    std::snprintf(name, sizeof name, "app-%016llx.sock",
                  static_cast<unsigned long long>(fnv1a(paths::home().string())));
    return paths::privateTempDir() / name;
}

namespace {

// Sends one line on a connected socket and reads the reply line, both within `deadline`.
std::optional<std::string> exchange(int fd, const std::string& line, std::chrono::steady_clock::time_point deadline)
{
    // Stops at 0, because poll takes a negative timeout as waiting for ever.
    auto remaining = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, left.count()));
    };
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return; without it SIGPIPE would
        // end this process.
        ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return std::nullopt;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, remaining()) <= 0)
            return std::nullopt;
    }
    std::string reply;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remaining()) <= 0)
            return std::nullopt;
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A peer that closes without answering, as the listener does with a malformed request,
        // ends up here.
        if (n <= 0)
            return std::nullopt;
        reply.append(chunk, static_cast<std::size_t>(n));
        if (auto end = reply.find('\n'); end != std::string::npos)
            return reply.substr(0, end);
        if (reply.size() > InstanceRequest::kMaxMessageBytes)
            return std::nullopt;
    }
}

// The acknowledgement of a reply line: none unless its status is "ok"; else the links dropped.
std::optional<std::size_t> acknowledgement(const std::string& reply)
{
    auto json = nlohmann::json::parse(reply, nullptr, false);
    // A failed parse gives a discarded value, which is no object, so it is refused by the same
    // test.
    if (!json.is_object() || json.value("status", "") != "ok")
        return std::nullopt;
    // A missing count means nothing was dropped. The result is then an optional holding 0, which
    // still counts as an acknowledgement, so callers test the optional and not the number.
    auto refused = json.find("refused");
    return refused != json.end() && refused->is_number_unsigned() ? refused->get<std::size_t>() : 0;
}

} // namespace

std::optional<std::string> queryRunningInstance(const std::filesystem::path& socketPath, const InstanceRequest& request,
                                                std::chrono::milliseconds timeout)
{
    UniqueFd fd = connectTo(socketPath);
    if (fd.get() < 0)
        return std::nullopt;
    const std::string line = request.encode() + "\n";
    if (line.size() > InstanceRequest::kMaxMessageBytes)
        return std::nullopt;
    // The time starts once the connection stands, and sending and waiting for the reply share it.
    return exchange(fd.get(), line, std::chrono::steady_clock::now() + timeout);
}

bool sendToRunningInstance(const std::filesystem::path& socketPath, const InstanceRequest& request,
                           std::chrono::milliseconds timeout)
{
    auto reply = queryRunningInstance(socketPath, request, timeout);
    return reply && acknowledgement(*reply);
}

Handoff handOverToRunningInstance(const std::filesystem::path& socketPath, const LaunchLinks& links,
                                  std::chrono::milliseconds timeout)
{
    // The requests: "reopen" without links; the links in batches that each fit one line.
    std::vector<InstanceRequest> requests;
    // Tests any, not the list: a start whose links were all refused must not turn into "reopen".
    // Its list of requests stays empty, and connecting alone decides the outcome.
    if (!links.any) {
        requests.emplace_back();
    } else {
        const std::size_t overhead = InstanceRequest{InstanceRequest::Action::open, {""}}.encode().size() + 1;
        std::size_t size = overhead;
        for (const auto& link : links.links) {
            const std::size_t linkSize = jsonText(link).size() + 1;
            // Opens a new request when the next link would push the line over the limit: two links
            // of 40,000 bytes each exceed 65,536 together and go out in two requests. The 1 in
            // linkSize stands for the comma, the 1 in overhead for the line feed.
            if (requests.empty() || size + linkSize > InstanceRequest::kMaxMessageBytes) {
                requests.push_back(InstanceRequest{InstanceRequest::Action::open, {}});
                size = overhead;
            }
            requests.back().urls.push_back(link);
            size += linkSize;
        }
    }

    Handoff handoff;
    // One deadline for all requests, so many batches do not multiply the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    UniqueFd probe = connectTo(socketPath);
    if (probe.get() < 0)
        return handoff; // nobody listens
    handoff.outcome = Handoff::Outcome::handedOver;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // The probe carries the first request. Later ones connect anew, because the listener ends
        // a connection after its first line.
        UniqueFd fd = i == 0 ? std::move(probe) : connectTo(socketPath);
        auto reply = fd.get() < 0 ? std::nullopt : exchange(fd.get(), requests[i].encode() + "\n", deadline);
        auto acknowledged = reply ? acknowledgement(*reply) : std::nullopt;
        // Stops at the first request without an acknowledgement. Batches acknowledged before it
        // stay handed over, and refusedByInstance holds their count.
        if (!acknowledged) {
            handoff.outcome = Handoff::Outcome::noAnswer;
            return handoff;
        }
        handoff.refusedByInstance += *acknowledged;
    }
    return handoff;
}

} // namespace tarnwick::platform
