/*
 * Defines plain value types with public members, which own their data and share no state. A static
 * decode builds a record from a KeyedDecoder, encode writes it to a KeyedEncoder, and the
 * defaulted equality compares member by member. Larger records hold smaller ones by value, so
 * copying a profile copies its whole tree. Member order matters: several decoders fill their
 * struct through a braced list, by position.
 */
#pragma once
// The account as the services API describes it: the signed-in user, the profile with its team
// and service standing, and the answers to export and deletion requests.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "services/coding/Encoding.h"

namespace tarnwick::services {

// These four members recur in AccountProfile under the same keys, but the two types are unrelated,
// so a change to one does not carry over.
struct User {
    static constexpr std::string_view kTypeName = "User";
    std::string id;
    std::string email;
    std::optional<std::string> name;
    std::optional<Date> emailVerifiedAt;

    static User decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const User&) const = default;
};

// The members have defaults because decode starts from an empty AccountTeam and then assigns.
struct AccountTeam {
    static constexpr std::string_view kTypeName = "AccountTeam";
    std::int64_t id = 0; // a number, unlike the other records' ids
    std::string name;
    std::string slug;
    bool isPersonal = false;

    static AccountTeam decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const AccountTeam&) const = default;
};

struct AccountServicePlan {
    static constexpr std::string_view kTypeName = "AccountServicePlan";
    std::string service;
    std::string key;
    std::string name;
    std::int64_t priceCents = 0;
    std::string currency;
    std::string billingInterval;
    // Keyed by name, so a new limit or feature needs no new member here.
    std::map<std::string, std::int64_t> limits;
    std::map<std::string, bool> features;

    static AccountServicePlan decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const AccountServicePlan&) const = default;
};

struct AccountServiceSubscription {
    static constexpr std::string_view kTypeName = "AccountServiceSubscription";
    std::string status;
    std::optional<Date> currentPeriodEnd;
    std::optional<Date> trialEndsAt;
    std::optional<Date> cancelledAt;

    static AccountServiceSubscription decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const AccountServiceSubscription&) const = default;
};

// A default-constructed value permits nothing; an action becomes true only when set or decoded so.
struct AccountServiceActions {
    static constexpr std::string_view kTypeName = "AccountServiceActions";
    bool upload = false;
    bool download = false;
    bool delete_ = false; // "delete" on the wire

    static AccountServiceActions decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const AccountServiceActions&) const = default;
};

struct AccountServiceState {
    static constexpr std::string_view kTypeName = "AccountServiceState";
    std::string status;
    std::optional<AccountServicePlan> plan;
    std::optional<AccountServiceSubscription> subscription;
    std::int64_t usage = 0;
    // Empty differs from zero: an empty limit compares unequal to a limit of 0, so check for a
    // value before comparing usage with it.
    std::optional<std::int64_t> limit;
    // Stored beside usage and limit, not computed from them; code that changes either number must
    // set this itself.
    bool overQuota = false;
    bool readOnly = false;
    bool paymentProcessing = false;
    bool cancelling = false;
    AccountServiceActions actions;
    std::optional<Date> currentPeriodEnd;

    static AccountServiceState decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const AccountServiceState&) const = default;
};

// A wrapper with one optional member per service. The defaulted equality takes in a new member by
// itself, but decode and encode must be extended by hand.
struct AccountServices {
    static constexpr std::string_view kTypeName = "AccountServices";
    std::optional<AccountServiceState> storage;

    static AccountServices decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const AccountServices&) const = default;
};

struct AccountProfile {
    static constexpr std::string_view kTypeName = "AccountProfile";
    std::string id;
    std::string email;
    std::optional<std::string> name;
    std::optional<Date> emailVerifiedAt;
    // Held by value inside the optional, so the team lives and dies with the profile.
    std::optional<AccountTeam> currentTeam;
    std::optional<AccountServices> services;

    static AccountProfile decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const AccountProfile&) const = default;
};

// status is kept as free text, so an unfamiliar value survives decoding and is encoded unchanged.
struct ScheduledExport {
    static constexpr std::string_view kTypeName = "ScheduledExport";
    std::string id;
    std::string jobId;
    std::string status;
    std::optional<Date> requestedAt;

    static ScheduledExport decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const ScheduledExport&) const = default;
};

// Its decoder fills these by position; keep id and status in this order, since both are strings.
struct ScheduledDeletion {
    static constexpr std::string_view kTypeName = "ScheduledDeletion";
    std::string id;
    std::string status;
    std::optional<Date> scheduledFor;
    std::optional<Url> cancelUrl;

    static ScheduledDeletion decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const ScheduledDeletion&) const = default;
};

} // namespace tarnwick::services
