#include "platform/codesign/CodeSigning.h"

#include "platform/foundation/Base64.h"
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

namespace {

#if __has_include("platform/codesign/AnchorKeys.inc")
const PublicKey kAnchors[] = {
#include "platform/codesign/AnchorKeys.inc"
};
#else
// Builds that compile this file without configuring the module (the fuzzers) trust nothing.
const PublicKey* const kAnchors = nullptr;
#endif

constexpr std::string_view kCertificateContext = "tarnwick-codesign-team-certificate-v1\n";
constexpr std::string_view kSignatureFolder = "_CodeSignature";
// The manifest format written: files sealed with their sizes.
constexpr int kManifestFormat = 2;

Unexpected<CodeSignError> fail(std::string reason)
{
    return makeUnexpected(CodeSignError{std::move(reason)});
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
    UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(std::string("cannot open ") + name);
    return fd;
}

std::optional<PublicKey> keyFromBase64(std::string_view text)
{
    auto bytes = base64Decode(text);
    if (!bytes || bytes->size() != 32)
        return std::nullopt;
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool isValidTeam(std::string_view team)
{
    return !team.empty() && team.size() <= 64
        && std::all_of(team.begin(), team.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Text that may stand between double quotes in a requirement and in the manifest.
bool isPlainIdentifier(std::string_view text)
{
    return !text.empty() && text.size() <= 255 && std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != '"' && c != '\\';
    });
}

// A manifest path: relative, "/"-separated, no empty, "." or ".." component, nothing under the
// signature folder.
bool isSafeRelativePath(std::string_view path)
{
    if (path.empty() || path.size() > 4096 || path.front() == '/')
        return false;
    std::size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return false;
        if (first && part == kSignatureFolder)
            return false;
        first = false;
        start = end + 1;
    }
    return true;
}

std::optional<Digest> digestFromHex(std::string_view hex)
{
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
        d[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return d;
}

// The hash cache: a file that has not changed for a second keeps its hash while its identity
// (device, inode, size, mtime, ctime) stays the same; ctime moves on any write or rename.
struct CacheKey {
    dev_t dev;
    ino_t ino;
    off_t size;
    std::int64_t mtime;
    std::int64_t ctime;
    bool operator==(const CacheKey&) const = default;
};
struct CacheKeyHash {
    std::size_t operator()(const CacheKey& k) const noexcept
    {
        std::size_t h = std::hash<std::uint64_t>{}(k.ino);
        for (std::uint64_t v : {static_cast<std::uint64_t>(k.dev), static_cast<std::uint64_t>(k.size),
                                static_cast<std::uint64_t>(k.mtime), static_cast<std::uint64_t>(k.ctime)})
            h = h * 1099511628211ull ^ std::hash<std::uint64_t>{}(v);
        return h;
    }
};
constexpr std::size_t kMaxCachedHashes = 1 << 18;

struct HashCache {
    std::mutex mutex;
    std::unordered_map<CacheKey, Digest, CacheKeyHash> entries;
};
HashCache& hashCache()
{
    static HashCache cache;
    return cache;
}

std::int64_t nanoseconds(const struct timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The cached hash of a file with this identity, when it has been settled for a second.
std::optional<Digest> cachedHash(const struct stat& st)
{
    const CacheKey key{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::int64_t kSettled = 1000000000;
    if (nanoseconds(now) - key.mtime < kSettled || nanoseconds(now) - key.ctime < kSettled)
        return std::nullopt;
    auto& cache = hashCache();
    std::lock_guard lock(cache.mutex);
    if (auto found = cache.entries.find(key); found != cache.entries.end())
        return found->second;
    return std::nullopt;
}

Result<Digest> hashFile(int fd, std::optional<std::uint64_t> exactSize, const struct stat* seen = nullptr);

// Walks Contents/ without following links. Sealing (no manifest) hashes every regular file as it
// is found. Checking against a manifest reads only folder entries and file attributes: a path the
// manifest lacks, or one of another type, size or link target, fails at once; the regular files
// are listed for hashing, which starts only once the whole list matched.
struct Walker {
    const Seal* manifest = nullptr;
    // A regular file to hash once the list matched: its manifest entry holds path and digest.
    struct Pending {
        const Seal::value_type* sealed;
        struct stat st;     // as the walk found it
        bool known = false; // its hash was cached and matched
    };
    Seal seal;                                       // sealing: every file found
    std::vector<Pending> toHash;                     // checking: regular files
    std::vector<const Seal::value_type*> found;      // checking: manifest entries seen, once each
    std::uint64_t totalBytes = 0;
    std::size_t entries = 0;

    Result<const Seal::value_type*> expect(const std::string& path, const SealedFile& file)
    {
        auto sealed = manifest->find(path);
        if (sealed == manifest->end())
            return fail("a file was added: " + path);
        if (file.symlink || sealed->second.symlink) {
            if (file.symlink != sealed->second.symlink)
                return fail("a link changed: " + path);
        } else if (sealed->second.size && sealed->second.size != file.size) {
            return fail("a file changed: " + path);
        }
        found.push_back(&*sealed);
        return &*sealed;
    }

    Result<void> walk(int dirfd, const std::string& prefix, std::size_t depth)
    {
        if (depth > Limits::kMaxDepth)
            return fail("folders nest too deep");
        // A descriptor of its own for reading the entries; fstatat and openat use dirfd.
        int copy = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (copy < 0)
            return fail("cannot read a folder");
        DIR* dir = ::fdopendir(copy);
        if (!dir) {
            ::close(copy);
            return fail("cannot read a folder");
        }
        std::vector<std::string> names;
        while (auto* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (names.size() >= Limits::kMaxFiles) {
                ::closedir(dir);
                return fail("too many files");
            }
            names.emplace_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            if (prefix.empty() && name == kSignatureFolder)
                continue;
            const std::string path = prefix.empty() ? name : prefix + "/" + name;
            struct stat st {};
            if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return fail("cannot read " + path);
            if (++entries > Limits::kMaxFiles)
                return fail("too many files");
            if (S_ISDIR(st.st_mode)) {
                auto sub = openDirectory(dirfd, name.c_str());
                if (!sub)
                    return makeUnexpected(sub.error());
                if (auto r = walk(sub->get(), path, depth + 1); !r)
                    return r;
            } else if (S_ISLNK(st.st_mode)) {
                std::string target(4096, '\0');
                ssize_t n = ::readlinkat(dirfd, name.c_str(), target.data(), target.size());
                if (n < 0 || static_cast<std::size_t>(n) >= target.size())
                    return fail("cannot read the link " + path);
                target.resize(static_cast<std::size_t>(n));
                SealedFile link{std::nullopt, std::nullopt, target};
                if (manifest) {
                    if (auto r = expect(path, link); !r)
                        return makeUnexpected(r.error());
                } else {
                    seal[path] = std::move(link);
                }
            } else if (S_ISREG(st.st_mode)) {
                const auto size = static_cast<std::uint64_t>(st.st_size);
                const Seal::value_type* sealed = nullptr;
                if (manifest) {
                    auto r = expect(path, SealedFile{std::nullopt, size, std::nullopt});
                    if (!r)
                        return makeUnexpected(r.error());
                    sealed = *r;
                }
                totalBytes += size;
                if (totalBytes > Limits::kMaxBundleBytes)
                    return fail("the bundle is too large");
                if (manifest) {
                    toHash.push_back({sealed, st});
                    continue;
                }
                // A settled file seen before is known by its identity without being opened.
                if (auto known = cachedHash(st)) {
                    seal[path] = SealedFile{*known, size, std::nullopt};
                    continue;
                }
                UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
                if (fd.get() < 0)
                    return fail("cannot read " + path);
                auto digest = hashFile(fd.get(), size);
                if (!digest)
                    return fail(digest.error().reason + ": " + path);
                seal[path] = SealedFile{*digest, size, std::nullopt};
            } else {
                return fail("a file of a type that cannot be signed: " + path);
            }
        }
        return {};
    }
};

// Opens files below `dirfd` by their "/"-separated relative paths, no link followed on the way.
// Files of one folder come one after another, so that folder stays open for the next.
class FileOpener {
public:
    explicit FileOpener(int dirfd) : root_(dirfd) {}

    Result<UniqueFd> open(const std::string& path)
    {
        const auto slash = path.rfind('/');
        int at = root_;
        if (slash != std::string::npos) {
            const std::string_view parent(path.data(), slash);
            if (!folder_.get() || parent != folderPath_) {
                folder_.reset();
                auto opened = openFolder(parent);
                if (!opened)
                    return fail("cannot read " + path);
                folder_ = std::move(*opened);
                folderPath_.assign(parent);
            }
            at = folder_.get();
        }
        const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        UniqueFd file(::openat(at, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (file.get() < 0)
            return fail("cannot read " + path);
        return file;
    }

private:
    Result<UniqueFd> openFolder(std::string_view path) const
    {
        UniqueFd current;
        int at = root_;
        std::size_t start = 0;
        for (;;) {
            const auto slash = path.find('/', start);
            const std::string part(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
            auto next = openDirectory(at, part.c_str());
            if (!next)
                return next;
            current = std::move(*next);
            if (slash == std::string_view::npos)
                return current;
            at = current.get();
            start = slash + 1;
        }
    }

    int root_;
    UniqueFd folder_;
    std::string folderPath_;
};

Result<UniqueFd> openContents(const fs::path& bundle)
{
    UniqueFd root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return fail("not a bundle: " + bundle.string());
    return openDirectory(root.get(), "Contents");
}

std::optional<std::uint64_t> readStartTime(pid_t pid)
{
    return processStartTime(pid);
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
    bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &raw) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return fail("cannot make a key");
    return SigningKey(std::shared_ptr<EVP_PKEY>(raw, EVP_PKEY_free));
}

Result<SigningKey> SigningKey::fromPEM(std::string_view pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* raw = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!raw)
        return fail("not a private key");
    std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
    if (EVP_PKEY_get_id(raw) != EVP_PKEY_ED25519)
        return fail("not an Ed25519 key");
    return SigningKey(std::move(key));
}

Result<SigningKey> SigningKey::readPEM(const fs::path& file)
{
    auto text = readSmallFile(AT_FDCWD, file.c_str(), 64 * 1024);
    if (!text)
        return makeUnexpected(text.error());
    return fromPEM(*text);
}

Result<void> SigningKey::writePEM(const fs::path& file) const
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        BIO_free(bio);
        return fail("cannot encode the key");
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 || ::fchmod(fd.get(), 0600) != 0
        || ::write(fd.get(), pem.data(), pem.size()) != static_cast<ssize_t>(pem.size()))
        return fail("cannot write " + file.string());
    return {};
}

PublicKey SigningKey::publicKey() const
{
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
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) == 1
           && EVP_DigestSign(ctx, signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
    EVP_MD_CTX_free(ctx);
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
    static const std::vector<PublicKey> anchors(std::begin(kAnchors), std::end(kAnchors));
#else
    static const std::vector<PublicKey> anchors;
    (void)kAnchors;
#endif
    return anchors;
}

// ---- team certificate ----

namespace {
std::string certificateMessage(const std::string& team, const PublicKey& key)
{
    return std::string(kCertificateContext) + team + "\n" + hexString(key);
}
} // namespace

TeamCertificate TeamCertificate::issue(const SigningKey& anchorKey, std::string team, const PublicKey& teamKey)
{
    TeamCertificate certificate;
    certificate.team = std::move(team);
    certificate.publicKey = teamKey;
    certificate.anchor = anchorKey.publicKey();
    certificate.signature = anchorKey.sign(certificateMessage(certificate.team, teamKey));
    return certificate;
}

std::string TeamCertificate::encode() const
{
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
    auto json = nlohmann::json::parse(text, nullptr, false);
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
    if (!key || !anchor || !signature || !isValidTeam(certificate.team))
        return fail("the team certificate is malformed");
    certificate.publicKey = *key;
    certificate.anchor = *anchor;
    certificate.signature = std::move(*signature);
    return certificate;
}

Result<void> TeamCertificate::verify(const std::vector<PublicKey>* anchors) const
{
    const auto& trusted = anchors ? *anchors : trustedAnchors();
    if (std::find(trusted.begin(), trusted.end(), anchor) == trusted.end())
        return fail("the certificate's anchor is not trusted");
    if (!isValidTeam(team) || !verifySignature(anchor, certificateMessage(team, publicKey), signature))
        return fail("the team certificate's signature does not verify");
    return {};
}

// ---- requirement ----

Result<Requirement> Requirement::compile(std::string_view text)
{
    // Tokens: words and "quoted text"; the grammar is short enough to match by position.
    std::vector<std::string> tokens;
    std::vector<bool> quoted;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            ++i;
        } else if (c == '"') {
            auto end = text.find('"', i + 1);
            if (end == std::string_view::npos)
                return fail("unterminated text in the requirement");
            tokens.emplace_back(text.substr(i + 1, end - i - 1));
            quoted.push_back(true);
            i = end + 1;
        } else {
            std::size_t end = i;
            while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '"')
                ++end;
            tokens.emplace_back(text.substr(i, end - i));
            quoted.push_back(false);
            i = end;
        }
    }
    auto word = [&](std::size_t k, std::string_view w) { return k < tokens.size() && !quoted[k] && tokens[k] == w; };
    auto string = [&](std::size_t k) { return k < tokens.size() && quoted[k] && isPlainIdentifier(tokens[k]); };
    if (!word(0, "anchor") || !word(1, "apple") || !word(2, "generic"))
        return fail("the requirement is not supported");
    Requirement requirement;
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
    if (k != tokens.size())
        return fail("the requirement is not supported");
    return requirement;
}

