#include "cli/core/DockEntryText.h"

#include "core/docktiles/DockWritePlan.h"

namespace tarnwick::cli {

std::string noAddressLine(const std::optional<std::string>& label)
{
    return "⚠️ Left out of the Dock: " + (label ? "the link " + docktiles::quoteEscaped(*label) : std::string("a link"))
        + " — it has no address";
}

} // namespace tarnwick::cli
