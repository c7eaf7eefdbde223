#include "platform/plist/BinaryPlist.h"

#include "platform/foundation/Text.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace tarnwick::platform::binaryplist {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;
// As deep as the other readers allow.
constexpr int kMaxDepth = 512;
// Objects may be shared, so a small file can describe a huge tree ("billion laughs"); no real
// preferences file comes near this many values.
constexpr std::size_t kMaxValues = 1'000'000;

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    Expected<PlistValue, PlistError> read()
    {
        if (!readTrailer())
            return fail();
        auto value = readObject(topObject_, 0);
        if (!value)
            return fail();
        return std::move(*value);
    }

private:
    Unexpected<PlistError> fail() const
    {
        return makeUnexpected(PlistError{PlistErrorCode::Malformed, "not a valid binary property list: " + error_, 0, {}});
    }

    bool error(std::string text)
    {
        if (error_.empty())
            error_ = std::move(text);
        return false;
    }

    std::uint64_t bigEndian(std::size_t at, std::size_t size) const
    {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size; ++i)
            v = v << 8 | static_cast<unsigned char>(bytes_[at + i]);
        return v;
    }

    bool readTrailer()
    {
        if (bytes_.size() < kMagic.size() + 1 + kTrailerSize || bytes_.substr(0, kMagic.size()) != kMagic)
            return error("too short");
        const std::size_t trailer = bytes_.size() - kTrailerSize;
        offsetSize_ = static_cast<unsigned char>(bytes_[trailer + 6]);
        refSize_ = static_cast<unsigned char>(bytes_[trailer + 7]);
        const std::uint64_t count = bigEndian(trailer + 8, 8);
        const std::uint64_t top = bigEndian(trailer + 16, 8);
        const std::uint64_t table = bigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return error("bad offset or reference size");
        if (count == 0 || top >= count)
            return error("bad object count");
        if (table < kMagic.size() || table > trailer || (trailer - table) / offsetSize_ < count)
            return error("offset table outside the file");
        objectCount_ = count;
        topObject_ = top;
        offsetTable_ = static_cast<std::size_t>(table);
        return true;
    }

    // Where object `index` starts; none when it lies outside the object area.
    std::optional<std::size_t> offsetOf(std::uint64_t index)
    {
        if (index >= objectCount_) {
            error("object reference out of range");
            return std::nullopt;
        }
        const std::uint64_t offset = bigEndian(offsetTable_ + static_cast<std::size_t>(index) * offsetSize_, offsetSize_);
        if (offset < kMagic.size() || offset >= offsetTable_) {
            error("object offset outside the file");
            return std::nullopt;
        }
        return static_cast<std::size_t>(offset);
    }

    // `size` bytes at `at` lie inside the object area.
    bool fits(std::size_t at, std::uint64_t size) const { return at <= offsetTable_ && size <= offsetTable_ - at; }

    // The element count of a marker: its low nibble, or an integer object after it.
    std::optional<std::uint64_t> countAt(std::size_t& at, unsigned char marker)
    {
        const unsigned low = marker & 0x0F;
        ++at;
        if (low != 0x0F)
            return low;
        if (!fits(at, 1)) {
            error("truncated length");
            return std::nullopt;
        }
        const unsigned char intMarker = static_cast<unsigned char>(bytes_[at]);
        const std::size_t size = std::size_t{1} << (intMarker & 0x0F);
        if ((intMarker & 0xF0) != 0x10 || size > 8 || !fits(at + 1, size)) {
            error("bad length");
            return std::nullopt;
        }
        const std::uint64_t n = bigEndian(at + 1, size);
        at += 1 + size;
        return n;
    }

    std::optional<std::string> utf16String(std::size_t at, std::uint64_t units)
    {
        std::string out;
        for (std::uint64_t i = 0; i < units; ++i) {
            char32_t cp = static_cast<char32_t>(bigEndian(at + 2 * i, 2));
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units) {
                const auto low = static_cast<char32_t>(bigEndian(at + 2 * (i + 1), 2));
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                error("unpaired surrogate in a string");
                return std::nullopt;
            }
            appendUtf8(out, cp);
        }
        return out;
    }

    // A string object: an ASCII (0x5) or UTF-16 (0x6) one.
    std::optional<std::string> stringAt(std::size_t at)
    {
        const unsigned char marker = static_cast<unsigned char>(bytes_[at]);
        auto count = countAt(at, marker);
        if (!count)
            return std::nullopt;
        if ((marker & 0xF0) == 0x50) {
            if (!fits(at, *count)) {
                error("truncated string");
                return std::nullopt;
            }
            return std::string(bytes_.substr(at, static_cast<std::size_t>(*count)));
        }
        if (*count > offsetTable_ / 2 || !fits(at, *count * 2)) {
            error("truncated string");
            return std::nullopt;
        }
        return utf16String(at, *count);
    }

    // `count` object references starting at `at`.
    bool refsFit(std::size_t at, std::uint64_t count)
    {
        if (count > offsetTable_ / refSize_ || !fits(at, count * refSize_))
            return error("truncated container");
        return true;
    }
    std::uint64_t refAt(std::size_t at, std::uint64_t i) const
    {
        return bigEndian(at + static_cast<std::size_t>(i) * refSize_, refSize_);
    }

    std::optional<PlistValue> readObject(std::uint64_t index, int depth)
    {
        if (depth > kMaxDepth) {
            error("containers nested too deeply");
            return std::nullopt;
        }
        if (++values_ > kMaxValues) {
            error("too many values");
            return std::nullopt;
        }
        const auto offset = offsetOf(index);
        if (!offset)
            return std::nullopt;
        std::size_t at = *offset;
        const unsigned char marker = static_cast<unsigned char>(bytes_[at]);
        const unsigned low = marker & 0x0F;
        switch (marker & 0xF0) {
        case 0x00:
            if (marker == 0x08 || marker == 0x09)
                return PlistValue(marker == 0x09);
            error("unsupported value type");
            return std::nullopt;
        case 0x10: {
            if (low > 4 || !fits(at + 1, std::size_t{1} << low)) {
                error("bad integer");
                return std::nullopt;
            }
            if (low < 4) {
                const std::uint64_t v = bigEndian(at + 1, std::size_t{1} << low);
                // Eight bytes are signed; fewer are unsigned.
                return low == 3 ? PlistValue(static_cast<std::int64_t>(v)) : PlistValue(v);
            }
            const std::uint64_t high = bigEndian(at + 1, 8), v = bigEndian(at + 9, 8);
            if (high == 0)
                return PlistValue(v);
            if (high == UINT64_MAX && v > static_cast<std::uint64_t>(INT64_MAX))
                return PlistValue(static_cast<std::int64_t>(v));
            error("integer out of range");
            return std::nullopt;
        }
        case 0x20:
            if (low == 2 && fits(at + 1, 4))
                return PlistValue(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(at + 1, 4)))));
            if (low == 3 && fits(at + 1, 8))
                return PlistValue(std::bit_cast<double>(bigEndian(at + 1, 8)));
            error("bad real number");
            return std::nullopt;
        case 0x30:
            if (marker == 0x33 && fits(at + 1, 8))
                return PlistValue(PlistDate{std::bit_cast<double>(bigEndian(at + 1, 8))});
            error("bad date");
            return std::nullopt;
        case 0x40: {
            auto count = countAt(at, marker);
            if (!count)
                return std::nullopt;
            if (!fits(at, *count)) {
                error("truncated data");
                return std::nullopt;
            }
            const auto* p = reinterpret_cast<const std::uint8_t*>(bytes_.data() + at);
            return PlistValue(PlistData(p, p + *count));
        }
        case 0x50:
        case 0x60: {
            auto text = stringAt(*offset);
            if (!text)
                return std::nullopt;
            return PlistValue(std::move(*text));
        }
        case 0x80: {
            // Keyed-archive references read as Foundation shows them in XML.
            const std::size_t size = low + 1;
            if (size > 8 || !fits(at + 1, size)) {
                error("bad UID");
                return std::nullopt;
            }
            return PlistValue(PlistDictionary{{"CF$UID", PlistValue(bigEndian(at + 1, size))}});
        }
        case 0xA0: {
            auto count = countAt(at, marker);
            if (!count || !refsFit(at, *count))
                return std::nullopt;
            PlistArray array;
            for (std::uint64_t i = 0; i < *count; ++i) {
                auto item = readObject(refAt(at, i), depth + 1);
                if (!item)
                    return std::nullopt;
                array.push_back(std::move(*item));
            }
            return PlistValue(std::move(array));
        }
        case 0xD0: {
            auto count = countAt(at, marker);
            if (!count || *count > UINT64_MAX / 2 || !refsFit(at, *count * 2))
                return std::nullopt;
            PlistDictionary dict;
            for (std::uint64_t i = 0; i < *count; ++i) {
                const auto keyOffset = offsetOf(refAt(at, i));
                if (!keyOffset)
                    return std::nullopt;
                const unsigned char keyMarker = static_cast<unsigned char>(bytes_[*keyOffset]) & 0xF0;
                if (keyMarker != 0x50 && keyMarker != 0x60) {
                    error("dictionary key is not a string");
                    return std::nullopt;
                }
                auto key = stringAt(*keyOffset);
                if (!key)
                    return std::nullopt;
                auto value = readObject(refAt(at, *count + i), depth + 1);
                if (!value)
                    return std::nullopt;
                dict.insert_or_assign(std::move(*key), std::move(*value));
            }
            return PlistValue(std::move(dict));
        }
        default:
            error("unsupported value type");
            return std::nullopt;
        }
    }

    std::string_view bytes_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::size_t offsetTable_ = 0;
    std::size_t values_ = 0;
    std::string error_;
};

} // namespace

Expected<PlistValue, PlistError> parse(std::string_view bytes) { return Reader(bytes).read(); }

} // namespace tarnwick::platform::binaryplist
