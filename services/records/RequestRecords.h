/*
 * Declares value types for request bodies, each with a static decode, a const encode and
 * memberwise equality. A caller fills the members, or uses a constructor for the passkey answers,
 * and encode then turns the value into keyed output. Sign-in bodies embed one DeviceFields as a
 * member in C++, though its keys are written at the body's own level. The Coding specialisation at
 * the end connects the login mode, an enum that cannot have member functions, to the same
 * mechanism.
 */
#pragma once
// The JSON bodies the services client sends. Each encodes its fields in this order, snake_cased
// by the shared encoder; optionals without a value are left out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/coding/AppIdentifier.h"
#include "services/records/SignInRecords.h"

namespace tarnwick::services {

// The four fields that close the sign-in bodies, written as members of the body itself.
struct DeviceFields {
    // Member order is relied on twice: by the braced list in decode and by the
    // PasskeyLoginVerifyRequest constructor, which fills this struct by position.
    std::optional<std::string> deviceName;
    std::optional<std::string> deviceFingerprint;
    // The default serves only values built in code; decode always replaces it with what it read.
    AppIdentifier appIdentifier = AppIdentifier::pelloray;
    std::optional<std::vector<std::string>> abilities;

    static DeviceFields decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const DeviceFields&) const = default;
};

// callbackUrl is a Url and not optional, so a caller must set it, while email may stay empty.
struct BrowserLoginStartRequest {
    static constexpr std::string_view kTypeName = "BrowserLoginStartRequest";
    std::optional<std::string> email;
    Url callbackUrl;
    // Kept last, in line with decode's braced list and with encode, which writes the device keys
    // after the body's own.
    DeviceFields device;

    static BrowserLoginStartRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const BrowserLoginStartRequest&) const = default;
};

// An empty flowId is omitted, whereas code is written even when it is an empty string.
struct BrowserLoginExchangeRequest {
    static constexpr std::string_view kTypeName = "BrowserLoginExchangeRequest";
    std::string code;
    std::optional<std::string> flowId;
    DeviceFields device;

    static BrowserLoginExchangeRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const BrowserLoginExchangeRequest&) const = default;
};

// Default-constructed, this asks for no particular destination and encodes no keys.
struct DashboardLoginLinkRequest {
    static constexpr std::string_view kTypeName = "DashboardLoginLinkRequest";
    std::optional<DashboardDestination> destination;

    static DashboardLoginLinkRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const DashboardLoginLinkRequest&) const = default;
};

// password is optional but cfTurnstileResponse is not, so the latter is written even if the caller
// left it empty.
struct RegisterRequest {
    static constexpr std::string_view kTypeName = "RegisterRequest";
    std::string email;
    std::optional<std::string> password;
    std::optional<std::string> name;
    std::string cfTurnstileResponse;
    DeviceFields device;

    static RegisterRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const RegisterRequest&) const = default;
};

// Same members as LoginCodeRequest, kept as a separate type so that one cannot be passed where the
// other is expected.
struct VerifyEmailRequest {
    static constexpr std::string_view kTypeName = "VerifyEmailRequest";
    std::string email;
    std::string code;
    DeviceFields device;

    static VerifyEmailRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const VerifyEmailRequest&) const = default;
};

// Has no device member, so nothing but the address is encoded.
struct ResendVerificationRequest {
    static constexpr std::string_view kTypeName = "ResendVerificationRequest";
    std::string email;

    static ResendVerificationRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const ResendVerificationRequest&) const = default;
};

struct LoginRequest {
    static constexpr std::string_view kTypeName = "LoginRequest";
    // The enumerators are never written as numbers; rawValue supplies their text, so their order
    // can change without altering the body.
    enum class Mode { password, emailCode };
    static std::string_view rawValue(Mode mode);
    static std::optional<Mode> modeFromRaw(std::string_view text);

    std::string email;
    // An untouched request says "password", even when the password member below is still empty;
    // set the two together.
    Mode mode = Mode::password;
    std::optional<std::string> password;
    DeviceFields device;

    static LoginRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const LoginRequest&) const = default;
};

// Carries no mode: here the code itself stands where LoginRequest has its mode and password.
struct LoginCodeRequest {
    static constexpr std::string_view kTypeName = "LoginCodeRequest";
    std::string email;
    std::string code;
    DeviceFields device;

    static LoginCodeRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const LoginCodeRequest&) const = default;
};

struct PasskeyLoginOptionsRequest {
    static constexpr std::string_view kTypeName = "PasskeyLoginOptionsRequest";
    std::string email;

    static PasskeyLoginOptionsRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const PasskeyLoginOptionsRequest&) const = default;
};

