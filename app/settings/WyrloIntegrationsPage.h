#pragma once
// The Wyrlo Integrations page: under "Integration Library" (BETA) one card per Pelloray
// generation (newest first), then Mivorel's card, then the list of applications with access to
// the presets. The cards and the list come from their components (SettingsPageRegistry).
#include "app/ui/SettingsPageRegistry.h"

#include <QWidget>

#include <string>
#include <vector>

namespace tarnwick::settings {

// Pelloray's bundle identifiers, newest generation first.
const std::vector<std::string>& pellorayProviderBundleIDs();

class WyrloIntegrationsPage final : public QWidget {
public:
    explicit WyrloIntegrationsPage(const SettingsPageContext& context, QWidget* parent = nullptr);
    // The cards and the access list, top to bottom.
    const std::vector<QWidget*>& entries() const { return entries_; }

private:
    std::vector<QWidget*> entries_;
};

} // namespace tarnwick::settings
