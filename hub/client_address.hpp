#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tainik {

// A range of IPv4 or IPv6 addresses in CIDR form ("10.0.0.0/8", "fd00::/8"); a bare address is
// a range of one. IPv4 addresses written inside IPv6 ("::ffff:10.1.2.3") belong to the IPv4
// ranges, as a dual-stack socket reports IPv4 peers that way.
class AddressRange {
 public:
  static std::optional<AddressRange> parse(std::string_view text);
  bool contains(std::string_view address) const;

 private:
  std::array<std::uint8_t, 16> base_{};
  int bits_ = 0;  // prefix length over the 16-byte form
};

// The address a request came from, for the sign-in limits. It is the TCP peer's, unless that
// peer is one of the `trusted` proxies: then X-Forwarded-For (`forwardedFor`, every such header
// joined by commas) is read from its right end, past the hops that are trusted proxies too, and
// the first other address there is the client. Entries left of it were written by the client
// and count for nothing, so a client cannot choose its own address. Without trusted proxies the
// header is ignored. Addresses come back in one canonical text form.
std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<AddressRange>& trusted);

}  // namespace tainik
