/*
 * Decides which address a request counts as coming from, and matches addresses against CIDR
 * ranges. Text is first parsed into one 16-byte form, so IPv4, IPv6 and IPv4 written inside IPv6
 * share the same comparison. The client lookup uses those ranges to tell proxies from clients, and
 * nothing is kept between calls.
 */
#include "hub/client_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tainik {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The 16-byte form: IPv6 as it is, IPv4 mapped into ::ffff:0:0/96.
std::optional<std::array<std::uint8_t, 16>> toBytes(std::string_view text) {
  // inet_pton needs a terminating null, which a view into a longer header lacks, hence the copy.
  const std::string s(trim(text));
  std::array<std::uint8_t, 16> out{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool isMappedV4(const std::array<std::uint8_t, 16>& a) {
  return std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
         a[10] == 0xff && a[11] == 0xff;
}

std::string canonical(const std::array<std::uint8_t, 16>& a) {
  char buf[INET6_ADDRSTRLEN];
  if (isMappedV4(a)) {
    inet_ntop(AF_INET, a.data() + 12, buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, a.data(), buf, sizeof buf);
  }
  return buf;
}

}  // namespace

std::optional<AddressRange> AddressRange::parse(std::string_view text) {
  const auto slash = text.find('/');
  const auto bytes = toBytes(text.substr(0, slash));
  if (!bytes) return std::nullopt;
  const bool v4 = isMappedV4(*bytes) && text.substr(0, slash).find(':') == std::string_view::npos;
  const int width = v4 ? 32 : 128;
  int bits = width;
  if (slash != std::string_view::npos) {
    const std::string_view n = text.substr(slash + 1);
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), bits);
    // from_chars accepts a minus sign and stops at the first non-digit, so the sign and the end
    // position are checked too.
    if (ec != std::errc() || p != n.data() + n.size() || n.empty() || bits < 0 || bits > width) {
      return std::nullopt;
    }
  }
  AddressRange range;
  range.base_ = *bytes;
  range.bits_ = v4 ? bits + 96 : bits;
  return range;
}

bool AddressRange::contains(std::string_view address) const {
  const auto bytes = toBytes(address);
  if (!bytes) return false;
  for (int i = 0; i < bits_; ++i) {
    const int byte = i / 8;
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (i % 8));
    if (((*bytes)[byte] & mask) != (base_[byte] & mask)) return false;
  }
  return true;
}

std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<AddressRange>& trusted) {
  const auto isTrusted = [&](std::string_view a) {
    return std::any_of(trusted.begin(), trusted.end(),
                       [&](const AddressRange& r) { return r.contains(a); });
  };
  const auto peerBytes = toBytes(peer);
  std::string client = peerBytes ? canonical(*peerBytes) : std::string(peer);
  if (!isTrusted(peer)) return client;
  std::string_view rest = forwardedFor;
  while (!rest.empty()) {
    const auto comma = rest.rfind(',');
    const std::string_view hop =
        trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    const auto bytes = toBytes(hop);
    // What is not an address cannot be told apart from a forgery: the hop that wrote it
    // stands for the client.
    if (!bytes) break;
    client = canonical(*bytes);
    if (!isTrusted(hop)) break;
  }
  return client;
}

}  // namespace tainik
