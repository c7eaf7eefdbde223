/*
 * Declares plain value records for the answers of the sign-in flows, plus the enum of dashboard
 * destinations and its text coding. Each record has a static decode that builds it from a keyed
 * object and an encode that writes it back. They are aggregates, and their source returns them
 * from braces, so field order matters even where nothing here shows it. LoginCodeResult later
 * depends on AuthSuccess and CodeRetry requiring different keys.
 */
#pragma once
// The services API's answers to the sign-in flows, and its passkey and device lists.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "services/coding/AppIdentifier.h"
#include "services/records/AccountRecords.h"

namespace tarnwick::services {

// Carries a credential in readable form, and encode writes it out as it is, so encoded output
// needs the same care as the token itself.
struct Token {
    static constexpr std::string_view kTypeName = "Token";
    std::string type;
    std::string plainTextToken;

    static Token decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const Token&) const = default;
};

// Both parts are required, so an answer with a user but no token does not count as a completed
// sign-in.
struct AuthSuccess {
    static constexpr std::string_view kTypeName = "AuthSuccess";
    User user;
    Token token;

    static AuthSuccess decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const AuthSuccess&) const = default;
};

struct RegistrationPending {
    static constexpr std::string_view kTypeName = "RegistrationPending";
    std::string userId;
    bool requiresVerification = false;

    static RegistrationPending decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const RegistrationPending&) const = default;
};

// All three values are required. Decoding does not compare expiresAt with the clock, so an expired
// start still decodes and the check is left to the code using it.
struct BrowserLoginStart {
    static constexpr std::string_view kTypeName = "BrowserLoginStart";
    Url loginUrl;
    std::string flowId;
    Date expiresAt;

    static BrowserLoginStart decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const BrowserLoginStart&) const = default;
};

struct DashboardLoginLink {
    static constexpr std::string_view kTypeName = "DashboardLoginLink";
    Url dashboardUrl;
    Date expiresAt;

    static DashboardLoginLink decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const DashboardLoginLink&) const = default;
};

// The numbers 0, 1 and 2 implied here index the text table in the source file, so reordering these
// names without that table changes what each one is called on the wire.
enum class DashboardDestination { dashboard, packages, billing };
// Kept by hand; a new enumerator does not appear here by itself.
inline constexpr std::array<DashboardDestination, 3> kAllDashboardDestinations{
    DashboardDestination::dashboard, DashboardDestination::packages, DashboardDestination::billing};
std::string_view rawValue(DashboardDestination destination);
std::optional<DashboardDestination> dashboardDestinationFromRaw(std::string_view text);

// The parser is a template argument, so it has to be declared before this point. The decode
// wrapper supplies the type's name to the shared decodeAs.
template<>
struct Coding<DashboardDestination> : RawTextCoding<DashboardDestination, dashboardDestinationFromRaw> {
    static std::string typeName() { return "DashboardDestination"; }
    static DashboardDestination decode(const Decoder& d) { return decodeAs(d, "DashboardDestination"); }
};

// False is a valid answer and differs from a missing key, which makes decode fail.
struct EmailCodeIssued {
    static constexpr std::string_view kTypeName = "EmailCodeIssued";
    bool requiresCode = false;

    static EmailCodeIssued decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const EmailCodeIssued&) const = default;
};

// The flags are stored as sent; decode does not insist that authenticated is false or that
// requiresCode is true.
struct CodeRetry {
    static constexpr std::string_view kTypeName = "CodeRetry";
    bool authenticated = false;
    bool requiresCode = false;

    static CodeRetry decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const CodeRetry&) const = default;
};

struct Passkey {
    static constexpr std::string_view kTypeName = "Passkey";
    std::string id;
    std::string name;
    // Optional around the list, so no transports given stays distinct from an empty list.
    std::optional<std::vector<std::string>> transports;
    std::optional<Date> lastUsedAt;
    std::optional<Date> createdAt;

    static Passkey decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const Passkey&) const = default;
};

// Equality covers every field, lastUsedAt and current included, so two readings of one device can
// differ; compare id to recognise the same device.
struct Device {
    static constexpr std::string_view kTypeName = "Device";
    // Servers send it as text or as an integer; an integer is kept as its decimal text.
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> deviceName;
    std::optional<std::string> appIdentifier; // text: devices of other applications still decode
    std::optional<std::vector<std::string>> abilities;
    std::optional<Date> lastUsedAt;
    std::optional<Date> createdAt;
    bool current = false;

    static Device decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const Device&) const = default;
};

} // namespace tarnwick::services
