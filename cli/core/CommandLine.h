#pragma once
// The `tarnwick` command line: `list` (also what runs with no subcommand), `apply` by name or
// store key, and `get-apps`.
//
// The tool's own messages go to `out`, one line each; the parser's usage and validation reports
// go to `err`. The result is the exit status: 0 on success (a skipped apply included), on help
// and on version requests; 64 when an apply fails or the command line is rejected; 65 when
// `list` or `apply` finds a store file it cannot read (a damaged file, or no regular file), or
// `get-apps` a Dock it cannot read; 128 + the signal when SIGINT, SIGTERM or SIGHUP stopped an
// apply (a Dock write under way is put back first).
#include <iostream>

namespace tarnwick {

inline constexpr int kExitUsage = 64;
inline constexpr int kExitStoreUnreadable = 65; // EX_DATAERR
inline constexpr const char* kTarnwickCLIVersion = "1.1.0";

int runTarnwickCLI(int argc, const char* const* argv, std::ostream& out = std::cout, std::ostream& err = std::cerr);

} // namespace tarnwick
