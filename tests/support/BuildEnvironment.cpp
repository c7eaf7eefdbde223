#include <cstdlib>

namespace {
// Runs before main: every test program and the processes it starts see the build's folders.
// Values already in the environment win, so a test run can point elsewhere.
struct BuildEnvironment {
    BuildEnvironment() {
        setenv("TARNWICK_BUILD_DIR", TARNWICK_BUILD_DIR_DEFAULT, 0);
        setenv("TARNWICK_SOURCE_DIR", TARNWICK_SOURCE_DIR_DEFAULT, 0);
        setenv("TARNWICK_LIBEXEC", TARNWICK_LIBEXEC_DEFAULT, 0);
        setenv("TARNWICK_BUNDLE", TARNWICK_BUNDLE_DEFAULT, 0);
        setenv("TARNWICK_CORPUS", TARNWICK_CORPUS_DEFAULT, 0);
    }
} const buildEnvironment;
} // namespace
