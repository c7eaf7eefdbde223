/*
 * Turns messages into framed JSON and received bodies back into messages. Encoding validates the
 * message, writes its text into a per-thread buffer, checks the size and puts the length in front.
 * A receiver gives the header to payloadLength(), then a body of that length to decode(), which
 * tries a quick one-pass reader and falls back to the general JSON reader when the quick one
 * declines. Both readers take the version as it stands, and decode() runs validate() on the
 * result, so the version and action rules live in one place.
 */
#include "wyrlo/transport/WyrloMessage.h"

#include "platform/foundation/Text.h"
#include "wyrlo/transport/JsonWriter.h"

#include <cstring>
#include <ostream>

namespace tarnwick::wyrlo {

namespace json = platform::json;
using platform::JsonErrorKind;
using E = WyrloError::Case;

// Nothing is checked here: an empty action or an error on a request can be built, and is refused
// once validate() runs, as it does in encode() and decode().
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
    // Reached only by a value outside the enumerators; it gives such a value a text too.
    return "request";
}

// Compares with rawValue(), so the texts are spelled in one place and must match exactly, case
// included. A new kind has to be added to this list as well, or it could be written but not read
// back.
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
    // The size counts bytes, not characters: 128 ASCII letters pass, while 65 characters of two
    // bytes each make 130 and fail.
    if (action.empty() || action.size() > 128)
        throw WyrloError(E::invalidMessage);
    // A response may carry an error or none; the other kinds must have none.
    if (kind != Kind::response && error)
        throw WyrloError(E::invalidMessage);
}

std::string WyrloMessage::text() const
{
    std::string out;
    write(out);
    return out;
}

// Appends to what `out` already holds. If the action or the payload makes the JSON writer throw,
// the part written so far stays in `out`, so a caller that catches the error must drop it.
void WyrloMessage::write(std::string& out) const
{
    out += "{\"protocolVersion\":";
    out += std::to_string(protocolVersion);
    out += ",\"kind\":\"";
    out += rawValue(kind);
    out += "\",\"id\":\"";
    out += id.string();
    out += "\",\"action\":";
    // The action is free text and goes through the JSON string writer, unlike the kind, which is
    // one of three plain words and needs no escaping.
    jsontext::appendString(out, action);
    out += ",\"payload\":";
    payload.write(out);
    // Without an error the member is left out rather than written as null; both readers take
    // either form as no error.
    if (error) {
        out += ",\"error\":\"";
        out += error->rawValue();
        out += '"';
    }
    out += '}';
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
    std::vector<std::uint8_t> frame;
    encode(message, frame);
    return frame;
}

// `frame` is first touched after validation, writing and the size check have succeeded, so it
// keeps its old content when any of them throws.
void FrameCodec::encode(const WyrloMessage& message, std::vector<std::uint8_t>& frame)
{
    message.validate();
    // The text is written into a buffer this thread keeps, so a warm writer allocates nothing.
    thread_local std::string body;
    // Also clears the partial text left behind when an earlier call on this thread threw while
    // writing.
    body.clear();
    message.write(body);
    // Worked out before the buffer may be swapped away below, since body.size() would then be 0.
    // The throw waits until after the swap, so an oversized text still gives its memory back.
    const bool fits = body.size() <= maximumPayloadBytes;
    if (fits) {
        const auto n = static_cast<std::uint32_t>(body.size());
        frame.resize(headerBytes + body.size());
        // High byte first: a body of 300 bytes (0x12C) gets the header 00 00 01 2C and a frame of
        // 304 bytes.
        frame[0] = static_cast<std::uint8_t>(n >> 24);
        frame[1] = static_cast<std::uint8_t>(n >> 16);
        frame[2] = static_cast<std::uint8_t>(n >> 8);
        frame[3] = static_cast<std::uint8_t>(n);
        std::memcpy(frame.data() + headerBytes, body.data(), body.size());
    }
    // One oversized text does not keep the buffer large for good.
    if (body.capacity() > 4 * maximumPayloadBytes)
        std::string().swap(body);
    if (!fits)
        throw WyrloError(E::invalidFrame);
}

