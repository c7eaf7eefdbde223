#pragma once
// Enumerations written as their raw text and read back only from an exact raw text.
#include "platform/foundation/Json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::pelloraydetail {

template<class E, std::size_t N>
using RawTexts = std::array<std::pair<E, std::string_view>, N>;

template<class E, std::size_t N>
std::string_view rawText(const RawTexts<E, N>& texts, E value)
{
    for (const auto& [e, text] : texts)
        if (e == value)
            return text;
    return {};
}

template<class E, std::size_t N>
std::optional<E> fromRawText(const RawTexts<E, N>& texts, std::string_view text)
{
    for (const auto& [e, raw] : texts)
        if (raw == text)
            return e;
    return std::nullopt;
}

// Reads a JSON string as one of the raw texts; any other text fails the whole document.
template<class E, std::size_t N>
E decodeRawText(const RawTexts<E, N>& texts, const platform::json::Value& v, const std::string& path)
{
    auto text = platform::json::as<std::string>(v, path);
    auto value = fromRawText(texts, text);
    if (!value)
        platform::json::detail::fail(platform::JsonErrorKind::dataCorrupted, path,
                                     "cannot initialize from invalid String value " + text);
    return *value;
}

// Writes `value` under `key` only when there is one.
template<class T>
void putOptional(platform::json::Value& out, const char* key, const std::optional<T>& value)
{
    if (value)
        out[key] = *value;
}

} // namespace tarnwick::pelloraydetail
