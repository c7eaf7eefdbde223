#pragma once
// A Wyrlo contract: the data types, actions and events two paired applications may exchange.
// Records are immutable values with memberwise equality. Every contract operation reports a
// problem as a ContractDiagnostic whose message is a path, ": " and a fixed text.
#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/foundation/Json.h"

namespace tarnwick::wyrlo {

class ContractDiagnostic : public std::exception {
public:
    explicit ContractDiagnostic(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    friend bool operator==(const ContractDiagnostic& a, const ContractDiagnostic& b)
    {
        return a.message_ == b.message_;
    }

private:
    std::string message_;
};

inline void PrintTo(const ContractDiagnostic& d, std::ostream* os)
{
    *os << '"' << d.message() << '"';
}

struct ContractSchema {
    struct Field {
        std::string name;
        std::string type;
        friend bool operator==(const Field&, const Field&) = default;
    };
    struct DTO {
        std::string name;
        std::string kind; // "struct" or "enum"
        std::optional<std::vector<Field>> fields;
        std::optional<std::vector<std::string>> cases;
        friend bool operator==(const DTO&, const DTO&) = default;
    };
    struct Action {
        std::string id;
        std::string symbol;
        std::string method;
        std::string scope;
        std::string input;
        std::string output;
        bool mutation = false;
        friend bool operator==(const Action&, const Action&) = default;
    };
    struct Event {
        std::string id;
        std::string symbol;
        std::string payload;
        friend bool operator==(const Event&, const Event&) = default;
    };

    std::int64_t schemaVersion = 1;
    std::string contractID;
    std::string contractVersion;
    std::string name;
    std::vector<DTO> types;
    std::vector<Action> actions;
    std::vector<Event> events;

    friend bool operator==(const ContractSchema&, const ContractSchema&) = default;

    static constexpr std::size_t maximumDocumentBytes = 65536;

    // The strict loader: size, JSON, key checks, typed decoding, then validation. A returned
    // schema is always valid.
    static ContractSchema load(std::string_view bytes);
    // The rules a contract must satisfy; throws the diagnostic of the first failing rule.
    void validate() const;
    // The canonical text (fixed layout, sorted keys, final line feed).
    std::string exported() const;

    // Plain coding, as embedded in other documents and messages: no size limit, no validation,
    // unexpected keys ignored, absent "fields"/"cases" left out.
    static ContractSchema fromJson(const platform::json::Value& value, const std::string& path = {});
    platform::json::Value toJson() const;

    // The single-value rules of validation.
    static void checkIdentifier(std::string_view value, const std::string& path);
    static void checkStableID(std::string_view value, const std::string& path);
    // The DTO the expression refers to, or nullopt when its innermost type is a wire type.
    static std::optional<std::string> checkType(std::string_view expression,
                                                const std::unordered_set<std::string>& declared,
                                                const std::string& path, int depth = 0);
};

// The texts the rules leave to this library, kept in one place.
namespace contracttexts {
inline constexpr std::string_view notIdentifier = ": not a supported C++ identifier";
inline constexpr std::string_view reservedType = ": name is reserved by C++ or the Wyrlo runtime";
inline constexpr std::string_view typedDecoding = "contract: missing or incorrectly typed declaration (";
} // namespace contracttexts

namespace contractpatterns {
// Pattern search as the contract rules run it (ICU, "^...$"): the end anchor also matches just
// before one line terminator that ends the value.
bool matchesVersion(std::string_view value);
bool matchesIdentifier(std::string_view value);
bool matchesStableID(std::string_view value);
} // namespace contractpatterns

} // namespace tarnwick::wyrlo
