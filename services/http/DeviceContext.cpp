/*
 * Collects what a sign-in tells about this computer: a name and a fingerprint derived from it. The
 * name comes from a chain of sources, each tried when the one before has nothing, and an empty
 * text counts as nothing. The provider runs that chain on the thread pool and hashes its result,
 * so the fingerprint follows the name.
 */
#include "services/http/DeviceContext.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/dispatch/QueueAwait.h"
#include "platform/dispatch/ThreadPool.h"

namespace tarnwick::services {

namespace {

std::optional<std::string> nonEmpty(std::string text)
{
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> hostnamedPrettyName()
{
    // A missing bus, a missing service, a wait over two seconds or a value that is not a string
    // ends in the catch, and the next source is asked.
    try {
        auto connection = sdbus::createSystemBusConnection();
        auto proxy = sdbus::createProxy(*connection, "org.freedesktop.hostname1", "/org/freedesktop/hostname1");
        sdbus::Variant value;
        proxy->callMethod("Get")
            .onInterface("org.freedesktop.DBus.Properties")
            .withTimeout(std::chrono::seconds(2))
            .withArguments("org.freedesktop.hostname1", "PrettyHostname")
            .storeResultsTo(value);
        return nonEmpty(value.get<std::string>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> machineInfoPrettyName()
{
    std::ifstream in("/etc/machine-info");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_HOSTNAME=", 0) != 0)
            continue;
        // 16 is the length of `PRETTY_HOSTNAME=`. One matching pair of quotes is then removed, so
        // `"Living Room"` gives `Living Room`; escapes inside stay as written. The first such line
        // decides, even when its value is empty.
        std::string value = line.substr(16);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return nonEmpty(value);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> computerName()
{
    if (auto name = hostnamedPrettyName())
        return name;
    if (auto name = machineInfoPrettyName())
        return name;
    // The last byte is kept out of the call and stays zero, so a cut-off name still ends.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        return nonEmpty(host);
    return std::nullopt;
}

std::string sha256Hex(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xAF becomes `af`.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

asio::awaitable<DeviceContext> DefaultDeviceContextProvider::deviceContext()
{
    // The name may take a D-Bus round trip: asked on the pool.
    return platform::awaitOnQueue(platform::ThreadPool::shared(), [app = appIdentifier_, source = nameSource_] {
        std::optional<std::string> name = source();
        // Without a name the fingerprint is the hash of a fixed text, while the name itself stays
        // absent.
        return DeviceContext{name, sha256Hex(name.value_or("unknown-device")), app, {"*"}};
    });
}

} // namespace tarnwick::services
