/*
 * Exports an AppIntentsHost on the session bus and carries each call between two threads. A call
 * arrives on the connection's event loop thread, where the caller's uid is checked and the
 * arguments are read; the work is then posted to the main queue, where the host runs and the reply
 * is sent. The State object ties this together: the service owns it, while handlers and queued
 * work hold weak references and give up once it is gone. Start-up order matters: objects are
 * registered first, then the bus name is requested, then the event loop starts; the destructor
 * stops the loop before it takes the objects down.
 */
#include "platform/appintents/AppIntentsBus.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/log/Logger.h"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <unistd.h>

namespace tarnwick::platform {

using namespace appintents;

namespace {

const Logger& logger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<Logger> log("AppIntents", LogPrivacy::publicValues);
    return *log;
}

using Entities = std::vector<sdbus::Struct<std::string, std::string>>;

Entities toEntities(const json::Value& list)
{
    // Relies on the two-element arrays that entitiesJSON builds. A list of another shape throws
    // here, and onMain catches it.
    Entities out;
    for (const auto& pair : list)
        out.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    return out;
}

} // namespace

// Members are destroyed in reverse order, so both bus objects go before the connection they were
// created on. Keep `connection` declared ahead of them.
struct AppIntentsBusService::State {
    AppIntentsHost* host = nullptr;
    MainQueue* queue = nullptr;
    // Cleared at the start of the service's destructor. Locking the weak pointer is not enough to
    // tell that the service still runs, because a handler in progress may be holding the State for
    // a moment.
    std::atomic<bool> alive{true};
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IObject> intents;
    std::unique_ptr<sdbus::IObject> activities;
};

namespace {

// Refuses callers of another user; the bus daemon knows each caller's uid.
void checkCaller(sdbus::MethodCall& call)
{
    uid_t uid = 0;
    try {
        // A failed lookup is turned into a refusal, so a caller without a known uid never reaches
        // the host. Throwing sdbus::Error from a method handler is what sends the error reply.
        uid = call.getCredsUid();
    } catch (const sdbus::Error&) {
        throw sdbus::Error(kAccessDenied, "The caller's user is unknown");
    }
    if (uid != ::getuid())
        throw sdbus::Error(kAccessDenied, "Only the user running Tarnwick may call it");
}

void sendError(const sdbus::MethodCall& call, const IntentError& error)
{
    // The case name becomes the last element of a D-Bus error name, so it may hold only letters,
    // digits and underscores.
    call.createErrorReply(sdbus::Error(kErrorPrefix + error.caseName, error.description)).send();
}

// Runs `work` on the main queue while the service lives; the call stays unanswered otherwise
// (its caller times out), as a quitting application's would.
template<class Work>
void onMain(const std::shared_ptr<AppIntentsBusService::State>& state, Work work)
{
    // Queued work must not own the State: a strong reference here would keep the connection open
    // after the service is destroyed, until the queue got round to the work.
    std::weak_ptr<AppIntentsBusService::State> weak = state;
    state->queue->post([weak, work = std::move(work)]() mutable {
        auto s = weak.lock();
        if (!s || !s->alive)
            return;
        // Whatever the host or one of its callbacks throws ends here in the log instead of passing
        // into the main queue's own loop.
        try {
            work(*s->host);
        } catch (const std::exception& e) {
            logger().error("An App Intents call failed: {}", std::string(e.what()));
        }
    });
}

} // namespace

AppIntentsBusService::AppIntentsBusService(std::shared_ptr<State> state) : state_(std::move(state)) {}