Result<void> Requirement::check(const SigningInformation& info) const
{
    if (identifier_ && *identifier_ != info.identifier)
        return fail("signed as \"" + info.identifier + "\", not \"" + *identifier_ + "\"");
    if (team_ && *team_ != info.teamIdentifier)
        return fail("signed by team " + info.teamIdentifier + ", not " + *team_);
    return {};
}

// ---- hashing ----

namespace {

// SHA-256 of an open regular file. With `exactSize` the file must be that long, before and while
// it is read (no more than that is ever read); without, it is read up to the size cap. `seen`:
// the file's attributes as the caller found them just before opening it, taken for its own.
Result<Digest> hashFile(int fd, std::optional<std::uint64_t> exactSize, const struct stat* seen)
{
    struct stat st {};
    if (seen)
        st = *seen;
    else if (::fstat(fd, &st) != 0)
        return fail("not a regular file");
    if (!S_ISREG(st.st_mode))
        return fail("not a regular file");
    if (exactSize && static_cast<std::uint64_t>(st.st_size) != *exactSize)
        return fail("a file changed");
    if (static_cast<std::uint64_t>(st.st_size) > Limits::kMaxFileBytes)
        return fail("a file is too large");
    const std::uint64_t limit = exactSize ? *exactSize : Limits::kMaxFileBytes;
    const CacheKey key{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::int64_t kSettled = 1000000000;
    const bool settled = nanoseconds(now) - key.mtime >= kSettled && nanoseconds(now) - key.ctime >= kSettled;
    auto& cache = hashCache();
    if (settled) {
        std::lock_guard lock(cache.mutex);
        if (auto found = cache.entries.find(key); found != cache.entries.end())
            return found->second;
    }
    // One context per thread, set up again for each file: making one and looking up the
    // algorithm cost as much as hashing a small file.
    static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                                        EVP_MD_free);
    static thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                              EVP_MD_CTX_free);
    EVP_MD_CTX* ctx = context.get();
    if (!sha256 || !ctx || EVP_DigestInit_ex(ctx, sha256.get(), nullptr) != 1)
        return fail("cannot hash");
    static thread_local std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (;;) {
        // One byte past the limit at most: enough to tell that the file grew.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit + 1 - total));
        ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("cannot read a file");
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
        if (total > limit)
            return fail(exactSize ? "a file changed" : "a file is too large");
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n));
        // A regular file reads short only at its end: no second read to find it.
        if (static_cast<std::size_t>(n) < want)
            break;
    }
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1)
        return fail("cannot hash");
    if (exactSize && total != *exactSize)
        return fail("a file changed");
    // A file that changed while it was read (or since it was seen) is not cached under its old
    // identity.
    struct stat after {};
    if (settled && ::fstat(fd, &after) == 0 && S_ISREG(after.st_mode) && after.st_dev == st.st_dev
        && after.st_ino == st.st_ino && after.st_size == st.st_size && nanoseconds(after.st_mtim) == key.mtime
        && nanoseconds(after.st_ctim) == key.ctime) {
        std::lock_guard lock(cache.mutex);
        if (cache.entries.size() >= kMaxCachedHashes)
            cache.entries.clear();
        cache.entries[key] = digest;
    }
    return digest;
}

} // namespace

