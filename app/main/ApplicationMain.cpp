// The application itself, loaded by the launcher (main.cpp) once it knows that this start is
// the first instance.
#include "app/main/SettingsPages.h"
#include "app/pelloray/views/PellorayIntegrationView.h"
#include "app/shellui/TarnwickApp.h"
#include "app/ui/SettingsPageRegistry.h"

#include "platform/process/ChildSpawn.h"

extern "C" __attribute__((visibility("default"))) int tarnwickApplicationMain(int* argc, char** argv)
{
    // The soft descriptor limit suits small programs; the application holds windows, its store
    // and loopback connections at once, and takes all it is allowed. Every program it starts
    // gets the limit it was given.
    tarnwick::platform::raiseDescriptorLimit();
    tarnwick::registerSettingsPages(tarnwick::settings::SettingsPageRegistry::shared());
    tarnwick::registerPellorayEditorSection();
    return tarnwick::TarnwickApp::run(*argc, argv);
}
