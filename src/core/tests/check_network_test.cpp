// Utils::CheckNetwork in network namespaces of the test's own making: an empty one,
// and ones with a veth pair configured step by step. Needs root (unshare -n), as CI
// runs; skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Runs `setup` inside a new network namespace, then the probe; returns its output.
std::string CheckNetworkIn(const std::string& setup) {
  const std::string command = "unshare -n sh -c '" + setup + " exec \"" CORE_PROBE_PATH "\" check-network' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string output;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

TEST(CheckNetworkTest, ResultOfEachNamespaceLayout) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  const std::string veth = "ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up &&";
  const struct {
    const char* name;
    std::string setup;
    const char* expected;
  } cases[] = {
      {"empty namespace", "", "65536"},  // status 1 (no connectivity), flags 0
      {"loopback only", "ip link set lo up &&", "65536"},
      {"link-local IPv6 only", veth, "65536"},
      {"IPv4 without route", veth + "ip addr add 192.0.2.1/24 dev v0 &&", "131104"},  // 2 << 16 | 0x20
      {"IPv4 with default route", veth + "ip addr add 192.0.2.1/24 dev v0 && ip route add default dev v0 &&", "96"},
      {"IPv6 with default route",
       veth + "ip -6 addr add 2001:db8::1/64 dev v0 nodad && ip -6 route add default dev v0 &&", "1536"},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckNetworkIn(c.setup), c.expected) << c.name;
}

}  // namespace
