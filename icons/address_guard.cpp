#include "icons/address_guard.hpp"

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace tainik {
namespace {

struct Block4 {
  std::uint32_t prefix;
  int bits;
};

constexpr std::uint32_t ip4(int a, int b, int c, int d) {
  return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

// The blocks of the IPv4 special-purpose registry (RFC 6890 and its updates) that are not
// globally reachable. The two global anycast addresses inside 192.0.0.0/24 go with their block:
// no web site lives there.
constexpr std::array<Block4, 15> kNotGlobal4{{
    {ip4(0, 0, 0, 0), 8},        // "this network"
    {ip4(10, 0, 0, 0), 8},       // private
    {ip4(100, 64, 0, 0), 10},    // carrier-grade NAT
    {ip4(127, 0, 0, 0), 8},      // loopback
    {ip4(169, 254, 0, 0), 16},   // link-local, where cloud metadata services answer
    {ip4(172, 16, 0, 0), 12},    // private
    {ip4(192, 0, 0, 0), 24},     // IETF protocol assignments
    {ip4(192, 0, 2, 0), 24},     // documentation
    {ip4(192, 88, 99, 0), 24},   // former 6to4 relay anycast
    {ip4(192, 168, 0, 0), 16},   // private
    {ip4(198, 18, 0, 0), 15},    // benchmarking
    {ip4(198, 51, 100, 0), 24},  // documentation
    {ip4(203, 0, 113, 0), 24},   // documentation
    {ip4(224, 0, 0, 0), 4},      // multicast
    {ip4(240, 0, 0, 0), 4},      // reserved, with the broadcast 255.255.255.255
}};

bool inBlock(std::uint32_t address, const Block4& block) {
  const std::uint32_t mask = block.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - block.bits);
  return (address & mask) == block.prefix;
}

bool isGlobal4(std::uint32_t address) {
  for (const Block4& block : kNotGlobal4) {
    if (inBlock(address, block)) return false;
  }
  return true;
}

std::uint32_t ip4At(const std::uint8_t* bytes) {
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
         std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

bool startsWith(const std::uint8_t* bytes, std::initializer_list<std::uint8_t> prefix) {
  return std::memcmp(bytes, prefix.begin(), prefix.size()) == 0;
}

bool isGlobal6(const std::uint8_t* b) {
  // Forms that carry an IPv4 address, which a connection reaches in the end (directly, through
  // NAT64 or through a 6to4 relay), are only as global as that address.
  if (startsWith(b, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff})) return isGlobal4(ip4At(b + 12));
  if (startsWith(b, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0})) {
    return isGlobal4(ip4At(b + 12));
  }
  if (startsWith(b, {0x20, 0x02})) return isGlobal4(ip4At(b + 2));
  // Only 2000::/3 holds global unicast; everything outside it (unspecified, loopback, IPv4-
  // compatible, discard, unique-local, link- and site-local, multicast, local-use NAT64) is not.
  if ((b[0] & 0xe0) != 0x20) return false;
  // Within it: 2001::/23 (Teredo, benchmarking, ORCHID and other protocol assignments; its few
  // global sub-blocks are anycast services, not web sites) and the two documentation blocks.
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02) return false;
  if (startsWith(b, {0x20, 0x01, 0x0d, 0xb8})) return false;
  if (b[0] == 0x3f && b[1] == 0xff && (b[2] & 0xf0) == 0) return false;  // 3fff::/20
  return true;
}

}  // namespace

bool isGlobalAddress(const sockaddr& address) {
  if (address.sa_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    return isGlobal4(ntohl(in.sin_addr.s_addr));
  }
  if (address.sa_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    return isGlobal6(in6.sin6_addr.s6_addr);
  }
  return false;
}

}  // namespace tainik
