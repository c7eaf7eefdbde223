/*
 * Moves the account records in and out of keyed data, with one decode and encode pair per record.
 * A decode reads its keys from the KeyedDecoder and returns a finished value; the matching encode
 * hands the same keys to a KeyedEncoder. Records nest through the templated calls: a profile
 * brings in its team and its services, and these lead through the service state to plan,
 * subscription and actions. Nothing but the key strings ties the two halves together, so a key
 * must be changed in both.
 */
#include "services/records/AccountRecords.h"

namespace tarnwick::services {

// The braced list fills the members by position, in the order the struct declares them. id and
// email are both strings, so exchanging them would still compile and swap the data.
User User::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("id"), k.decode<std::string>("email"), k.decodeIfPresent<std::string>("name"),
            k.decodeIfPresent<Date>("emailVerifiedAt")};
}

void User::encode(KeyedEncoder& e) const
{
    e.encode("id", id);
    e.encode("email", email);
    e.encodeIfPresent("name", name);
    e.encodeIfPresent("emailVerifiedAt", emailVerifiedAt);
}

// Assigns by member name, so reordering the struct cannot misplace a value here as it could in the
// braced decoders.
AccountTeam AccountTeam::decode(const KeyedDecoder& k)
{
    AccountTeam t;
    t.id = k.decodeInt("id");
    t.name = k.decode<std::string>("name");
    t.slug = k.decode<std::string>("slug");
    t.isPersonal = k.decode<bool>("isPersonal");
    return t;
}

void AccountTeam::encode(KeyedEncoder& e) const
{
    e.encode("id", id);
    e.encode("name", name);
    e.encode("slug", slug);
    e.encode("isPersonal", isPersonal);
}

AccountServicePlan AccountServicePlan::decode(const KeyedDecoder& k)
{
    AccountServicePlan p;
    p.service = k.decode<std::string>("service");
    p.key = k.decode<std::string>("key");
    p.name = k.decode<std::string>("name");
    // Not scaled in either direction: 1250 is stored as 1250 and encoded as 1250.
    p.priceCents = k.decodeInt("priceCents");
    p.currency = k.decode<std::string>("currency");
    p.billingInterval = k.decode<std::string>("billingInterval");
    // std::map keeps its keys sorted, so the order received is lost: entries "b" then "a" are
    // walked as "a" then "b" when encoded.
    p.limits = k.decode<std::map<std::string, std::int64_t>>("limits");
    p.features = k.decode<std::map<std::string, bool>>("features");
    return p;
}

void AccountServicePlan::encode(KeyedEncoder& e) const
{
    e.encode("service", service);
    e.encode("key", key);
    e.encode("name", name);
    e.encode("priceCents", priceCents);
    e.encode("currency", currency);
    e.encode("billingInterval", billingInterval);
    e.encode("limits", limits);
    e.encode("features", features);
}

// The three dates share one type, so their order must follow the struct; the compiler would accept
// a swap.
AccountServiceSubscription AccountServiceSubscription::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("status"), k.decodeIfPresent<Date>("currentPeriodEnd"),
            k.decodeIfPresent<Date>("trialEndsAt"), k.decodeIfPresent<Date>("cancelledAt")};
}

void AccountServiceSubscription::encode(KeyedEncoder& e) const
{
    e.encode("status", status);
    e.encodeIfPresent("currentPeriodEnd", currentPeriodEnd);
    e.encodeIfPresent("trialEndsAt", trialEndsAt);
    e.encodeIfPresent("cancelledAt", cancelledAt);
}

// Three bools filled by position: upload, download, delete_. A new action belongs at the same
// place in the struct and in this list.
AccountServiceActions AccountServiceActions::decode(const KeyedDecoder& k)
{
    return {k.decode<bool>("upload"), k.decode<bool>("download"), k.decode<bool>("delete")};
}

void AccountServiceActions::encode(KeyedEncoder& e) const
{
    e.encode("upload", upload);
    e.encode("download", download);
    // delete is a C++ keyword, hence the underscore on the member; the key does without it.
    e.encode("delete", delete_);
}

