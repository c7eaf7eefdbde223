#include "platform/collation/Collation.h"

#include "platform/foundation/Text.h"

#include <memory>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tarnwick::platform {

namespace {

// The collator of localizedCaseInsensitiveCompare; none when ICU has none to give.
icu::Collator* localizedCaseInsensitiveCollator()
{
    // Collators are not safe to share between threads; one per thread for the current locale.
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // A "C"/POSIX environment maps to en_US_POSIX, whose collation is byte order with
        // upper case first; a Mac never runs with that, so take the root order instead.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty())
            locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !c)
            c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (c) {
            c->setStrength(icu::Collator::SECONDARY);
            c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
        }
        return c;
    }();
    return collator.get();
}

} // namespace

std::string localizedCaseInsensitiveSortKey(std::string_view text)
{
    icu::Collator* collator = localizedCaseInsensitiveCollator();
    if (!collator)
        return lowercased(text);
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string key(64, '\0');
    int32_t length = collator->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (length > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(length));
        length = collator->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), length);
    }
    // The key ends in a NUL that takes no part in ordering.
    key.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    return key;
}

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b)
{
    icu::Collator* collator = localizedCaseInsensitiveCollator();
    if (!collator) {
        auto fa = lowercased(a), fb = lowercased(b);
        return fa < fb ? std::weak_ordering::less : fa > fb ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                               icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (r == UCOL_LESS)
        return std::weak_ordering::less;
    if (r == UCOL_GREATER)
        return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

} // namespace tarnwick::platform
