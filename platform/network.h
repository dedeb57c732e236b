// Connectivity query: the stand-in for the Network List Manager.
//
// The answer is built from the interfaces and the routing tables of the calling
// thread's network namespace:
//   - no non-loopback interface that is up: flags 0;
//   - an up, non-loopback interface with an IPv4 address adds kIpv4LocalNetwork; with
//     an IPv6 address other than link-local (fe80::/10), kIpv6LocalNetwork;
//   - a default route through such an interface adds kIpv4Internet or kIpv6Internet,
//     and the machine counts as connected to the internet.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The NLM_CONNECTIVITY flags that the query can report.
inline constexpr std::uint32_t kConnectivityDisconnected = 0x0000;
inline constexpr std::uint32_t kIpv4LocalNetwork = 0x0020;
inline constexpr std::uint32_t kIpv4Internet = 0x0040;
inline constexpr std::uint32_t kIpv6LocalNetwork = 0x0200;
inline constexpr std::uint32_t kIpv6Internet = 0x0400;

struct Connectivity {
  std::uint32_t flags = kConnectivityDisconnected;
  bool connected_to_internet = false;
};

// Nothing when the interfaces cannot be listed at all (the equivalent of failing to
// create the Network List Manager). Safe from any thread.
std::optional<Connectivity> QueryConnectivity();

}  // namespace platform
