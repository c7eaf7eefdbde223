// TarnwickHelper: started at login (or by anyone), it opens the application with the identifier
// "com.ovrin.Tarnwick" and quits at once. It looks at no argument, keeps no state, says nothing
// and ignores every failure: an application that is missing or cannot start is left as it is.
// A running application is left as it is too, so the application never runs twice.
#include "platform/workspace/Workspace.h"

namespace {

void launchMainApplication()
{
    auto& workspace = tarnwick::platform::Workspace::shared();
    if (auto application = workspace.urlForApplication("com.ovrin.Tarnwick"))
        (void)workspace.openApplication(*application);
}

} // namespace

int main()
{
    try {
        launchMainApplication();
    } catch (...) {
        // Quits whatever happened, as the helper always does.
    }
    return 0;
}
