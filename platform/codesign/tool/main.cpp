// ovrin-codesign: makes team keys, signs bundles and checks signatures of bundles and processes.
//   team-key --anchor A.pem --team T --key-out K.pem --certificate-out C.json
//   sign --key K.pem --certificate C.json [--identifier ID] [--entitlements FILE.plist] BUNDLE.app
//   verify [--identifier ID] [--team T] (BUNDLE.app | --pid N)
//       prints "valid: identifier=<id> team=<team>", or "invalid: <reason>" and exits 1
#include "platform/codesign/CodeSigning.h"
#include "platform/foundation/WholeFile.h"
#include "platform/plist/Plist.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>

using namespace tarnwick;
using namespace tarnwick::platform;
using namespace tarnwick::platform::codesign;

namespace {

// Converts a property list recursively, probing one type at a time; containers call back into this
// function for their members. A value none of the probes accepts ends in the throw at the bottom,
// at whatever depth it sits.
nlohmann::json toJson(const PlistValue& value)
{
    if (auto* d = value.dictionary()) {
        auto object = nlohmann::json::object();
        for (const auto& [key, v] : *d)
            object[key] = toJson(v);
        return object;
    }
    if (auto* a = value.array()) {
        auto array = nlohmann::json::array();
        for (const auto& v : *a)
            array.push_back(toJson(v));
        return array;
    }
    if (auto* s = value.string())
        return *s;
    // The branch tests the type, not the value, so a stored false is returned as false and doesn't
    // fall through to the number probes.
    if (value.isBoolean())
        return *value.boolean();
    if (auto i = value.integer())
        return *i;
    if (auto r = value.real())
        return *r;
    // Throwing here rather than dropping the value stops the sign command before signBundle runs,
    // so no signature files are written with part of the entitlements missing.
    throw std::runtime_error("entitlements hold a value that cannot be signed");
}

// Main returns this result directly: a failed check exits 1 with its reason on stdout, while
// errors caught as exceptions exit 2 and go to stderr.
int invalid(const std::string& reason)
{
    std::cout << "invalid: " << reason << std::endl;
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app("ovrin-codesign");
    // Exactly one subcommand must be given, which is why sign and verify can share the identifier
    // and bundle variables, and team-key and verify can share team.
    app.require_subcommand(1);
    std::string anchorPath, team, keyOut, certificateOut;
    auto* teamKey = app.add_subcommand("team-key", "make a team key and its certificate");
    teamKey->add_option("--anchor", anchorPath)->required();
    teamKey->add_option("--team", team)->required();
    teamKey->add_option("--key-out", keyOut)->required();
    teamKey->add_option("--certificate-out", certificateOut)->required();

    std::string keyPath, certificatePath, identifier, entitlementsPath, bundle;
    auto* sign = app.add_subcommand("sign", "seal and sign a bundle");
    sign->add_option("--key", keyPath)->required();
    sign->add_option("--certificate", certificatePath)->required();
    sign->add_option("--identifier", identifier);
    sign->add_option("--entitlements", entitlementsPath);
    sign->add_option("bundle", bundle)->required();

    int pid = 0;
    auto* verify = app.add_subcommand("verify", "check a bundle or a process");
    verify->add_option("--identifier", identifier);
    verify->add_option("--team", team);
    auto* pidOption = verify->add_option("--pid", pid);
    auto* bundleOption = verify->add_option("bundle", bundle);
    // The parser rejects a process and a bundle given together, but accepts neither; that case is
    // caught in the verify branch.
    pidOption->excludes(bundleOption);
    // On a parse error or a help request this macro returns from main with CLI11's own exit code.
    CLI11_PARSE(app, argc, argv);

    try {
        if (*teamKey) {
            auto anchor = SigningKey::readPEM(anchorPath);
            if (!anchor)
                throw std::runtime_error(anchor.error().reason);
            auto key = SigningKey::generate();
            if (!key)
                throw std::runtime_error(key.error().reason);
            auto certificate = TeamCertificate::issue(*anchor, team, key->publicKey());
            const std::vector<PublicKey> issuer{anchor->publicKey()};
            // Checks the new certificate against the given anchor's public key before anything is
            // written, so a team name that fails verification leaves no key or certificate behind.
            if (auto r = certificate.verify(&issuer); !r)
                throw std::runtime_error("invalid team: " + team);
            if (auto r = key->writePEM(keyOut); !r)
                throw std::runtime_error(r.error().reason);
            std::ofstream(certificateOut, std::ios::trunc) << certificate.encode();
            return 0;
        }
        if (*sign) {
            auto key = SigningKey::readPEM(keyPath);
            if (!key)
                throw std::runtime_error(key.error().reason);
            // The cap is the same one StaticCode applies when it reads the certificate back out of
            // a bundle.
            auto text = readWholeFile(certificatePath, {.maxBytes = Limits::kMaxCertificateBytes});
            if (!text)
                throw std::runtime_error(certificatePath + ": " + text.error().message());
            auto certificate = TeamCertificate::decode(*text);
            if (!certificate)
                throw std::runtime_error(certificate.error().reason);
            // signBundle insists on an object, so no entitlements means an empty one, not null. It
            // sets the application identifier entry itself, replacing one from the plist: team T
            // and identifier a.b give "T.a.b".
            nlohmann::json entitlements = nlohmann::json::object();
            if (!entitlementsPath.empty()) {
                auto plist = Plist::readFile(entitlementsPath);
                if (!plist || !plist->isDictionary())
                    throw std::runtime_error("the entitlements are not a property-list dictionary");
                entitlements = toJson(*plist);
            }
            // An empty identifier must become nullopt: only then does signBundle fall back to the
            // bundle's own identifier.
            auto signedInfo = signBundle(bundle, *key, *certificate,
                                         identifier.empty() ? std::nullopt : std::optional(identifier), entitlements);
            if (!signedInfo)
                throw std::runtime_error(signedInfo.error().reason);
            std::cout << "signed: identifier=" << signedInfo->identifier << " team=" << signedInfo->teamIdentifier
                      << std::endl;
            return 0;
        }
        if (*verify) {
            // Each option given narrows the requirement. With identifier a.b and team T the text
            // becomes: anchor apple generic and identifier "a.b" and certificate leaf[subject.OU]
            // = "T".
            std::string requirementText = "anchor apple generic";
            if (!identifier.empty())
                requirementText += " and identifier \"" + identifier + "\"";
            if (!team.empty())
                requirementText += " and certificate leaf[subject.OU] = \"" + team + "\"";
            auto requirement = Requirement::compile(requirementText);
            if (!requirement)
                return invalid(requirement.error().reason);
            // Tests whether the option was given, not the number, so --pid 0 still takes this
            // path.
            if (*pidOption) {
                auto guest = GuestCode::withPid(pid);
                if (!guest)
                    return invalid(guest.error().reason);
                auto info = guest->checkValidity(&*requirement);
                if (!info)
                    return invalid(info.error().reason);
                std::cout << "valid: identifier=" << info->identifier << " team=" << info->teamIdentifier << std::endl;
                return 0;
            }
            if (bundle.empty())
                return invalid("no bundle or process given");
            StaticCode code(bundle);
            // Returns the manifest only after signature, requirement and files have all been
            // checked, so the identity printed below is the verified one; signingInformation would
            // read it without those checks.
            auto resources = code.validResources(&*requirement);
            if (!resources)
                return invalid(resources.error().reason);
            std::cout << "valid: identifier=" << resources->info.identifier
                      << " team=" << resources->info.teamIdentifier << std::endl;
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "ovrin-codesign: " << e.what() << std::endl;
        return 2;
    }
    return 2;
}
