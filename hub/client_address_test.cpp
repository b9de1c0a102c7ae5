/*
 * Tests range parsing and matching, then the choice of client address, each from a table of cases
 * run in a loop. A failed expectation prints its row's input or name, so a new case needs only a
 * new row.
 */
#include "hub/client_address.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

std::vector<AddressRange> ranges(std::initializer_list<const char*> texts) {
  std::vector<AddressRange> out;
  for (const char* t : texts) {
    auto r = AddressRange::parse(t);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must
    // return one. A text that does not parse fails the test and is left out of the list.
    EXPECT_TRUE(r) << t;
    if (r) out.push_back(*r);
  }
  return out;
}

TEST(AddressRangeTest, ParsesAndMatchesBothFamilies) {
  struct Case {
    const char* range;
    const char* address;
    bool inside;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.200.1.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},  // an IPv4 peer of a dual-stack socket
      {"192.168.1.7", "192.168.1.7", true},
      {"192.168.1.7", "192.168.1.8", false},
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"::1", "::1", true},
      {"10.0.0.0/8", "not an address", false},
  };
  for (const Case& c : cases) {
    const auto range = AddressRange::parse(c.range);
    // Stops here on failure, because the next line dereferences the optional.
    ASSERT_TRUE(range) << c.range;
    EXPECT_EQ(range->contains(c.address), c.inside) << c.range << " " << c.address;
  }
  for (const char* bad : {"", "10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "::/129", "host/8",
                          "10.0.0.0/-1", "10.0.0.0/8x"}) {
    EXPECT_FALSE(AddressRange::parse(bad)) << bad;
  }
}

TEST(ClientAddressTest, TheHeaderCountsOnlyFromTrustedProxies) {
  const auto proxies = ranges({"10.0.0.0/8", "fd00::/8"});
  struct Case {
    const char* name;
    const char* peer;
    const char* forwarded;
    std::vector<AddressRange> trusted;
    const char* client;
  };
  // Each row carries its own trusted list, so the same proxy peer can be tried with and without
  // trust. Expected addresses are in canonical text, which is why 2001:DB8::7 comes back in lower
  // case.
  const Case cases[] = {
      {"no trusted proxies: header ignored", "10.0.0.5", "203.0.113.9", {}, "10.0.0.5"},
      {"peer not trusted: header ignored", "198.51.100.1", "203.0.113.9", proxies, "198.51.100.1"},
      {"one proxy", "10.0.0.5", "203.0.113.9", proxies, "203.0.113.9"},
      {"client's own entries are passed over", "10.0.0.5", "1.1.1.1, 203.0.113.9", proxies,
       "203.0.113.9"},
      {"a chain of trusted proxies", "10.0.0.5", "1.1.1.1, 203.0.113.9, 10.0.0.9", proxies,
       "203.0.113.9"},
      {"IPv6 client through an IPv6 proxy", "fd00::2", "2001:DB8::7", proxies, "2001:db8::7"},
      {"no header", "10.0.0.5", "", proxies, "10.0.0.5"},
      {"garbage names the hop that wrote it", "10.0.0.5", "bogus, 10.0.0.9", proxies, "10.0.0.9"},
      {"all hops trusted", "10.0.0.5", "10.0.0.7", proxies, "10.0.0.7"},
      {"mapped peer in canonical form", "::ffff:198.51.100.1", "", proxies, "198.51.100.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clientAddress(c.peer, c.forwarded, c.trusted), c.client) << c.name;
  }
}

}  // namespace
}  // namespace tainik
