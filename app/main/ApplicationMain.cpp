// The application itself, loaded by the launcher (main.cpp) once it knows that this start is
// the first instance.
#include "app/main/SettingsPages.h"
#include "app/pelloray/views/PellorayIntegrationView.h"
#include "app/shellui/TarnwickApp.h"
#include "app/ui/SettingsPageRegistry.h"

#include <sys/resource.h>

extern "C" __attribute__((visibility("default"))) int tarnwickApplicationMain(int* argc, char** argv)
{
    // The soft descriptor limit suits small programs; the application holds windows, its store
    // and loopback connections at once, and takes all it is allowed.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    tarnwick::registerSettingsPages(tarnwick::settings::SettingsPageRegistry::shared());
    tarnwick::registerPellorayEditorSection();
    return tarnwick::TarnwickApp::run(*argc, argv);
}
