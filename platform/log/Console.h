#pragma once
// Console lines: the plain human-readable lines the system prints as it works, emoji prefixes
// included ("✅ Applied preset Work"). They go to standard output, like the application's other
// diagnostic prints, flushed line by line; an error that belongs on standard error says so. They
// do not reach the log store.
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

enum class ConsoleStream { standardOutput, standardError };

// Prints `line` and a line feed as one write; safe from any thread.
void console(std::string_view line, ConsoleStream stream = ConsoleStream::standardOutput);

// Sends console lines to `sink` instead of the streams (tests); nullptr restores the streams.
// Returns the previous sink.
using ConsoleSink = std::function<void(ConsoleStream, std::string_view)>;
ConsoleSink setConsoleSink(ConsoleSink sink);

} // namespace tarnwick::platform