std::size_t FrameCodec::payloadLength(std::span<const std::uint8_t> header)
{
    if (header.size() != headerBytes)
        throw WyrloError(E::invalidFrame);
    // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a first byte of
    // 0x80 or more would be shifted into the sign bit. 00 01 00 00 gives 65536, the largest length
    // taken, and 00 01 00 01 is refused.
    std::uint32_t n = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16)
                      | (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    if (n == 0 || n > maximumPayloadBytes)
        throw WyrloError(E::invalidFrame);
    return n;
}

// Counts brackets without matching them by type or checking that they close, which is left to the
// parser. It can work on single bytes because no byte of a multi-byte UTF-8 character equals a
// quote, a backslash or a bracket.
bool FrameCodec::nestingWithinLimit(std::span<const std::uint8_t> body)
{
    // Signed, so that stray closing brackets take it below zero instead of wrapping to a huge
    // depth.
    long depth = 0;
    bool inString = false;
    bool escape = false;
    for (std::uint8_t b : body) {
        if (inString) {
            // The byte after a backslash is skipped whatever it is: \" leaves the string open,
            // while in \\" the second backslash is used up and the quote closes it.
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
// Relies on fail() not returning, as the iterator is dereferenced right after it.
const json::Value& member(const json::Value::object_t& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end())
        json::detail::fail(JsonErrorKind::keyNotFound, {}, std::string("no value for key \"") + key + "\"");
    return it->second;
}

// Members it does not know are ignored here, whereas the quick reader declines them and so sends
// the message this way. Failures raised through the JSON helpers become invalidMessage in
// decodeAny().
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
    // The constructor leaves the version at 1, so the one read is set afterwards. Another number
    // is not refused here, which lets validate() answer it with unsupportedVersion.
    message.protocolVersion = version;
    return message;
}
} // namespace

namespace {

// The quick reader: a single pass over the text that declines (returns false) on anything it
// does not take, so it never has to match the general reader's errors, only its values.
class CommonReader {
public:
    // Keeps pointers into the body, which must outlive the reader.
    explicit CommonReader(std::span<const std::uint8_t> body)
        : p_(reinterpret_cast<const char*>(body.data())), end_(p_ + body.size())
    {
    }

