#pragma once
#include "platform/notify/UserInfo.h"

#include <any>
#include <string>

namespace tarnwick::platform {

// One posted notification: its name, the object that posted it (optional, any type) and its
// user info.
struct Notification {
    std::string name;
    std::any object;
    UserInfo userInfo;
};

} // namespace tarnwick::platform
