/*
 * Turns textual addresses into socket addresses and checks which ones isGlobalAddress lets
 * through, in IPv4, in IPv6 and in IPv6 forms that carry an IPv4 address.
 */
#include "icons/address_guard.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <string>

namespace tainik {
namespace {

bool global(const std::string& text) {
  sockaddr_storage storage{};
  if (text.find(':') == std::string::npos) {
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    // A mistyped address fails here with its text, instead of passing unnoticed as one more
    // refused address.
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &in.sin_addr), 1) << text;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr), 1) << text;
  }
  return isGlobalAddress(reinterpret_cast<const sockaddr&>(storage));
}

TEST(AddressGuard, OnlyGlobalUnicastAddressesPass) {
  const struct {
    const char* address;
    bool global;
  } cases[] = {
      {"127.0.0.1", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"198.18.0.1", false},
      {"192.0.2.1", false},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"2001::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"64:ff9b::a00:1", false},
      {"2002:a00:1::1", false},
      {"::127.0.0.1", false},
      {"100::1", false},
      {"8.8.8.8", true},
      {"1.1.1.1", true},
      {"172.32.0.1", true},
      {"100.128.0.1", true},
      {"2a00:1450:4001::1", true},
      {"::ffff:8.8.8.8", true},
      {"64:ff9b::808:808", true},
      {"2002:808:808::1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(global(c.address), c.global) << c.address;
}

TEST(AddressGuard, OtherFamiliesAreRefused) {
  // The family matches neither IP branch, so the answer is false without any address bytes being
  // read.
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_FALSE(isGlobalAddress(reinterpret_cast<const sockaddr&>(local)));
}

}  // namespace
}  // namespace tainik
