// The storage manager against two loopback HTTPS servers: the services API and an object store
// for the presigned addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/http/DeviceContext.h"
#include "services/session/StorageManager.h"
#include "tests/services/session/Fixtures.h"
#include "tests/support/TempDir.h"

using namespace tarnwick::services;
using namespace tarnwick::testing;
using tarnwick::platform::Url;
namespace fs = std::filesystem;

namespace {

// Drives uploads, listings, the change feed, downloads and the event stream, and judges them by
// what comes back and by what the servers recorded. The fixture wires a client to canned routes on
// the API server, whose answers hand out addresses on the bucket server, so one upload or download
// crosses both. Each call is awaited to its end before the next begins, which is why recorded
// requests can be compared in exact order. Recorded requests accumulate within a test, so later
// checks count from the end or from a number taken beforehand. The event stream test stands apart
// and needs no server.
std::string file(const std::string& id, const std::string& name)
{
    return R"({"id":")" + id + R"(","app":"pelloray","name":")" + name
           + R"(","mime":"text/plain","size":5,"checksum":"c","scan_status":"clean"})";
}

// The bucket must be listening already, since its addresses are written into the answers here. The
// upload answer also carries a Host header that differs from the bucket's, and f-bad has a name
// that climbs out of its folder; the tests rely on both.
nlohmann::json apiRoutes(const LoopbackHttpsServer& bucket)
{
    const std::string put = bucket.url("127.0.0.1", "/bucket/put?X-Amz-SignedHeaders=host");
    const std::string get = bucket.url("127.0.0.1", "/bucket/get");
    return {
        {"/s/api/v1/storage/uploads", answer(200, R"({"upload_id":"up-1","presigned_put_url":")" + put
                                                       + R"(","expires_at":"2100-01-01T00:00:00Z","headers":{"Content-Type":"application/pdf","Host":"elsewhere"}})")},
        {"/s/api/v1/storage/uploads/up-1/finalize", answer(200, "{\"data\":" + file("f1", "report.pdf") + "}")},
        {"/s/api/v1/storage/files", answer(200, "{\"data\":[" + file("f1", "a") + R"(],"meta":{"next_cursor":"n2"}})")},
        {"/s/api/v1/storage/files/f1", answer(200, "{\"data\":" + file("f1", "report.txt") + "}")},
        {"/s/api/v1/storage/files/f1/download-url", answer(200, R"({"download_url":")" + get + R"(","expires_at":"2100-01-01T00:00:00Z"})")},
        {"/s/api/v1/storage/files/f-bad", answer(200, "{\"data\":" + file("f-bad", "../x") + "}")},
        {"/s/api/v1/storage/files/f-bad/download-url", answer(200, R"({"download_url":")" + get + R"(","expires_at":"2100-01-01T00:00:00Z"})")},
        {"/s/api/v1/storage/changes", answer(200, R"({"data":[
            {"type":"file.updated","file_id":"x","app":"pelloray"},
            {"type":"file.deleted","file_id":"f1","app":"pelloray","deleted_at":"2024-05-01T12:00:00Z"},
            {"type":"file.created","file_id":"f2","app":"bexfen"}],"meta":{"cursor":"2024-05-01T12:30:00Z"}})")},
    };
}

class StorageTest : public ::testing::Test {
protected:
    // Request lines the API server received, oldest first. Traffic to the bucket is not included.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const auto& r : parsedRequests(api))
            out.push_back(r.requestLine);
        return out;
    }

    // Members are built in declaration order, and each one below draws on those above: the API
    // routes need the bucket's address, the sessions need the servers' CA files, and the client
    // needs both sessions. Reordering them would read members not yet constructed.
    LoopbackHttpsServer bucket{{{"/bucket/put", answer(200, "")}, {"/bucket/get", answer(200, "downloaded bytes")}}};
    LoopbackHttpsServer api{apiRoutes(bucket)};
    URLSession urlSession{URLSession::Configuration{api.caFile()}};
    // Presigned addresses get a session of their own, because each session is configured with the
    // CA file of the one server it talks to.
    URLSession bucketSession{URLSession::Configuration{bucket.caFile()}};
    std::shared_ptr<APIClient> client = [this] {
        OvrinConfiguration configuration("key", AppIdentifier::pelloray,
                                         Environment::custom({*Url::parse(api.url("127.0.0.1", "/s/api/v1")), "", 443, "", true}));
        return std::make_shared<APIClient>(configuration, std::make_shared<InMemoryTokenStore>(),
                                           std::make_shared<URLSessionTransport>(urlSession), nullptr, bucketSession);
    }();
    StorageManager storage{client};
    TempDir temp{"tarnwick-storage"};
};

} // namespace

