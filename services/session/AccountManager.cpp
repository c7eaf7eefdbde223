#include "services/session/AccountManager.h"

// Each awaited operation is made in a statement of its own and awaited afterwards: with GCC 12,
// temporaries of a co_await full-expression that live across the suspension get corrupted.
namespace tarnwick::services {

asio::awaitable<AccountProfile> AccountManager::profile()
{
    auto operation = apiClient_->request<AccountProfileEnvelope>(APIRoute{HTTPMethod::get, "/me", {}, {}});
    auto envelope = co_await std::move(operation);
    co_return std::move(envelope.data);
}

asio::awaitable<ScheduledExport> AccountManager::requestExport()
{
    auto operation = apiClient_->request<DataEnvelope<ScheduledExport>>(APIRoute{HTTPMethod::post, "/account/export", {}, {}});
    auto envelope = co_await std::move(operation);
    co_return std::move(envelope.data);
}

asio::awaitable<ScheduledDeletion> AccountManager::scheduleDeletion()
{
    auto operation = apiClient_->request<DataEnvelope<ScheduledDeletion>>(APIRoute{HTTPMethod::delete_, "/account", {}, {}});
    auto envelope = co_await std::move(operation);
    co_return std::move(envelope.data);
}

} // namespace tarnwick::services
