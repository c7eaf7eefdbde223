/*
 * Provides the building blocks of code signing: Ed25519 keys, team certificates, requirements and
 * the manifest of sealed files. Trust runs in a chain: an anchor key signs a certificate that
 * binds a team name to the team's public key, and verify accepts it only if that anchor is in the
 * trusted list. The manifest lists each file with its digest or link target, and a Requirement
 * compares the identifier and team recorded there with what is expected. Decoders check sizes,
 * member counts and text before they fill a structure, so malformed input yields an error and no
 * partial result. Failures travel as Result values with a readable reason.
 */
#include "platform/codesign/CodeSigning.h"
#include "platform/codesign/CodeSigningInternal.h"

#include "platform/foundation/Base64.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"
#include "platform/workspace/Bundle.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <tuple>
#include <sys/stat.h>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace tarnwick::platform::codesign {

namespace fs = std::filesystem;

namespace detail {

Unexpected<CodeSignError> fail(std::string reason)
{
    // Returns the error wrapper rather than a particular Result, so functions with different
    // result types can all return it directly.
    return makeUnexpected(CodeSignError{std::move(reason)});
}

std::int64_t nanoseconds(const struct timespec& t)
{
    // The seconds are widened before the multiplication so that the product is computed in 64
    // bits. For example, 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The whole of a regular file read without following a final link, at most `cap` bytes.
Result<std::string> readSmallFile(int dirfd, const char* name, std::size_t cap)
{
    auto text = readWholeFileAt(dirfd, name, {.maxBytes = cap, .followLinks = false});
    if (text)
        return std::move(*text);
    switch (text.error().kind) {
    case FileReadError::Kind::notRegular:
        return fail(std::string(name) + " is not a regular file");
    case FileReadError::Kind::tooLarge:
        return fail(std::string(name) + " is too large");
    default:
        return fail(std::string("cannot read ") + name);
    }
}

Result<UniqueFd> openDirectory(int dirfd, const char* name)
{
    // O_NOFOLLOW together with O_DIRECTORY refuses a final component that is a link, even one to a
    // directory. Links in earlier components of `name` are still followed, so pass single names
    // when that matters.
    UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(std::string("cannot open ") + name);
    return fd;
}

// Text that may stand between double quotes in a requirement and in the manifest.
bool isPlainIdentifier(std::string_view text)
{
    // Leaving out quotes, backslashes, spaces and control characters means the text never needs
    // escaping. "com.example.app" passes; "my app" fails on its space.
    return !text.empty() && text.size() <= 255 && std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != '"' && c != '\\';
    });
}

} // namespace detail

using detail::fail;
using detail::isPlainIdentifier;
using detail::kSignatureFolder;
using detail::openDirectory;
using detail::readSmallFile;

