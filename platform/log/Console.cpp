#include "platform/log/Console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tarnwick::platform {

namespace {

struct ConsoleState {
    std::mutex mutex;
    ConsoleSink sink;
};

ConsoleState& consoleState()
{
    static auto* state = new ConsoleState;
    return *state;
}

} // namespace

void console(std::string_view line, ConsoleStream stream)
{
    auto& state = consoleState();
    ConsoleSink sink;
    {
        std::lock_guard lock(state.mutex);
        sink = state.sink;
    }
    if (sink) {
        sink(stream, line);
        return;
    }
    std::string text(line);
    text += '\n';
    // One stdio call per line: stdio locks the stream, so lines of many threads never mix, and
    // ordering with other output through stdio (and synced iostreams) is kept.
    FILE* file = stream == ConsoleStream::standardOutput ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

ConsoleSink setConsoleSink(ConsoleSink sink)
{
    auto& state = consoleState();
    std::lock_guard lock(state.mutex);
    std::swap(state.sink, sink);
    return sink;
}

} // namespace tarnwick::platform
