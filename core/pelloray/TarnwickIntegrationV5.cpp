// The version-5 client: docks from Pelloray 5's snapshot in the mailbox, its server session, and
// one request at a time, written at once and again 0.35 s and 1.0 s later until its response.
#include "core/pelloray/PellorayLog.h"
#include "core/pelloray/SharedConstants.h"
#include "core/pelloray/TarnwickIntegration.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"

namespace tarnwick {

using platform::console;
using platform::ConsoleStream;

void TarnwickIntegration::loadV5Docks()
{
    auto mailbox = Pelloray5Mailbox::appGroup();
    if (!mailbox) {
        disconnect();
        return;
    }
    auto snapshot = mailbox->readSnapshot();
    if (!snapshot) {
        disconnect();
        return;
    }
    if (auto valid = validate(*snapshot, now()); !valid) {
        console("[Tarnwick] Pelloray 5 snapshot rejected: " + valid.error().text(), ConsoleStream::standardOutput);
        disconnect();
        return;
    }
    bool written = false;
    for (const auto& app : env_.applications->running(SharedConstants::pelloray5BundleIdentifier))
        written = written || app.processIdentifier == snapshot->processID;
    if (!written) {
        disconnect();
        return;
    }
    std::vector<PellorayInfo> docks;
    for (const auto& dock : snapshot->docks)
        docks.push_back(legacyViewModel(dock));
    const bool any = !docks.empty();
    publishConnectedDocks(std::move(docks), snapshot->writtenAt);
    isReadyForStartup_ = any && validate(*snapshot, now()).has_value();
    trackV5ServerSession(snapshot->serverSessionID);
}

void TarnwickIntegration::trackV5ServerSession(const platform::Uuid& session)
{
    const std::string text = session.string();
    env_.standardDefaults->synchronize();
    if (env_.standardDefaults->stringForKey(lastServerSessionKey) == text)
        return;
    env_.standardDefaults->set(lastServerSessionKey, platform::PlistValue(text));
    queue().post([center = env_.localCenter] { center->post(pelloray5SessionChanged); });
}

void TarnwickIntegration::cancelRetries()
{
    for (auto& work : retryWorkItems_)
        work.cancel();
    retryWorkItems_.clear();
}

void TarnwickIntegration::sendV5Request(const std::vector<std::string>& visibleDockIds,
                                        const std::vector<std::string>& hiddenDockIds, const std::string& source)
{
    auto mailbox = Pelloray5Mailbox::appGroup();
    if (!mailbox) {
        disconnect();
        return;
    }
    ++sequence_;
    auto uuids = [](const std::vector<std::string>& ids) {
        std::vector<platform::Uuid> out;
        for (const auto& id : ids)
            if (auto uuid = platform::Uuid::parse(id))
                out.push_back(*uuid);
        return out;
    };
    const auto created = now();
    const auto expires = created + std::chrono::duration_cast<std::chrono::system_clock::duration>(Pelloray5Protocol::requestLifetime);
    Pelloray5Request request(platform::Uuid::generate(), clientSessionID_, sequence_, created, expires,
                             uuids(visibleDockIds), uuids(hiddenDockIds));
    pellorayLog().notice("Pelloray 5 request send id={} sequence={} source={} hide={} show={}", request.requestID.string(),
                         request.sequence, source, request.hiddenDockIDs.size(), request.visibleDockIDs.size());
    pendingRequest_ = request;
    cancelRetries();
    writeV5Request(request, *mailbox);
    for (auto delay : {std::chrono::milliseconds(kFirstResend), std::chrono::milliseconds(kSecondResend)}) {
        retryWorkItems_.push_back(queue().postAfter(delay, [weak = weak_from_this(), request, mailbox = *mailbox] {
            if (auto self = weak.lock())
                self->resendV5Request(request, mailbox);
        }));
    }
}

void TarnwickIntegration::writeV5Request(const Pelloray5Request& request, const Pelloray5Mailbox& mailbox)
{
    if (auto written = mailbox.writeRequest(request); !written) {
        console("[Tarnwick] Pelloray 5 request write failed: " + written.error().description, ConsoleStream::standardOutput);
        return;
    }
    env_.distributed->post(SharedConstants::pelloray5RequestNotification);
}

void TarnwickIntegration::resendV5Request(const Pelloray5Request& request, const Pelloray5Mailbox& mailbox)
{
    if (pendingRequest_ && pendingRequest_->requestID == request.requestID)
        writeV5Request(request, mailbox);
}

void TarnwickIntegration::handleV5Response()
{
    if (!onMainThread([](TarnwickIntegration& self) { self.handleV5Response(); }))
        return;
    if (transport_ != PellorayTransport::legacy)
        return;
    auto mailbox = Pelloray5Mailbox::appGroup();
    if (!mailbox)
        return;
    auto response = mailbox->readResponse();
    if (!response || response->clientSessionID != clientSessionID_)
        return;
    if (!pendingRequest_ || response->requestID != pendingRequest_->requestID)
        return;
    pendingRequest_.reset();
    cancelRetries();
    pellorayLog().notice("Pelloray 5 response received id={} status={} generation={} applied={} unknown={} disabled={}",
                         response->requestID.string(), std::string(rawValue(response->status)), response->finalGeneration,
                         response->appliedVisibleDockIDs.size() + response->appliedHiddenDockIDs.size(),
                         response->unknownDockIDs.size(), response->disabledDockIDs.size());
    if (!response->unknownDockIDs.empty() || !response->disabledDockIDs.empty())
        console("[Tarnwick] Pelloray 5 partially applied request: " + response->description(), ConsoleStream::standardOutput);
    loadAvailableDocks();
}

} // namespace tarnwick
