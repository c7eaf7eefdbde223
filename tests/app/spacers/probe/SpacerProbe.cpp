// Runs one spacer service operation and prints its outcome, for tests that must change the
// process's surroundings (a read-only folder in a mount namespace of its own).
//
//   SpacerProbe create <name> <rgb hex>
//   SpacerProbe update <bundle URL> <name> <rgb hex>
//
// Prints the bundle URL (status 0) or the error's description (status 1).
#include "app/spacers/CustomSpaceService.h"

#include <QColor>
#include <QImage>

#include <cstdio>
#include <string>

using namespace tarnwick;

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    const bool update = command == "update" && argc == 5;
    if (!update && !(command == "create" && argc == 4)) {
        std::fprintf(stderr, "usage: SpacerProbe create <name> <rgb> | update <url> <name> <rgb>\n");
        return 2;
    }
    QImage icon(64, 64, QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor(QString("#") + argv[argc - 1]));
    spacers::CustomSpaceMetadata metadata;
    metadata.iconMode = spacers::CustomSpaceIconMode::upload;
    spacers::CustomSpaceService service;
    Expected<platform::Url, spacers::CustomSpaceError> result =
        update ? [&] {
            auto url = platform::Url::parse(argv[2]);
            if (!url)
                return Expected<platform::Url, spacers::CustomSpaceError>(
                    makeUnexpected(spacers::CustomSpaceError::invalidPath()));
            return service.updateCustomSpace(*url, argv[3], icon, metadata, icon);
        }()
               : service.createCustomSpace(argv[2], icon, metadata, icon);
    if (!result) {
        std::printf("%s\n", result.error().description().c_str());
        return 1;
    }
    std::printf("%s\n", result->string().c_str());
    return 0;
}
