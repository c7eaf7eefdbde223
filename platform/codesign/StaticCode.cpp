#include "platform/codesign/CodeSigning.h"

#include "platform/codesign/CodeSigningInternal.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"
#include "platform/workspace/Bundle.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

// Sealing a bundle's contents, checking them against their seal, and signing.
namespace tarnwick::platform::codesign {

namespace fs = std::filesystem;

using detail::fail;
using detail::hashFile;
using detail::isPlainIdentifier;
using detail::kSignatureFolder;
using detail::nanoseconds;
using detail::openDirectory;
using detail::readSmallFile;

namespace {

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
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<HashCache> cache;
    return *cache;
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

} // namespace

// ---- hashing ----

namespace detail {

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
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    static thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                              EVP_MD_CTX_free);
    EVP_MD_CTX* ctx = context.get();
    if (!sha256 || !ctx || EVP_DigestInit_ex(ctx, sha256, nullptr) != 1)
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

} // namespace detail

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

} // namespace tarnwick::platform::codesign