TEST_F(StorageTest, UploadAnnouncesSendsAndFinalizes)
{
    writeFile(temp / "report.pdf", "");
    StorageFile stored = await(storage.upload(temp / "report.pdf", AppIdentifier::pelloray, std::nullopt, std::nullopt));
    EXPECT_EQ(stored.name, "report.pdf");
    auto sent = parsedRequests(api);
    // Stops the test here on a wrong count, as the next checks index into the list.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].requestLine, "POST /s/api/v1/storage/uploads HTTP/1.1");
    // Compared as text rather than parsed JSON, so key order counts too, and no feature key may
    // appear when none was given.
    EXPECT_EQ(sent[0].body, R"({"app":"pelloray","name":"report.pdf","size":0,"mime":"application/pdf",)"
                            R"("checksum":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})");
    EXPECT_EQ(sent[1].requestLine, "POST /s/api/v1/storage/uploads/up-1/finalize HTTP/1.1");
    auto put = parsedRequests(bucket).at(0);
    EXPECT_EQ(put.requestLine, "PUT /bucket/put?X-Amz-SignedHeaders=host HTTP/1.1");
    EXPECT_EQ(put.header("Content-Type"), "application/pdf");
    // The Host sent is that of the address connected to, not the "elsewhere" listed among the
    // upload answer's headers, while Content-Type from the same list is passed on.
    EXPECT_EQ(put.header("Host"), "127.0.0.1:" + std::to_string(bucket.port()));

    // Given name, then the name announced: surrounding whitespace, line breaks and tabs included,
    // is trimmed, and a name with nothing left falls back to the file's own.
    const std::pair<std::optional<std::string>, std::string> names[] = {
        {"   ", "report.pdf"}, {"  Q3  ", "Q3"}, {"\nQ4\t", "Q4"}};
    writeFile(temp / "report.pdf", "hello");
    for (const auto& [given, announced] : names) {
        await(storage.upload(temp / "report.pdf", AppIdentifier::bexfen, given, std::string("presets")));
        // An upload ends with its finalize request, so the announcement is second to last. After
        // the first pass four requests are recorded, and index 2 is the one wanted.
        auto body = nlohmann::json::parse(parsedRequests(api).at(parsedRequests(api).size() - 2).body);
        EXPECT_EQ(body["name"], announced);
        EXPECT_EQ(body["feature"], "presets");
        EXPECT_EQ(body["size"], 5);
        EXPECT_EQ(body["checksum"], sha256Hex("hello"));
    }
    // An extension with no known type is announced as plain bytes rather than refused.
    writeFile(temp / "data.zzzq", "x");
    await(storage.upload(temp / "data.zzzq", AppIdentifier::pelloray, std::nullopt, std::nullopt));
    EXPECT_EQ(nlohmann::json::parse(parsedRequests(api).at(parsedRequests(api).size() - 2).body)["mime"],
              "application/octet-stream");

    // A missing file fails before anything is announced, so no upload is left open on the server.
    std::size_t before = api.requests().size();
    EXPECT_THROW(await(storage.upload(temp / "missing.pdf", AppIdentifier::pelloray, std::nullopt, std::nullopt)),
                 fs::filesystem_error);
    EXPECT_EQ(api.requests().size(), before);
}

TEST_F(StorageTest, ListingQueries)
{
    // The page size is held to 1 through 100: 0 and -5 are sent as 1, 37 is unchanged, and 250
    // becomes 100.
    for (int perPage : {0, -5, 37, 250})
        await(storage.listFiles(std::nullopt, std::nullopt, std::nullopt, false, perPage, std::nullopt));
    // Sets every filter at once, which fixes the order of the parameters and the encoding of the
    // space in "a b" as %20.
    auto page = await(storage.listFiles(AppIdentifier::bexfen, "a b", "f", true, 5, "c1"));
    await(storage.listFiles(std::nullopt, "", "", false, 5, ""));
    EXPECT_EQ(page.nextCursor, "n2");
    EXPECT_EQ(page.prevCursor, std::nullopt);
    ASSERT_EQ(page.files.size(), 1u);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /s/api/v1/storage/files?per_page=1 HTTP/1.1",
                           "GET /s/api/v1/storage/files?per_page=1 HTTP/1.1",
                           "GET /s/api/v1/storage/files?per_page=37 HTTP/1.1",
                           "GET /s/api/v1/storage/files?per_page=100 HTTP/1.1",
                           "GET /s/api/v1/storage/files?per_page=5&app=bexfen&search=a%20b&feature=f&include_unscoped=true&cursor=c1 HTTP/1.1",
                           "GET /s/api/v1/storage/files?per_page=5 HTTP/1.1",
                       }));
}

