/*
 * Uploads, downloads and lists stored files through the API client, and provides the event stream,
 * the checksum and the MIME lookup. An upload hashes the file on the thread pool, asks for a slot,
 * sends the bytes to the slot's presigned address and then finalizes it. A download reads the
 * record first, then asks for an address to fetch from. The stream passes events from yield to
 * next through a mutex-guarded state, either straight to a waiting coroutine or by way of a
 * bounded buffer.
 */
#include "services/session/StorageManager.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/QueueAwait.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/NoDestructor.h"
#include "services/coding/ISO8601.h"

// Each awaited operation is made in a statement of its own and awaited afterwards: with GCC 12,
// temporaries of a co_await full-expression that live across the suspension get corrupted.
namespace tarnwick::services {

namespace fs = std::filesystem;

// A waiter is set only while the buffer is empty, and yield serves the waiter before it buffers,
// so a waiter and buffered events are never there together.
struct StorageEventStream::State {
    std::mutex mutex;
    std::deque<StorageEvent> buffer;
    bool finished = false;
    std::function<void(std::optional<StorageEvent>)> waiter;
};

StorageEventStream::StorageEventStream() : state_(std::make_shared<State>()) {}

// Resolves to the oldest buffered event, to nullopt once the stream is finished and drained, or
// else waits. There is one waiter slot, so just one call may be pending at a time: a second would
// take the place of the first.
asio::awaitable<std::optional<StorageEvent>> StorageEventStream::next()
{
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<StorageEvent>)>(
        [state = state_](auto handler) {
            // std::function needs a copyable target and the handler can only be moved, so it is
            // kept behind a shared_ptr.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto deliver = [shared](std::optional<StorageEvent> event) {
                auto executor = asio::get_associated_executor(*shared);
                // Posted rather than called: yield and finish invoke this while holding the mutex,
                // and a coroutine resumed right there could call next() and lock it again.
                asio::post(executor, [shared, event = std::move(event)]() mutable {
                    (*shared)(std::exception_ptr(), std::move(event));
                });
            };
            std::lock_guard lock(state->mutex);
            if (!state->buffer.empty()) {
                StorageEvent event = std::move(state->buffer.front());
                state->buffer.pop_front();
                deliver(std::move(event));
            } else if (state->finished) {
                deliver(std::nullopt);
            } else {
                state->waiter = deliver;
            }
        },
        asio::use_awaitable);
}

void StorageEventStream::yield(StorageEvent event)
{
    std::lock_guard lock(state_->mutex);
    if (state_->finished)
        return;
    if (state_->waiter) {
        auto waiter = std::move(state_->waiter);
        // A moved-from std::function has an unspecified value, so the slot is cleared explicitly
        // before it is tested again.
        state_->waiter = nullptr;
        waiter(std::move(event));
        return;
    }
    // At 100 events the oldest is dropped: after 101 yields with nobody reading, events 2 to 101
    // remain.
    if (state_->buffer.size() == 100)
        state_->buffer.pop_front();
    state_->buffer.push_back(std::move(event));
}

void StorageEventStream::finish()
{
    std::lock_guard lock(state_->mutex);
    // Events still buffered stay readable: next() drains them before it reports the end.
    state_->finished = true;
    if (state_->waiter && state_->buffer.empty()) {
        auto waiter = std::move(state_->waiter);
        state_->waiter = nullptr;
        waiter(std::nullopt);
    }
}

std::string mimeTypeForFileName(const std::string& fileName)
{
    // Read once, on the first call. A line such as "text/html html htm" gives two entries, and
    // emplace keeps the first type listed for an extension. If the file cannot be opened, the map
    // stays empty and each lookup gives the default.
    static const platform::NoDestructor<std::unordered_map<std::string, std::string>> types([] {
        std::unordered_map<std::string, std::string> map;
        std::ifstream in("/etc/mime.types");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream words(line);
            std::string type, extension;
            words >> type;
            while (words >> extension)
                map.emplace(extension, type);
        }
        return map;
    }());
    // Only the last dot counts: "a.tar.gz" looks up "gz", while "notes" and "notes." get the
    // default type.
    auto dot = fileName.rfind('.');
    if (dot == std::string::npos || dot + 1 == fileName.size())
        return "application/octet-stream";
    std::string extension = fileName.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = types->find(extension);
    return it == types->end() ? "application/octet-stream" : it->second;
}

