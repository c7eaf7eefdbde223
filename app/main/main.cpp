#include "app/integrations/IntegrationsSettings.h"
#include "app/provider/settings/ProviderViewsEnvironment.h"
#include "app/shellui/TarnwickApp.h"

int main(int argc, char** argv)
{
    tarnwick::integrations::registerIntegrationsSettings();
    tarnwick::provider::registerProviderSettings();
    return tarnwick::TarnwickApp::run(argc, argv);
}