    std::optional<WyrloMessage> message()
    {
        space();
        if (p_ == end_ || *p_ != '{')
            return std::nullopt;
        ++p_;
        // The message object counts as the first level, as it does in nestingWithinLimit(), so the
        // payload may open 31 more.
        depth_ = 1;
        std::optional<std::int64_t> version;
        std::optional<WyrloMessage::Kind> kind;
        std::optional<platform::Uuid> id;
        std::optional<std::string> action;
        std::optional<JSONValue> payload;
        // Tells an error given as null from one not met yet, so that a second "error" member is
        // declined even after a null.
        bool errorSeen = false;
        std::optional<WyrloError> error;
        std::string key, text;
        if (!take('}')) {
            do {
                if (!take('"') || !string(key) || !take(':'))
                    return std::nullopt;
                space();
                // Each branch also asks that its member is still unset; a repeated key therefore
                // falls through to the last branch and is declined.
                if (key == "protocolVersion" && !version) {
                    if (!integer(version.emplace()))
                        return std::nullopt;
                } else if (key == "kind" && !kind) {
                    if (!take('"') || !string(text) || !(kind = WyrloMessage::kindFromRawValue(text)))
                        return std::nullopt;
                } else if (key == "id" && !id) {
                    if (!take('"') || !string(text) || !(id = platform::Uuid::parse(text)))
                        return std::nullopt;
                } else if (key == "action" && !action) {
                    if (!take('"') || !string(action.emplace()))
                        return std::nullopt;
                } else if (key == "payload" && !payload) {
                    if (!value(payload.emplace(JSONValue())))
                        return std::nullopt;
                } else if (key == "error" && !errorSeen) {
                    errorSeen = true;
                    // A failed literal() does not move the position, so the string is then tried
                    // from the same place.
                    if (!literal("null")) {
                        if (!take('"') || !string(text) || !(error = WyrloError::fromRawValue(text)))
                            return std::nullopt;
                    }
                } else {
                    return std::nullopt; // another member, or one given twice
                }
            } while (take(','));
            if (!take('}'))
                return std::nullopt;
        }
        space();
        // Only white space may follow the closing brace, and all members but the error are
        // required; an empty object ends here too.
        if (p_ != end_ || !version || !kind || !id || !action || !payload)
            return std::nullopt;
        WyrloMessage message(*kind, *id, std::move(*action), std::move(*payload), error);
        message.protocolVersion = *version;
        return message;
    }

private:
    void space()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    bool take(char c)
    {
        space();
        if (p_ == end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }
    bool literal(std::string_view word)
    {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // After the opening quote, up to and past the closing one.
    bool string(std::string& out)
    {
        out.clear();
        bool ascii = true;
        // Start of the stretch not yet copied. Plain bytes are just stepped over, and the stretch
        // is appended in one go at an escape or at the closing quote.
        const char* run = p_;
        for (;;) {
            // Eight plain characters at a time: no quote, backslash, control or non-ASCII byte.
            while (end_ - p_ >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p_, 8);
                constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
                // Non-zero exactly when some byte of x is zero: 0x00 - 0x01 borrows to 0xFF and
                // keeps its high bit, while 0x01 gives 0x00. A borrow can also mark a byte above a
                // zero one, which does no harm as only the presence of a mark is used.
                const auto zeroIn = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
                // In turn: a byte of 0x80 or more, a byte below 0x20, a quote, a backslash. XOR
                // with eight copies of a character turns its matches into zero bytes. A hit says
                // only that one of the eight is special; the single steps below find which.
                if ((word & highs) || ((word - ones * 0x20) & ~word & highs) || zeroIn(word ^ (ones * '"'))
                    || zeroIn(word ^ (ones * '\\')))
                    break;
                p_ += 8;
            }
            if (p_ == end_)
                return false;
            // Where char is signed, a byte such as 0xC3 would be negative and be taken for a
            // control character below.
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                // UTF-8 is checked once over the whole result, and skipped when no byte of 0x80 or
                // more was met.
                return ascii || platform::isValidUtf8(out);
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                ascii = false;
                ++p_;
                continue;
            }
            if (c != '\\') {
                ++p_;
                continue;
            }
            out.append(run, p_);
            if (++p_ == end_)
                return false;
            switch (*p_) {
            case '"':
            case '\\':
            case '/':
                out.push_back(*p_);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            default:
                return false; // \u and anything else
            }
            // The next stretch starts after the escape letter. For a\nb, "a" is appended, then a
            // line feed, and the stretch restarts at b.
            run = ++p_;
        }
    }