Result<Digest> hashOpenFile(int fd)
{
    return hashFile(fd, std::nullopt);
}

void clearHashCache()
{
    auto& cache = hashCache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
}

Result<Seal> sealContents(const fs::path& contents)
{
    UniqueFd fd(::open(contents.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return fail("cannot open " + contents.string());
    Walker walker;
    if (auto r = walker.walk(fd.get(), "", 0); !r)
        return makeUnexpected(r.error());
    return std::move(walker.seal);
}

// ---- manifest ----

std::string CodeResources::encode() const
{
    nlohmann::json files = nlohmann::json::object();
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
    const bool sizeSealed = *format != 1;
    for (const auto& [path, entry] : files->items()) {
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
                if (entry.size() != 1)
                    return fail("the manifest is malformed at " + path);
            } else if (entry.size() != 2 || size == entry.end() || !size->is_number_unsigned()
                       || size->get<std::uint64_t>() > Limits::kMaxFileBytes) {
                return fail("the manifest is malformed at " + path);
            } else {
                file.size = size->get<std::uint64_t>();
            }
            if (!file.sha256)
                return fail("the manifest is malformed at " + path);
        } else if (auto link = entry.find("symlink"); entry.size() == 1 && link != entry.end() && link->is_string()) {
            file.symlink = link->get<std::string>();
        } else {
            return fail("the manifest is malformed at " + path);
        }
        resources.files[path] = std::move(file);
    }
    return resources;
}

