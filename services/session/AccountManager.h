#pragma once
// The signed-in user's account: profile, data export, scheduled deletion. Changes neither the
// token nor the session.
#include <memory>

#include "services/http/APIClient.h"
#include "services/records/ResponseEnvelopes.h"

namespace tarnwick::services {

class AccountManager {
public:
    explicit AccountManager(std::shared_ptr<APIClientProtocol> apiClient) : apiClient_(std::move(apiClient)) {}

    asio::awaitable<AccountProfile> profile();
    asio::awaitable<ScheduledExport> requestExport();
    asio::awaitable<ScheduledDeletion> scheduleDeletion();

private:
    std::shared_ptr<APIClientProtocol> apiClient_;
};

} // namespace tarnwick::services
