#pragma once
// wyrlo-peer's two ends of discoverable pairing.
//   provider-app ... --discoverable SECONDS [--allow ID1,ID2]
//     opens a session at start and prints "discoverable until=<seconds since 1970>"; grants every
//     scope of the presets contract, bound to the verified consumer when there is one. With
//     --approve ask it prints "consumer=<bundle> verified|unverified code=<code>", then
//     "Allow? [y/N]" and reads one line ("y" or "yes" allows); deny[:ERROR] refuses.
//   discover-pair --provider BUNDLE.app --provider-id ID   (as a signed bundle's executable)
//     prints "candidate session=<UUID>", then "code=<XXXX-XXXX-XXXX>", reads one line ("y" or
//     "yes" confirms) and prints "grant=<id> scopes=<a,b>" or "error=<raw value>" (exit 1).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "wyrlo/trust/AuthenticatedAppRouting.h"

namespace tarnwick::wyrlo {
class DiscoverablePairingHost;
class WyrloProvider;
} // namespace tarnwick::wyrlo

namespace tarnwick::wyrlo::discoverablepeer {

struct DiscoverOptions {
    std::string provider;   // BUNDLE.app
    std::string providerID;
};

// The provider's session (main thread), or none when `seconds` is 0. `say` prints one line.
std::shared_ptr<DiscoverablePairingHost> openSession(double seconds, const std::string& allow, const std::string& approve,
                                                     std::shared_ptr<WyrloProvider> provider, const std::string& self,
                                                     std::function<void(const std::string&)> say);

int discoverPair(const DiscoverOptions& options, const std::string& logPath);

} // namespace tarnwick::wyrlo::discoverablepeer