    // -?(0|[1-9][0-9]*) within Int64, not followed by a fraction or an exponent.
    bool integer(std::int64_t& out)
    {
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative)
            ++p_;
        if (p_ == end_ || *p_ < '0' || *p_ > '9')
            return false;
        std::uint64_t magnitude = 0;
        // The negative side reaches one further, to 2^63, the magnitude of the smallest Int64.
        const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                const auto digit = static_cast<std::uint64_t>(*p_ - '0');
                // Tests magnitude * 10 + digit > limit without overflowing. After
                // 922337203685477580, a final 7 passes with or without a minus; a final 8 passes
                // only with one, since (limit - 8) / 10 is one smaller for the positive limit.
                if (magnitude > (limit - digit) / 10)
                    return false;
                magnitude = magnitude * 10 + digit;
                ++p_;
            }
        }
        // A digit can be left here only after a leading zero, so 01 is declined.
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9')))
            return false;
        // Negated while unsigned, where wrapping is defined: 2^63 stays 2^63 and converts to the
        // smallest Int64, which could not be had by negating a positive one.
        out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
        return true;
    }

    // Reads one value of any type, calling itself for members and elements. On false, `out`, the
    // position and the depth may be left half changed, which is fine because every caller then
    // gives up the whole text.
    bool value(JSONValue& out)
    {
        space();
        if (p_ == end_)
            return false;
        switch (*p_) {
        case '"': {
            ++p_;
            std::string text;
            if (!string(text))
                return false;
            out = JSONValue::string(std::move(text));
            return true;
        }
        case '{': {
            // Checked before going deeper, so this also bounds the recursion.
            if (++depth_ > FrameCodec::maximumNesting)
                return false;
            ++p_;
            JSONValue::Object members;
            if (!take('}')) {
                std::string key;
                do {
                    if (!take('"') || !string(key) || !take(':'))
                        return false;
                    JSONValue member;
                    // A key given twice in one object fails the emplace and declines the message,
                    // leaving the general reader to settle it.
                    if (!value(member) || !members.emplace(std::move(key), std::move(member)).second)
                        return false;
                } while (take(','));
                if (!take('}'))
                    return false;
            }
            --depth_;
            out = JSONValue::object(std::move(members));
            return true;
        }
        case '[': {
            if (++depth_ > FrameCodec::maximumNesting)
                return false;
            ++p_;
            JSONValue::Array elements;
            if (!take(']')) {
                do {
                    // The element is added first and read in place; nested calls grow their own
                    // arrays, so the reference to it stays valid.
                    elements.resize(elements.size() + 1);
                    if (!value(elements.back()))
                        return false;
                } while (take(','));
                if (!take(']'))
                    return false;
            }
            --depth_;
            out = JSONValue::array(std::move(elements));
            return true;
        }
        case 't':
            out = JSONValue::boolean(true);
            return literal("true");
        case 'f':
            out = JSONValue::boolean(false);
            return literal("false");
        case 'n':
            out = JSONValue();
            return literal("null");
        // Anything that starts with neither a digit nor a minus is turned down by integer().
        default: {
            std::int64_t n = 0;
            if (!integer(n))
                return false;
            out = JSONValue::integer(n);
            return true;
        }
        }
    }

    const char* p_;
    const char* end_;
    std::size_t depth_ = 0;
};

} // namespace

std::optional<WyrloMessage> FrameCodec::decodeCommon(std::span<const std::uint8_t> body)
{
    return CommonReader(body).message();
}

WyrloMessage FrameCodec::decodeAny(std::span<const std::uint8_t> body)
{
    if (!nestingWithinLimit(body))
        throw WyrloError(E::invalidMessage);
    try {
        auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        if (!parsed)
            throw WyrloError(E::invalidMessage);
        return readMessage(*parsed);
    } catch (const WyrloError&) {
        // Keeps a WyrloError's own case instead of letting the handler below replace it.
        throw;
    } catch (const std::exception&) {
        // Every failure of the JSON reader is the peer's invalid message.
        throw WyrloError(E::invalidMessage);
    }
}

WyrloMessage FrameCodec::decode(std::span<const std::uint8_t> body)
{
    // Checked first because neither reader looks at the size.
    if (body.empty() || body.size() > maximumPayloadBytes)
        throw WyrloError(E::invalidFrame);
    auto message = decodeCommon(body);
    // Declining is not an error: the general reader either reads the message or decides how it
    // fails, so a malformed body is scanned by both.
    if (!message)
        message.emplace(decodeAny(body));
    message->validate();
    // Returning *message by itself would copy the message, since it names a part of the optional
    // and not a local variable.
    return std::move(*message);
}

WyrloMessage FrameCodec::decode(std::string_view body)
{
    return decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

} // namespace tarnwick::wyrlo