// ---- static code ----

namespace {

struct SignatureFiles {
    std::string manifest;
    std::vector<std::uint8_t> signature;
    TeamCertificate certificate;
};

Result<SignatureFiles> readSignatureFiles(int contentsFd)
{
    auto folder = openDirectory(contentsFd, std::string(kSignatureFolder).c_str());
    if (!folder)
        return fail("not signed");
    SignatureFiles files;
    auto manifest = readSmallFile(folder->get(), "CodeResources.json", Limits::kMaxManifestBytes);
    auto signature = readSmallFile(folder->get(), "CodeSignature", 64);
    auto certificate = readSmallFile(folder->get(), "TeamCertificate.json", Limits::kMaxCertificateBytes);
    if (!manifest || !signature || !certificate)
        return fail("not signed");
    files.manifest = std::move(*manifest);
    files.signature.assign(signature->begin(), signature->end());
    auto decoded = TeamCertificate::decode(*certificate);
    if (!decoded)
        return makeUnexpected(decoded.error());
    files.certificate = std::move(*decoded);
    return files;
}

// The files of the list, `first` to `end`, each against its sealed digest; stops before the
// file at `failed` (or any after it) once another thread found a fault there. The fault of each
// file checked is kept in `faults` by the file's place in the list.
void checkFiles(int contentsFd, const std::vector<Walker::Pending>& files, std::atomic<std::size_t>& next,
                std::atomic<std::size_t>& failed, std::vector<std::optional<CodeSignError>>& faults)
{
    constexpr std::size_t kBatch = 16; // neighbours share their folder
    FileOpener opener(contentsFd);
    for (;;) {
        const std::size_t first = next.fetch_add(kBatch);
        if (first >= files.size())
            return;
        const std::size_t end = std::min(first + kBatch, files.size());
        for (std::size_t i = first; i < end; ++i) {
            if (i >= failed.load(std::memory_order_relaxed))
                return;
            const auto& [path, file] = *files[i].sealed;
            if (files[i].known)
                continue;
            std::optional<CodeSignError> fault;
            std::optional<Digest> digest;
            {
                auto fd = opener.open(path);
                if (!fd) {
                    fault = fd.error();
                } else if (auto hashed = hashFile(fd->get(), static_cast<std::uint64_t>(files[i].st.st_size),
                                                  &files[i].st)) {
                    digest = *hashed;
                } else {
                    fault = CodeSignError{hashed.error().reason + ": " + path};
                }
            }
            if (!fault && file.sha256 != *digest)
                fault = CodeSignError{"a file changed: " + path};
            if (fault) {
                faults[i] = std::move(fault);
                std::size_t known = failed.load();
                while (i < known && !failed.compare_exchange_weak(known, i)) {
                }
                return;
            }
        }
    }
}

// Hashing takes most of a check, and each file's is its own: a large bundle is shared among a
// few threads. The fault reported is the one of the first failing file in the list, whichever
// thread found it.
Result<void> checkListedFiles(int contentsFd, std::vector<Walker::Pending>& files)
{
    constexpr std::uint64_t kBytesPerThread = 8u << 20;
    constexpr unsigned kMaxThreads = 4;
    // A settled file seen before is known by its identity without being opened; only the others
    // are shared out.
    std::vector<std::optional<CodeSignError>> faults(files.size());
    std::atomic<std::size_t> failed{files.size()};
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto& f = files[i];
        if (auto digest = cachedHash(f.st)) {
            if (f.sealed->second.sha256 != *digest) {
                // Only the files before it are still to be checked.
                faults[i] = CodeSignError{"a file changed: " + f.sealed->first};
                failed = i;
                break;
            }
            f.known = true;
        } else {
            bytes += static_cast<std::uint64_t>(f.st.st_size);
        }
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto wanted = static_cast<unsigned>(std::min<std::uint64_t>(bytes / kBytesPerThread, kMaxThreads));
    const unsigned helpers = std::min(wanted, cores) > 1 ? std::min(wanted, cores) - 1 : 0;

    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    try {
        for (unsigned t = 0; t < helpers; ++t)
            threads.emplace_back(checkFiles, contentsFd, std::cref(files), std::ref(next), std::ref(failed),
                                 std::ref(faults));
    } catch (const std::system_error&) {
        // No thread to spare: this one does it all.
    }
    checkFiles(contentsFd, files, next, failed, faults);
    for (auto& t : threads)
        t.join();
    if (const std::size_t i = failed.load(); i < files.size())
        return makeUnexpected(*faults[i]);
    return {};
}

} // namespace

