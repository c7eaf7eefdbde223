#include "platform/log/Console.h"
#include "platform/log/LogStore.h"
#include "platform/log/Logger.h"
