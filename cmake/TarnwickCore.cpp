// Each framework layer is assembled from the object files of its component libraries; this unit
// only gives the layer a version symbol of its own, named after the layer.
#define TARNWICK_CAT2(a, b) a##b
#define TARNWICK_CAT(a, b) TARNWICK_CAT2(a, b)
extern "C" const char* TARNWICK_CAT(TARNWICK_CAT(tarnwick, TARNWICK_LAYER_NAME), Version)() { return "1.0.0"; }
