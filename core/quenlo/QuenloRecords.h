#pragma once
// The JSON records of the Quenlo uploads (snake_case keys, as the service writes them).
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwick {

// The body of a preset upload; the preset travels as JSON text inside one JSON string.
struct QuenloUploadRequest {
    std::string tarnwickAuthToken; // "tarnwick_auth_token"
    std::string presetData;        // "preset_data"

    // One compact object, members in this order. Throws nlohmann::json::type_error for text that
    // is not UTF-8.
    std::string encoded() const;
    static QuenloUploadRequest fromJson(const nlohmann::json& value, const std::string& path = {});
    bool operator==(const QuenloUploadRequest&) const = default;
};

struct QuenloUploadResponse {
    bool success = false;
    std::string message;
    std::optional<std::string> tempLoginUrl; // "temp_login_url": the user's dashboard address
    std::optional<std::int64_t> userId;      // "user_id"
    std::optional<std::int64_t> presetId;    // "preset_id"
    std::optional<bool> isNewUser;           // "is_new_user"
    std::optional<std::string> nextSteps;    // "next_steps"
    std::optional<std::string> timestamp;
    std::optional<std::string> errorCode;    // "error_code"

    // Strict: required keys present, every value of its type; unknown keys ignored. Throws
    // platform::JsonDecodingError.
    static QuenloUploadResponse fromJson(const nlohmann::json& value, const std::string& path = {});
    // Absent optional fields are left out.
    nlohmann::ordered_json toJson() const;
    bool operator==(const QuenloUploadResponse&) const = default;
};

struct QuenloIconsUploadResponse {
    bool success = false;
    std::string message;
    std::optional<std::int64_t> iconsUploaded; // "icons_uploaded"
    std::optional<std::string> errorCode;      // "error_code"

    static QuenloIconsUploadResponse fromJson(const nlohmann::json& value, const std::string& path = {});
    nlohmann::ordered_json toJson() const;
    bool operator==(const QuenloIconsUploadResponse&) const = default;
};

} // namespace tarnwick