namespace {

#if __has_include("platform/codesign/AnchorKeys.inc")
const PublicKey kAnchors[] = {
#include "platform/codesign/AnchorKeys.inc"
};
#else
// Builds that compile this file without configuring the module (the fuzzers) trust nothing.
const PublicKey* const kAnchors = nullptr;
#endif

// Begins every signed certificate message, so a signature made over another kind of text cannot
// pass as one for a certificate. Changing it makes certificates already issued fail to verify.
constexpr std::string_view kCertificateContext = "tarnwick-codesign-team-certificate-v1\n";
// The manifest format written: files sealed with their sizes.
constexpr int kManifestFormat = 2;


std::optional<PublicKey> keyFromBase64(std::string_view text)
{
    // An Ed25519 public key is exactly 32 bytes, so any other length is refused before the copy
    // into the fixed array.
    auto bytes = base64Decode(text);
    if (!bytes || bytes->size() != 32)
        return std::nullopt;
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool isValidTeam(std::string_view team)
{
    // The narrow alphabet also rules out a newline, which certificateMessage uses to separate the
    // team from the key.
    return !team.empty() && team.size() <= 64
        && std::all_of(team.begin(), team.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// A manifest path: relative, "/"-separated, no empty, "." or ".." component, nothing under the
// signature folder.
bool isSafeRelativePath(std::string_view path)
{
    if (path.empty() || path.size() > 4096 || path.front() == '/')
        return false;
    std::size_t start = 0;
    bool first = true;
    // The comparison is <= so that a trailing slash is caught. For "a/" the first part is "a" and
    // start becomes 2, equal to the size; one more round then finds an empty part and refuses the
    // path. For "a/b" start goes 0, 2, 4 and the loop ends.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        // A NUL would cut the path short once it is passed to a system call, so the file opened
        // would not be the one named.
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return false;
        // Only the first component is compared: a folder of the same name deeper in the tree is
        // ordinary content and can be sealed.
        if (first && part == kSignatureFolder)
            return false;
        first = false;
        start = end + 1;
    }
    return true;
}

std::optional<Digest> digestFromHex(std::string_view hex)
{
    // Two digits for each of the 32 bytes. Only lower-case letters are taken, the form hexString
    // writes, so each digest has a single accepted spelling.
    if (hex.size() != 64)
        return std::nullopt;
    Digest d{};
    for (std::size_t i = 0; i < 32; ++i) {
        auto value = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            return -1;
        };
        int hi = value(hex[2 * i]), lo = value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // The first digit is the high half: "3f" gives 3 * 16 + 15 = 63.
        d[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return d;
}


} // namespace

std::string hexString(std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// ---- keys ----

Result<SigningKey> SigningKey::generate()
{
    EVP_PKEY* raw = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    // Each step runs only if the one before it succeeded, and `raw` stays null on failure. The
    // context can then be freed in one place, since freeing a null context does nothing.
    bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &raw) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return fail("cannot make a key");
    // The shared pointer takes over the key with OpenSSL's own release function, so copies of a
    // SigningKey share one key and the last one frees it.
    return SigningKey(std::shared_ptr<EVP_PKEY>(raw, EVP_PKEY_free));
}

Result<SigningKey> SigningKey::fromPEM(std::string_view pem)
{
    // The BIO reads the caller's memory without copying it, so `pem` has to stay valid until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* raw = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!raw)
        return fail("not a private key");
    // Ownership is taken before the type check so that a key of another type is released when it
    // is refused.
    std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
    if (EVP_PKEY_get_id(raw) != EVP_PKEY_ED25519)
        return fail("not an Ed25519 key");
    return SigningKey(std::move(key));
}

Result<SigningKey> SigningKey::readPEM(const fs::path& file)
{
    // AT_FDCWD makes a relative path count from the working directory. The read refuses a final
    // link, anything but a regular file, and files over 64 KiB.
    auto text = readSmallFile(AT_FDCWD, file.c_str(), 64 * 1024);
    if (!text)
        return makeUnexpected(text.error());
    return fromPEM(*text);
}

Result<void> SigningKey::writePEM(const fs::path& file) const
{
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is passed, so the PEM text is not encrypted; the file mode set below is what
    // limits who can read it.
    if (!bio || PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        BIO_free(bio);
        return fail("cannot encode the key");
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own buffer, so the text has to be copied out before the BIO is
    // freed.
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    // The mode given to open applies only when the file is created. The fchmod narrows a file that
    // already existed, and it comes before the write so that the key is never put into a file with
    // wider permissions. A short write counts as failure.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 || ::fchmod(fd.get(), 0600) != 0
        || ::write(fd.get(), pem.data(), pem.size()) != static_cast<ssize_t>(pem.size()))
        return fail("cannot write " + file.string());
    return {};
}

PublicKey SigningKey::publicKey() const
{
    // Yields the raw 32 bytes, the form that certificates, the anchor list and verifySignature
    // work with.
    PublicKey key{};
    std::size_t length = key.size();
    EVP_PKEY_get_raw_public_key(key_.get(), key.data(), &length);
    return key;
}

std::vector<std::uint8_t> SigningKey::sign(std::string_view message) const
{
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument is null and the message has to be
    // signed in one call rather than in pieces.
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) == 1
           && EVP_DigestSign(ctx, signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    // An empty vector stands for failure. It cannot pass for a signature later, because
    // verifySignature requires exactly 64 bytes.
    if (!ok)
        return {};
    signature.resize(length);
    return signature;
}

bool verifySignature(const PublicKey& key, std::string_view message, std::span<const std::uint8_t> signature)
{
    if (signature.size() != 64)
        return false;
    EVP_PKEY* raw = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!raw)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Only a return of exactly 1 means the signature matches. OpenSSL may report errors with
    // negative values, which would count as true in a plain boolean test.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, raw) == 1
           && EVP_DigestVerify(ctx, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(raw);
    return ok;
}

const std::vector<PublicKey>& trustedAnchors()
{
#if __has_include("platform/codesign/AnchorKeys.inc")
    // Built on the first call and never destroyed, so the returned reference stays valid even
    // while the process exits.
    static const platform::NoDestructor<std::vector<PublicKey>> anchors(std::begin(kAnchors), std::end(kAnchors));
#else
    static const platform::NoDestructor<std::vector<PublicKey>> anchors;
    (void)kAnchors;
#endif
    return *anchors;
}

// ---- team certificate ----

namespace {
std::string certificateMessage(const std::string& team, const PublicKey& key)
{
    // issue and verify both build the message here, so they work on identical bytes: the context
    // line, the team on a line of its own, then the key as 64 hex digits. The anchor is not part
    // of the text; it is bound by being the key that verifies the signature.
    return std::string(kCertificateContext) + team + "\n" + hexString(key);
}
} // namespace

TeamCertificate TeamCertificate::issue(const SigningKey& anchorKey, std::string team, const PublicKey& teamKey)
{
    TeamCertificate certificate;
    certificate.team = std::move(team);
    certificate.publicKey = teamKey;
    certificate.anchor = anchorKey.publicKey();
    // Signed last, once the team and key are in place. Neither the team name nor the result is
    // checked here: a failed signing leaves an empty signature, which verify refuses.
    certificate.signature = anchorKey.sign(certificateMessage(certificate.team, teamKey));
    return certificate;
}

std::string TeamCertificate::encode() const
{
    // The signature covers certificateMessage, not this JSON, so layout and member order can
    // change without breaking a certificate.
    nlohmann::json json{{"team", team},
                        {"publicKey", base64Encode(std::span<const std::uint8_t>(publicKey))},
                        {"anchor", base64Encode(std::span<const std::uint8_t>(anchor))},
                        {"signature", base64Encode(std::span<const std::uint8_t>(signature))}};
    return json.dump(2) + "\n";
}

Result<TeamCertificate> TeamCertificate::decode(std::string_view text)
{
    if (text.size() > Limits::kMaxCertificateBytes)
        return fail("the team certificate is too large");
    // The last argument turns exceptions off; a parse failure comes back as a discarded value,
    // tested below.
    auto json = nlohmann::json::parse(text, nullptr, false);
    // Exactly four members here, and the four names required by the loop below, together mean that
    // no unknown member gets through.
    if (json.is_discarded() || !json.is_object() || json.size() != 4)
        return fail("the team certificate is malformed");
    for (const char* key : {"team", "publicKey", "anchor", "signature"})
        if (!json.contains(key) || !json[key].is_string())
            return fail("the team certificate is malformed");
    TeamCertificate certificate;
    certificate.team = json["team"].get<std::string>();
    auto key = keyFromBase64(json["publicKey"].get<std::string>());
    auto anchor = keyFromBase64(json["anchor"].get<std::string>());
    auto signature = base64Decode(json["signature"].get<std::string>());
    // Only the form is settled here. The signature may still have the wrong length or belong to
    // another key, which verify finds out.
    if (!key || !anchor || !signature || !isValidTeam(certificate.team))
        return fail("the team certificate is malformed");
    certificate.publicKey = *key;
    certificate.anchor = *anchor;
    certificate.signature = std::move(*signature);
    return certificate;
}

Result<void> TeamCertificate::verify(const std::vector<PublicKey>* anchors) const
{
    // A null pointer selects the built-in anchors. An empty list is different: it trusts no
    // anchor, so every certificate fails.
    const auto& trusted = anchors ? *anchors : trustedAnchors();
    // The certificate names its own anchor, so a matching signature alone would only show that
    // whoever holds that key signed it. Being in the trusted list is what gives it weight.
    if (std::find(trusted.begin(), trusted.end(), anchor) == trusted.end())
        return fail("the certificate's anchor is not trusted");
    // The team is checked again because the fields can be filled in without going through decode.
    if (!isValidTeam(team) || !verifySignature(anchor, certificateMessage(team, publicKey), signature))
        return fail("the team certificate's signature does not verify");
    return {};
}

// ---- requirement ----

Result<Requirement> Requirement::compile(std::string_view text)
{
    // Tokens: words and "quoted text"; the grammar is short enough to match by position.
    std::vector<std::string> tokens;
    // Runs parallel to `tokens` and records which ones stood in quotes, so that a quoted "and" is
    // never taken for the keyword.
    std::vector<bool> quoted;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            ++i;
        } else if (c == '"') {
            // The text runs to the very next quote, with no escapes. A backslash inside it is kept
            // here and refused later by isPlainIdentifier.
            auto end = text.find('"', i + 1);
            if (end == std::string_view::npos)
                return fail("unterminated text in the requirement");
            tokens.emplace_back(text.substr(i + 1, end - i - 1));
            quoted.push_back(true);
            i = end + 1;
        } else {
            std::size_t end = i;
            // A quote also ends a word, so ="AB" and = "AB" give the same two tokens.
            while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '"')
                ++end;
            tokens.emplace_back(text.substr(i, end - i));
            quoted.push_back(false);
            i = end;
        }
    }
    // Both helpers test the index first, so looking past the last token is simply a mismatch. That
    // lets the code below probe k + 1 to k + 4 freely.
    auto word = [&](std::size_t k, std::string_view w) { return k < tokens.size() && !quoted[k] && tokens[k] == w; };
    auto string = [&](std::size_t k) { return k < tokens.size() && quoted[k] && isPlainIdentifier(tokens[k]); };
    if (!word(0, "anchor") || !word(1, "apple") || !word(2, "generic"))
        return fail("the requirement is not supported");
    Requirement requirement;
    // `k` is the next token to match, after the three fixed words. With both clauses present there
    // are 11 tokens: the identifier clause takes 3 and moves k from 3 to 6, and the certificate
    // clause takes 5 and moves it to 11.
    std::size_t k = 3;
    if (word(k, "and") && word(k + 1, "identifier")) {
        if (!string(k + 2))
            return fail("the requirement's identifier is invalid");
        requirement.identifier_ = tokens[k + 2];
        k += 3;
    }
    if (word(k, "and") && word(k + 1, "certificate")) {
        if (!word(k + 2, "leaf[subject.OU]") || !word(k + 3, "=") || !string(k + 4))
            return fail("the requirement is not supported");
        requirement.team_ = tokens[k + 4];
        k += 5;
    }
    // Tokens left over mean a clause that was not understood, such as the two clauses in reverse
    // order. Refusing is better than ignoring a condition the author of the text meant to apply.
    if (k != tokens.size())
        return fail("the requirement is not supported");
    return requirement;
}

