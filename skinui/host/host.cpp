/*
 * Holds the process's one host in a function-local static that Install replaces and Current
 * borrows.
 */
#include "skinui/host/host.h"

namespace SkinUI::host {
namespace {
std::unique_ptr<Host>& InstalledHost() {
  static std::unique_ptr<Host> installed;
  return installed;
}
}  // namespace

void Install(std::unique_ptr<Host> host) { InstalledHost() = std::move(host); }

Host* Current() { return InstalledHost().get(); }

}  // namespace SkinUI::host
