#pragma once
// How this computer presents itself when it signs in.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "services/coding/AppIdentifier.h"

namespace tarnwick::services {

struct DeviceContext {
    std::optional<std::string> deviceName;
    std::string deviceFingerprint; // 64 lower-case hexadecimal digits
    AppIdentifier appIdentifier = AppIdentifier::pelloray;
    std::vector<std::string> abilities;
    bool operator==(const DeviceContext&) const = default;
};

class DeviceContextProviding {
public:
    virtual ~DeviceContextProviding() = default;
    virtual asio::awaitable<DeviceContext> deviceContext() = 0;
};

// The computer's user-visible name: systemd-hostnamed's PrettyHostname, else PRETTY_HOSTNAME of
// /etc/machine-info, else the host name; none when all are empty.
std::optional<std::string> computerName();

// SHA-256 of the text as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view text);

class DefaultDeviceContextProvider final : public DeviceContextProviding {
public:
    using NameSource = std::function<std::optional<std::string>()>;
    // `nameSource` is the system's name unless a test passes another.
    explicit DefaultDeviceContextProvider(AppIdentifier appIdentifier, NameSource nameSource = computerName)
        : appIdentifier_(appIdentifier), nameSource_(std::move(nameSource))
    {
    }

    AppIdentifier appIdentifier() const { return appIdentifier_; }
    // Computed afresh on every call (a renamed computer changes name and fingerprint).
    asio::awaitable<DeviceContext> deviceContext() override;

private:
    AppIdentifier appIdentifier_;
    NameSource nameSource_;
};

} // namespace tarnwick::services
