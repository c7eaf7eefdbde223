#pragma once
// Code signatures of application bundles and of the processes that run from them (the Security
// framework's static and guest code objects).
//
// A signed bundle holds Contents/_CodeSignature/:
//   CodeResources.json    identifier, team, entitlements and the seal of every file under Contents/
//                         but this folder: {"sha256": hex, "size": bytes} for a regular file,
//                         {"symlink": text} for a link (sealed by its target text, never followed);
//                         manifests of format 1 carry no sizes
//   CodeSignature         the Ed25519 signature of the team key over CodeResources.json's bytes
//   TeamCertificate.json  the team and its public key, signed by an anchor
// Anchors are compiled in (AnchorKeys); nothing at run time adds trust.
//
// Every file is read with O_NOFOLLOW under a size cap; directories are walked through their file
// descriptors, so a link swapped in for a folder is seen as the link it is. A check compares the
// bundle's file list, types and sizes with the manifest before it reads any file, so a file the
// manifest lacks or of another size fails at once, and hashes no more than the manifest's sizes.
#include "platform/appinstance/AuditToken.h"
#include "platform/foundation/Expected.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace tarnwick::platform::codesign {

// Why a check failed, in a few words ("a file changed: MacOS/app").
struct CodeSignError {
    std::string reason;
    // The check was not made (too many were waiting): nothing is known yet, and asking again
    // later may succeed.
    bool deferred = false;
};
template<class T>
using Result = Expected<T, CodeSignError>;

using PublicKey = std::array<std::uint8_t, 32>;
using Digest = std::array<std::uint8_t, 32>;

std::string hexString(std::span<const std::uint8_t> bytes);

// An Ed25519 private key.
class SigningKey {
public:
    static Result<SigningKey> generate();
    static Result<SigningKey> readPEM(const std::filesystem::path& file);
    static Result<SigningKey> fromPEM(std::string_view pem);
    // PKCS#8 PEM, written with mode 0600.
    Result<void> writePEM(const std::filesystem::path& file) const;
    PublicKey publicKey() const;
    std::vector<std::uint8_t> sign(std::string_view message) const;

private:
    explicit SigningKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

bool verifySignature(const PublicKey& key, std::string_view message, std::span<const std::uint8_t> signature);

// The anchors this build trusts.
const std::vector<PublicKey>& trustedAnchors();

struct TeamCertificate {
    std::string team;
    PublicKey publicKey{};
    PublicKey anchor{};
    std::vector<std::uint8_t> signature;

    static TeamCertificate issue(const SigningKey& anchorKey, std::string team, const PublicKey& teamKey);
    std::string encode() const;
    static Result<TeamCertificate> decode(std::string_view text);
    // Signed by one of `anchors` (trustedAnchors() unless given) for a valid team name.
    Result<void> verify(const std::vector<PublicKey>* anchors = nullptr) const;
};

struct SigningInformation {
    std::string identifier;
    std::string teamIdentifier;
    nlohmann::json entitlements = nlohmann::json::object();
};

// A code requirement: "anchor apple generic", optionally followed by
// `and identifier "…"` and `and certificate leaf[subject.OU] = "…"` (in that order).
class Requirement {
public:
    static Result<Requirement> compile(std::string_view text);
    const std::optional<std::string>& identifier() const { return identifier_; }
    const std::optional<std::string>& team() const { return team_; }
    Result<void> check(const SigningInformation& info) const;

private:
    std::optional<std::string> identifier_;
    std::optional<std::string> team_;
};

// The seal of one file under Contents/ (path relative to Contents/, "/"-separated).
struct SealedFile {
    std::optional<Digest> sha256;       // regular file
    std::optional<std::uint64_t> size;  // its length (absent in manifests of format 1)
    std::optional<std::string> symlink; // link target text
    friend bool operator==(const SealedFile&, const SealedFile&) = default;
};
using Seal = std::map<std::string, SealedFile>;

// Limits on what a bundle may hold before a check gives up.
struct Limits {
    static constexpr std::uint64_t kMaxFileBytes = 1ull << 32;      // one file
    static constexpr std::uint64_t kMaxBundleBytes = 16ull << 30;   // all files
    static constexpr std::size_t kMaxFiles = 200000;
    static constexpr std::size_t kMaxDepth = 64;
    static constexpr std::size_t kMaxManifestBytes = 64u << 20;
    static constexpr std::size_t kMaxCertificateBytes = 16u << 10;
};

// The files under `contents` (a bundle's Contents/) as they are now, without _CodeSignature/.
Result<Seal> sealContents(const std::filesystem::path& contents);

// SHA-256 of an open regular file's bytes; the cache keeps it by (device, inode, size, mtime, ctime)
// unless the file changed within the last second.
Result<Digest> hashOpenFile(int fd);

// Drops every cached hash (benchmarks and tests that compare cold reads).
void clearHashCache();

// The manifest of a signature.
struct CodeResources {
    SigningInformation info;
    Seal files;

