/*
 * Checks how an environment's settings reach the client configuration and how a device context is
 * built from a machine name. Named and custom environments are read directly or through the
 * configuration built from them. The device provider takes a callback for the name, so the tests
 * can fix or withhold it, and its fingerprint is the SHA-256 hex of that name.
 */
#include <gtest/gtest.h>

#include "services/http/Configuration.h"
#include "services/http/DeviceContext.h"
#include "tests/services/support/Await.h"

using namespace tarnwick::services;
using tarnwick::platform::Url;
using tarnwick::testing::await;

TEST(Environment, NamedAndCustomValues)
{
    for (const Environment& named : {Environment::production(), Environment::staging(), Environment::test()}) {
        EXPECT_EQ(named.reverbPort(), 443);
        EXPECT_EQ(named.reverbKey(), "");
        EXPECT_TRUE(named.reverbUseTLS());
        EXPECT_EQ(named.baseURL().scheme(), "https");
        EXPECT_EQ(named.baseURL().path(), "/api/v1");
    }
    EXPECT_EQ(Environment::production().reverbHost(), Environment::production().baseURL().host());
    // Production serves both from one host, while staging keeps them apart, so neither host can be
    // derived from the other in general.
    EXPECT_NE(Environment::staging().reverbHost(), Environment::staging().baseURL().host());

    // Port, host and TLS flag all differ from the named environments, so a default left in place
    // would show.
    Environment::Custom values{*Url::parse("https://127.0.0.1:8443/api/v1"), "rt.local", 6001, "key", false};
    OvrinConfiguration config("", AppIdentifier::bexfen, Environment::custom(values));
    EXPECT_EQ(config.baseURL, values.baseURL);
    EXPECT_EQ(config.reverbHost, "rt.local");
    EXPECT_EQ(config.reverbPort, 6001);
    EXPECT_EQ(config.reverbKey, "key");
    EXPECT_FALSE(config.reverbUseTLS);
    EXPECT_EQ(config.appKey, "");
    EXPECT_EQ(Environment::custom(values), Environment::custom(values));
    EXPECT_NE(Environment::custom(values), Environment::production());
}

TEST(DeviceContext, NameFingerprintAndAbilities)
{
    DefaultDeviceContextProvider named(AppIdentifier::pelloray, [] { return std::optional<std::string>("Studio Mac"); });
    DeviceContext context = await(named.deviceContext());
    EXPECT_EQ(context.deviceName, "Studio Mac");
    EXPECT_EQ(context.deviceFingerprint, sha256Hex("Studio Mac"));
    EXPECT_EQ(context.abilities, std::vector<std::string>{"*"});
    EXPECT_EQ(context.appIdentifier, AppIdentifier::pelloray);
    EXPECT_EQ(await(named.deviceContext()), context);

    // Without a name the field stays empty, but the fingerprint still hashes a fixed word.
    DefaultDeviceContextProvider unnamed(AppIdentifier::bexfen, [] { return std::optional<std::string>(); });
    DeviceContext none = await(unnamed.deviceContext());
    EXPECT_EQ(none.deviceName, std::nullopt);
    EXPECT_EQ(none.deviceFingerprint, sha256Hex("unknown-device"));
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // The system's own name: present on any configured machine, and a fingerprint of it.
    DeviceContext system = await(DefaultDeviceContextProvider(AppIdentifier::bexfen).deviceContext());
    // SHA-256 gives 32 bytes, hence 64 hex digits.
    ASSERT_EQ(system.deviceFingerprint.size(), 64u);
    EXPECT_EQ(system.deviceFingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(system.deviceFingerprint, sha256Hex(system.deviceName.value_or("unknown-device")));
}
