/*
 * Keeps a process-wide table of named resources, each an unowned span of bytes, behind one mutex.
 * Registration adds entries, and lookups search them one by one, comparing names without regard to
 * case. A name that is not found raises EResNotFound.
 */
#include "host/Resources.h"

#include <mutex>

#include "host/SysUtils.h"

namespace vozez {

namespace {
struct Entry {
  String name;
  std::span<const std::uint8_t> data;
};
struct Table {
  std::mutex mu;
  std::vector<Entry> entries;
};
Table& table() {
  // A function-local static is built on first use, so registrations from other static initializers
  // find it ready.
  static Table t;
  return t;
}
const Entry* Lookup(Table& t, std::string_view name) {
  for (const Entry& e : t.entries)
    if (SameText(e.name, name)) return &e;
  return nullptr;
}
}  // namespace

bool RegisterResource(const char* name, const std::uint8_t* data, std::size_t size) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  // The first registration of a name wins; later duplicates are dropped but still report true.
  // Only the pointer and size are stored, so the bytes must outlive the table.
  if (!Lookup(t, name)) t.entries.push_back({name, {data, size}});
  return true;
}

std::span<const std::uint8_t> FindResource(std::string_view name) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  if (const Entry* e = Lookup(t, name)) return e->data;
  throw EResNotFound("Resource " + String(name) + " not found");
}

std::string_view FindResourceText(std::string_view name) {
  auto bytes = FindResource(name);
  // The view covers exactly the resource's bytes and carries no terminating NUL.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool ResourceExists(std::string_view name) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  return Lookup(t, name) != nullptr;
}

std::vector<String> ResourceNames() {
  Table& t = table();
  std::lock_guard lock(t.mu);
  std::vector<String> names;
  for (const Entry& e : t.entries) names.push_back(e.name);
  return names;
}

}  // namespace vozez
