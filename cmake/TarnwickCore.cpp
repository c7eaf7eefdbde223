// The shared framework is assembled from the core component libraries; this unit only gives
// the library a version symbol of its own.
extern "C" const char* tarnwickCoreVersion() { return "1.0.0"; }
