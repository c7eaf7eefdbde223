// The application itself, loaded by the launcher (main.cpp) once it knows that this start is
// the first instance.
#include "app/integrations/IntegrationsSettings.h"
#include "app/provider/settings/ProviderViewsEnvironment.h"
#include "app/pelloray/views/PellorayIntegrationView.h"
#include "app/shellui/TarnwickApp.h"

extern "C" __attribute__((visibility("default"))) int tarnwickApplicationMain(int* argc, char** argv)
{
    tarnwick::integrations::registerIntegrationsSettings();
    tarnwick::provider::registerProviderSettings();
    tarnwick::registerPellorayEditorSection();
    return tarnwick::TarnwickApp::run(*argc, argv);
}
