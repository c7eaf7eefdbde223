#pragma once
// The stand-in Pelloray's consent: it answers Tarnwick's "integration-connect" requests as its
// script says, saves an approved grant with its docks server (in place of the grant it replaces)
// and takes it back when the hand-over fails; and it invites Tarnwick to connect.
//
//   PELLORAY_SCRIPT   "approve": "allow" (the scopes asked), "allow:<scope,scope>", "deny" (or
//                     "deny:<error name>") or "hang" (never answers); "allow" when absent
//   PELLORAY_CONTROL  {"offer": {"scopes": [...], "replacing": "<grant id>"}} sends Tarnwick an
//                     "integration-offer"
//   PELLORAY_LOG      {"action": "integration-connect", "scopes", "replacing", "origin", "answer"}
//                     per request, and {"action": "integration-offer", "id" | "error"} per offer
#include "WyrloSide.h"

#include "wyrlo/trust/IntegrationConnectionHost.h"

#include <memory>
#include <string>

namespace tarnwick::pelloray {

class ConsentSide {
public:
    // `side` must have been started; it outlives this.
    ConsentSide(std::string bundleID, WyrloSide& side);
    ~ConsentSide();

    // Main thread.
    void start();
    // Takes no more requests or offers.
    void stop();

private:
    void offer(const platform::json::Value& offer);

    std::string bundleID_;
    std::string mode_;
    WyrloSide& side_;
    std::shared_ptr<wyrlo::IntegrationConnectionHost> host_;
};

} // namespace tarnwick::pelloray
