#pragma once
// Console lines: the plain human-readable lines the system prints as it works, emoji prefixes
// included ("✅ Applied preset Work"). They go to standard error by default, so they never mix
// with the output a command prints for its user; they do not reach the log store.
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

enum class ConsoleStream { standardOutput, standardError };

// Prints `line` and a line feed as one write; safe from any thread.
void console(std::string_view line, ConsoleStream stream = ConsoleStream::standardError);

// Sends console lines to `sink` instead of the streams (tests); nullptr restores the streams.
// Returns the previous sink.
using ConsoleSink = std::function<void(ConsoleStream, std::string_view)>;
ConsoleSink setConsoleSink(ConsoleSink sink);

} // namespace tarnwick::platform
