/*
 * Walks the system's list, which has an entry per address rather than per interface, and gathers
 * the IPv4 addresses under their interface's name.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

namespace platform::net {

std::vector<Adapter> enabledAdapters() {
    std::vector<Adapter> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    // Frees the list on each way out from here, also when growing `out` throws.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
        // Listeners on other machines can reach neither the loopback nor a link that is down.
        if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        // A second address of "eth0" finds the adapter the first one made. The pointer is used up
        // before the next push_back, which may move the elements.
        Adapter* adapter = nullptr;
        for (auto& known : out)
            if (known.caption == a->ifa_name) adapter = &known;
        if (!adapter) {
            out.push_back({a->ifa_name, {}});
            adapter = &out.back();
        }
        adapter->addresses.emplace_back(text);
    }
    return out;
}

}  // namespace platform::net
