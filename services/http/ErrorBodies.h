/*
 * Describes two shapes of failure: a coded error nested under `error`, and a flat message with
 * lists of texts under `errors`. `OvrinError::fromServer` turns the inner body of the first into
 * an error case.
 */
#pragma once
// The bodies in which the services API reports a failure.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/coding/OvrinJSONValue.h"

namespace tarnwick::services {

struct APIErrorBody {
    static constexpr std::string_view kTypeName = "APIErrorBody";
    std::string code;
    std::string message;
    // Absent stays distinct from an empty object. For `storage_file_not_clean` the member
    // `scan_status` is looked up here.
    std::optional<std::map<std::string, OvrinJSONValue>> details;

    static APIErrorBody decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const APIErrorBody&) const = default;
};

struct ErrorEnvelope {
    static constexpr std::string_view kTypeName = "ErrorEnvelope";
    APIErrorBody error;

    static ErrorEnvelope decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const ErrorEnvelope&) const = default;
};

// The body of a 422 answer.
struct ValidationErrorEnvelope {
    static constexpr std::string_view kTypeName = "ValidationErrorEnvelope";
    std::string message;
    // Each key may have several texts, hence a list.
    std::optional<std::map<std::string, std::vector<std::string>>> errors;

    static ValidationErrorEnvelope decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const ValidationErrorEnvelope&) const = default;
};

} // namespace tarnwick::services
