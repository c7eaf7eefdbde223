#pragma once
// wyrlo-peer's two ends of the consented connection and endpoint resolution, as signed
// applications (provider-app, consumer-app).
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::wyrlo::connectionpeer {

struct ProviderOptions {
    std::string store = "memory";      // memory | keychain:SERVICE
    std::string approve = "allow";     // allow | allow:S1,S2 | deny[:ERROR] | ask | hang
    double lifetime = 120;
    std::string offerBundle;           // --offer CONSUMER.app
    std::string offerID, offerTeam, offerScopes;
    std::vector<std::string> urls;     // opened without a sender once started
    double discoverable = 0;           // --discoverable SECONDS (DiscoverablePeer.h)
    std::string allow;                 // --allow ID1,ID2
};

struct ConsumerOptions {
    std::string provider;              // BUNDLE.app
    std::string providerID, team, scopes = "tarnwick.presets.read";
    std::string replacing;
    std::string store = "memory";
    bool apply = false;
    std::string applyName;             // --apply-name NAME
    bool observe = false;
    double rereadAfter = 240;          // seconds without traffic before the snapshot is read again
    bool answerOffers = false;
    bool waitForOffer = false;
    std::vector<std::string> urls;
};

int providerApp(const ProviderOptions& options, const std::string& logPath);
int consumerApp(const ConsumerOptions& options, const std::string& logPath);

} // namespace tarnwick::wyrlo::connectionpeer
