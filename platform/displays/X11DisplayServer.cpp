#include "platform/displays/X11DisplayServer.h"

#include "platform/displays/DisplayReconfiguration.h"
#include "platform/displays/Edid.h"
#include "platform/displays/X11Connection.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Uuid.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <future>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

struct OutputRecord {
    std::string name;
    std::vector<std::uint8_t> edid;
    std::optional<EdidIdentity> identity;
};

struct MonitorRecord {
    DisplayID id = 0;
    DisplayRect bounds;
    bool primary = false;
    std::optional<OutputRecord> output; // the monitor's first output
};

std::vector<std::uint8_t> readEdid(Display* dpy, RROutput output)
{
    Atom edidAtom = XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, True);
    if (edidAtom == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::uint8_t> edid;
    if (XRRGetOutputProperty(dpy, output, edidAtom, 0, 256, False, False, AnyPropertyType, &type, &format, &items,
                             &after, &data)
            == Success
        && data) {
        if (format == 8)
            edid.assign(data, data + items);
        XFree(data);
    }
    return edid;
}

OutputRecord readOutput(Display* dpy, XRRScreenResources* resources, RROutput output)
{
    OutputRecord record;
    if (XRROutputInfo* info = XRRGetOutputInfo(dpy, resources, output)) {
        record.name.assign(info->name, info->nameLen);
        XRRFreeOutputInfo(info);
    }
    record.edid = readEdid(dpy, output);
    record.identity = parseEdid(record.edid);
    return record;
}

std::vector<MonitorRecord> readMonitors(Display* dpy)
{
    Window root = DefaultRootWindow(dpy);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, root);
    std::vector<MonitorRecord> records;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        MonitorRecord record;
        record.id = static_cast<DisplayID>(m.name);
        record.bounds = {double(m.x), double(m.y), double(m.width), double(m.height)};
        record.primary = m.primary;
        if (m.noutput > 0 && resources)
            record.output = readOutput(dpy, resources, m.outputs[0]);
        records.push_back(std::move(record));
    }
    if (resources)
        XRRFreeScreenResources(resources);
    if (monitors)
        XRRFreeMonitors(monitors);
    return records;
}

const MonitorRecord* mainMonitor(const std::vector<MonitorRecord>& monitors)
{
    for (const auto& m : monitors) {
        if (m.primary)
            return &m;
    }
    for (const auto& m : monitors) {
        if (m.bounds.contains({0, 0}))
            return &m;
    }
    return monitors.empty() ? nullptr : &monitors.front();
}

std::vector<DisplayLayoutEntry> layoutOf(const std::vector<MonitorRecord>& monitors)
{
    const MonitorRecord* main = mainMonitor(monitors);
    std::vector<DisplayLayoutEntry> layout;
    for (const auto& m : monitors)
        layout.push_back({m.id, m.bounds, &m == main});
    return layout;
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    std::size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// A name-based identifier: the same connector with the same EDID gives the same UUID in every
// session, as a display's UUID stays the same across restarts on macOS.
std::string displayUuid(const OutputRecord& output)
{
    std::uint64_t lanes[2] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL};
    auto feed = [&](std::uint8_t byte) {
        for (auto& lane : lanes) {
            lane ^= byte;
            lane *= 0x100000001b3ULL;
        }
        lanes[1] = (lanes[1] << 7) | (lanes[1] >> 57);
    };
    for (char c : std::string("tarnwick.display:") + output.name)
        feed(static_cast<std::uint8_t>(c));
    feed(0);
    for (std::uint8_t b : output.edid)
        feed(b);
    Uuid::Bytes bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(lanes[0] >> (56 - 8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(lanes[1] >> (56 - 8 * i));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80); // version 8: custom
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid::fromBytes(bytes).string();
}

DisplayInfoDictionary infoDictionary(const EdidIdentity& identity)
{
    DisplayInfoDictionary info;
    info[displayinfokey::vendorID] = std::int64_t{identity.vendor};
    info[displayinfokey::productID] = std::int64_t{identity.product};
    info[displayinfokey::serialNumber] = std::int64_t{identity.serial};
    // EDID carries one name; the display connection lists it under the default locale.
    if (identity.name)
        info[displayinfokey::productName] = LocalizedNames{{"en_US", *identity.name}};
    return info;
}

struct CallbackEntry {
    std::recursive_mutex callLock; // held while the callback runs; taken by unregistering
    bool active = true;
    DisplayServer::ReconfigurationCallback callback;
};

} // namespace

