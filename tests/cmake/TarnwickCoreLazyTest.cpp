// Calls into the framework's lazily opened libraries: arguments of every kind (pointers, integers,
// doubles, variadic lists, C++ objects) must reach the library as the caller passed them, and
// first calls may come from several threads at once.
#include "core/quenlo/HttpsExchange.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"
#include "platform/plist/Plist.h"
#include "platform/plist/PlistValue.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::platform;

namespace {

bool loaded(const char* library)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace

TEST(TarnwickCoreLazy, LibrariesOpenOnFirstCallAndTakeEveryKindOfArgument)
{
    EXPECT_FALSE(loaded("libplist-2.0.so.3"));
    PlistDictionary dictionary;
    dictionary["real"] = PlistValue(1.5);
    dictionary["integer"] = PlistValue(-42);
    dictionary["text"] = PlistValue("Straße");
    auto parsed = Plist::parse(Plist::toBinary(PlistValue(dictionary)));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(Plist::toXML(*parsed), Plist::toXML(PlistValue(dictionary)));
    EXPECT_TRUE(loaded("libplist-2.0.so.3"));

    // ICU through its C++ and C interfaces.
    EXPECT_EQ(uppercased("straße"), "STRASSE");
    EXPECT_TRUE(equalCanonical("e\xCC\x81", "\xC3\xA9"));
    EXPECT_TRUE(localizedCaseInsensitiveCompare("apple", "Banana") < 0);

    EXPECT_NE(Uuid::generate(), Uuid::generate());
}

TEST(TarnwickCoreLazy, FirstCallsFromSeveralThreads)
{
    // A variadic call (curl_easy_setopt) carries the protocol list that refuses plain HTTP.
    std::vector<int> codes(8, -1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < codes.size(); ++i)
        threads.emplace_back([&codes, i] {
            quenlo::HttpsRequest request;
            request.url = "http://127.0.0.1:1/" + std::to_string(i);
            auto response = quenlo::performHttps(request, {});
            codes[i] = response ? 0 : response.error().curlCode;
        });
    for (auto& t : threads)
        t.join();
    for (int code : codes)
        EXPECT_EQ(code, 1); // CURLE_UNSUPPORTED_PROTOCOL
}
