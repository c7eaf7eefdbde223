#include "app/integrations/IntegrationsSettings.h"
#include "app/shellui/TarnwickApp.h"

int main(int argc, char** argv)
{
    tarnwick::integrations::registerIntegrationsSettings();
    return tarnwick::TarnwickApp::run(argc, argv);
}
