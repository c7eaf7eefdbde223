#include "core/quenlo/QuenloRecords.h"

#include "platform/foundation/Json.h"

namespace tarnwick {

namespace json = platform::json;

namespace {

template<class T>
void putIfPresent(nlohmann::ordered_json& out, const char* key, const std::optional<T>& value)
{
    if (value)
        out[key] = *value;
}

} // namespace

std::string QuenloUploadRequest::encoded() const
{
    nlohmann::ordered_json body;
    body["tarnwick_auth_token"] = tarnwickAuthToken;
    body["preset_data"] = presetData;
    return body.dump();
}

QuenloUploadRequest QuenloUploadRequest::fromJson(const nlohmann::json& value, const std::string& path)
{
    return {json::required<std::string>(value, "tarnwick_auth_token", path),
            json::required<std::string>(value, "preset_data", path)};
}

QuenloUploadResponse QuenloUploadResponse::fromJson(const nlohmann::json& value, const std::string& path)
{
    QuenloUploadResponse r;
    r.success = json::required<bool>(value, "success", path);
    r.message = json::required<std::string>(value, "message", path);
    r.timestamp = json::optional<std::string>(value, "timestamp", path);
    r.tempLoginUrl = json::optional<std::string>(value, "temp_login_url", path);
    r.userId = json::optional<std::int64_t>(value, "user_id", path);
    r.presetId = json::optional<std::int64_t>(value, "preset_id", path);
    r.isNewUser = json::optional<bool>(value, "is_new_user", path);
    r.nextSteps = json::optional<std::string>(value, "next_steps", path);
    r.errorCode = json::optional<std::string>(value, "error_code", path);
    return r;
}

nlohmann::ordered_json QuenloUploadResponse::toJson() const
{
    nlohmann::ordered_json out;
    out["success"] = success;
    out["message"] = message;
    putIfPresent(out, "timestamp", timestamp);
    putIfPresent(out, "temp_login_url", tempLoginUrl);
    putIfPresent(out, "user_id", userId);
    putIfPresent(out, "preset_id", presetId);
    putIfPresent(out, "is_new_user", isNewUser);
    putIfPresent(out, "next_steps", nextSteps);
    putIfPresent(out, "error_code", errorCode);
    return out;
}

QuenloIconsUploadResponse QuenloIconsUploadResponse::fromJson(const nlohmann::json& value, const std::string& path)
{
    QuenloIconsUploadResponse r;
    r.success = json::required<bool>(value, "success", path);
    r.message = json::required<std::string>(value, "message", path);
    r.iconsUploaded = json::optional<std::int64_t>(value, "icons_uploaded", path);
    r.errorCode = json::optional<std::string>(value, "error_code", path);
    return r;
}

nlohmann::ordered_json QuenloIconsUploadResponse::toJson() const
{
    nlohmann::ordered_json out;
    out["success"] = success;
    out["message"] = message;
    putIfPresent(out, "icons_uploaded", iconsUploaded);
    putIfPresent(out, "error_code", errorCode);
    return out;
}

} // namespace tarnwick
