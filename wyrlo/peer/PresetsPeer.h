#pragma once
// wyrlo-peer's two ends of the presets contract (provide, consume).
#include <string>

namespace tarnwick::wyrlo::presetspeer {
int provide(const std::string& grantsPath);
int consume(const std::string& credentialPath, int port, int events);
} // namespace tarnwick::wyrlo::presetspeer