Result<SigningInformation> StaticCode::signingInformation() const
{
    auto contents = openContents(bundle_);
    if (!contents)
        return makeUnexpected(contents.error());
    auto files = readSignatureFiles(contents->get());
    if (!files)
        return makeUnexpected(files.error());
    auto resources = CodeResources::decode(files->manifest);
    if (!resources)
        return makeUnexpected(resources.error());
    return resources->info;
}

Result<CodeResources> StaticCode::validResources(const Requirement* requirement) const
{
    auto contents = openContents(bundle_);
    if (!contents)
        return makeUnexpected(contents.error());
    auto files = readSignatureFiles(contents->get());
    if (!files)
        return makeUnexpected(files.error());
    if (auto r = files->certificate.verify(); !r)
        return makeUnexpected(r.error());
    if (!verifySignature(files->certificate.publicKey, files->manifest, files->signature))
        return fail("the signature does not verify");
    auto resources = CodeResources::decode(files->manifest);
    if (!resources)
        return makeUnexpected(resources.error());
    if (resources->info.teamIdentifier != files->certificate.team)
        return fail("the manifest and the certificate name different teams");
    if (requirement)
        if (auto r = requirement->check(resources->info); !r)
            return makeUnexpected(r.error());
    // The list first, then the bytes: nothing is read until every file is where, what and as large
    // as the manifest says, and then no more than the manifest's sizes.
    Walker walker;
    walker.manifest = &resources->files;
    if (auto r = walker.walk(contents->get(), "", 0); !r)
        return makeUnexpected(r.error());
    // Each path is walked once, so as many entries seen as sealed means none is missing.
    if (walker.found.size() != resources->files.size()) {
        std::sort(walker.found.begin(), walker.found.end(), std::less<>());
        for (const auto& entry : resources->files)
            if (!std::binary_search(walker.found.begin(), walker.found.end(), &entry, std::less<>()))
                return fail("a file was removed: " + entry.first);
    }
    if (auto r = checkListedFiles(contents->get(), walker.toHash); !r)
        return makeUnexpected(r.error());
    return std::move(*resources);
}

