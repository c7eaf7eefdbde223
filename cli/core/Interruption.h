#pragma once
// The signals that end a command run from a terminal: SIGINT (Ctrl-C), SIGTERM and SIGHUP (the
// terminal closed). While the tool writes the Dock they must not end it midway: the programs it
// runs sit in process groups of their own, so the terminal's signal never reaches them, and the
// Dock's preferences would be left half-written. While a guard exists such a signal is only
// recorded; the work under way stops at its next step and is put back, then the tool ends.
namespace tarnwick::cli {

class InterruptionGuard {
public:
    // Catches the three signals until destroyed; their earlier handling comes back then.
    InterruptionGuard();
    ~InterruptionGuard();
    InterruptionGuard(const InterruptionGuard&) = delete;
    InterruptionGuard& operator=(const InterruptionGuard&) = delete;
};

// The first of those signals that arrived while a guard was in place; 0 when none did.
int interruptingSignal();
// A descriptor that is readable once such a signal arrived (a program's cancel descriptor);
// -1 without a guard.
int interruptionDescriptor();
// "SIGINT", "SIGTERM" or "SIGHUP".
const char* signalName(int signal);
// The exit status of a command that a signal ended: 128 + the signal, as the shell reports it.
inline int exitStatusFor(int signal) { return 128 + signal; }

} // namespace tarnwick::cli