struct X11DisplayServer::Impl {
    std::string displayName;
    std::mutex queryLock;
    std::unique_ptr<X11Connection> query;

    std::mutex callbacksLock;
    std::vector<std::shared_ptr<CallbackEntry>> callbacks;
    std::thread listener;
    int wakePipe[2] = {-1, -1};

    ~Impl()
    {
        if (listener.joinable()) {
            char stop = 1;
            [[maybe_unused]] auto n = ::write(wakePipe[1], &stop, 1);
            listener.join();
        }
        for (int fd : wakePipe) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    template<class F>
    auto withMonitors(F&& f)
    {
        std::lock_guard lock(queryLock);
        std::optional<std::vector<MonitorRecord>> monitors;
        if (query && !query->isBroken())
            monitors = readMonitors(query->display());
        return f(monitors);
    }

    template<class R, class F>
    R forMonitor(DisplayID id, R fallback, F&& f)
    {
        return withMonitors([&](const std::optional<std::vector<MonitorRecord>>& monitors) -> R {
            if (monitors) {
                for (const auto& m : *monitors) {
                    if (m.id == id)
                        return f(m);
                }
            }
            return fallback;
        });
    }

    // Returns once the listener watches for changes, so no change made after the registration
    // is missed.
    void startListener()
    {
        if (listener.joinable() || ::pipe(wakePipe) != 0)
            return;
        std::promise<void> watching;
        auto started = watching.get_future();
        listener = std::thread([this, &watching] { listen(watching); });
        started.wait();
    }

    void listen(std::promise<void>& watching)
    {
        auto events = X11Connection::open(displayName);
        int rrEvent = 0, rrError = 0;
        if (!events || !XRRQueryExtension(events->display(), &rrEvent, &rrError)) {
            watching.set_value();
            return;
        }
        Display* dpy = events->display();
        XRRSelectInput(dpy, DefaultRootWindow(dpy),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask
                           | RROutputPropertyNotifyMask);
        auto previous = readMonitors(dpy);
        XSync(dpy, False);
        watching.set_value();

        auto drain = [&] {
            bool changed = false;
            while (!events->isBroken() && XPending(dpy)) {
                XEvent event;
                XNextEvent(dpy, &event);
                XRRUpdateConfiguration(&event);
                if (event.type == rrEvent + RRScreenChangeNotify || event.type == rrEvent + RRNotify)
                    changed = true;
            }
            return changed;
        };
        auto wait = [&](int timeoutMs) {
            pollfd fds[2] = {{events->fileDescriptor(), POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            ::poll(fds, 2, timeoutMs);
            return (fds[1].revents & POLLIN) != 0; // asked to stop
        };

        while (!events->isBroken()) {
            if (wait(-1))
                return;
            if (!drain())
                continue;
            // One change arrives as a burst of events; let it settle before comparing.
            for (int quiet = 0; quiet < 10 && !events->isBroken(); ++quiet) {
                if (wait(50))
                    return;
                if (!drain())
                    break;
            }
            if (events->isBroken())
                return;
            auto current = readMonitors(dpy);
            auto calls = reconfigurationCalls(layoutOf(previous), layoutOf(current));
            previous = std::move(current);
            deliver(calls);
        }
    }

    void deliver(const std::vector<DisplayReconfigurationCall>& calls)
    {
        std::vector<std::shared_ptr<CallbackEntry>> entries;
        {
            std::lock_guard lock(callbacksLock);
            entries = callbacks;
        }
        for (const auto& call : calls) {
            for (const auto& entry : entries) {
                std::lock_guard lock(entry->callLock);
                if (entry->active)
                    entry->callback(call.id, call.flags);
            }
        }
    }
};

X11DisplayServer::X11DisplayServer(std::string displayName) : impl_(std::make_shared<Impl>())
{
    impl_->displayName = std::move(displayName);
    impl_->query = X11Connection::open(impl_->displayName);
}

X11DisplayServer::~X11DisplayServer() = default;

bool X11DisplayServer::isConnected() const
{
    return impl_->query && !impl_->query->isBroken();
}

std::optional<std::vector<DisplayID>> X11DisplayServer::activeDisplayList(std::size_t maxDisplays)
{
    return impl_->withMonitors([&](const auto& monitors) -> std::optional<std::vector<DisplayID>> {
        if (!monitors)
            return std::nullopt;
        std::vector<DisplayID> ids;
        for (const auto& m : *monitors) {
            if (ids.size() == maxDisplays)
                break;
            ids.push_back(m.id);
        }
        return ids;
    });
}

DisplayID X11DisplayServer::mainDisplayID()
{
    return impl_->withMonitors([](const auto& monitors) -> DisplayID {
        if (!monitors)
            return 0;
        const MonitorRecord* main = mainMonitor(*monitors);
        return main ? main->id : 0;
    });
}

DisplayRect X11DisplayServer::bounds(DisplayID display)
{
    return impl_->forMonitor(display, DisplayRect{}, [](const MonitorRecord& m) { return m.bounds; });
}

std::uint32_t X11DisplayServer::vendorNumber(DisplayID display)
{
    return impl_->forMonitor(display, std::uint32_t{0}, [](const MonitorRecord& m) {
        return m.output && m.output->identity ? m.output->identity->vendor : 0u;
    });
}

std::uint32_t X11DisplayServer::modelNumber(DisplayID display)
{
    return impl_->forMonitor(display, std::uint32_t{0}, [](const MonitorRecord& m) {
        return m.output && m.output->identity ? m.output->identity->product : 0u;
    });
}

std::uint32_t X11DisplayServer::serialNumber(DisplayID display)
{
    return impl_->forMonitor(display, std::uint32_t{0}, [](const MonitorRecord& m) {
        return m.output && m.output->identity ? m.output->identity->serial : 0u;
    });
}

bool X11DisplayServer::isBuiltin(DisplayID display)
{
    return impl_->forMonitor(display, false, [](const MonitorRecord& m) {
        if (!m.output)
            return false;
        for (const char* prefix : {"eDP", "LVDS", "DSI"}) {
            if (startsWithNoCase(m.output->name, prefix))
                return true;
        }
        return false;
    });
}

std::optional<std::string> X11DisplayServer::uuidString(DisplayID display)
{
    // Monitors defined without an output have no identity to derive a UUID from.
    std::string uuid = impl_->forMonitor(display, std::string{}, [](const MonitorRecord& m) {
        return m.output ? displayUuid(*m.output) : std::string{};
    });
    if (uuid.empty())
        return std::nullopt;
    return uuid;
}

std::optional<std::vector<std::optional<DisplayInfoDictionary>>> X11DisplayServer::displayConnections()
{
    std::lock_guard lock(impl_->queryLock);
    if (!impl_->query || impl_->query->isBroken())
        return std::nullopt;
    Display* dpy = impl_->query->display();
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
    if (!resources)
        return std::nullopt;
    std::vector<std::optional<DisplayInfoDictionary>> connections;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(dpy, resources, resources->outputs[i]);
        if (!info)
            continue;
        // An output that drives a CRTC is attached even when the server has not probed it since.
        bool connected = info->connection == RR_Connected || info->crtc != None;
        XRRFreeOutputInfo(info);
        if (!connected)
            continue;
        auto identity = parseEdid(readEdid(dpy, resources->outputs[i]));
        connections.push_back(identity ? std::optional(infoDictionary(*identity)) : std::nullopt);
    }
    XRRFreeScreenResources(resources);
    return connections;
}

DisplayCallbackRegistration X11DisplayServer::registerReconfigurationCallback(ReconfigurationCallback callback)
{
    auto entry = std::make_shared<CallbackEntry>();
    entry->callback = std::move(callback);
    {
        std::lock_guard lock(impl_->callbacksLock);
        impl_->callbacks.push_back(entry);
        impl_->startListener();
    }
    std::weak_ptr<Impl> weak = impl_;
    return DisplayCallbackRegistration([weak, entry] {
        {
            std::lock_guard lock(entry->callLock);
            entry->active = false;
        }
        if (auto impl = weak.lock()) {
            std::lock_guard lock(impl->callbacksLock);
            std::erase(impl->callbacks, entry);
        }
    });
}

std::shared_ptr<DisplayServer> DisplayServer::system()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<std::shared_ptr<DisplayServer>> server(std::make_shared<X11DisplayServer>());
    return *server;
}

} // namespace tarnwick::platform
