// The adapters against what the system's own tool reports.
#include "platform/net/net.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/test_support.h"

// Compares both ways: each adapter and address must appear in the tool's output, and the equal
// counts at the end show that none was left out.
TEST(Net, AdaptersMatchTheSystemsOwnList) {
    ASSERT_TRUE(testing_support::requireProgram("ip"));
    const auto r = testing_support::run({"ip", "-4", "-o", "addr", "show", "up"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto adapters = platform::net::enabledAdapters();
    std::size_t expected = 0;
    for (const auto& a : adapters) {
        EXPECT_NE(a.caption, "lo");
        ASSERT_FALSE(a.addresses.empty());
        for (const auto& address : a.addresses) {
            ++expected;
            // "2: eth0    inet 10.0.0.5/24 ..." holds the interface's name and the address.
            const std::string needle = " " + a.caption + " ";
            // The blanks around the name keep "eth0" from matching inside "veth0".
            const auto line = r.out.find(needle);
            EXPECT_NE(line, std::string::npos) << a.caption;
            EXPECT_NE(r.out.find("inet " + address + "/"), std::string::npos) << address;
        }
    }
    std::size_t listed = 0;
    // Counts addresses, not lines or interfaces, as `expected` does. Those starting with 127. are
    // passed over because enabledAdapters leaves out the loopback.
    for (std::size_t at = r.out.find("inet "); at != std::string::npos;
         at = r.out.find("inet ", at + 1)) {
        if (r.out.compare(at, 9, "inet 127.") != 0) ++listed;
    }
    EXPECT_EQ(expected, listed) << r.out;
}