TEST_F(StorageTest, ChangeFeed)
{
    auto page = await(storage.changes(std::nullopt, std::nullopt));
    // The answer lists three changes, but only the deletion comes through; the update and the
    // creation, which carry no file details, are dropped without failing the page.
    ASSERT_EQ(page.events.size(), 1u);
    EXPECT_EQ(std::get<FileDeletedChange>(page.events[0]).fileId, "f1");
    using namespace std::chrono;
    // The extra 250 milliseconds must not reach the query: 12:30:00.250 is sent as 12:30:00Z.
    Date since = sys_days(year(2024) / 5 / 1) + hours(12) + minutes(30) + milliseconds(250);
    await(storage.changes(std::nullopt, since));
    await(storage.changes(AppIdentifier::pelloray, since));
    EXPECT_EQ(page.cursor, sys_days(year(2024) / 5 / 1) + hours(12) + minutes(30));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /s/api/v1/storage/changes HTTP/1.1",
                           "GET /s/api/v1/storage/changes?since=2024-05-01T12:30:00Z HTTP/1.1",
                           "GET /s/api/v1/storage/changes?app=pelloray&since=2024-05-01T12:30:00Z HTTP/1.1",
                       }));
}

TEST_F(StorageTest, DownloadsAndIdentifiers)
{
    fs::create_directories(temp / "out");
    // An older file under the same name is replaced by the download. The target name comes from
    // the file's record, not from its id.
    writeFile(temp / "out" / "report.txt", "older");
    EXPECT_EQ(await(storage.download("f1", temp / "out")), temp / "out" / "report.txt");
    EXPECT_EQ(readFile(temp / "out" / "report.txt"), "downloaded bytes");
    // The record is read first, for the name, and then the download address is requested. The
    // fetch itself goes to the bucket and so is not listed.
    EXPECT_EQ(lines(), (std::vector<std::string>{"GET /s/api/v1/storage/files/f1 HTTP/1.1",
                                                 "POST /s/api/v1/storage/files/f1/download-url HTTP/1.1"}));

    // A stored name of "../x" would land beside the out folder, at temp / "x". The download has to
    // fail before the bucket is asked for any bytes.
    std::size_t fetched = bucket.requests().size();
    auto bad = failureOf<OvrinError>(storage.download("f-bad", temp / "out"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->kind(), OvrinError::Case::network);
    EXPECT_EQ(bucket.requests().size(), fetched);
    EXPECT_FALSE(fs::exists(temp / "x"));

    // Ids holding a slash or equal to ".." would change the request path, so delete, get and
    // download each fail with a network error and the request count stays put.
    std::size_t sent = api.requests().size();
    for (const char* id : {"../../account", "a/b", ".."}) {
        EXPECT_EQ(failureOf<OvrinError>(storage.deleteFile(id))->kind(), OvrinError::Case::network);
        EXPECT_EQ(failureOf<OvrinError>(storage.getFile(id))->kind(), OvrinError::Case::network);
        EXPECT_EQ(failureOf<OvrinError>(storage.download(id, temp / "out"))->kind(), OvrinError::Case::network);
    }
    EXPECT_EQ(api.requests().size(), sent);
    // Other characters stay inside their one segment (this server knows no such file).
    EXPECT_EQ(*failureOf<OvrinError>(storage.deleteFile("f 1?")), OvrinError::invalidResponse(404));
    // The question mark has to be sent as %3F, since a raw one would end the path and start a
    // query.
    EXPECT_EQ(lines().back(), "DELETE /s/api/v1/storage/files/f%201%3F HTTP/1.1");
}

// The stream is awaited on the pool while the test thread watches through a future. The callback
// holds the promise by reference, so the test must not return before it has run; the closing get()
// sees to that.
TEST(StorageEvents, NothingArrivesAndTheStreamEndsWithTheManager)
{
    auto manager = std::make_unique<StorageManager>(nullptr);
    std::promise<std::optional<StorageEvent>> result;
    auto future = result.get_future();
    asio::co_spawn(tarnwick::platform::poolExecutor(), manager->events().next(),
                   [&](std::exception_ptr, std::optional<StorageEvent> e) { result.set_value(std::move(e)); });
    // Still waiting after 50 milliseconds shows that the stream neither yields an event nor ends
    // while the manager lives.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Destroying the manager is what ends the pending wait, with an empty result. It must come
    // before get(), which would otherwise block.
    manager.reset();
    EXPECT_EQ(future.get(), std::nullopt);
}