struct PasskeyLoginVerifyRequest {
    static constexpr std::string_view kTypeName = "PasskeyLoginVerifyRequest";
    // Nested because the registration answer has a Response too, with different members. Both use
    // the plain text "Response" as kTypeName, so that name does not identify a type uniquely.
    struct Response {
        static constexpr std::string_view kTypeName = "Response";
        std::string authenticatorData;
        std::string clientDataJSON;
        std::string signature;

        static Response decode(const KeyedDecoder& k);
        void encode(KeyedEncoder& e) const;
        bool operator==(const Response&) const = default;
    };

    // Needed by decode, which starts from an empty value. It leaves type as an empty string, so
    // code using it must set type itself.
    PasskeyLoginVerifyRequest() = default;
    // Sets type to "public-key".
    PasskeyLoginVerifyRequest(std::string credentialId, std::optional<std::string> rawId, Response response,
                              AppIdentifier appIdentifier, std::optional<std::string> deviceName = std::nullopt,
                              std::optional<std::string> deviceFingerprint = std::nullopt,
                              std::optional<std::vector<std::string>> abilities = std::nullopt);

    std::string credentialId;
    std::optional<std::string> rawId;
    std::string type;
    Response response;
    // The body's device keys come from here, after the "response" object.
    DeviceFields device;

    static PasskeyLoginVerifyRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const PasskeyLoginVerifyRequest&) const = default;
};

// With no name set, the encoded body has no keys.
struct PasskeyRegistrationOptionsRequest {
    static constexpr std::string_view kTypeName = "PasskeyRegistrationOptionsRequest";
    std::optional<std::string> name;

    static PasskeyRegistrationOptionsRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const PasskeyRegistrationOptionsRequest&) const = default;
};

struct PasskeyRegistrationVerifyRequest {
    static constexpr std::string_view kTypeName = "PasskeyRegistrationVerifyRequest";
    struct Response {
        static constexpr std::string_view kTypeName = "Response";
        // Declaring the constructor below suppresses the implicit default one, which the enclosing
        // request's default constructor and its decode both need.
        Response() = default;
        Response(std::string clientDataJSON, std::string attestationObject,
                 std::optional<std::vector<std::string>> transports = std::nullopt)
            : clientDataJSON(std::move(clientDataJSON)), attestationObject(std::move(attestationObject)),
              transports(std::move(transports))
        {
        }
        std::string clientDataJSON;
        std::string attestationObject;
        // Empty means the list was not given; an empty vector is a given list with no entries, and
        // the two compare unequal.
        std::optional<std::vector<std::string>> transports;

        static Response decode(const KeyedDecoder& k);
        void encode(KeyedEncoder& e) const;
        bool operator==(const Response&) const = default;
    };

    // As with the login answer, type stays empty until it is assigned.
    PasskeyRegistrationVerifyRequest() = default;
    // Sets type to "public-key".
    PasskeyRegistrationVerifyRequest(std::optional<std::string> credentialId, std::optional<std::string> id,
                                     std::optional<std::string> rawId, std::optional<std::string> name,
                                     Response response);

    // Optional here, though PasskeyLoginVerifyRequest requires its credentialId; code shared
    // between the two must allow for an empty one.
    std::optional<std::string> credentialId;
    std::optional<std::string> id;
    std::optional<std::string> rawId;
    std::string type;
    std::optional<std::string> name;
    Response response;

    static PasskeyRegistrationVerifyRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const PasskeyRegistrationVerifyRequest&) const = default;
};

// No constructor sets these, so a default value has size 0 and empty texts; name, mime and
// checksum are encoded even when left empty.
struct CreateUploadRequest {
    static constexpr std::string_view kTypeName = "CreateUploadRequest";
    AppIdentifier app = AppIdentifier::pelloray;
    std::string name;
    std::int64_t size = 0;
    std::string mime;
    std::string checksum;
    std::optional<std::string> feature;

    static CreateUploadRequest decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const CreateUploadRequest&) const = default;
};

// Must be visible wherever a Mode is decoded or encoded, which is why it sits in this header and
// not beside its decode body.
template<>
struct Coding<LoginRequest::Mode> {
    static constexpr bool acceptsNull = false;
    // The bare name, without LoginRequest, matching the wording of the error raised in decode.
    static std::string typeName() { return "Mode"; }
    static LoginRequest::Mode decode(const Decoder& d);
    static void encode(LoginRequest::Mode v, OrderedJSON& out, const EncodingOptions&)
    {
        // Copies the view into a string before assigning it. The options parameter is unnamed and
        // unused, so "email_code" is written literally and does not depend on the encoder's
        // settings.
        out = std::string(LoginRequest::rawValue(v));
    }
};

} // namespace tarnwick::services