Expected<std::unique_ptr<AppIntentsBusService>, std::string> AppIntentsBusService::start(AppIntentsHost& host,
                                                                                         MainQueue& queue)
{
    // Until the end of this function the local pointer is the only owner, so every early return
    // below also closes the connection and removes whatever was registered.
    auto state = std::make_shared<State>();
    state->host = &host;
    state->queue = &queue;
    try {
        state->connection = sdbus::createSessionBusConnection();
    } catch (const sdbus::Error& e) {
        return makeUnexpected("no session bus (" + e.getMessage() + ")");
    }
    // The State owns the objects and the objects own their handlers. Capturing a shared pointer in
    // a handler would close that circle, and the State would never be freed.
    std::weak_ptr<State> weak = state;
    // Wraps every method in the same steps, run on the bus thread: check the caller, then lock the
    // State, then call the handler. `in` and `out` are D-Bus signatures and have to match what the
    // handler reads and writes; "sas" is one string followed by an array of strings.
    auto registerOn = [&](sdbus::IObject& object, const char* interface, const char* name, const char* in,
                          const char* out, auto handler) {
        object.registerMethod(interface, name, in, out, [weak, handler](sdbus::MethodCall call) {
            checkCaller(call);
            auto s = weak.lock();
            if (!s)
                throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "Tarnwick is quitting");
            handler(s, std::move(call));
        });
    };
    try {
        state->intents = sdbus::createObject(*state->connection, kIntentsPath);
        state->activities = sdbus::createObject(*state->connection, kActivitiesPath);
        auto& intents = *state->intents;
        registerOn(intents, kIntentsInterface, "Describe", "", "s", [](auto s, sdbus::MethodCall call) {
            // The call is captured by copy because the handler returns before the main queue runs
            // this; the copy keeps the message available for the reply.
            onMain(s, [call](AppIntentsHost& host) {
                auto reply = call.createReply();
                reply << host.describe().dump();
                reply.send();
            });
        });
        registerOn(intents, kIntentsInterface, "SuggestedEntities", "s", "a(ss)", [](auto s, sdbus::MethodCall call) {
            std::string type;
            // Arguments are read before posting, so a malformed message fails on the bus thread
            // and never takes up the main queue. Values come out in the order of the signature.
            call >> type;
            onMain(s, [call, type](AppIntentsHost& host) {
                auto found = host.suggestedEntities(type);
                if (!found)
                    return sendError(call, found.error());
                auto reply = call.createReply();
                reply << toEntities(*found);
                reply.send();
            });
        });
        registerOn(intents, kIntentsInterface, "Entities", "sas", "a(ss)", [](auto s, sdbus::MethodCall call) {
            std::string type;
            std::vector<std::string> ids;
            call >> type >> ids;
            onMain(s, [call, type, ids](AppIntentsHost& host) {
                auto found = host.entities(type, ids);
                if (!found)
                    return sendError(call, found.error());
                auto reply = call.createReply();
                reply << toEntities(*found);
                reply.send();
            });
        });
        registerOn(intents, kIntentsInterface, "Perform", "ss", "s", [](auto s, sdbus::MethodCall call) {
            std::string intent;
            std::string parameters;
            call >> intent >> parameters;
            onMain(s, [call, intent, parameters](AppIntentsHost& host) {
                // The reply callback captures the call alone, so the host can keep it and answer
                // after this work has returned. It runs on whichever thread the operation answers
                // from, which the host's contract makes the main thread.
                host.perform(intent, parameters, [call](IntentResult result) {
                    if (!result)
                        return sendError(call, result.error());
                    auto reply = call.createReply();
                    // The result always travels as JSON text, whatever its kind. A plain text
                    // result therefore arrives with its JSON quotes, and the caller has to parse
                    // it.
                    reply << result->dump();
                    reply.send();
                });
            });
        });
        // The methods become callable on the object only with this call, so every registerOn for
        // it has to come before.
        intents.finishRegistration();

        auto& activities = *state->activities;
        registerOn(activities, kActivitiesInterface, "Continue", "ss", "b", [](auto s, sdbus::MethodCall call) {
            std::string type;
            std::string userInfo;
            call >> type >> userInfo;
            onMain(s, [call, type, userInfo](AppIntentsHost& host) {
                const bool handled = host.continueActivity(type, userInfo);
                auto reply = call.createReply();
                reply << handled;
                reply.send();
            });
        });
        registerOn(activities, kActivitiesInterface, "Current", "", "s", [](auto s, sdbus::MethodCall call) {
            onMain(s, [call](AppIntentsHost& host) {
                auto reply = call.createReply();
                reply << host.currentActivities().dump();
                reply.send();
            });
        });
        activities.finishRegistration();
    } catch (const sdbus::Error& e) {
        return makeUnexpected("cannot export the intents (" + e.getMessage() + ")");
    }
    // The name last: a call that started the application waits for it, and must find the
    // objects in place.
    try {
        state->connection->requestName(kBusName);
    } catch (const sdbus::Error& e) {
        return makeUnexpected(std::string("the name ") + kBusName + " is taken (" + e.getMessage() + ")");
    }
    // Handlers can run from here on, on the connection's own thread. Starting the loop last means
    // none of them sees a half-built State.
    state->connection->enterEventLoopAsync();
    logger().info("App Intents on the session bus as {}", std::string(kBusName));
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<AppIntentsBusService>(new AppIntentsBusService(std::move(state)));
}

AppIntentsBusService::~AppIntentsBusService()
{
    // The order matters. Clearing the flag makes work already queued skip the host; leaving the
    // event loop waits for its thread, so no handler is running when the objects are reset.
    state_->alive = false;
    state_->connection->leaveEventLoop();
    state_->intents.reset();
    state_->activities.reset();
    try {
        // A destructor must not throw, and a failure here costs little: the bus frees the name by
        // itself when the connection closes.
        state_->connection->releaseName(kBusName);
    } catch (const sdbus::Error&) {
    }
}

} // namespace tarnwick::platform
