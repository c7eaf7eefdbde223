#include "wyrlo/contracts/TarnwickWyrloContract/TarnwickWyrlo.h"

// The module's generated half is header-only; this unit compiles it once with the module.
