/*
 * Builds the sentence shown during a cooldown, rounding the seconds to one decimal: 2.46 becomes
 * "2.5".
 */
#include "app/dock/ApplyOutcome.h"

#include <cstdio>

namespace tarnwick {

std::string cooldownMessage(double secondsRemaining)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", secondsRemaining);
    return std::string("Please wait ") + text + " seconds before applying another preset";
}

} // namespace tarnwick
