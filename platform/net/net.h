#pragma once
// The network adapters of this machine as the suite lists them: one entry per interface
// that is up and not the loopback, with its name and its IPv4 addresses. No Qt here.
#include <string>
#include <vector>

namespace platform::net {

struct Adapter {
    std::string caption;                 // the interface's name ("eth0")
    std::vector<std::string> addresses;  // dotted IPv4 addresses, in the system's order
};

// The adapters that carry IPv4 and are up, in the order the system lists them.
std::vector<Adapter> enabledAdapters();

}  // namespace platform::net
