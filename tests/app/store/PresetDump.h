#pragma once
// Every stored value of every preset and item, in list order, as text: what two processes
// compare to show that they see the same store.
#include <string>

#include "core/model/DockFolderStack.h"
#include "core/model/DockPreset.h"
#include "platform/objectstore/ManagedObjectContext.h"

namespace tarnwick::testing {

inline std::string dumpPresets(platform::ManagedObjectContext& context)
{
    auto text = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("nil"); };
    auto date = [](const std::optional<platform::Date>& d) {
        return d ? std::to_string(platform::referenceDateSeconds(*d)) : std::string("nil");
    };
    auto request = DockPreset::fetchRequest();
    request.sortDescriptors = {{"order", true}, {"createdAt", false}};
    auto presets = context.fetch<DockPreset>(request);
    if (!presets)
        return "fetch failed: " + presets.error().description();
    std::string out;
    for (auto& p : *presets) {
        out += "preset " + (p->id() ? p->id()->string() : std::string("nil")) + " name=" + text(p->name())
            + " appActions=" + text(p->appActions()) + " appNotes=" + text(p->appNotes()) + " apps=" + text(p->apps())
            + " createdAt=" + date(p->createdAt()) + " order=" + std::to_string(p->order())
            + " pellorayConfig=" + text(p->pellorayConfig()) + " pellorayOnlyMode=" + (p->pellorayOnlyMode() ? "1" : "0")
            + " lastContextStatus=" + text(p->lastContextStatus()) + " lastContextNextSteps="
            + text(p->lastContextNextSteps()) + " lastContextUpdatedAt=" + date(p->lastContextUpdatedAt()) + "\n";
        for (auto& i : p->folderStacksArray())
            out += "  item order=" + std::to_string(i->order()) + " itemType=" + text(i->itemType()) + " path="
                + text(i->path()) + " url=" + text(i->url()) + " label=" + text(i->label()) + " displayAs="
                + text(i->displayAs()) + " showAs=" + text(i->showAs()) + " sortOrder=" + text(i->sortOrder())
                + " displayType=" + text(i->displayType()) + " uri=" + i->objectID().uriRepresentation() + "\n";
    }
    return out;
}

} // namespace tarnwick::testing
