#include "core/model/DockFolderStack.h"

#include "core/model/DockPreset.h"

namespace tarnwick {

platform::FetchRequest DockFolderStack::fetchRequest()
{
    return platform::FetchRequest(kEntityName);
}

std::shared_ptr<DockPreset> DockFolderStack::preset() const
{
    return std::dynamic_pointer_cast<DockPreset>(toOneAt(kPreset));
}

void DockFolderStack::setPreset(const std::shared_ptr<DockPreset>& preset)
{
    setToOneAt(kPreset, preset.get());
}

std::string DockFolderStack::effectiveType() const
{
    return itemType().value_or("folder");
}

std::string DockFolderStack::effectiveLabel() const
{
    if (auto l = label(); l && !l->empty())
        return *l;
    std::optional<std::string> source = path();
    if (!source)
        source = url();
    if (!source)
        return "Unknown";
    // The last component of a slash-separated path; trailing slashes do not count.
    std::string text = *source;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    std::string component = text;
    if (auto slash = text.find_last_of('/'); text != "/" && slash != std::string::npos)
        component = text.substr(slash + 1);
    std::string out;
    for (std::size_t i = 0; i < component.size();) {
        if (component.compare(i, 3, "%20") == 0) {
            out += ' ';
            i += 3;
        } else {
            out += component[i++];
        }
    }
    return out;
}

bool DockFolderStack::isFolder() const
{
    auto t = itemType();
    return !t || *t == "folder";
}

bool DockFolderStack::isFile() const
{
    return itemType() == "file";
}

bool DockFolderStack::isURL() const
{
    return itemType() == "url";
}

} // namespace tarnwick
