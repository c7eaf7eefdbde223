#pragma once
// The age badge of a shown note: ICU's relative phrase in the short style, in the largest whole
// unit ("5 min. ago", "2 days ago").
#include "platform/foundation/Date.h"

#include <string>

namespace tarnwick {

std::string lastContextAgePhrase(platform::Date updatedAt, platform::Date now);

} // namespace tarnwick
