#include "platform/network/NetworkPathMonitor.h"

#include "platform/foundation/UniqueFd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace tarnwick::platform {

namespace {

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Rtnetlink attributes of one message, by type (the last one of a type wins).
std::map<unsigned short, const rtattr*> attributes(const rtattr* first, int length)
{
    std::map<unsigned short, const rtattr*> out;
    for (const rtattr* a = first; RTA_OK(a, length); a = RTA_NEXT(a, length))
        out[a->rta_type] = a;
    return out;
}

std::string addressText(int family, const rtattr* attribute)
{
    char text[INET6_ADDRSTRLEN] = {};
    const std::size_t size = family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
    if (size == 0 || RTA_PAYLOAD(attribute) < size || !inet_ntop(family, RTA_DATA(attribute), text, sizeof text))
        return {};
    return text;
}

template<class T>
std::optional<T> scalar(const std::map<unsigned short, const rtattr*>& attrs, unsigned short type)
{
    auto it = attrs.find(type);
    if (it == attrs.end() || RTA_PAYLOAD(it->second) < sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, RTA_DATA(it->second), sizeof(T));
    return value;
}

// Sends one dump request and hands every message of the answer to `each`. False with `error`
// set when the request fails; `interrupted` tells that the kernel's tables changed meanwhile.
template<class Each>
bool dump(int fd, std::uint16_t type, const void* header, std::size_t headerSize, std::uint32_t seq, Each&& each,
          bool& interrupted, std::string& error)
{
    std::vector<char> request(NLMSG_SPACE(headerSize), 0);
    auto* nlh = reinterpret_cast<nlmsghdr*>(request.data());
    nlh->nlmsg_len = NLMSG_LENGTH(headerSize);
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    nlh->nlmsg_seq = seq;
    std::memcpy(NLMSG_DATA(nlh), header, headerSize);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, request.data(), nlh->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        error = errnoText("rtnetlink request");
        return false;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errnoText("rtnetlink answer");
            return false;
        }
        int left = static_cast<int>(n);
        for (auto* m = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
            if (m->nlmsg_seq != seq)
                continue;
            if (m->nlmsg_flags & NLM_F_DUMP_INTR)
                interrupted = true;
            if (m->nlmsg_type == NLMSG_DONE)
                return true;
            if (m->nlmsg_type == NLMSG_ERROR) {
                auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(m));
                error = std::string("rtnetlink error: ") + std::strerror(-e->error);
                return false;
            }
            each(m);
        }
    }
}

Expected<NetworkPath, std::string> readPathOnce(bool& interrupted)
{
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0)
        return makeUnexpected(errnoText("rtnetlink socket"));
    std::string error;
    std::uint32_t seq = 1;

    std::map<int, NetworkInterface> up;
    ifinfomsg link{};
    link.ifi_family = AF_UNSPEC;
    bool ok = dump(fd.get(), RTM_GETLINK, &link, sizeof link, seq++, [&](const nlmsghdr* m) {
        if (m->nlmsg_type != RTM_NEWLINK)
            return;
        auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(m));
        if ((info->ifi_flags & IFF_LOOPBACK) || !(info->ifi_flags & IFF_UP) || !(info->ifi_flags & IFF_RUNNING))
            return;
        auto attrs = attributes(IFLA_RTA(info), static_cast<int>(IFLA_PAYLOAD(m)));
        NetworkInterface entry;
        entry.index = info->ifi_index;
        if (auto it = attrs.find(IFLA_IFNAME); it != attrs.end())
            entry.name = std::string(static_cast<const char*>(RTA_DATA(it->second)),
                                     strnlen(static_cast<const char*>(RTA_DATA(it->second)), RTA_PAYLOAD(it->second)));
        up.emplace(entry.index, std::move(entry));
    }, interrupted, error);
    if (!ok)
        return makeUnexpected(error);

    ifaddrmsg addr{};
    addr.ifa_family = AF_UNSPEC;
    ok = dump(fd.get(), RTM_GETADDR, &addr, sizeof addr, seq++, [&](const nlmsghdr* m) {
        if (m->nlmsg_type != RTM_NEWADDR)
            return;
        auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(m));
        auto owner = up.find(static_cast<int>(info->ifa_index));
        if (owner == up.end() || info->ifa_scope >= RT_SCOPE_LINK)
            return;
        auto attrs = attributes(IFA_RTA(info), static_cast<int>(IFA_PAYLOAD(m)));
        std::uint32_t flags = scalar<std::uint32_t>(attrs, IFA_FLAGS).value_or(info->ifa_flags);
        if (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED))
            return;
        // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer's on a
        // point-to-point link.
        auto it = attrs.find(IFA_LOCAL);
        if (it == attrs.end())
            it = attrs.find(IFA_ADDRESS);
        if (it == attrs.end())
            return;
        if (auto text = addressText(info->ifa_family, it->second); !text.empty())
            owner->second.addresses.push_back(text);
    }, interrupted, error);
    if (!ok)
        return makeUnexpected(error);

    NetworkPath path;
    rtmsg route{};
    route.rtm_family = AF_UNSPEC;
    ok = dump(fd.get(), RTM_GETROUTE, &route, sizeof route, seq++, [&](const nlmsghdr* m) {
        if (m->nlmsg_type != RTM_NEWROUTE)
            return;
        auto* info = static_cast<const rtmsg*>(NLMSG_DATA(m));
        if (info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST || (info->rtm_flags & RTM_F_CLONED)
            || (info->rtm_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)))
            return;
        auto attrs = attributes(RTM_RTA(info), static_cast<int>(RTM_PAYLOAD(m)));
        std::uint32_t table = scalar<std::uint32_t>(attrs, RTA_TABLE).value_or(info->rtm_table);
        if (table == RT_TABLE_LOCAL)
            return;
        auto gatewayOf = [&](const std::map<unsigned short, const rtattr*>& a) {
            auto it = a.find(RTA_GATEWAY);
            return it == a.end() ? std::string() : addressText(info->rtm_family, it->second);
        };
        if (auto oif = scalar<std::int32_t>(attrs, RTA_OIF))
            path.defaultRoutes.push_back({info->rtm_family, *oif, gatewayOf(attrs)});
        if (auto it = attrs.find(RTA_MULTIPATH); it != attrs.end()) {
            auto* hop = static_cast<const rtnexthop*>(RTA_DATA(it->second));
            int left = static_cast<int>(RTA_PAYLOAD(it->second));
            while (RTNH_OK(hop, left)) {
                if (!(hop->rtnh_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN))) {
                    auto hopAttrs = attributes(RTNH_DATA(hop), static_cast<int>(hop->rtnh_len - RTNH_LENGTH(0)));
                    path.defaultRoutes.push_back({info->rtm_family, hop->rtnh_ifindex, gatewayOf(hopAttrs)});
                }
                left -= NLMSG_ALIGN(hop->rtnh_len);
                hop = RTNH_NEXT(hop);
            }
        }
    }, interrupted, error);
    if (!ok)
        return makeUnexpected(error);

    for (auto& [index, entry] : up) {
        std::sort(entry.addresses.begin(), entry.addresses.end());
        path.interfaces.push_back(std::move(entry));
    }
    auto key = [](const DefaultRoute& r) { return std::tie(r.family, r.interfaceIndex, r.gateway); };
    std::sort(path.defaultRoutes.begin(), path.defaultRoutes.end(),
              [&](const DefaultRoute& a, const DefaultRoute& b) { return key(a) < key(b); });
    path.defaultRoutes.erase(std::unique(path.defaultRoutes.begin(), path.defaultRoutes.end()),
                             path.defaultRoutes.end());
    return path;
}

} // namespace

