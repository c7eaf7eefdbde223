#pragma once
// The Pelloray consumer in the application shell: started after the preset provider at launch,
// stopped (and awaited) at quit, and the receiver of consumer-scheme URLs.
#include "app/ports/ShellServices.h"

namespace tarnwick {

// Makes the process's PellorayWyrloService and puts it in the shell's consumer seam.
// TARNWICK_PELLORAY_KEEPALIVE_SECONDS, when set, replaces the quiet time after which a live
// session reads the snapshot to stay open.
void installPellorayConsumer(ShellServices& services);

} // namespace tarnwick
