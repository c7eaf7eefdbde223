// The signature files a bundle brings: the manifest, the team certificate and a requirement text
// (the first input byte chooses the reader). Every failure is a reason, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/codesign/CodeSigning.h"

using namespace tarnwick::platform::codesign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        if (auto resources = CodeResources::decode(text))
            (void)CodeResources::decode(resources->encode());
        break;
    case 1:
        if (auto certificate = TeamCertificate::decode(text))
            (void)certificate->verify();
        break;
    default:
        if (auto requirement = Requirement::compile(text))
            (void)requirement->check({"com.ovrin.Tarnwick", "OVRN7T4K2Q", {}});
        break;
    }
    return 0;
}
