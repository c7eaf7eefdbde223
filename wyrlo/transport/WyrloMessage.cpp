#include "wyrlo/transport/WyrloMessage.h"

#include <ostream>

#include "wyrlo/transport/JsonWriter.h"

namespace tarnwick::wyrlo {

namespace json = platform::json;
using platform::JsonErrorKind;
using E = WyrloError::Case;

WyrloMessage::WyrloMessage(Kind kind, platform::Uuid id, std::string action, JSONValue payload,
                           std::optional<WyrloError> error)
    : kind(kind), id(id), action(std::move(action)), payload(std::move(payload)), error(error)
{
}

std::string_view WyrloMessage::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::request:
        return "request";
    case Kind::response:
        return "response";
    case Kind::event:
        return "event";
    }
    return "request";
}

std::optional<WyrloMessage::Kind> WyrloMessage::kindFromRawValue(std::string_view raw)
{
    for (auto k : {Kind::request, Kind::response, Kind::event})
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

void WyrloMessage::validate() const
{
    if (protocolVersion != 1)
        throw WyrloError(E::unsupportedVersion);
    if (action.empty() || action.size() > 128)
        throw WyrloError(E::invalidMessage);
    if (kind != Kind::response && error)
        throw WyrloError(E::invalidMessage);
}

std::string WyrloMessage::text() const
{
    std::string out = "{\"protocolVersion\":";
    out += std::to_string(protocolVersion);
    out += ",\"kind\":\"";
    out += rawValue(kind);
    out += "\",\"id\":\"";
    out += id.string();
    out += "\",\"action\":";
    jsontext::appendString(out, action);
    out += ",\"payload\":";
    payload.write(out);
    if (error) {
        out += ",\"error\":\"";
        out += error->rawValue();
        out += '"';
    }
    out += '}';
    return out;
}

void PrintTo(const WyrloMessage& message, std::ostream* os)
{
    try {
        *os << message.text();
    } catch (const JsonWriteError&) {
        *os << "<WyrloMessage with invalid UTF-8>";
    }
}

std::vector<std::uint8_t> FrameCodec::encode(const WyrloMessage& message)
{
    message.validate();
    std::string body = message.text();
    if (body.size() > maximumPayloadBytes)
        throw WyrloError(E::invalidFrame);
    std::vector<std::uint8_t> frame;
    frame.reserve(headerBytes + body.size());
    auto n = static_cast<std::uint32_t>(body.size());
    frame.push_back(static_cast<std::uint8_t>(n >> 24));
    frame.push_back(static_cast<std::uint8_t>(n >> 16));
    frame.push_back(static_cast<std::uint8_t>(n >> 8));
    frame.push_back(static_cast<std::uint8_t>(n));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

std::size_t FrameCodec::payloadLength(std::span<const std::uint8_t> header)
{
    if (header.size() != headerBytes)
        throw WyrloError(E::invalidFrame);
    std::uint32_t n = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16)
                      | (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    if (n == 0 || n > maximumPayloadBytes)
        throw WyrloError(E::invalidFrame);
    return n;
}

bool FrameCodec::nestingWithinLimit(std::span<const std::uint8_t> body)
{
    long depth = 0;
    bool inString = false;
    bool escape = false;
    for (std::uint8_t b : body) {
        if (inString) {
            if (escape)
                escape = false;
            else if (b == '\\')
                escape = true;
            else if (b == '"')
                inString = false;
            continue;
        }
        if (b == '"') {
            inString = true;
        } else if (b == '[' || b == '{') {
            if (++depth > static_cast<long>(maximumNesting))
                return false;
        } else if (b == ']' || b == '}') {
            --depth;
        }
    }
    return true;
}

namespace {
const json::Value& member(const json::Value::object_t& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end())
        json::detail::fail(JsonErrorKind::keyNotFound, {}, std::string("no value for key \"") + key + "\"");
    return it->second;
}

WyrloMessage readMessage(const json::Value& root)
{
    const auto& object = json::object(root);
    auto version = jsontext::readInt64(member(object, "protocolVersion"), "protocolVersion");
    auto kindText = json::as<std::string>(member(object, "kind"), "kind");
    auto kind = WyrloMessage::kindFromRawValue(kindText);
    if (!kind)
        json::detail::fail(JsonErrorKind::dataCorrupted, "kind", "unknown message kind");
    auto id = json::as<platform::Uuid>(member(object, "id"), "id");
    auto action = json::as<std::string>(member(object, "action"), "action");
    auto payload = JSONValue::fromJson(member(object, "payload"), "payload");
    std::optional<WyrloError> error;
    if (auto it = object.find("error"); it != object.end() && !it->second.is_null()) {
        auto raw = json::as<std::string>(it->second, "error");
        error = WyrloError::fromRawValue(raw);
        if (!error)
            json::detail::fail(JsonErrorKind::dataCorrupted, "error", "unknown error case");
    }
    WyrloMessage message(*kind, id, std::move(action), std::move(payload), error);
    message.protocolVersion = version;
    return message;
}
} // namespace

WyrloMessage FrameCodec::decode(std::span<const std::uint8_t> body)
{
    if (body.empty() || body.size() > maximumPayloadBytes)
        throw WyrloError(E::invalidFrame);
    if (!nestingWithinLimit(body))
        throw WyrloError(E::invalidMessage);
    try {
        auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        if (!parsed)
            throw WyrloError(E::invalidMessage);
        auto message = readMessage(*parsed);
        message.validate();
        return message;
    } catch (const WyrloError&) {
        throw;
    } catch (const std::exception&) {
        // Every failure of the JSON reader is the peer's invalid message.
        throw WyrloError(E::invalidMessage);
    }
}

WyrloMessage FrameCodec::decode(std::string_view body)
{
    return decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

} // namespace tarnwick::wyrlo
