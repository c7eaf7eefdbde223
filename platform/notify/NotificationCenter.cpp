#include "platform/notify/NotificationCenter.h"
