/*
 * Runs HTTPS requests with libcurl, each as a blocking job on a thread pool whose result the
 * caller awaits. The three public operations differ in where bytes come from and go to: they set
 * up a `Transfer`, and `perform` hands it to the callbacks that fill or drain it. An HTTP error
 * status is returned as a response, while transport and file failures are thrown. The
 * configuration is shared under a mutex and copied at the start of each transfer.
 */
#include "services/http/URLSession.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/dispatch/QueueAwait.h"
#include "platform/foundation/NoDestructor.h"

namespace tarnwick::services {

namespace fs = std::filesystem;

namespace {

// The sizes are compared first, as a view need not end in a zero byte and the comparison must stay
// within both.
bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The first match wins: of two `Set-Cookie` fields, only the earlier value is returned.
std::optional<std::string> lookup(const HeaderFields& fields, std::string_view name)
{
    for (const auto& [n, v] : fields)
        if (sameName(n, name))
            return v;
    return std::nullopt;
}

// Transfers may start on several pool threads at once, and the global set-up must run a single
// time before them.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks share with `perform`. A negative `outputFd` means the body is gathered in
// memory; otherwise it goes to that descriptor and `body` stays empty.
struct Transfer {
    std::string body;
    int outputFd = -1;
    int inputFd = -1;
    bool writeFailed = false;
    HTTPURLResponse response;
};

size_t collectBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->outputFd < 0) {
        t->body.append(data, n);
        return n;
    }
    size_t written = 0;
    // A write may take less than it was offered: if 4096 of 16384 bytes go out, the loop continues
    // with the other 12288.
    while (written < n) {
        ssize_t w = ::write(t->outputFd, data + written, n - written);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // Returning fewer bytes than were given makes libcurl stop the transfer. The flag lets
            // `perform` tell a failed write from a network error.
            t->writeFailed = true;
            return 0;
        }
        written += static_cast<size_t>(w);
    }
    return n;
}

// Called with one header line at a time. `Content-Type: text/html` is split at the first colon and
// loses the blanks before its value; the empty line that ends the headers has no colon and adds
// nothing.
size_t collectHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        t->response.headerFields.clear(); // a new answer (after 100 Continue, say)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        t->response.headerFields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

size_t readFile(char* buffer, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    for (;;) {
        ssize_t r = ::read(t->inputFd, buffer, size * count);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return CURL_READFUNC_ABORT;
        // Zero is the end of the file, which libcurl takes as the end of the upload.
        return static_cast<size_t>(r);
    }
}

// Closes the file on each way out, including when `perform` throws.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<std::string> URLRequest::value(std::string_view name) const
{
    return lookup(headers, name);
}