    std::string encode() const;
    static Result<CodeResources> decode(std::string_view text);
};

// A bundle on disk.
class StaticCode {
public:
    explicit StaticCode(std::filesystem::path bundle) : bundle_(std::move(bundle)) {}
    const std::filesystem::path& bundlePath() const { return bundle_; }

    // What the signature claims (not checked).
    Result<SigningInformation> signingInformation() const;
    // The certificate chains to an anchor, the signature verifies, manifest and certificate name
    // one team, the files on disk are exactly the manifest's, and `requirement` (when given) holds.
    Result<void> checkValidity(const Requirement* requirement = nullptr) const;
    // The checked manifest (checkValidity's work, returning what it verified).
    Result<CodeResources> validResources(const Requirement* requirement = nullptr) const;

private:
    std::filesystem::path bundle_;
};

// A running process, held by a pidfd taken first and its start time.
class GuestCode {
public:
    static Result<GuestCode> withPid(pid_t pid);
    // The process named by the token, which must still be the one that sent it (same start time).
    static Result<GuestCode> withToken(const AuditToken& token);
    static Result<GuestCode> self();

    GuestCode(GuestCode&&) noexcept;
    GuestCode& operator=(GuestCode&&) noexcept;
    ~GuestCode();

    pid_t pid() const { return pid_; }
    std::uint64_t startTime() const { return startTime_; }

    // The bundle whose Contents/MacOS holds the process's executable.
    Result<StaticCode> staticCode() const;
    // Our uid; the same start time before and after; /proc/<pid>/exe is the bundle's
    // Contents/MacOS/<CFBundleExecutable> (not deleted); the bytes read through it hash to the
    // manifest's entry; the bundle is valid (and satisfies `requirement` when given).
    //
    // Checking a bundle reads all of it, and any application may send us messages: callers that
    // ask about the same bundle while its check runs wait for that check and take its result. The
    // bundle is known by its path and by what lies there (the bundle folder's device and inode,
    // the running executable's device, inode, size and times), so a bundle replaced meanwhile is
    // checked anew. At most kMaxRunningGuestChecks checks run at a time; others wait their turn,
    // and beyond kMaxWaitingGuestChecks waiting a caller fails at once, with a deferred error.
    Result<SigningInformation> checkValidity(const Requirement* requirement = nullptr) const;

private:
    GuestCode(pid_t pid, int pidfd, std::uint64_t startTime) : pid_(pid), pidfd_(pidfd), startTime_(startTime) {}
    Result<void> stillSame() const;
    pid_t pid_ = 0;
    int pidfd_ = -1;
    std::uint64_t startTime_ = 0;
};

inline constexpr std::size_t kMaxRunningGuestChecks = 2;
inline constexpr std::size_t kMaxWaitingGuestChecks = 32;

// What the checks of running applications have done in this process.
struct GuestCheckCounters {
    std::uint64_t started = 0; // bundle checks run
    std::uint64_t joined = 0;  // callers that took the result of a check already under way
    std::uint64_t refused = 0; // callers turned away with too many checks waiting
    std::size_t running = 0;
    std::size_t waiting = 0;   // checks waiting for their turn
    std::size_t peakRunning = 0;
};
GuestCheckCounters guestCheckCounters();
// Zeroes the totals and the peak (tests and benchmarks measure from here).
void resetGuestCheckCounters();
// Runs on the checking thread as each bundle check starts, in its turn; empty to remove. A seam
// for tests that hold checks under way.
void setGuestCheckStartHook(std::function<void(const std::filesystem::path& bundle)> hook);

// Seals and signs a bundle in place. The identifier defaults to CFBundleIdentifier; the
// entitlements gain "com.apple.application-identifier" = "<team>.<identifier>".
Result<SigningInformation> signBundle(const std::filesystem::path& bundle, const SigningKey& key,
                                      const TeamCertificate& certificate,
                                      std::optional<std::string> identifier = std::nullopt,
                                      nlohmann::json entitlements = nlohmann::json::object());

// The team of this build (the maker's), as configured.
std::string_view buildTeamIdentifier();

} // namespace tarnwick::platform::codesign
