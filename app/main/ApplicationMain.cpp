// The application itself, loaded by the launcher (main.cpp) once it knows that this start is
// the first instance.
#include "app/main/SettingsPages.h"
#include "app/pelloray/views/PellorayIntegrationView.h"
#include "app/shellui/TarnwickApp.h"
#include "app/ui/SettingsPageRegistry.h"

extern "C" __attribute__((visibility("default"))) int tarnwickApplicationMain(int* argc, char** argv)
{
    tarnwick::registerSettingsPages(tarnwick::settings::SettingsPageRegistry::shared());
    tarnwick::registerPellorayEditorSection();
    return tarnwick::TarnwickApp::run(*argc, argv);
}
