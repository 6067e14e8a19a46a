/*
 * Implements TRegistry on the platform registry calls, keeping one open handle and its path, with
 * BaseKey falling back to the root when none is open. ParentOf turns a path into a parent key and
 * a trimmed relative path for OpenKey, KeyExists and DeleteKey. Value reads go through Query,
 * which passes the platform error code back. Writes go through Write, which raises on any error.
 */
#include "host/Registry.h"

#include <cerrno>
#include <cstring>

namespace vozez {

VOZEZ_IMPLEMENT_CLASS(TRegistry, TObject)

namespace {

bool IsAbsolute(const String& key) { return !key.empty() && key[0] == '\\'; }

// Trims every leading and trailing '\': "\\Software\\App\\" gives "Software\\App", and a string of
// only backslashes gives "".
String StripSlashes(const String& key) {
  auto b = key.find_first_not_of('\\');
  if (b == String::npos) return {};
  auto e = key.find_last_not_of('\\');
  return key.substr(b, e - b + 1);
}

[[noreturn]] void InvalidType(const String& name) {
  throw ERegistryException("Invalid data type for '" + name + "'");
}

}  // namespace

TRegistry::TRegistry() = default;

TRegistry::TRegistry(std::uint32_t access) : access_(access) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(HKEY root) {
  if (root == rootKey_) return;
  CloseKey();
  rootKey_ = root;
}

HKEY TRegistry::ParentOf(const String& key, String* rel) const {
  *rel = StripSlashes(key);
  // A leading '\' always resolves against the root; otherwise the current key is used, or the root
  // when none is open.
  return IsAbsolute(key) ? rootKey_ : BaseKey();
}

bool TRegistry::OpenKey(const String& key, bool canCreate) {
  String rel;
  HKEY parent = ParentOf(key, &rel);
  HKEY opened = 0;
  // The new key is opened before the old one is closed, so on failure the current key and path
  // stay as they were.
  int err = canCreate ? platform::RegCreateKeyEx(parent, rel, access_, &opened)
                      : platform::RegOpenKeyEx(parent, rel, access_, &opened);
  if (err != 0) return false;
  // The path is built before CloseKey clears currentPath_. With current "Software", key "App"
  // gives "Software\\App", "\\X" gives "X", and "" keeps "Software".
  String path = (IsAbsolute(key) || currentPath_.empty()) ? rel
                : rel.empty()                              ? currentPath_
                                                           : currentPath_ + "\\" + rel;
  CloseKey();
  currentKey_ = opened;
  currentPath_ = path;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const String& key) {
  std::uint32_t saved = access_;
  access_ = KEY_READ;
  if (OpenKey(key, false)) return true;
  // Access stays KEY_READ only if the open succeeded; on failure the earlier mask is put back.
  access_ = saved;
  return false;
}

void TRegistry::CloseKey() {
  if (currentKey_ != 0) platform::RegCloseKey(currentKey_);
  currentKey_ = 0;
  currentPath_.clear();
}

bool TRegistry::KeyExists(const String& key) {
  String rel;
  HKEY parent = ParentOf(key, &rel);
  HKEY k = 0;
  // An access mask of 0 is passed because the key is only probed for existence and closed at once.
  if (platform::RegOpenKeyEx(parent, rel, 0, &k) != 0) return false;
  platform::RegCloseKey(k);
  return true;
}

bool TRegistry::Query(const String& name, platform::RegValue* value, int* err) {
  int e = platform::RegQueryValueEx(BaseKey(), name, value);
  if (err) *err = e;
  return e == 0;
}

bool TRegistry::ValueExists(const String& name) { return Query(name, nullptr); }

bool TRegistry::HasSubKeys() {
  std::vector<std::string> names;
  // A failed enumeration counts as having no subkeys.
  return platform::RegEnumKeys(BaseKey(), &names) == 0 && !names.empty();
}

TRegDataType TRegistry::GetDataType(const String& name) {
  platform::RegValue v;
  if (!Query(name, &v)) return rdUnknown;
  switch (v.Type) {
    case platform::REG_SZ: return rdString;
    case platform::REG_EXPAND_SZ: return rdExpandString;
    case platform::REG_DWORD: return rdInteger;
    case platform::REG_BINARY: return rdBinary;
    default: return rdUnknown;
  }
}

int TRegistry::GetDataSize(const String& name) {
  platform::RegValue v;
  if (!Query(name, &v)) return -1;
  return static_cast<int>(v.Data.size());
}

String TRegistry::ReadString(const String& name) {
  platform::RegValue v;
  int err = 0;
  if (!Query(name, &v, &err)) {
    // A missing value reads as "". Any other error raises with the system message.
    if (err == ENOENT) return {};
    throw ERegistryException("Failed to get data for '" + name + "': " + SysErrorMessage(err));
  }
  if (v.Type != platform::REG_SZ && v.Type != platform::REG_EXPAND_SZ) InvalidType(name);
  return v.AsString();
}

int TRegistry::ReadInteger(const String& name) {
  platform::RegValue v;
  // Every failure, including a missing value or a DWORD whose size is not 4, raises the same
  // invalid-type error.
  if (!Query(name, &v) || v.Type != platform::REG_DWORD || v.Data.size() != 4) InvalidType(name);
  return static_cast<int>(static_cast<std::uint32_t>(v.AsNumber()));
}

int TRegistry::ReadBinaryData(const String& name, void* buffer, int size) {
  platform::RegValue v;
  if (!Query(name, &v) || v.Type != platform::REG_BINARY) InvalidType(name);
  // The buffer is checked before anything is copied. A negative size raises even for an empty
  // value.
  if (size < 0 || v.Data.size() > static_cast<std::size_t>(size))
    throw ERegistryException("Failed to get data for '" + name + "': the buffer is too small");
  if (!v.Data.empty()) std::memcpy(buffer, v.Data.data(), v.Data.size());
  return static_cast<int>(v.Data.size());
}

void TRegistry::Write(const String& name, const platform::RegValue& value) {
  if (int err = platform::RegSetValueEx(BaseKey(), name, value))
    throw ERegistryException("Failed to set data for '" + name + "': " + SysErrorMessage(err));
}

void TRegistry::WriteString(const String& name, const String& value) {
  Write(name, platform::RegValue::String(value));
}

void TRegistry::WriteExpandString(const String& name, const String& value) {
  Write(name, platform::RegValue::String(value, platform::REG_EXPAND_SZ));
}

void TRegistry::WriteInteger(const String& name, int value) {
  Write(name, platform::RegValue::Dword(static_cast<std::uint32_t>(value)));
}

void TRegistry::WriteBinaryData(const String& name, const void* buffer, int size) {
  auto* p = static_cast<const std::uint8_t*>(buffer);
  // A size of zero or less writes an empty binary value.
  Write(name, platform::RegValue::Binary(std::vector<std::uint8_t>(p, p + (size > 0 ? size : 0))));
}

bool TRegistry::DeleteKey(const String& key) {
  String rel;
  HKEY parent = ParentOf(key, &rel);
  // An empty relative path, such as "" or "\\", is refused, so the base key itself is never
  // deleted here.
  if (rel.empty()) return false;
  // Deleting the current key (or one above it) closes it first.
  String target;
  // The current key's path is taken before the deletion so it can be compared with the target's
  // path.
  bool hadPath = platform::RegKeyPath(currentKey_, &target) == 0;
  HKEY probe = 0;
  String victim;
  if (platform::RegOpenKeyEx(parent, rel, 0, &probe) != 0) return false;
  platform::RegKeyPath(probe, &victim);
  platform::RegCloseKey(probe);
  // Case-insensitive match of the current key against the target or anything below it: current
  // "Software\\App\\Sub" matches victim "Software\\App" through the prefix "Software\\App\\".
  if (hadPath && (CompareText(target, victim) == 0 ||
                  CompareText(target.substr(0, victim.size() + 1), victim + "\\") == 0)) {
    // Paths are re-resolved from the root, since the current key goes away.
    parent = rootKey_;
    // rel becomes what follows the first '\' in victim. With no '\', find returns npos and npos +
    // 1 wraps to 0, so all of victim is kept.
    rel = victim.substr(victim.find('\\') + 1);
    CloseKey();
  }
  return platform::RegDeleteTree(parent, rel) == 0;
}

bool TRegistry::DeleteValue(const String& name) { return platform::RegDeleteValue(BaseKey(), name) == 0; }

namespace {
void Fill(TStrings& out, const std::vector<std::string>& names) {
  // Clear and the Adds happen inside one BeginUpdate/EndUpdate pair, so they count as a single
  // update of out.
  out.BeginUpdate();
  out.Clear();
  for (const auto& n : names) out.Add(n);
  out.EndUpdate();
}
}  // namespace

void TRegistry::GetKeyNames(TStrings& out) {
  std::vector<std::string> names;
  // Enumeration errors are ignored: out is still cleared and gets whatever names came back.
  platform::RegEnumKeys(BaseKey(), &names);
  Fill(out, names);
}

void TRegistry::GetValueNames(TStrings& out) {
  std::vector<std::string> names;
  platform::RegEnumValues(BaseKey(), &names);
  Fill(out, names);
}

}  // namespace vozez
