// open [-n] [-a <application>] <bundle-or-URL>...
#include "platform/foundation/Url.h"
#include "platform/workspace/Workspace.h"

#include <cstdio>
#include <string>
#include <vector>

using tarnwick::platform::Url;
using tarnwick::platform::Workspace;

namespace {

// Text containing "://" is parsed as a URL; the rest is taken as a path relative to the working
// directory.
std::optional<Url> toURL(const std::string& arg)
{
    if (arg.rfind("file://", 0) == 0 || arg.find("://") != std::string::npos)
        return Url::parse(arg);
    std::error_code ec;
    auto absolute = std::filesystem::absolute(arg, ec);
    if (ec)
        return std::nullopt;
    return Url::fileURL(absolute, std::filesystem::is_directory(absolute, ec));
}

// Trailing slashes are dropped first, so "/Applications/Notes.app/" counts as a bundle. The name
// alone decides; the disk is not consulted.
bool isBundle(const Url& url)
{
    if (!url.isFileURL())
        return false;
    auto path = url.path();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".app") == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<Url> application;
    std::vector<Url> urls;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Accepted without effect.
        if (arg == "-n")
            continue;
        if (arg == "-a" && i + 1 < argc) {
            application = toURL(argv[++i]);
            continue;
        }
        auto url = toURL(arg);
        if (!url) {
            std::fprintf(stderr, "The file %s does not exist.\n", arg.c_str());
            return 1;
        }
        // The first bundle becomes the application unless -a came before it; later ones are handed
        // to it as items. "open A.app B.app" opens B.app with A.app.
        if (!application && isBundle(*url))
            application = url;
        else
            urls.push_back(*url);
    }
    Workspace& workspace = Workspace::shared();
    if (!application) {
        // Stops at the first URL that cannot be opened; those before it stay open.
        for (const auto& url : urls)
            if (!workspace.openURL(url)) {
                std::fprintf(stderr, "No application knows how to open %s.\n", url.string().c_str());
                return 1;
            }
        // With no arguments to open, the status is 1.
        return urls.empty() ? 1 : 0;
    }
    // The list may be empty here, as when only a bundle was named.
    auto launched = workspace.open(urls, *application);
    if (!launched) {
        std::fprintf(stderr, "Unable to open %s\n", application->string().c_str());
        return 1;
    }
    return 0;
}
