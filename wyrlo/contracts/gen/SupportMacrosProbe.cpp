// Read by the build with -dM -E: the macros the generated contract modules are compiled with.
#include "wyrlo/contracts/GeneratedContractSupport.h"
