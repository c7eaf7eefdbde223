#pragma once
// The cloud file storage: upload (announce, send the bytes to the presigned address, finalize),
// download, one file's record, pages of the listing, deletion, and the change feed.
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

#include "services/http/APIClient.h"
#include "services/records/RequestRecords.h"
#include "services/records/ResponseEnvelopes.h"

namespace tarnwick::services {

// A stream of storage events for one consumer, keeping the newest 100 undelivered ones. It ends
// (next() gives none) once finished and drained.
class StorageEventStream {
public:
    StorageEventStream();
    asio::awaitable<std::optional<StorageEvent>> next();

    void yield(StorageEvent event);
    void finish();

private:
    struct State;
    std::shared_ptr<State> state_;
};

class StorageManager {
public:
    explicit StorageManager(std::shared_ptr<APIClientProtocol> apiClient);
    // Finishes the event stream.
    ~StorageManager();

    // Nothing in the client publishes into it: a consumer waits until the manager goes.
    StorageEventStream& events() { return events_; }

    asio::awaitable<StorageFile> upload(std::filesystem::path file, AppIdentifier app, std::optional<std::string> name,
                                        std::optional<std::string> feature, ProgressCallback onProgress = {});
    asio::awaitable<std::filesystem::path> download(std::string fileId, std::filesystem::path to,
                                                    ProgressCallback onProgress = {});
    asio::awaitable<StorageFile> getFile(std::string id);
    asio::awaitable<StorageFilePage> listFiles(std::optional<AppIdentifier> app, std::optional<std::string> search,
                                               std::optional<std::string> feature, bool includeUnscoped, int perPage,
                                               std::optional<std::string> cursor);
    asio::awaitable<void> deleteFile(std::string fileId);
    asio::awaitable<StorageChangesPage> changes(std::optional<AppIdentifier> app, std::optional<Date> since);

private:
    std::shared_ptr<APIClientProtocol> apiClient_;
    StorageEventStream events_;
};

// The media type of a file name's extension from /etc/mime.types, else
// "application/octet-stream".
std::string mimeTypeForFileName(const std::string& fileName);

// SHA-256 of a file read in chunks of 1 MiB, as 64 lower-case hexadecimal digits. Throws
// std::filesystem::filesystem_error when the file cannot be opened or read.
std::string sha256OfFile(const std::filesystem::path& file);

} // namespace tarnwick::services
