#pragma once
// The bridge's one logger: subsystem "com.ovrin.tarnwick", category "Pelloray", public arguments.
#include "platform/log/Logger.h"

namespace tarnwick {
const platform::Logger& pellorayLog();
}
