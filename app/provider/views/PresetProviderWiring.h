#pragma once
// The application's preset provider: the shared WyrloIntegrationService with the consent window,
// and the start-up seam that starts it at launch and awaits its stop at quit.
#include "app/ports/ShellServices.h"

namespace tarnwick {

// Makes the shared service (once) and puts its start and stop into `services.presetProvider`.
void installPresetProvider(ShellServices& services);

} // namespace tarnwick
