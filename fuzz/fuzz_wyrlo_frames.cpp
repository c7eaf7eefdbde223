// Frames: the first 4 bytes are a header, the rest a body. Each either reads or fails with a
// WyrloError; a decoded message encodes again and decodes to the same message; and a body the
// quick reader takes, the general reader reads to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "wyrlo/transport/WyrloMessage.h"

using namespace tarnwick::wyrlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> input(data, size);
    if (size < FrameCodec::headerBytes)
        return 0;
    auto body = input.subspan(FrameCodec::headerBytes);
    {
        try {
            auto n = FrameCodec::payloadLength(input.first(FrameCodec::headerBytes));
            if (n < 1 || n > FrameCodec::maximumPayloadBytes)
                std::abort();
        } catch (const WyrloError&) {
        }
    }
    if (auto quick = FrameCodec::decodeCommon(body)) {
        try {
            if (FrameCodec::decodeAny(body).text() != quick->text())
                std::abort();
        } catch (const WyrloError&) {
            std::abort();
        }
    }
    WyrloMessage message = [&] {
        try {
            return FrameCodec::decode(body);
        } catch (const WyrloError&) {
            return WyrloMessage(WyrloMessage::Kind::request, {}, "");
        }
    }();
    if (message.action.empty())
        return 0;
    std::vector<std::uint8_t> frame;
    try {
        frame = FrameCodec::encode(message);
    } catch (const WyrloError&) {
        // A decoded body may grow when written (escapes of raw control characters are not
        // possible: JSON forbids them; but upper-casing ids never grows it). Only size may fail.
        return 0;
    }
    auto again = FrameCodec::decode(std::span(frame).subspan(FrameCodec::headerBytes));
    if (!(again == message))
        std::abort();
    return 0;
}
