// ovrin-servicesctl --base-url URL --app-key KEY [--app pelloray|bexfen] [--ca-file PEM]
//                   [--memory-token] COMMAND
// Configures the services client, runs one operation, prints its result as JSON (null when it
// has none) and exits 0; or prints the error's text on stderr and exits 1.
#include <CLI/CLI.hpp>

#include <iostream>

#include <asio/co_spawn.hpp>

#include "platform/dispatch/Executors.h"
#include "platform/dispatch/MainQueue.h"
#include "services/http/InMemoryTokenStore.h"
#include "services/session/OvrinServices.h"

using namespace tarnwick;
using namespace tarnwick::services;

namespace {

// A cursor key is written only when the page has that cursor, so a reader tells the last page by
// the missing next_cursor rather than by a null.
std::string pageJSON(const StorageFilePage& page)
{
    OrderedJSON out = OrderedJSON::object();
    out["files"] = encodeJSONValue(page.files);
    if (page.nextCursor)
        out["next_cursor"] = *page.nextCursor;
    if (page.prevCursor)
        out["prev_cursor"] = *page.prevCursor;
    return dumpJSON(out);
}

// Runs the operation on the pool while the main thread serves the session's updates.
int run(asio::awaitable<std::string> operation)
{
    bool done = false;
    std::string output;
    std::exception_ptr failure;
    // The completion handler only posts to the main queue. The posted step fills failure and
    // output before it sets done, and runs on the queue that the main thread serves, so these
    // locals need no lock. The exception and text are captured by value because the handler's
    // parameters end before the posted step runs.
    asio::co_spawn(platform::poolExecutor(), std::move(operation), [&](std::exception_ptr e, std::string text) {
        platform::MainQueue::shared().post([&, e, text = std::move(text)] {
            failure = e;
            output = text;
            done = true;
        });
    });
    // Serving the main queue here is what lets the posted step above run; merely blocking this
    // thread would leave done false.
    platform::MainQueue::shared().runUntil([&] { return done; }, std::chrono::hours(24));
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
    }
    std::cout << output << "\n";
    return 0;
}

// Gives an operation without a result the string form that run takes. The text "null" is produced
// only after the work has finished; an exception from it passes through to run.
asio::awaitable<std::string> nothing(asio::awaitable<void> work)
{
    co_await std::move(work);
    co_return "null";
}

template<class T>
asio::awaitable<std::string> encoded(asio::awaitable<T> work)
{
    T value = co_await std::move(work);
    co_return encodeJSON(value);
}

asio::awaitable<std::string> listed(asio::awaitable<StorageFilePage> work)
{
    StorageFilePage page = co_await std::move(work);
    co_return pageJSON(page);
}

// The path goes through dumpJSON, so quotes and backslashes in it are escaped and the output stays
// one JSON string.
asio::awaitable<std::string> path(asio::awaitable<std::filesystem::path> work)
{
    std::filesystem::path saved = co_await std::move(work);
    co_return dumpJSON(OrderedJSON(saved.string()));
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Runs one operation of the Ovrin services client"};
    std::string baseURL, appKey, appName = "pelloray", caFile;
    bool memoryToken = false;
    app.add_option("--base-url", baseURL, "Base address of the API (https)")->required();
    app.add_option("--app-key", appKey, "Application key")->required();
    app.add_option("--app", appName, "pelloray or bexfen")->check(CLI::IsMember({"pelloray", "bexfen"}));
    app.add_option("--ca-file", caFile, "Extra certificate authority to trust (PEM)");
    app.add_flag("--memory-token", memoryToken, "Keep the token in memory instead of the Keychain");
    // Exactly one subcommand must be given, which is why the last return of main can list files
    // without testing for it.
    app.require_subcommand(1);

    std::string email, password, file, name, id, dir;
    int perPage = 25;
    auto* login = app.add_subcommand("login", "Sign in with a password");
    login->add_option("EMAIL", email)->required();
    login->add_option("PASSWORD", password)->required();
    auto* me = app.add_subcommand("me", "Read the account profile");
    auto* logout = app.add_subcommand("logout", "Sign out");
    auto* upload = app.add_subcommand("upload", "Upload a file");
    upload->add_option("FILE", file)->required();
    upload->add_option("--name", name);
    auto* download = app.add_subcommand("download", "Download a stored file into a folder");
    download->add_option("ID", id)->required();
    download->add_option("DIR", dir)->required();
    auto* remove = app.add_subcommand("delete", "Delete a stored file");
    remove->add_option("ID", id)->required();
    auto* list = app.add_subcommand("list", "List stored files");
    list->add_option("--per-page", perPage);
    // On a parse error or --help this macro returns from main with the parser's own exit code, so
    // nothing below runs.
    CLI11_PARSE(app, argc, argv);

    auto url = platform::Url::parse(baseURL);
    if (!url) {
        std::cerr << "Invalid base URL: " << baseURL << "\n";
        return 1;
    }
    // The extra authority is set before the services are configured and before an operation is
    // created, so it is in place for the first request.
    if (!caFile.empty())
        URLSession::setSharedConfiguration({std::filesystem::path(caFile)});
    // The dereference relies on the IsMember check above, which lets only the two listed names
    // through; the default is one of them.
    AppIdentifier appIdentifier = *appIdentifierFromRaw(appName);
    // Only the base address comes from the command line. The realtime host is taken from the same
    // URL and is empty when that URL has no host.
    Environment environment = Environment::custom({*url, url->host().value_or(""), 443, "", true});
    OvrinServices::configure(appKey, appIdentifier, environment,
                             memoryToken ? std::make_shared<InMemoryTokenStore>() : nullptr);

    // A subcommand converts to true when it was the one parsed. Each branch returns, so one
    // operation is created per run.
    if (*login)
        return run(nothing(OvrinServices::auth()->login(email, password)));
    if (*me)
        return run(encoded(OvrinServices::account()->profile()));
    if (*logout)
        return run(nothing(OvrinServices::auth()->logout()));
    // Leaving out --name and giving it an empty value come to the same: no name is passed on.
    if (*upload)
        return run(encoded(OvrinServices::storage()->upload(
            file, appIdentifier, name.empty() ? std::nullopt : std::optional<std::string>(name), std::nullopt)));
    if (*download)
        return run(path(OvrinServices::storage()->download(id, dir)));
    if (*remove)
        return run(nothing(OvrinServices::storage()->deleteFile(id)));
    return run(listed(OvrinServices::storage()->listFiles(std::nullopt, std::nullopt, std::nullopt, false, perPage,
                                                          std::nullopt)));
}