void URLRequest::setValue(std::string name, std::string value)
{
    // Removes every spelling of the name, so `accept` replaces `Accept`. This has to come before
    // the move below, which empties `name`.
    std::erase_if(headers, [&](const auto& h) { return sameName(h.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HTTPURLResponse::value(std::string_view name) const
{
    return lookup(headerFields, name);
}

struct URLSession::State {
    std::mutex mutex;
    Configuration configuration;

    // Returns a copy, so the lock is not held during a transfer and a new configuration applies to
    // transfers started later.
    Configuration current()
    {
        std::lock_guard lock(mutex);
        return configuration;
    }

    // Runs one transfer to its end on the calling thread.
    HTTPURLResponse perform(const URLRequest& request, Transfer& t, std::optional<curl_off_t> uploadSize)
    {
        initialiseCurlOnce();
        Configuration config = current();
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
        if (!curl)
            throw URLError(CURLE_FAILED_INIT, "Cannot start a network request");

        struct curl_slist* list = nullptr;
        // For an empty value libcurl wants `Name;`. Written as `Name:` it would remove the header
        // instead of sending it empty.
        for (const auto& [name, value] : request.headers)
            list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
        // Nothing beyond what the caller set: no Expect round trip, no default Accept.
        if (!request.value("Expect"))
            list = curl_slist_append(list, "Expect:");
        if (!request.value("Accept"))
            list = curl_slist_append(list, "Accept:");
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);

        // Starts zeroed, so an empty buffer after a failure means libcurl wrote no detail and its
        // general text is used.
        char errorBuffer[CURL_ERROR_SIZE] = {};
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, request.url.string().c_str());
        // A URL with another scheme fails instead of being fetched.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // A redirect is handed back as the answer, for instance a 302 with its `Location` field.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // Transfers run on pool threads, where libcurl must not use signals for its time-outs.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        // Setting a CA file replaces libcurl's default bundle, so the system's certificate
        // directory is named along with it.
        if (config.extraCAFile) {
            curl_easy_setopt(h, CURLOPT_CAINFO, config.extraCAFile->c_str());
            curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
        }
        long seconds = static_cast<long>(request.timeoutInterval.count());
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds);
        // Like the system's request time-out: the longest wait without progress, not a limit on
        // the length of a transfer.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // With the limit above, a transfer slower than 1 byte per second for this long is ended.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collectBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collectHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
        // An upload size takes precedence over `httpBody`. In both branches the custom request
        // changes just the verb, which would otherwise be PUT for an upload and POST for a body.
        if (uploadSize) {
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_READFUNCTION, &readFile);
            curl_easy_setopt(h, CURLOPT_READDATA, &t);
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, *uploadSize);
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
        } else if (request.httpBody) {
            // The size is given explicitly because a body may contain zero bytes. libcurl does not
            // copy the data, so `request` must stay alive until the transfer ends.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.httpBody->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.httpBody->data());
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
        } else if (request.httpMethod == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
        }

        CURLcode code = curl_easy_perform(h);
        if (code != CURLE_OK) {
            if (t.writeFailed)
                throw fs::filesystem_error("Cannot write the download", std::error_code(errno, std::generic_category()));
            throw URLError(code, errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
        }
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.statusCode);
        t.response.url = request.url;
        return t.response;
    }
};

URLSession::URLSession(Configuration configuration, platform::ThreadPool& pool)
    : state_(std::make_shared<State>()), pool_(&pool)
{
    state_->configuration = std::move(configuration);
}

URLSession& URLSession::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<URLSession> session;
    return *session;
}

void URLSession::setSharedConfiguration(Configuration configuration)
{
    // Changes the state in place under its lock; transfers already running keep the copy they
    // took.
    auto& state = *shared().state_;
    std::lock_guard lock(state.mutex);
    state.configuration = std::move(configuration);
}

asio::awaitable<std::pair<std::string, HTTPURLResponse>> URLSession::ovrinData(URLRequest request)
{
    return platform::awaitOnQueue(*pool_, [state = state_, request = std::move(request)] {
        // Local to the job, so simultaneous requests share no buffers.
        Transfer t;
        auto response = state->perform(request, t, std::nullopt);
        return std::make_pair(std::move(t.body), std::move(response));
    });
}

asio::awaitable<std::pair<std::string, HTTPURLResponse>> URLSession::ovrinUpload(URLRequest request, fs::path file)
{
    return platform::awaitOnQueue(*pool_, [state = state_, request = std::move(request), file = std::move(file)] {
        FileDescriptor input{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
        if (input.fd < 0)
            throw fs::filesystem_error("Cannot open the file to upload", file, std::error_code(errno, std::generic_category()));
        // Seeking to the end gives the size. The offset must then go back to the start, or the
        // first read would report the end of the file.
        curl_off_t size = ::lseek(input.fd, 0, SEEK_END);
        ::lseek(input.fd, 0, SEEK_SET);
        Transfer t;
        t.inputFd = input.fd;
        auto response = state->perform(request, t, size);
        return std::make_pair(std::move(t.body), std::move(response));
    });
}

// The descriptor is borrowed: the caller keeps it open until the result arrives and closes it
// afterwards. Writing begins at its current offset. The body of an error answer is written there
// as well, so check the status before using the file, and after an exception it may hold part of a
// body.
asio::awaitable<HTTPURLResponse> URLSession::ovrinDownload(URLRequest request, int fd)
{
    return platform::awaitOnQueue(*pool_, [state = state_, request = std::move(request), fd] {
        Transfer t;
        t.outputFd = fd;
        return state->perform(request, t, std::nullopt);
    });
}

} // namespace tarnwick::services
