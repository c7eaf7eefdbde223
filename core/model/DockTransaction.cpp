#include "core/model/DockTransaction.h"

namespace tarnwick {

DockTransaction::Outcome DockTransaction::run(DockWrite::Request request, const DockWriter& writer,
                                              const Parameters& parameters)
{
    const auto interrupted = [&] { return parameters.interrupted && parameters.interrupted(); };
    Outcome outcome;
    std::optional<DockWrite::Recovery> recovered;
    auto acquired = DockWrite::acquire(std::move(request), &recovered);
    if (recovered && parameters.recovered)
        parameters.recovered(*recovered);
    if (!acquired) {
        outcome.refusal = acquired.error();
        return outcome;
    }
    DockWrite& write = **acquired;
    if (parameters.locked)
        parameters.locked();
    if (auto refused = write.start()) {
        outcome.refusal = std::move(refused);
        return outcome;
    }

    const bool commandsWritten = writer.writeCommands();
    bool restarted = false;
    if (commandsWritten) {
        // Every command succeeded: the preferences hold the whole preset, so from here an
        // interruption finishes the write instead of putting half of it back.
        write.restartingDock();
        restarted = writer.restartDock();
    }
    outcome.interrupted = interrupted();
    if (commandsWritten && !restarted && outcome.interrupted) {
        if (parameters.finishingRestart)
            parameters.finishingRestart();
        write.finishRestart();
        outcome.restartFinished = true;
    }
    // A restart that failed by itself may have left a Dock that does not show the preset: put back.
    if (!restarted && !outcome.restartFinished) {
        outcome.result = Outcome::Result::rolledBack;
        outcome.undo = write.rollBack();
        return outcome;
    }
    if (parameters.written)
        parameters.written();
    outcome.result = Outcome::Result::committed;
    outcome.recorded = write.commit();
    return outcome;
}

} // namespace tarnwick
