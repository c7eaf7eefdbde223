#pragma once
// The protocol message and its frame: a 4-byte big-endian length, then the message as compact
// UTF-8 JSON. FrameCodec is stateless and safe on any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Uuid.h"
#include "wyrlo/transport/JSONValue.h"
#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {

struct WyrloMessage {
    enum class Kind { request, response, event };

    // Every message this system builds carries version 1.
    WyrloMessage(Kind kind, platform::Uuid id, std::string action, JSONValue payload = {},
                 std::optional<WyrloError> error = std::nullopt);

    std::int64_t protocolVersion = 1;
    Kind kind;
    platform::Uuid id;
    std::string action;
    JSONValue payload;
    std::optional<WyrloError> error;

    // Throws WyrloError: unsupportedVersion, then invalidMessage for the action's size and for
    // an error on a request or an event.
    void validate() const;
    // Compact JSON text of the body; the JSON writer's error passes through.
    std::string text() const;
    void write(std::string& out) const;

    static std::string_view rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(std::string_view raw);

    friend bool operator==(const WyrloMessage&, const WyrloMessage&) = default;
};

void PrintTo(const WyrloMessage& message, std::ostream* os);

class FrameCodec {
public:
    static constexpr std::size_t maximumPayloadBytes = 65536;
    static constexpr std::size_t headerBytes = 4;
    // Open arrays and objects at once, the message object included.
    static constexpr std::size_t maximumNesting = 32;

    // Header and body in one buffer; validation and size errors as WyrloError.
    static std::vector<std::uint8_t> encode(const WyrloMessage& message);
    // The same into `frame`, replacing what it held and keeping its capacity.
    static void encode(const WyrloMessage& message, std::vector<std::uint8_t>& frame);
    // The body length N of a 4-byte header; invalidFrame unless 1 <= N <= 65536.
    static std::size_t payloadLength(std::span<const std::uint8_t> header);
    // The message of one body (without its header). Every failure is a WyrloError.
    static WyrloMessage decode(std::span<const std::uint8_t> body);
    static WyrloMessage decode(std::string_view body);

    // The two readers decode() chooses between, for tests that hold one against the other. The
    // quick one reads the messages this system writes (the known members once each, integers,
    // text without \u escapes) in one pass, and declines anything else with nullopt, leaving it
    // to the general one, which reads every message through the platform's JSON reader. Neither
    // checks the body's size; the quick one does not validate().
    static std::optional<WyrloMessage> decodeCommon(std::span<const std::uint8_t> body);
    static WyrloMessage decodeAny(std::span<const std::uint8_t> body);

    // The scan that runs before any parsing: false when more than 32 arrays and objects are
    // open at once outside strings.
    static bool nestingWithinLimit(std::span<const std::uint8_t> body);
};

} // namespace tarnwick::wyrlo