Result<void> Requirement::check(const SigningInformation& info) const
{
    // A clause missing from the requirement is not compared, so one without either clause accepts
    // any information. Only names are compared here; the signature behind `info` is a separate
    // matter.
    if (identifier_ && *identifier_ != info.identifier)
        return fail("signed as \"" + info.identifier + "\", not \"" + *identifier_ + "\"");
    if (team_ && *team_ != info.teamIdentifier)
        return fail("signed by team " + info.teamIdentifier + ", not " + *team_);
    return {};
}

// ---- manifest ----

std::string CodeResources::encode() const
{
    nlohmann::json files = nlohmann::json::object();
    // The `this->` is needed because the local JSON object hides the member of the same name. An
    // entry without a digest has to carry a link target, as the else branch reads it
    // unconditionally.
    for (const auto& [path, file] : this->files) {
        if (file.sha256)
            files[path] = {{"sha256", hexString(*file.sha256)}, {"size", file.size.value_or(0)}};
        else
            files[path] = {{"symlink", *file.symlink}};
    }
    nlohmann::json json{{"format", kManifestFormat},
                        {"identifier", info.identifier},
                        {"team", info.teamIdentifier},
                        {"entitlements", info.entitlements},
                        {"files", files}};
    return json.dump(1) + "\n";
}

