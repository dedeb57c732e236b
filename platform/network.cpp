/*
 * Judges network reach by combining getifaddrs() with the kernel's IPv4 and IPv6 route tables
 * under /proc. An interface that is up and not loopback sets the local-network flag for each
 * family it has an address in. If the same interface name also carries a default route for that
 * family, the internet flag is set too. connected_to_internet is true when either internet flag is
 * set.
 */
#include "platform/network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace platform {
namespace {

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

bool IsUsable(const ifaddrs& entry) { return (entry.ifa_flags & IFF_UP) != 0 && (entry.ifa_flags & IFF_LOOPBACK) == 0; }

bool IsIpv6LinkLocal(const sockaddr* address) {
  const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
  // Link-local is fe80::/10: the first byte is 0xfe and the top two bits of the second byte are
  // 10.
  return ipv6->sin6_addr.s6_addr[0] == 0xfe && (ipv6->sin6_addr.s6_addr[1] & 0xc0) == 0x80;
}

// Interfaces that carry an IPv4 default route (/proc/net/route: destination and mask 0,
// route up, not a reject route).
std::set<std::string> Ipv4DefaultRouteInterfaces() {
  std::set<std::string> interfaces;
  std::ifstream table("/proc/net/route");
  std::string line;
  // The first line holds the column names and is skipped.
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags_text, refcnt, use, metric, mask;
    // Columns are interface, destination, gateway, flags, refcount, use, metric and mask; lines
    // with fewer fields are skipped.
    if (!(fields >> name >> destination >> gateway >> flags_text >> refcnt >> use >> metric >> mask)) continue;
    const unsigned long flags = std::strtoul(flags_text.c_str(), nullptr, 16);
    constexpr unsigned long kRouteUp = 0x0001, kRouteReject = 0x0200;
    // Destination and mask are eight hex digits, so a default route has both all zero.
    if (destination == "00000000" && mask == "00000000" && (flags & kRouteUp) != 0 && (flags & kRouteReject) == 0) {
      interfaces.insert(name);
    }
  }
  return interfaces;
}

// Interfaces that carry an IPv6 default route (/proc/net/ipv6_route: ::/0).
std::set<std::string> Ipv6DefaultRouteInterfaces() {
  std::set<std::string> interfaces;
  std::ifstream table("/proc/net/ipv6_route");
  std::string line;
  // This table has no header line.
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    // Ten columns: destination, its prefix length, source, its prefix length, next hop, metric,
    // refcount, use, flags and device.
    std::string destination, prefix, source, source_prefix, next_hop, metric, refcnt, use, flags_text, name;
    if (!(fields >> destination >> prefix >> source >> source_prefix >> next_hop >> metric >> refcnt >> use >>
          flags_text >> name)) {
      continue;
    }
    const unsigned long flags = std::strtoul(flags_text.c_str(), nullptr, 16);
    constexpr unsigned long kRouteUp = 0x0001, kRouteReject = 0x0200;
    // A default route has a 32-digit all-zero destination and the hex prefix length "00"; routes
    // on "lo" are left out.
    if (destination == std::string(32, '0') && prefix == "00" && (flags & kRouteUp) != 0 &&
        (flags & kRouteReject) == 0 && name != "lo") {
      interfaces.insert(name);
    }
  }
  return interfaces;
}

}  // namespace

std::optional<Connectivity> QueryConnectivity() {
  ifaddrs* raw = nullptr;
  // When the address list cannot be read nothing is returned; a route table that cannot be opened
  // just gives an empty set.
  if (::getifaddrs(&raw) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);

  const auto ipv4_routes = Ipv4DefaultRouteInterfaces();
  const auto ipv6_routes = Ipv6DefaultRouteInterfaces();
  Connectivity result;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // Entries with no address, or on interfaces that are down or loopback, are skipped.
    if (entry->ifa_addr == nullptr || !IsUsable(*entry)) continue;
    const std::string name = entry->ifa_name;
    if (entry->ifa_addr->sa_family == AF_INET) {
      result.flags |= kIpv4LocalNetwork;
      if (ipv4_routes.count(name) != 0) result.flags |= kIpv4Internet;
    } else if (entry->ifa_addr->sa_family == AF_INET6 && !IsIpv6LinkLocal(entry->ifa_addr)) {
      result.flags |= kIpv6LocalNetwork;
      if (ipv6_routes.count(name) != 0) result.flags |= kIpv6Internet;
    }
  }
  result.connected_to_internet = (result.flags & (kIpv4Internet | kIpv6Internet)) != 0;
  return result;
}

}  // namespace platform
