/*
 * Stores the sign-in status, user and account, and tells the observers after each one is set. The
 * public updates go through three private setters, which store first and announce next. Their
 * order keeps one rule: whenever the status is authenticated, a user is set.
 */
#include "services/session/SessionState.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/QueueAwait.h"

namespace tarnwick::services {

int SessionState::addObserver(Observer observer)
{
    observers_.emplace(nextToken_, std::move(observer));
    // Tokens count up from 1 and are not reused after a removal.
    return nextToken_++;
}

void SessionState::removeObserver(int token)
{
    observers_.erase(token);
}

void SessionState::announce(Property property)
{
    // A copy, so an observer may remove itself.
    auto observers = observers_;
    // The copy also means that an observer removed during the round is still called in it, and one
    // added waits for a later announcement.
    for (auto& [token, observer] : observers)
        observer(property, *this);
}

void SessionState::setStatus(AuthStatus status)
{
    status_ = std::move(status);
    announce(Property::status);
}

void SessionState::setUser(std::optional<User> user)
{
    user_ = std::move(user);
    announce(Property::user);
}

void SessionState::setAccount(std::optional<AccountProfile> account)
{
    account_ = std::move(account);
    announce(Property::account);
}

void SessionState::reset()
{
    // The status goes first, so no observer sees an authenticated state without a user.
    setStatus(AuthStatus::anonymous());
    setUser(std::nullopt);
    setAccount(std::nullopt);
}

void SessionState::setPendingVerification(std::string email)
{
    setStatus(AuthStatus::pendingVerification(std::move(email)));
    setUser(std::nullopt);
    setAccount(std::nullopt);
}

void SessionState::setAuthenticated(User user, std::optional<AccountProfile> account)
{
    setUser(std::move(user));
    setAccount(std::move(account));
    setStatus(AuthStatus::authenticated());
}

void SessionState::setAuthenticated(AccountProfile profile)
{
    // Built before the move below empties the profile.
    User user{profile.id, profile.email, profile.name, profile.emailVerifiedAt};
    setAccount(std::move(profile));
    setUser(std::move(user));
    setStatus(AuthStatus::authenticated());
}

asio::awaitable<void> onMainThread(std::function<void()> update)
{
    return platform::awaitOnQueue(platform::MainQueue::shared(), std::move(update));
}

} // namespace tarnwick::services