Result<CodeResources> CodeResources::decode(std::string_view text)
{
    // Checked before parsing, so oversized text costs no parsing time or memory.
    if (text.size() > Limits::kMaxManifestBytes)
        return fail("the manifest is too large");
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return fail("the manifest is malformed");
    auto format = json.find("format");
    auto identifier = json.find("identifier");
    auto team = json.find("team");
    auto entitlements = json.find("entitlements");
    auto files = json.find("files");
    // Five members in total and all five names found leave no room for an unknown one. The end()
    // tests come before each dereference, so their order within the condition matters.
    if (json.size() != 5 || format == json.end() || !format->is_number_unsigned()
        || (*format != 1 && *format != kManifestFormat) || identifier == json.end()
        || !identifier->is_string() || team == json.end() || !team->is_string() || entitlements == json.end()
        || !entitlements->is_object() || files == json.end() || !files->is_object())
        return fail("the manifest is malformed");
    CodeResources resources;
    resources.info.identifier = identifier->get<std::string>();
    resources.info.teamIdentifier = team->get<std::string>();
    resources.info.entitlements = *entitlements;
    if (!isPlainIdentifier(resources.info.identifier) || !isValidTeam(resources.info.teamIdentifier))
        return fail("the manifest's identifier or team is invalid");
    if (files->size() > Limits::kMaxFiles)
        return fail("too many files");
    // Format 1 entries hold only a digest, while format 2 entries must also give the size; the
    // flag picks the rule for every file below.
    const bool sizeSealed = *format != 1;
    for (const auto& [path, entry] : files->items()) {
        // Paths are refused here, before they enter the result, so code using a decoded manifest
        // can join them to the bundle's folder without leaving it.
        if (!isSafeRelativePath(path))
            return fail("the manifest names an unsafe path: " + path);
        if (!entry.is_object() || entry.empty())
            return fail("the manifest is malformed at " + path);
        SealedFile file;
        if (auto sha = entry.find("sha256"); sha != entry.end() && sha->is_string()) {
            file.sha256 = digestFromHex(sha->get<std::string>());
            // Format 1 seals a file by its hash alone; later formats add its size.
            auto size = entry.find("size");
            if (!sizeSealed) {
                // Member counts are exact in both formats. {"sha256": …} alone is valid in format
                // 1 and refused in format 2, and the same entry with a "size" is the other way
                // round.
                if (entry.size() != 1)
                    return fail("the manifest is malformed at " + path);
            } else if (entry.size() != 2 || size == entry.end() || !size->is_number_unsigned()
                       || size->get<std::uint64_t>() > Limits::kMaxFileBytes) {
                return fail("the manifest is malformed at " + path);
            } else {
                file.size = size->get<std::uint64_t>();
            }
            // digestFromHex yields nothing for a bad digest; testing it here covers both formats
            // at once.
            if (!file.sha256)
                return fail("the manifest is malformed at " + path);
        } else if (auto link = entry.find("symlink"); entry.size() == 1 && link != entry.end() && link->is_string()) {
            // Neither digest nor size is set for a link, and the missing digest is how encode
            // tells a link from a file.
            file.symlink = link->get<std::string>();
        } else {
            return fail("the manifest is malformed at " + path);
        }
        resources.files[path] = std::move(file);
    }
    return resources;
}


#ifndef TARNWICK_TEAM_ID
// Used only when the build does not define its own value, which then takes its place everywhere.
#define TARNWICK_TEAM_ID "OVRN7T4K2Q"
#endif

std::string_view buildTeamIdentifier()
{
    // The view refers to a string literal, so it stays valid for the life of the program.
    return TARNWICK_TEAM_ID;
}

} // namespace tarnwick::platform::codesign
