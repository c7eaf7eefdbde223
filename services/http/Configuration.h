/*
 * Selects a deployment, either one of three built-in kinds or a set of values the caller supplies,
 * and carries the result as plain fields. The accessors of `Environment` give the same five values
 * whichever form it holds. `OvrinConfiguration` takes an environment when constructed but has no
 * field for it, so it can be compared and copied without one.
 */
#pragma once
// Which deployment of the maker's services the client talks to, and the values it needs.
#include <string>
#include <variant>

#include "platform/foundation/Url.h"
#include "services/coding/AppIdentifier.h"

namespace tarnwick::services {

class Environment {
public:
    // The defaults belong together: 443 is the usual TLS port. Whoever turns TLS off will normally
    // have to set the port too.
    struct Custom {
        platform::Url baseURL;
        std::string reverbHost;
        int reverbPort = 443;
        std::string reverbKey;
        bool reverbUseTLS = true;
        bool operator==(const Custom&) const = default;
    };

    static Environment production() { return Environment(Kind::production); }
    static Environment staging() { return Environment(Kind::staging); }
    static Environment test() { return Environment(Kind::test); }
    static Environment custom(Custom values) { return Environment(std::move(values)); }

    platform::Url baseURL() const;
    std::string reverbHost() const;
    int reverbPort() const;
    std::string reverbKey() const;
    bool reverbUseTLS() const;

    // Compares the alternative held first, so a custom environment differs from a built-in one
    // even when their values agree.
    bool operator==(const Environment&) const = default;

private:
    enum class Kind { production, staging, test };
    explicit Environment(Kind kind) : value_(kind) {}
    explicit Environment(Custom custom) : value_(std::move(custom)) {}
    std::variant<Kind, Custom> value_;
};

struct OvrinConfiguration {
    OvrinConfiguration(std::string appKey, AppIdentifier appIdentifier, const Environment& environment);

    std::string appKey;
    AppIdentifier appIdentifier;
    platform::Url baseURL;
    std::string reverbHost;
    int reverbPort;
    std::string reverbKey;
    bool reverbUseTLS;

    bool operator==(const OvrinConfiguration&) const = default;
};

} // namespace tarnwick::services