std::string sha256OfFile(const fs::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw fs::filesystem_error("Cannot open the file", file, std::error_code(errno, std::generic_category()));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<unsigned char> chunk(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // A signal interrupted the read before it got data, so it is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first because close may overwrite errno.
            int error = errno;
            ::close(fd);
            throw fs::filesystem_error("Cannot read the file", file, std::error_code(error, std::generic_category()));
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Two hex digits per byte, high half first: 0xAF gives "a" from 10 and "f" from 15. The 32
    // bytes of SHA-256 become 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

StorageManager::StorageManager(std::shared_ptr<APIClientProtocol> apiClient) : apiClient_(std::move(apiClient)) {}

StorageManager::~StorageManager()
{
    // Lets a coroutine still waiting in next() end with nullopt.
    events_.finish();
}

namespace {

std::string trimmedName(const std::string& text)
{
    const char* blanks = " \t\n\r\v\f";
    auto begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos)
        return {};
    // For two blanks, "a b" and one more blank, begin is 2 and the last non-blank is at 4, so 4 -
    // 2 + 1 = 3 characters are kept.
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

struct LocalFacts {
    std::int64_t size = 0;
    std::string checksum;
};

// Reading the file's size and digest blocks: done on the pool.
asio::awaitable<LocalFacts> readLocalFacts(fs::path file)
{
    return platform::awaitOnQueue(platform::ThreadPool::shared(), [file = std::move(file)] {
        LocalFacts f;
        f.size = static_cast<std::int64_t>(fs::file_size(file));
        f.checksum = sha256OfFile(file);
        return f;
    });
}

} // namespace

asio::awaitable<StorageFile> StorageManager::upload(fs::path file, AppIdentifier app, std::optional<std::string> name,
                                                    std::optional<std::string> feature, ProgressCallback onProgress)
{
    // Size and checksum are announced before the bytes go out, so the file must not change until
    // the transfer is done.
    auto facts_ = readLocalFacts(file);
    LocalFacts facts = co_await std::move(facts_);
    // A missing name and one made of blanks are treated alike: the file's own name takes their
    // place.
    std::string announced = name ? trimmedName(*name) : std::string();
    if (announced.empty())
        announced = file.filename().string();
    // The type comes from the file on disk, not from the announced name: "q3.pdf" uploaded as
    // "Report" still looks up "pdf".
    CreateUploadRequest body{app, announced, facts.size, mimeTypeForFileName(file.filename().string()),
                             facts.checksum, std::move(feature)};
    auto step35 = apiClient_->request<UploadSlot>(
        APIRoute{HTTPMethod::post, "/storage/uploads", {}, RequestBody(std::move(body))});
    UploadSlot slot = co_await std::move(step35);
    auto step36 = apiClient_->upload(slot.presignedPutUrl, std::move(file), slot.headers, std::move(onProgress));
    co_await std::move(step36);
    // Reached only if the transfer did not throw, so a failed one is not finalized.
    auto step37 = apiClient_->request<DataEnvelope<StorageFile>>(
        APIRoute{HTTPMethod::post, "/storage/uploads/" + pathSegment(slot.uploadId) + "/finalize", {}, std::nullopt});
    auto finalized = co_await std::move(step37);
    co_return std::move(finalized.data);
}

asio::awaitable<fs::path> StorageManager::download(std::string fileId, fs::path to, ProgressCallback onProgress)
{
    std::string segment = pathSegment(fileId);
    // The record is fetched for its name, which goes to the client along with the target path.
    auto step38 = getFile(fileId);
    StorageFile record = co_await std::move(step38);
    auto step39 = apiClient_->request<DownloadURL>(
        APIRoute{HTTPMethod::post, "/storage/files/" + segment + "/download-url", {}, std::nullopt});
    DownloadURL address = co_await std::move(step39);
    auto step40 = apiClient_->download(address.downloadUrl, std::move(to), record.name, std::move(onProgress));
    co_return co_await std::move(step40);
}

asio::awaitable<StorageFile> StorageManager::getFile(std::string id)
{
    auto step41 = apiClient_->request<DataEnvelope<StorageFile>>(
        APIRoute{HTTPMethod::get, "/storage/files/" + pathSegment(id), {}, std::nullopt});
    auto envelope = co_await std::move(step41);
    co_return std::move(envelope.data);
}

asio::awaitable<StorageFilePage> StorageManager::listFiles(std::optional<AppIdentifier> app,
                                                           std::optional<std::string> search,
                                                           std::optional<std::string> feature, bool includeUnscoped,
                                                           int perPage, std::optional<std::string> cursor)
{
    std::vector<platform::QueryItem> query;
    // Out-of-range sizes are pulled in, not refused: 0 becomes 1 and 250 becomes 100.
    query.push_back({"per_page", std::to_string(std::clamp(perPage, 1, 100))});
    if (app)
        query.push_back({"app", std::string(rawValue(*app))});
    // An empty string counts as no filter, as with feature and cursor below.
    if (search && !search->empty())
        query.push_back({"search", *search});
    if (feature && !feature->empty())
        query.push_back({"feature", *feature});
    if (includeUnscoped)
        query.push_back({"include_unscoped", "true"});
    if (cursor && !cursor->empty())
        query.push_back({"cursor", *cursor});
    auto step42 = apiClient_->request<StorageFileCollectionEnvelope>(
        APIRoute{HTTPMethod::get, "/storage/files", std::move(query), std::nullopt});
    auto envelope = co_await std::move(step42);
    co_return StorageFilePage{std::move(envelope.data), std::move(envelope.meta.nextCursor),
                              std::move(envelope.meta.prevCursor)};
}

asio::awaitable<void> StorageManager::deleteFile(std::string fileId)
{
    auto step43 = apiClient_->request(APIRoute{HTTPMethod::delete_, "/storage/files/" + pathSegment(fileId), {}, std::nullopt});
    co_await std::move(step43);
}

asio::awaitable<StorageChangesPage> StorageManager::changes(std::optional<AppIdentifier> app, std::optional<Date> since)
{
    std::vector<platform::QueryItem> query;
    if (app)
        query.push_back({"app", std::string(rawValue(*app))});
    if (since)
        query.push_back({"since", formatInternetDateTime(*since)});
    auto step44 = apiClient_->request<StorageChangesEnvelope>(
        APIRoute{HTTPMethod::get, "/storage/changes", std::move(query), std::nullopt});
    auto envelope = co_await std::move(step44);
    // The cursor is taken from the answer whatever becomes of the entries. A change for which
    // toEvent gives nothing is skipped, so a page may have no events and still carry a cursor.
    StorageChangesPage page{{}, envelope.meta.cursor};
    for (const auto& change : envelope.data)
        if (auto event = change.toEvent())
            page.events.push_back(std::move(*event));
    co_return page;
}

} // namespace tarnwick::services
