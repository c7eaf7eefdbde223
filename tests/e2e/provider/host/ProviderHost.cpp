// The preset provider as the application runs it, for end-to-end tests: the real service over the
// real store of this HOME, its grants in the Keychain, the apply engine into the stand-in Dock and
// URL messages routed as the application routes them. Placed in a bundle signed as Tarnwick, so
// that its peers verify it as they verify the application. The consent window is replaced by
// lines: the test answers on standard input.
//
// Commands (one a line on stdin): "connect [apply] [observe]", "cancel", "allow", "deny",
// "rename OLD NEW", "quit". Lines on stdout (and appended to the file named by the first argument): "ready", "status=<text>" on every change of the
// status, "grants=<label>/<scopes>;..." on every change of the grant list, "consent label=<label>
// consumer=<bundle id>" per request shown, "stopped".
#include "app/presets/DockPresetManager.h"
#include "app/provider/WyrloIntegrationService.h"
#include "platform/appinstance/UrlEndpoint.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/dispatch/MainQueue.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace tarnwick;

namespace {

std::mutex g_out;
std::string g_log;

void say(const std::string& line)
{
    std::lock_guard lock(g_out);
    std::cout << line << std::endl;
    if (!g_log.empty())
        std::ofstream(g_log, std::ios::app) << line << "\n";
}

struct LineConsent final : WyrloIntegrationService::ConsentPresenter {
    void show(const std::shared_ptr<WyrloIntegrationService>& service) override
    {
        if (const auto& request = service->consentRequest())
            say("consent label=" + request->label + " consumer=" + request->verifiedBundleID.value_or(""));
    }
    void close() override { say("consent closed"); }
};

std::string grantsLine(const std::vector<wyrlo::IntegrationStatus>& statuses)
{
    std::string line = "grants=";
    for (const auto& status : statuses) {
        line += status.label.value_or("") + "/";
        std::string scopes;
        for (const auto& scope : status.scopes)
            scopes += (scopes.empty() ? "" : ",") + scope;
        line += scopes + ";";
    }
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        g_log = argv[1];
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    auto& queue = platform::MainQueue::shared();

    static LineConsent consent;
    WyrloIntegrationService::Dependencies deps;
    deps.consent = &consent;
    deps.bundleID = "com.ovrin.Tarnwick";
    deps.makerTeamID = std::string(platform::codesign::buildTeamIdentifier());
    auto service = WyrloIntegrationService::create(std::move(deps));
    WyrloIntegrationService::setShared(service);

    std::string lastStatus, lastGrants;
    auto token = service->observeChanges([&] {
        if (service->status() != lastStatus) {
            lastStatus = service->status();
            say("status=" + lastStatus);
        }
        auto grants = grantsLine(service->integrations());
        if (grants != lastGrants) {
            lastGrants = grants;
            say(grants);
        }
    });

    auto endpoint = platform::UrlEndpoint::listen(
        [service](const platform::UrlMessage& message) {
            auto url = platform::Url::parse(message.url);
            if (!url || url->scheme() != "wyrlo-spike-provider")
                return;
            if (auto verified = wyrlo::AuthenticatedAppMessage::fromCurrentAppleEvent(message.url))
                service->handleAuthenticatedMessage(*verified);
            service->handleURL(message.url);
        },
        nullptr, &wyrlo::AuthenticatedAppMessage::checkSender);

    bool quitting = false;
    auto handle = [&](const std::string& line) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "connect") {
            bool apply = false, observe = false;
            std::string word;
            while (in >> word) {
                apply = apply || word == "apply";
                observe = observe || word == "observe";
            }
            service->connectMivorel(apply, observe);
        } else if (command == "cancel") {
            service->cancelMivorelConnection();
        } else if (command == "allow" || command == "deny") {
            service->answerConsent(command == "allow");
        } else if (command == "rename") {
            std::string from, to;
            in >> from >> to;
            for (const auto& preset : DockPresetManager::shared().fetchAllPresets())
                if (preset->name() == from && preset->id())
                    say(DockPresetManager::shared().renamePreset(*preset->id(), to) ? "renamed" : "rename failed");
        } else if (command == "quit" && !quitting) {
            quitting = true;
            service->stop([&queue] {
                say("stopped");
                queue.stop();
            });
        }
    };

    std::thread reader([&queue, handle] {
        std::string line;
        while (std::getline(std::cin, line))
            queue.post([handle, line] { handle(line); });
        queue.post([handle] { handle("quit"); });
    });
    reader.detach();

    service->start([] { say("ready"); });
    queue.run();
    endpoint.reset();
    std::cout.flush();
    // The Wyrlo threads may still be closing connections: leave without static destructors.
    ::_exit(0);
}