Expected<NetworkPath, std::string> NetworkPathMonitor::readCurrentPath()
{
    // A dump that raced a change of the tables is read again, so the path is never a mix.
    for (int attempt = 0;; ++attempt) {
        bool interrupted = false;
        auto path = readPathOnce(interrupted);
        if (!path || !interrupted || attempt == 4)
            return path;
    }
}

struct NetworkPathMonitor::State {
    std::mutex mutex;
    UpdateHandler handler;
    std::shared_ptr<SerialQueue> queue;
    bool started = false;
    bool cancelled = false;
    int wakeFd = -1;
    int eventsFd = -1;
    std::thread thread;

    void deliver(const NetworkPath& path)
    {
        std::lock_guard lock(mutex);
        if (cancelled || !handler || !queue)
            return;
        queue->post([handler = handler, path] { handler(path); });
    }

    void run()
    {
        std::optional<NetworkPath> last;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            if (auto path = readCurrentPath(); path && (!last || *path != *last)) {
                last = *path;
                deliver(*path);
            }
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {eventsFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents)
                return;
            // The events only say that something changed; the next dump reads what. An
            // overrun (ENOBUFS) lost events, which the dump makes good as well.
            for (;;) {
                ssize_t n = ::recv(eventsFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0 || (n < 0 && (errno == ENOBUFS || errno == EINTR)))
                    continue;
                break;
            }
        }
    }
};

NetworkPathMonitor::NetworkPathMonitor() : state_(std::make_shared<State>()) {}

NetworkPathMonitor::~NetworkPathMonitor()
{
    cancel();
}

void NetworkPathMonitor::setPathUpdateHandler(UpdateHandler handler)
{
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

bool NetworkPathMonitor::start(std::shared_ptr<SerialQueue> queue)
{
    std::lock_guard lock(state_->mutex);
    if (state_->started || state_->cancelled)
        return state_->started;
    int events = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (events < 0)
        return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (::bind(events, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 || wake < 0) {
        ::close(events);
        if (wake >= 0)
            ::close(wake);
        return false;
    }
    state_->eventsFd = events;
    state_->wakeFd = wake;
    state_->queue = std::move(queue);
    state_->started = true;
    // Subscribed before the first dump, so no change between the two is missed.
    state_->thread = std::thread([state = state_] { state->run(); });
    return true;
}

void NetworkPathMonitor::cancel()
{
    std::thread thread;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled)
            return;
        state_->cancelled = true;
        if (!state_->started)
            return;
        std::uint64_t one = 1;
        (void)!::write(state_->wakeFd, &one, sizeof one);
        thread = std::move(state_->thread);
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        // Cancelled from its own thread: the loop ends by itself and keeps its descriptors.
        thread.detach();
        return;
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard lock(state_->mutex);
    ::close(state_->eventsFd);
    ::close(state_->wakeFd);
    state_->eventsFd = state_->wakeFd = -1;
    state_->queue.reset();
}

} // namespace tarnwick::platform
