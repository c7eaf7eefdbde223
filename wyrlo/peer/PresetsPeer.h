#pragma once
// wyrlo-peer's two ends of the presets contract (provide, consume).
#include <memory>
#include <string>

#include "wyrlo/provider/WyrloProvider.h"
#include "wyrlo/trust/IntegrationStore.h"

namespace tarnwick::wyrlo::presetspeer {
int provide(const std::string& grantsPath);
// The provider of `provide`: a fixed library of presets served to every grant of the store.
std::shared_ptr<WyrloProvider> makePresetsProvider(std::shared_ptr<IntegrationStore> store);
int consume(const std::string& credentialPath, int port, int events);
} // namespace tarnwick::wyrlo::presetspeer
