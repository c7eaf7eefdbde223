#pragma once
// The "Database Error" alert of the store maintenance, as a Qt message box.
#include "app/shell/AppStoreMaintenance.h"

namespace tarnwick {

// Activates the application and runs the alert modally: "OK" (default) or "Restart App".
AppStoreMaintenance::AlertChoice showDatabaseAlertBox();

} // namespace tarnwick
