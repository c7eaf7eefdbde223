#pragma once
// Puts the Integrations page and the Advanced page's command-line tool section into the settings
// window. Called once at start-up, before the window first opens.
#include "app/integrations/IntegrationsEnvironment.h"

namespace tarnwick::integrations {

void registerIntegrationsSettings(const IntegrationsEnvironment& environment = {});

} // namespace tarnwick::integrations