Result<void> StaticCode::checkValidity(const Requirement* requirement) const
{
    auto resources = validResources(requirement);
    if (!resources)
        return makeUnexpected(resources.error());
    return {};
}

// ---- guest code ----

GuestCode::GuestCode(GuestCode&& o) noexcept
    : pid_(o.pid_), pidfd_(std::exchange(o.pidfd_, -1)), startTime_(o.startTime_)
{
}

GuestCode& GuestCode::operator=(GuestCode&& o) noexcept
{
    if (this != &o) {
        if (pidfd_ >= 0)
            ::close(pidfd_);
        pid_ = o.pid_;
        pidfd_ = std::exchange(o.pidfd_, -1);
        startTime_ = o.startTime_;
    }
    return *this;
}

GuestCode::~GuestCode()
{
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

Result<GuestCode> GuestCode::withPid(pid_t pid)
{
    if (pid < 1)
        return fail("no such process");
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return fail("no such process");
    GuestCode code(pid, pidfd, 0);
    auto start = readStartTime(pid);
    if (!start)
        return fail("no such process");
    code.startTime_ = *start;
    if (auto r = code.stillSame(); !r)
        return makeUnexpected(r.error());
    return code;
}

Result<GuestCode> GuestCode::withToken(const AuditToken& token)
{
    if (token.pid() < 1)
        return fail("the token names no process");
    if (token.euid() != ::geteuid())
        return fail("the process belongs to another user");
    auto code = withPid(token.pid());
    if (!code)
        return code;
    if (code->startTime_ != token.startTime())
        return fail("the process that sent the token has ended");
    return code;
}

Result<GuestCode> GuestCode::self()
{
    return withPid(::getpid());
}

Result<void> GuestCode::stillSame() const
{
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0)
        return fail("the process has ended");
    auto start = readStartTime(pid_);
    if (!start || *start != startTime_)
        return fail("the process has ended");
    return {};
}