// Copies the flags as received and derives none of them. With usage 120, limit 100 and overQuota
// false, the result still says overQuota false.
AccountServiceState AccountServiceState::decode(const KeyedDecoder& k)
{
    AccountServiceState s;
    s.status = k.decode<std::string>("status");
    s.plan = k.decodeIfPresent<AccountServicePlan>("plan");
    s.subscription = k.decodeIfPresent<AccountServiceSubscription>("subscription");
    s.usage = k.decode<std::int64_t>("usage");
    s.limit = k.decodeIfPresent<std::int64_t>("limit");
    s.overQuota = k.decode<bool>("overQuota");
    s.readOnly = k.decode<bool>("readOnly");
    s.paymentProcessing = k.decode<bool>("paymentProcessing");
    s.cancelling = k.decode<bool>("cancelling");
    s.actions = k.decode<AccountServiceActions>("actions");
    // Read from the state's own object, separately from the subscription's key of the same name;
    // the two dates are not reconciled and may differ.
    s.currentPeriodEnd = k.decodeIfPresent<Date>("currentPeriodEnd");
    return s;
}

void AccountServiceState::encode(KeyedEncoder& e) const
{
    e.encode("status", status);
    e.encodeIfPresent("plan", plan);
    e.encodeIfPresent("subscription", subscription);
    e.encode("usage", usage);
    e.encodeIfPresent("limit", limit);
    e.encode("overQuota", overQuota);
    e.encode("readOnly", readOnly);
    e.encode("paymentProcessing", paymentProcessing);
    e.encode("cancelling", cancelling);
    e.encode("actions", actions);
    e.encodeIfPresent("currentPeriodEnd", currentPeriodEnd);
}

// The inner braces' single value becomes storage; a second service would need its own entry here
// and in encode.
AccountServices AccountServices::decode(const KeyedDecoder& k)
{
    return {k.decodeIfPresent<AccountServiceState>("storage")};
}

void AccountServices::encode(KeyedEncoder& e) const
{
    e.encodeIfPresent("storage", storage);
}

AccountProfile AccountProfile::decode(const KeyedDecoder& k)
{
    AccountProfile p;
    p.id = k.decode<std::string>("id");
    p.email = k.decode<std::string>("email");
    p.name = k.decodeIfPresent<std::string>("name");
    p.emailVerifiedAt = k.decodeIfPresent<Date>("emailVerifiedAt");
    p.currentTeam = k.decodeIfPresent<AccountTeam>("currentTeam");
    p.services = k.decodeIfPresent<AccountServices>("services");
    return p;
}

void AccountProfile::encode(KeyedEncoder& e) const
{
    e.encode("id", id);
    e.encode("email", email);
    e.encodeIfPresent("name", name);
    e.encodeIfPresent("emailVerifiedAt", emailVerifiedAt);
    e.encodeIfPresent("currentTeam", currentTeam);
    // An empty services and a services whose storage is empty are different values; only the
    // second reaches AccountServices::encode.
    e.encodeIfPresent("services", services);
}

// id, jobId and status are neighbouring strings, so only their position here keeps them apart.
ScheduledExport ScheduledExport::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("id"), k.decode<std::string>("jobId"), k.decode<std::string>("status"),
            k.decodeIfPresent<Date>("requestedAt")};
}

void ScheduledExport::encode(KeyedEncoder& e) const
{
    e.encode("id", id);
    e.encode("jobId", jobId);
    e.encode("status", status);
    e.encodeIfPresent("requestedAt", requestedAt);
}

// cancelUrl is read as a Url rather than as text, so its parsing is left to the decoder's handling
// of that type.
ScheduledDeletion ScheduledDeletion::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("id"), k.decode<std::string>("status"), k.decodeIfPresent<Date>("scheduledFor"),
            k.decodeIfPresent<Url>("cancelUrl")};
}

void ScheduledDeletion::encode(KeyedEncoder& e) const
{
    e.encode("id", id);
    e.encode("status", status);
    e.encodeIfPresent("scheduledFor", scheduledFor);
    e.encodeIfPresent("cancelUrl", cancelUrl);
}

} // namespace tarnwick::services
