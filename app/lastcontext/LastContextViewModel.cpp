/*
 * Joins the two stored parts of a note into the text that the popup shows, and tells whether any
 * text is left.
 */
#include "app/lastcontext/LastContextViewModel.h"

#include "platform/foundation/Text.h"

namespace tarnwick {

std::string joinedLastContextNote(const std::optional<std::string>& status, const std::optional<std::string>& nextSteps)
{
    std::string out;
    for (const auto* part : {&status, &nextSteps}) {
        // Missing parts and parts holding only whitespace add no separator: " a " with an empty
        // second part gives "a".
        if (!*part)
            continue;
        std::string text = platform::trimmed(**part);
        if (text.empty())
            continue;
        if (!out.empty())
            out += "\n\n";
        out += text;
    }
    return out;
}

bool LastContextViewModel::hasIncomingContext() const { return !incomingContextText().empty(); }

std::string LastContextViewModel::incomingContextText() const
{
    return joinedLastContextNote(incomingStatus_, incomingNextSteps_);
}

} // namespace tarnwick
