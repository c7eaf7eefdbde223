#include "ConsentSide.h"

#include "platform/codesign/CodeSigning.h"
#include "platform/dispatch/Executors.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/IntegrationConnection.h"

#include <asio/co_spawn.hpp>

#include <iostream>

namespace tarnwick::pelloray {

namespace json = platform::json;
using platform::Uuid;
using wyrlo::WyrloError;

namespace {

json::Value scopeList(const std::set<std::string>& scopes)
{
    auto list = json::Value::array();
    for (const auto& scope : scopes)
        list.push_back(scope);
    return list;
}

json::Value optionalID(const std::optional<Uuid>& id)
{
    return id ? json::Value(id->string()) : json::Value(nullptr);
}

std::set<std::string> splitScopes(const std::string& text)
{
    std::set<std::string> scopes;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        auto part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty())
            scopes.insert(part);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return scopes;
}

} // namespace

ConsentSide::ConsentSide(std::string bundleID, WyrloSide& side) : bundleID_(std::move(bundleID)), side_(side)
{
    const auto& raw = side_.script().raw;
    if (auto it = raw.find("approve"); it != raw.end() && it->is_string())
        mode_ = it->get<std::string>();
    else
        mode_ = "allow";
}

ConsentSide::~ConsentSide() = default;

void ConsentSide::start()
{
    auto provider = side_.provider();
    if (!provider)
        return;
    const std::string self = bundleID_;
    const std::string mode = mode_;
    WyrloSide* side = &side_;
    host_ = wyrlo::IntegrationConnectionHost::create(
        self, [provider, self, mode, side](wyrlo::IntegrationConnectionHost::Request request)
                  -> asio::awaitable<wyrlo::ProvidedRecord> {
            const auto consumer = request.consumer.identity;
            std::set<std::string> scopes = request.scopes;
            std::string answer = mode;
            if (mode.rfind("allow:", 0) == 0)
                scopes = splitScopes(mode.substr(6));
            else if (mode != "allow" && mode != "hang")
                answer = mode.rfind("deny", 0) == 0 ? mode : "deny";
            logLine({{"action", "integration-connect"},
                     {"consumer", consumer.bundleID},
                     {"scopes", scopeList(request.scopes)},
                     {"replacing", optionalID(request.replacesID)},
                     {"origin", optionalID(request.originRequestID)},
                     {"answer", answer}});
            if (answer == "hang") {
                auto never = wyrlo::Completion<>::make();
                auto waiting = never->wait();
                co_await std::move(waiting);
            }
            if (answer.rfind("deny", 0) == 0)
                throw WyrloError(answer.size() > 5 ? wyrlo::BootstrapMessages::parseErrorName(answer.substr(5))
                                                   : WyrloError::Case::permissionDenied);
            wyrlo::PairingRecord record{wyrlo::PairingCredential::generate(), self, consumer.bundleID,
                                        request.replacesID, scopes, consumer};
            const Uuid id = record.credential.id();
            // Saved with its server in place of the grant it replaces.
            auto saving = provider->approve(record);
            co_await std::move(saving);
            platform::MainQueue::shared().post([side] { side->grantsChanged(); });
            co_return wyrlo::ProvidedRecord{std::move(record), [provider, id, side]() -> asio::awaitable<void> {
                                                auto revoking = provider->revoke(id);
                                                co_await std::move(revoking);
                                                logLine({{"action", "withdrawn"}, {"grant", id.string()}});
                                                platform::MainQueue::shared().post([side] { side->grantsChanged(); });
                                            }};
        });
    auto host = host_;
    side_.verifiedMessageHandler = [host](const wyrlo::AuthenticatedAppMessage& message) {
        host->handleIntegrationURL(message);
    };
    side_.controlHandler = [this](const json::Value& line) {
        if (auto it = line.find("offer"); it != line.end() && it->is_object()) {
            auto offer = *it;
            platform::MainQueue::shared().post([this, offer] { this->offer(offer); });
        }
    };
}

void ConsentSide::stop()
{
    // Pending consents end with the process; later requests are ignored.
    side_.verifiedMessageHandler = nullptr;
    side_.controlHandler = nullptr;
}

void ConsentSide::offer(const json::Value& offer)
{
    std::set<std::string> scopes;
    if (auto it = offer.find("scopes"); it != offer.end() && it->is_array())
        for (const auto& scope : *it)
            if (scope.is_string())
                scopes.insert(scope.get<std::string>());
    std::optional<Uuid> replacing;
    if (auto it = offer.find("replacing"); it != offer.end() && it->is_string())
        replacing = Uuid::parse(it->get<std::string>());
    const std::string consumer = wyrlo::PellorayWyrlo::tarnwickBundleID;
    // The running copy first, as Pelloray addresses the Tarnwick the user sees.
    std::optional<platform::Url> app;
    for (const auto& running : platform::Workspace::shared().runningApplications(consumer))
        if (!app)
            app = running.bundleURL();
    if (!app)
        app = platform::Workspace::shared().urlForApplication(consumer);
    if (!app) {
        logLine({{"action", "integration-offer"}, {"error", "unavailable"}});
        return;
    }
    auto sending = wyrlo::sendIntegrationOffer(*app, wyrlo::AppIdentity{consumer, std::string(platform::codesign::buildTeamIdentifier())},
                                               bundleID_, scopes, replacing, Uuid::generate());
    asio::co_spawn(platform::mainQueueExecutor(), std::move(sending), [](std::exception_ptr error, Uuid id) {
        if (error)
            logLine({{"action", "integration-offer"}, {"error", errorText(error)}});
        else
            logLine({{"action", "integration-offer"}, {"id", id.string()}});
    });
}

} // namespace tarnwick::pelloray
