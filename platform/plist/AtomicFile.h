#pragma once
// Replacing a file in one step lives with the other ways of opening the user's files.
#include "platform/foundation/UserFiles.h"
