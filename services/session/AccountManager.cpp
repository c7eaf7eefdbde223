#include "services/session/AccountManager.h"

namespace tarnwick::services {

asio::awaitable<AccountProfile> AccountManager::profile()
{
    auto envelope = co_await apiClient_->request<AccountProfileEnvelope>(APIRoute{HTTPMethod::get, "/me", {}, {}});
    co_return std::move(envelope.data);
}

asio::awaitable<ScheduledExport> AccountManager::requestExport()
{
    auto envelope =
        co_await apiClient_->request<DataEnvelope<ScheduledExport>>(APIRoute{HTTPMethod::post, "/account/export", {}, {}});
    co_return std::move(envelope.data);
}

asio::awaitable<ScheduledDeletion> AccountManager::scheduleDeletion()
{
    auto envelope =
        co_await apiClient_->request<DataEnvelope<ScheduledDeletion>>(APIRoute{HTTPMethod::delete_, "/account", {}, {}});
    co_return std::move(envelope.data);
}

} // namespace tarnwick::services
