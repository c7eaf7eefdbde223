/*
 * Keeps the transport's optional trace in one process-wide buffer behind a mutex, so emitters on
 * different threads add their lines in turn. record() and nextIdentifier() leave the buffer alone
 * while the switch is off; snapshot() and clearForTesting() use it either way. describe() stands
 * apart and turns an error code into a short text, chosen by its category.
 */
#include "platform/foundation/NoDestructor.h"
#include "wyrlo/transport/TransportDiagnostics.h"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <openssl/err.h>

namespace tarnwick::wyrlo {

namespace {

struct Buffer {
    std::mutex lock;
    std::uint64_t next = 0;
    std::deque<std::string> events;
};

Buffer& buffer()
{
    // Built on first use, so code that runs during static initialisation already finds it.
    static platform::NoDestructor<Buffer> b;
    return *b;
}

} // namespace

bool TransportDiagnostics::isEnabled()
{
    static const bool enabled = [] {
        const char* value = std::getenv("WYRLO_TRANSPORT_DIAGNOSTICS");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return enabled;
}

std::uint64_t TransportDiagnostics::nextIdentifier()
{
    if (!isEnabled())
        return 0;
    auto& b = buffer();
    std::lock_guard guard(b.lock);
    return ++b.next;
}

void TransportDiagnostics::record(std::string line)
{
    if (!isEnabled())
        return;
    auto& b = buffer();
    std::lock_guard guard(b.lock);
    // At 256 lines the oldest leaves before the new one enters, so the deque never grows past
    // capacity.
    if (b.events.size() >= capacity)
        b.events.pop_front();
    b.events.push_back(std::move(line));
}

std::vector<std::string> TransportDiagnostics::snapshot()
{
    auto& b = buffer();
    std::lock_guard guard(b.lock);
    return {b.events.begin(), b.events.end()};
}

void TransportDiagnostics::clearForTesting()
{
    auto& b = buffer();
    std::lock_guard guard(b.lock);
    b.events.clear();
}

std::string TransportDiagnostics::describe(const std::error_code& error)
{
    // OpenSSL packs library and reason into one number here, and only the reason is kept; values
    // of the stream category below are printed as they are.
    if (error.category() == asio::error::get_ssl_category())
        return "tls:" + std::to_string(ERR_GET_REASON(static_cast<unsigned long>(error.value())));
    if (error.category() == asio::ssl::error::get_stream_category())
        return "tls:" + std::to_string(error.value());
    if (error.category() == asio::error::get_netdb_category() || error.category() == asio::error::get_addrinfo_category())
        return "dns:" + std::to_string(error.value());
    if (error.category() == asio::error::get_system_category() || error.category() == std::system_category()
        || error.category() == std::generic_category())
        return "posix:" + std::to_string(error.value());
    return "unknown";
}

} // namespace tarnwick::wyrlo
