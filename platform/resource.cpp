/*
 * Keeps one process-wide table of byte spans, each keyed by a type name and an integer id.
 * Register and Find both lock the table's mutex and scan the entries in order, looking for an
 * equal id whose type matches the asked type without regard to ASCII case. Register appends only
 * when no such entry exists, and Find wraps the first match's span in a Resource.
 */
#include "platform/resource.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Entry {
  std::string_view type;
  int id;
  std::span<const std::uint8_t> bytes;
};

bool SameType(std::string_view a, std::string_view b) {
  // Ranges of unequal length never match, so "TESTTEX" differs from "TESTTEXT".
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Registrations run from static initialisers, in any order across translation units,
// so the table is created on first use.
struct Table {
  std::mutex mutex;
  std::vector<Entry> entries;
};

Table& TheTable() {
  static Table table;
  return table;
}

}  // namespace

bool Resource::Register(const char* type, int id, const void* data, std::size_t size) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  for (const Entry& entry : table.entries) {
    if (entry.id == id && SameType(entry.type, type)) return false;
  }
  table.entries.push_back({type, id, {static_cast<const std::uint8_t*>(data), size}});
  return true;
}

std::optional<Resource> Resource::Find(std::string_view type, int id) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  for (const Entry& entry : table.entries) {
    if (entry.id == id && SameType(entry.type, type)) return Resource(entry.bytes);
  }
  return std::nullopt;
}

}  // namespace platform
