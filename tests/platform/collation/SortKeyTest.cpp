// Collation keys sort exactly as the localized case-insensitive comparison orders the texts.
#include "platform/collation/Collation.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::platform {
namespace {

TEST(LocalizedSortKey, OrdersAsTheComparison)
{
    // The last text is not valid UTF-8, so key and comparison must also agree on malformed input.
    const std::vector<std::string> texts = {"", "a", "A", "b", "apple", "Apple", "Äpfel", "resume", "Résumé", "RESUME",
                                            "Z", "z10", "z9", "ß", "ss", "日本", "e\u0301", "\u00e9", "Work 2", "work 10",
                                            "mail/notes", "\xff\xfe"};
    // The full square of 22 texts gives 484 pairs: both directions of each, and each text with
    // itself.
    for (const auto& a : texts) {
        for (const auto& b : texts) {
            SCOPED_TRACE(a + " | " + b);
            const auto byKey = localizedCaseInsensitiveSortKey(a) <=> localizedCaseInsensitiveSortKey(b);
            const auto byCompare = localizedCaseInsensitiveCompare(a, b);
            // Once less and equal agree, greater must agree too.
            EXPECT_EQ(byKey < 0, byCompare < 0);
            EXPECT_EQ(byKey == 0, byCompare == 0);
        }
    }
}

} // namespace
} // namespace tarnwick::platform
