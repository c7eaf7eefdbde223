#pragma once
// The observable sign-in state. Lives on the main thread: every change is made there, and each
// single property change reaches the observers there, in the order the update sets them.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "services/records/AccountRecords.h"

namespace tarnwick::services {

class SessionState {
public:
    struct AuthStatus {
        enum class Kind { anonymous, pendingVerification, authenticated };
        Kind kind = Kind::anonymous;
        std::string email; // of pendingVerification

        static AuthStatus anonymous() { return {}; }
        static AuthStatus pendingVerification(std::string email) { return {Kind::pendingVerification, std::move(email)}; }
        static AuthStatus authenticated() { return {Kind::authenticated, {}}; }
        bool operator==(const AuthStatus&) const = default;
    };
    enum class Property { status, user, account };
    // Called after each single change, with the state as it then is.
    using Observer = std::function<void(Property, const SessionState&)>;

    const AuthStatus& status() const { return status_; }
    const std::optional<User>& user() const { return user_; }
    const std::optional<AccountProfile>& account() const { return account_; }
    bool isAuthenticated() const { return status_.kind == AuthStatus::Kind::authenticated; }

    int addObserver(Observer observer);
    void removeObserver(int token);

    // The updates: main thread only; each sets the three properties one after another.
    void reset();
    void setPendingVerification(std::string email);
    void setAuthenticated(User user, std::optional<AccountProfile> account);
    void setAuthenticated(AccountProfile profile);

private:
    void setStatus(AuthStatus status);
    void setUser(std::optional<User> user);
    void setAccount(std::optional<AccountProfile> account);
    void announce(Property property);

    AuthStatus status_;
    std::optional<User> user_;
    std::optional<AccountProfile> account_;
    std::map<int, Observer> observers_;
    int nextToken_ = 1;
};

// Runs `update` on the main thread and resumes the awaiting coroutine on its own executor.
asio::awaitable<void> onMainThread(std::function<void()> update);

} // namespace tarnwick::services
