/*
 * Resolves an environment into the API address and realtime settings, which OvrinConfiguration
 * reads once when it is constructed. A custom environment supplies its own values; the built-in
 * kinds use hosts fixed at build time, port 443 and TLS.
 */
#include "services/http/Configuration.h"

namespace tarnwick::services {

namespace {
// Deployment hosts, fixed when the client is built (CMake cache variables).
constexpr const char* kProductionHost = OVRIN_SERVICES_PRODUCTION_HOST;
constexpr const char* kStagingHost = OVRIN_SERVICES_STAGING_HOST;
// Staging alone has a separate realtime host; production and test use one host for both purposes.
constexpr const char* kStagingRealtimeHost = OVRIN_SERVICES_STAGING_REALTIME_HOST;
constexpr const char* kTestHost = OVRIN_SERVICES_TEST_HOST;

platform::Url apiURL(const char* host)
{
    // The result is dereferenced untested, so the build settings must be bare hosts that form a
    // valid URL.
    return *platform::Url::parse(std::string("https://") + host + "/api/v1");
}
} // namespace

platform::Url Environment::baseURL() const
{
    // The custom case must be handled first, because std::get<Kind> below throws when the variant
    // holds Custom.
    if (auto* custom = std::get_if<Custom>(&value_))
        return custom->baseURL;
    switch (std::get<Kind>(value_)) {
    case Kind::production:
        return apiURL(kProductionHost);
    case Kind::staging:
        return apiURL(kStagingHost);
    case Kind::test:
        break;
    }
    return apiURL(kTestHost);
}

std::string Environment::reverbHost() const
{
    if (auto* custom = std::get_if<Custom>(&value_))
        return custom->reverbHost;
    switch (std::get<Kind>(value_)) {
    case Kind::production:
        return kProductionHost;
    case Kind::staging:
        return kStagingRealtimeHost;
    case Kind::test:
        break;
    }
    return kTestHost;
}

int Environment::reverbPort() const
{
    auto* custom = std::get_if<Custom>(&value_);
    return custom ? custom->reverbPort : 443;
}

std::string Environment::reverbKey() const
{
    auto* custom = std::get_if<Custom>(&value_);
    return custom ? custom->reverbKey : std::string();
}

bool Environment::reverbUseTLS() const
{
    auto* custom = std::get_if<Custom>(&value_);
    return custom ? custom->reverbUseTLS : true;
}

OvrinConfiguration::OvrinConfiguration(std::string appKey, AppIdentifier appIdentifier, const Environment& environment)
    : appKey(std::move(appKey)), appIdentifier(appIdentifier), baseURL(environment.baseURL()),
      reverbHost(environment.reverbHost()), reverbPort(environment.reverbPort()),
      reverbKey(environment.reverbKey()), reverbUseTLS(environment.reverbUseTLS())
{
}

} // namespace tarnwick::services