namespace {

// The executable path of a process, without following it; none when it was deleted.
Result<fs::path> executablePath(pid_t pid)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(4096, '\0');
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
        return fail("cannot read the process's executable");
    target.resize(static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (target.size() >= deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        return fail("the process's executable was replaced");
    return fs::path(target);
}

Result<void> ownedByUs(pid_t pid)
{
    struct stat st {};
    const std::string dir = "/proc/" + std::to_string(pid);
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid())
        return fail("the process belongs to another user");
    return {};
}

// A bundle as it lies on disk now: its path, its folder, and the executable a process runs from it.
struct GuestCheckKey {
    std::string bundle;
    dev_t bundleDev;
    ino_t bundleIno;
    dev_t exeDev;
    ino_t exeIno;
    off_t exeSize;
    std::int64_t exeMtime;
    std::int64_t exeCtime;
    auto tie() const { return std::tie(bundle, bundleDev, bundleIno, exeDev, exeIno, exeSize, exeMtime, exeCtime); }
    bool operator<(const GuestCheckKey& o) const { return tie() < o.tie(); }
};

// Checks of running applications under way: one per bundle, kMaxRunningGuestChecks at a time,
// the rest waiting in order of arrival.
struct GuestChecks {
    struct Check {
        std::optional<Result<SigningInformation>> result;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::map<GuestCheckKey, std::shared_ptr<Check>> underWay; // waiting or running
    std::deque<std::shared_ptr<Check>> turns;                   // waiting, first come first
    GuestCheckCounters counters;
    std::function<void(const fs::path&)> startHook;
};

GuestChecks& guestChecks()
{
    static GuestChecks checks;
    return checks;
}

template<class Work>
Result<SigningInformation> sharedGuestCheck(const GuestCheckKey& key, const fs::path& bundle, Work&& work)
{
    auto& checks = guestChecks();
    std::unique_lock lock(checks.mutex);
    if (auto found = checks.underWay.find(key); found != checks.underWay.end()) {
        auto check = found->second;
        ++checks.counters.joined;
        checks.changed.wait(lock, [&] { return check->result.has_value(); });
        return *check->result;
    }
    if (checks.counters.waiting >= kMaxWaitingGuestChecks) {
        ++checks.counters.refused;
        return makeUnexpected(CodeSignError{"too many signature checks are waiting", true});
    }
    auto check = std::make_shared<GuestChecks::Check>();
    checks.underWay.emplace(key, check);
    checks.turns.push_back(check);
    ++checks.counters.waiting;
    checks.changed.wait(lock, [&] {
        return checks.counters.running < kMaxRunningGuestChecks && checks.turns.front() == check;
    });
    checks.turns.pop_front();
    --checks.counters.waiting;
    ++checks.counters.running;
    ++checks.counters.started;
    checks.counters.peakRunning = std::max(checks.counters.peakRunning, checks.counters.running);
    auto hook = checks.startHook;
    // The next in line may find a free slot too.
    checks.changed.notify_all();
    lock.unlock();

    // Whatever happens, the check ends: its waiters and its turn must not be left behind.
    Result<SigningInformation> result = fail("the check could not be made");
    try {
        if (hook)
            hook(bundle);
        result = work();
    } catch (...) {
    }

    lock.lock();
    check->result = result;
    checks.underWay.erase(key);
    --checks.counters.running;
    checks.changed.notify_all();
    return result;
}

} // namespace

GuestCheckCounters guestCheckCounters()
{
    auto& checks = guestChecks();
    std::lock_guard lock(checks.mutex);
    return checks.counters;
}

void resetGuestCheckCounters()
{
    auto& checks = guestChecks();
    std::lock_guard lock(checks.mutex);
    checks.counters.started = checks.counters.joined = checks.counters.refused = 0;
    checks.counters.peakRunning = checks.counters.running;
}

void setGuestCheckStartHook(std::function<void(const fs::path& bundle)> hook)
{
    auto& checks = guestChecks();
    std::lock_guard lock(checks.mutex);
    checks.startHook = std::move(hook);
}

Result<StaticCode> GuestCode::staticCode() const
{
    auto exe = executablePath(pid_);
    if (!exe)
        return makeUnexpected(exe.error());
    const fs::path macos = exe->parent_path();
    const fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return fail("the process does not run from a bundle");
    return StaticCode(contents.parent_path());
}

Result<SigningInformation> GuestCode::checkValidity(const Requirement* requirement) const
{
    if (auto r = ownedByUs(pid_); !r)
        return makeUnexpected(r.error());
    if (auto r = stillSame(); !r)
        return makeUnexpected(r.error());
    auto code = staticCode();
    if (!code)
        return makeUnexpected(code.error());
    auto exe = executablePath(pid_);
    if (!exe)
        return makeUnexpected(exe.error());
    auto bundle = Bundle::atPath(code->bundlePath());
    auto executable = bundle ? bundle->executableName() : std::nullopt;
    if (!executable || executable->empty() || executable->find('/') != std::string::npos
        || *exe != code->bundlePath() / "Contents" / "MacOS" / *executable)
        return fail("the process is not the bundle's executable");
    // The bytes the process runs, read through its own link, whatever the path holds now, and no
    // more of them than the signed executable has.
    UniqueFd running(::open(("/proc/" + std::to_string(pid_) + "/exe").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat exeStat {}, bundleStat {};
    if (running.get() < 0 || ::fstat(running.get(), &exeStat) != 0)
        return fail("cannot read the process's executable");
    if (::stat(code->bundlePath().c_str(), &bundleStat) != 0)
        return fail("not a bundle: " + code->bundlePath().string());
    const GuestCheckKey key{code->bundlePath().string(), bundleStat.st_dev, bundleStat.st_ino,
                            exeStat.st_dev,              exeStat.st_ino,    exeStat.st_size,
                            nanoseconds(exeStat.st_mtim), nanoseconds(exeStat.st_ctim)};
    // Another process running the same executable file runs the same bytes, so the result holds
    // for every caller with this key. The requirement is the caller's own and is checked below.
    auto info = sharedGuestCheck(key, code->bundlePath(), [&]() -> Result<SigningInformation> {
        auto resources = code->validResources();
        if (!resources)
            return makeUnexpected(resources.error());
        auto sealed = resources->files.find("MacOS/" + *executable);
        if (sealed == resources->files.end() || !sealed->second.sha256)
            return fail("the running executable is not the signed one");
        auto digest = hashFile(running.get(), sealed->second.size);
        if (!digest || *digest != *sealed->second.sha256)
            return fail("the running executable is not the signed one");
        return resources->info;
    });
    if (!info)
        return makeUnexpected(info.error());
    if (requirement)
        if (auto r = requirement->check(*info); !r)
            return makeUnexpected(r.error());
    if (auto r = stillSame(); !r)
        return makeUnexpected(r.error());
    return info;
}

// ---- signing ----

Result<SigningInformation> signBundle(const fs::path& bundle, const SigningKey& key, const TeamCertificate& certificate,
                                      std::optional<std::string> identifier, nlohmann::json entitlements)
{
    if (certificate.publicKey != key.publicKey())
        return fail("the key does not belong to the certificate");
    auto info = Bundle::atPath(bundle);
    if (!identifier && info)
        identifier = info->bundleIdentifier();
    if (!identifier || !isPlainIdentifier(*identifier))
        return fail("the bundle has no valid identifier");
    if (!entitlements.is_object())
        return fail("the entitlements are not a dictionary");
    entitlements["com.apple.application-identifier"] = certificate.team + "." + *identifier;
    auto seal = sealContents(bundle / "Contents");
    if (!seal)
        return makeUnexpected(seal.error());
    CodeResources resources;
    resources.info = SigningInformation{*identifier, certificate.team, std::move(entitlements)};
    resources.files = std::move(*seal);
    const std::string manifest = resources.encode();
    const auto signature = key.sign(manifest);
    const fs::path folder = bundle / "Contents" / std::string(kSignatureFolder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    auto write = [&](const char* name, std::string_view bytes) -> bool {
        const fs::path file = folder / name;
        const fs::path temporary = folder / (std::string(".") + name + ".tmp");
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.get() < 0 || ::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            return false;
        fd.reset();
        return ::rename(temporary.c_str(), file.c_str()) == 0;
    };
    if (!write("CodeResources.json", manifest)
        || !write("CodeSignature", std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()))
        || !write("TeamCertificate.json", certificate.encode()))
        return fail("cannot write the signature");
    return resources.info;
}

#ifndef TARNWICK_TEAM_ID
#define TARNWICK_TEAM_ID "OVRN7T4K2Q"
#endif

std::string_view buildTeamIdentifier()
{
    return TARNWICK_TEAM_ID;
}

} // namespace tarnwick::platform::codesign
