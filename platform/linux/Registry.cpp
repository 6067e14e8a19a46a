/*
 * Keeps a Windows-style registry on the file system: each key is a folder below a store root that
 * holds one folder per predefined root key, and each value is a file whose name is a prefix plus
 * the lowercased, escaped value name, holding a small header and the data. Open handles are
 * process-local numbers in a locked table mapping to a KeyInfo (folder, display path, access,
 * root, store), while predefined root handles resolve without the table. Names match without
 * regard to ASCII case. Creation locks the parent folder with flock, writes go through a temporary
 * file and a rename, and deletion renames a key folder aside before emptying it.
 */
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/ThreadSafety.h"
#include "platform/linux/RegistryStore.h"
#include "platform/linux/Syscall.h"

namespace vozez::platform {

// ---------------------------------------------------------------------------
// RegValue

RegValue RegValue::String(std::string_view text, std::uint32_t type) {
  // The bytes are copied as they are, with no terminating NUL added.
  return {type, std::vector<std::uint8_t>(text.begin(), text.end())};
}

RegValue RegValue::Dword(std::uint32_t v) {
  RegValue r{REG_DWORD, {}};
  // Little-endian: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) r.Data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return r;
}

RegValue RegValue::Qword(std::uint64_t v) {
  RegValue r{REG_QWORD, {}};
  for (int i = 0; i < 8; ++i) r.Data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return r;
}

RegValue RegValue::Binary(std::vector<std::uint8_t> bytes) { return {REG_BINARY, std::move(bytes)}; }

RegValue RegValue::MultiString(const std::vector<std::string>& strings) {
  RegValue r{REG_MULTI_SZ, {}};
  for (const auto& s : strings) {
    r.Data.insert(r.Data.end(), s.begin(), s.end());
    // Each string is followed by one NUL with no extra final NUL, so {"a", "b"} becomes a\0b\0.
    r.Data.push_back(0);
  }
  return r;
}

std::string RegValue::AsString() const {
  std::string s(Data.begin(), Data.end());
  // Text ends at the first NUL, so data with or without a terminator reads the same.
  auto nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

std::uint64_t RegValue::AsNumber() const {
  // Every type but REG_QWORD is read as four little-endian bytes; data shorter than that reads as
  // 0.
  std::size_t n = Type == REG_QWORD ? 8 : 4;
  if (Data.size() < n) return 0;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{Data[i]} << (8 * i);
  return v;
}

std::vector<std::string> RegValue::AsMultiString() const {
  std::vector<std::string> out;
  std::string cur;
  for (std::uint8_t b : Data) {
    if (b != 0) {
      cur.push_back(static_cast<char>(b));
      continue;
    }
    // An empty string, from a leading NUL or two NULs in a row, ends the list.
    if (cur.empty()) break;
    out.push_back(std::move(cur));
    cur.clear();
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

namespace {

using detail::KeyInfo;

// ---------------------------------------------------------------------------
// Names on disk

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case is folded for ASCII letters only; other bytes must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

// Escaping '%' and '/' keeps any name to one path component, e.g. "a/b%" becomes "a%2Fb%25"; a
// leading dot is escaped for key names so "." or ".." cannot name the folder itself or its parent
// and no key folder begins with a dot.
std::string Escape(std::string_view name, bool escapeLeadingDot) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%')
      out += "%25";
    else if (c == '/')
      out += "%2F";
    else if (c == '.' && i == 0 && escapeLeadingDot)
      out += "%2E";
    else
      out += c;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A '%' needs two more characters after it; one not followed by two hex digits is kept as a
    // literal character.
    if (name[i] == '%' && i + 2 < name.size()) {
      int hi = HexDigit(name[i + 1]), lo = HexDigit(name[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

/// A key name is valid when non-empty, without '\' or NUL, and not longer
/// than the file system allows once escaped.
int CheckKeyName(std::string_view part) {
  if (part.empty() || part.find('\0') != std::string_view::npos) return EINVAL;
  // 255 bytes is the usual limit of one file name component; a backslash cannot reach here because
  // SplitPath splits on it.
  if (Escape(part, true).size() > 255) return ENAMETOOLONG;
  return 0;
}

std::string ValueFileName(std::string_view name) {
  std::string lower(name);
  // Lowercasing makes the file name the same for any case of the value name, so a value is found
  // without listing the folder; its original case is kept inside the file.
  for (char& c : lower) c = Lower(c);
  return std::string(detail::kValuePrefix) + Escape(lower, false);
}

int CheckValueName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return EINVAL;
  // An empty name passes and maps to the bare prefix.
  if (ValueFileName(name).size() > 255) return ENAMETOOLONG;
  return 0;
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Using <= takes the part after the last backslash; empty parts are dropped, so "\A\\B\" gives
  // {"A", "B"}.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Falls back when errno was left at 0, so a failure never reports success.
int Err(int fallback = EIO) { return errno != 0 ? errno : fallback; }

bool IsDir(const std::string& path) {
  struct stat st {};
  return sys::Stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// Lists the entries of `dir` (without "." and "..").
int ListDir(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = sys::OpenDir(dir.c_str());
  if (!d) return Err();
  for (;;) {
    // Cleared so that a null from ReadDir at the end of the folder, with errno still 0, is told
    // apart from a read error.
    errno = 0;
    struct dirent* e = sys::ReadDir(d);
    if (!e) break;
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names->emplace_back(n);
  }
  int err = errno;
  sys::CloseDir(d);
  return err;
}

/// The entry of the subkey `part` in folder `dir` (any case), or nullopt.
std::optional<std::string> FindSubkey(const std::string& dir, std::string_view part, int* err) {
  *err = 0;
  std::string exact = Escape(part, true);
  // Fast path for the exact escaped spelling; otherwise every entry is unescaped and compared
  // case-insensitively. The result is the name as it is on disk, and nullopt with *err 0 means no
  // such subkey.
  if (IsDir(dir + "/" + exact)) return exact;
  std::vector<std::string> names;
  if (int e = ListDir(dir, &names)) {
    *err = e;
    return std::nullopt;
  }
  for (const auto& n : names)
    if (detail::IsKeyEntry(n) && SameName(Unescape(n), part) && IsDir(dir + "/" + n)) return n;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The store folder and the handle table

struct Roots {
  Mutex mu;
  std::string override VOZEZ_GUARDED_BY(mu);
};

Roots& RootState() {
  // Never deleted, so it stays usable from code run during static destruction.
  static Roots* r = new Roots;
  return *r;
}

// Handles are process-local entries of one table, guarded by its lock.
struct HandleTable {
  Mutex mu;
  std::unordered_map<HKEY, KeyInfo> keys VOZEZ_GUARDED_BY(mu);
  // Handles start at 1 and only grow; 0 is what OpenOrCreate leaves in *result on failure.
  HKEY next VOZEZ_GUARDED_BY(mu) = 1;
};

void LockTable();
void UnlockTable();

HandleTable& Table() {
  static HandleTable* t = [] {
    auto* table = new HandleTable;
    // A child forked while another thread holds the lock would inherit it held.
    pthread_atfork(&LockTable, &UnlockTable, &UnlockTable);
    return table;
  }();
  return *t;
}

// Taken before fork and given back after it on both sides: outside the
// analysis, which sees no scope spanning the two calls.
void LockTable() VOZEZ_NO_THREAD_SAFETY_ANALYSIS { Table().mu.lock(); }
void UnlockTable() VOZEZ_NO_THREAD_SAFETY_ANALYSIS { Table().mu.unlock(); }

int MakeDirs(const std::string& path) {
  std::string cur;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Each prefix that ends before a '/' is made in turn, then the whole path; searching from pos
    // + 1 skips the leading '/', so "/a/b" makes "/a" and then "/a/b". EEXIST is accepted, and the
    // final IsDir check rejects an existing non-folder.
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (sys::Mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return IsDir(path) ? 0 : ENOTDIR;
}

// The process id plus this counter keeps temporary and deleted names distinct across threads and
// processes sharing a store.
std::atomic<unsigned> g_tempCounter{0};

std::string TempName() {
  return std::string(detail::kTempPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(g_tempCounter.fetch_add(1));
}

std::string DeletedName() {
  return std::string(detail::kDeletedPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(g_tempCounter.fetch_add(1));
}

/// Removes a folder and everything in it.
int RemoveAll(const std::string& dir) {
  std::vector<std::string> names;
  int err = ListDir(dir, &names);
  // A folder already gone counts as removed.
  if (err) return err == ENOENT ? 0 : err;
  for (const auto& n : names) {
    std::string p = dir + "/" + n;
    struct stat st {};
    // lstat keeps a symbolic link to a folder from being followed; the link itself is unlinked.
    // The walk goes on after an error and returns the last one.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (int e = RemoveAll(p)) err = e;
    } else if (sys::Unlink(p.c_str()) != 0 && errno != ENOENT) {
      err = errno;
    }
  }
  if (sys::Rmdir(dir.c_str()) != 0 && errno != ENOENT) err = errno;
  return err;
}

// ---------------------------------------------------------------------------
// Value files: "VZR1", type (4 bytes LE), name length (4 bytes LE), name, data.

constexpr char kMagic[4] = {'V', 'Z', 'R', '1'};

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t GetU32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
  return v;
}

/// Parses a value file; EBADMSG when it is not one.
int ParseValue(const std::string& file, std::string* name, RegValue* value) {
  // The header is 12 bytes; the length check subtracts only after the size is known to be at least
  // 12, so it cannot wrap. The type is not checked.
  if (file.size() < 12 || std::memcmp(file.data(), kMagic, 4) != 0) return EBADMSG;
  std::uint32_t type = GetU32(file, 4), len = GetU32(file, 8);
  if (len > file.size() - 12) return EBADMSG;
  if (name) name->assign(file, 12, len);
  if (value) {
    value->Type = type;
    value->Data.assign(file.begin() + 12 + len, file.end());
  }
  return 0;
}

// Every bit of `right` must be granted.
bool Allowed(const KeyInfo& k, std::uint32_t right) { return (k.access & right) == right; }

/// Looks up the handle and checks `right`.
int Resolve(HKEY key, std::uint32_t right, KeyInfo* info) {
  if (int e = detail::LookupKey(key, info)) return e;
  if (!Allowed(*info, right)) return EACCES;
  return 0;
}

HKEY AddHandle(KeyInfo info) {
  HandleTable& t = Table();
  MutexLock lock(t.mu);
  HKEY h = t.next++;
  t.keys.emplace(h, std::move(info));
  return h;
}

// How often creating a key starts over when an ancestor vanishes under it.
constexpr int kCreateAttempts = 100;

/// Walks `subKey` from `base`, creating missing keys when `create`.
int Walk(const KeyInfo& base, std::string_view subKey, bool create, KeyInfo* out, bool* created) {
  if (created) *created = false;
  // The result starts at the base location; access is left for the caller to set.
  out->dir = base.dir;
  out->path = base.path;
  out->root = base.root;
  out->store = base.store;
  if (!IsDir(base.dir)) return ENOENT;
  for (std::string_view part : SplitPath(subKey)) {
    if (int e = CheckKeyName(part)) return e;
    int err = 0;
    auto found = FindSubkey(out->dir, part, &err);
    if (err) return err;
    if (!found) {
      if (!create) return ENOENT;
      // Creation is serialised per parent folder so that two processes
      // creating "Foo" and "FOO" at once end with one key.
      int fd = sys::Open(out->dir.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0) return errno;
      if (sys::Flock(fd, LOCK_EX) != 0) {
        int e = errno;
        sys::Close(fd);
        return e;
      }
      // Looked up again under the lock, since another process may have created the key, in any
      // case, between the first lookup and the lock.
      found = FindSubkey(out->dir, part, &err);
      if (!found && !err) {
        std::string name = Escape(part, true);
        if (sys::Mkdir((out->dir + "/" + name).c_str(), 0700) == 0) {
          if (created) *created = true;
          found = name;
        } else {
          err = errno;
        }
      }
      // The lock is released on every path out of the creation step.
      sys::Flock(fd, LOCK_UN);
      sys::Close(fd);
      if (err) return err;
    }
    out->dir += "/" + *found;
    // The display path uses the name as stored, so it keeps the case the key was created with.
    out->path += "\\" + Unescape(*found);
  }
  return 0;
}

int OpenOrCreate(HKEY parent, std::string_view subKey, std::uint32_t access, HKEY* result,
                 bool create, bool* created) {
  if (!result) return EINVAL;
  *result = 0;
  KeyInfo base;
  if (int e = detail::LookupKey(parent, &base)) return e;
  if (base.root == HKEY_LOCAL_MACHINE) {
    detail::EnsureMachineKeys(base.store);
  }
  KeyInfo k;
  bool isNew = false;
  // A first pass without creating lets an existing key open without KEY_CREATE_SUB_KEY on the
  // base.
  int e = Walk(base, subKey, false, &k, nullptr);
  if (e == ENOENT && create && IsDir(base.dir)) {
    if (!Allowed(base, KEY_CREATE_SUB_KEY)) return EACCES;
    // An ancestor deleted by someone else while the walk creates below it
    // is created again: the walk starts over while the base key stands.
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      e = Walk(base, subKey, true, &k, &isNew);
      // Only ENOENT with the base still present starts over, e.g. an intermediate folder removed
      // between FindSubkey and Mkdir; after kCreateAttempts tries, ENOENT is returned.
      if (e != ENOENT || !IsDir(base.dir)) break;
    }
  }
  if (e) return e;
  if (created) *created = isNew;
  // The requested access is stored as given; it is not limited by the parent handle's access.
  k.access = access;
  *result = AddHandle(std::move(k));
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Roots and handles

std::string RegistryRoot() {
  {
    Roots& r = RootState();
    MutexLock lock(r.mu);
    // Order: the folder set by SetRegistryRoot, then VOZEZ_REGISTRY_DIR, then XDG_DATA_HOME when
    // absolute, then HOME, then /tmp. The choice is made on every call, and the lock is released
    // before the environment is read.
    if (!r.override.empty()) return r.override;
  }
  if (const char* env = std::getenv("VOZEZ_REGISTRY_DIR"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::string(xdg) + "/vozez/registry";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/vozez/registry";
}

void SetRegistryRoot(const std::string& folder) {
  Roots& r = RootState();
  MutexLock lock(r.mu);
  // An empty folder clears the override.
  r.override = folder;
}

namespace {
struct RootName {
  HKEY key;
  std::string_view name, shortName;
};
constexpr RootName kRoots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "HKCR"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},
    {HKEY_USERS, "HKEY_USERS", "HKU"},
    {HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA", "HKPD"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG", "HKCC"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA", "HKDD"},
};
}  // namespace

std::string_view RootKeyName(HKEY root) {
  for (const auto& r : kRoots)
    if (r.key == root) return r.name;
  // An empty result marks a handle that is not a predefined root.
  return {};
}

HKEY RootKeyFromName(std::string_view name) {
  for (const auto& r : kRoots)
    if (SameName(name, r.name) || SameName(name, r.shortName)) return r.key;
  // Long and short names match in any case; an unknown name gives 0.
  return 0;
}

int detail::LookupKey(HKEY key, KeyInfo* info) {
  std::string_view rootName = RootKeyName(key);
  // Predefined roots need no table entry: their folder is made on demand and they always carry
  // KEY_ALL_ACCESS.
  if (!rootName.empty()) {
    std::string store = RegistryRoot();
    std::string dir = store + "/" + std::string(rootName);
    if (!IsDir(dir)) {
      if (int e = MakeDirs(dir)) return e;
    }
    *info = KeyInfo{dir, std::string(rootName), KEY_ALL_ACCESS, key, store};
    return 0;
  }
  HandleTable& t = Table();
  MutexLock lock(t.mu);
  auto it = t.keys.find(key);
  if (it == t.keys.end()) return EBADF;
  *info = it->second;
  return 0;
}

int RegOpenKeyEx(HKEY parent, std::string_view subKey, std::uint32_t access, HKEY* result) {
  return OpenOrCreate(parent, subKey, access, result, false, nullptr);
}

int RegCreateKeyEx(HKEY parent, std::string_view subKey, std::uint32_t access, HKEY* result,
                   bool* created) {
  return OpenOrCreate(parent, subKey, access, result, true, created);
}

int RegCheckNames(HKEY parent, std::string_view subKey, std::optional<std::string_view> valueName) {
  std::string dir;
  if (std::string_view rootName = RootKeyName(parent); !rootName.empty()) {
    // Builds the folder path without creating the root folder.
    dir = RegistryRoot() + "/" + std::string(rootName);  // LookupKey would make it
  } else {
    KeyInfo base;
    if (int e = detail::LookupKey(parent, &base)) return e;
    dir = base.dir;
  }
  std::size_t length = dir.size();
  for (std::string_view part : SplitPath(subKey)) {
    if (int e = CheckKeyName(part)) return e;
    // The 1 counts the '/' before each part.
    length += 1 + Escape(part, true).size();
  }
  // Paths given to the system hold at most PATH_MAX - 1 bytes; a key must
  // also have room for a value file or the temporary file of a write.
  constexpr std::size_t kLongestPath = PATH_MAX - 1;
  constexpr std::size_t kTempRoom = 64;
  // The longest file name the key must fit is the temporary-file room or the value file name,
  // whichever is longer; a 104-byte key folder needs 104 + 1 + 64 = 169 bytes within the limit.
  std::size_t fileName = kTempRoom;
  if (valueName) {
    if (int e = CheckValueName(*valueName)) return e;
    fileName = std::max(fileName, ValueFileName(*valueName).size());
  }
  if (length + 1 + fileName > kLongestPath) return ENAMETOOLONG;
  return 0;
}

int RegCloseKey(HKEY key) {
  // Closing a predefined root succeeds and changes nothing.
  if (!RootKeyName(key).empty()) return 0;
  {
    HandleTable& t = Table();
    MutexLock lock(t.mu);
    if (t.keys.erase(key) == 0) return EBADF;
  }
  // Change notifications for the handle are cancelled after it has left the table, outside the
  // table lock.
  detail::CancelNotifyRequests(key);
  return 0;
}

int RegKeyPath(HKEY key, std::string* path) {
  KeyInfo k;
  if (int e = detail::LookupKey(key, &k)) return e;
  *path = k.path;
  return 0;
}

// ---------------------------------------------------------------------------
// Values

int RegQueryValueEx(HKEY key, std::string_view name, RegValue* value) {
  KeyInfo k;
  if (int e = Resolve(key, KEY_QUERY_VALUE, &k)) return e;
  if (int e = CheckValueName(name)) return e;
  std::string file;
  if (int e = ReadWholeFile(k.dir + "/" + ValueFileName(name), file)) {
    if (e == ENOENT && !IsDir(k.dir)) return ENOENT;
    return e;
  }
  RegValue v;
  // A file that is not a value file gives EBADMSG; a null `value` just tests that the value
  // exists.
  if (int e = ParseValue(file, nullptr, &v)) return e;
  if (value) *value = std::move(v);
  return 0;
}

int RegSetValueEx(HKEY key, std::string_view name, const RegValue& value) {
  KeyInfo k;
  if (int e = Resolve(key, KEY_SET_VALUE, &k)) return e;
  if (int e = CheckValueName(name)) return e;
  const std::string target = k.dir + "/" + ValueFileName(name);
  // Keep the case of an existing value's name.
  std::string storedName(name), old;
  // An old file that cannot be read or parsed leaves the new name's case in use.
  if (ReadWholeFile(target, old) == 0) {
    std::string oldName;
    if (ParseValue(old, &oldName, nullptr) == 0) storedName = oldName;
  }
  std::string file(kMagic, 4);
  PutU32(file, value.Type);
  PutU32(file, static_cast<std::uint32_t>(storedName.size()));
  file += storedName;
  file.append(value.Data.begin(), value.Data.end());

  const std::string temp = k.dir + "/" + TempName();
  // O_EXCL keeps a writer from reusing another writer's temporary file.
  int fd = sys::Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  // ENOENT here means the key folder is gone, for instance deleted meanwhile.
  if (fd < 0) return errno == ENOENT ? ENOENT : Err();
  bool ok = sys::WriteAll(fd, file.data(), file.size());
  int err = ok ? 0 : Err();
  if (sys::Close(fd) != 0 && !err) err = Err();
  // The rename is what makes the write atomic for readers in any process.
  if (!err && sys::Rename(temp.c_str(), target.c_str()) != 0) err = Err();
  // On any failure the temporary file is removed and the old value stays in place.
  if (err) sys::Unlink(temp.c_str());
  return err;
}

int RegDeleteValue(HKEY key, std::string_view name) {
  KeyInfo k;
  if (int e = Resolve(key, KEY_SET_VALUE, &k)) return e;
  if (int e = CheckValueName(name)) return e;
  // Deleting a value that does not exist returns ENOENT from unlink.
  if (sys::Unlink((k.dir + "/" + ValueFileName(name)).c_str()) != 0) return Err();
  return 0;
}

int RegEnumValues(HKEY key, std::vector<std::string>* names) {
  KeyInfo k;
  if (int e = Resolve(key, KEY_QUERY_VALUE, &k)) return e;
  std::vector<std::string> entries;
  if (int e = ListDir(k.dir, &entries)) return e;
  names->clear();
  for (const auto& n : entries) {
    // Names come from inside the files, so they keep their stored case; the list is then sorted
    // without regard to case.
    if (!detail::IsValueEntry(n)) continue;
    std::string file, name;
    // A value deleted since the listing is skipped.
    if (ReadWholeFile(k.dir + "/" + n, file) == 0 && ParseValue(file, &name, nullptr) == 0)
      names->push_back(std::move(name));
  }
  std::sort(names->begin(), names->end(), LessNoCase);
  return 0;
}

// ---------------------------------------------------------------------------
// Keys

int RegEnumKeys(HKEY key, std::vector<std::string>* names) {
  KeyInfo k;
  if (int e = Resolve(key, KEY_ENUMERATE_SUB_KEYS, &k)) return e;
  std::vector<std::string> entries;
  if (int e = ListDir(k.dir, &entries)) return e;
  names->clear();
  for (const auto& n : entries)
    if (detail::IsKeyEntry(n) && IsDir(k.dir + "/" + n)) names->push_back(Unescape(n));
  std::sort(names->begin(), names->end(), LessNoCase);
  return 0;
}

namespace {
int DeleteKeyImpl(HKEY key, std::string_view subKey, bool tree) {
  KeyInfo k;
  if (int e = detail::LookupKey(key, &k)) return e;
  auto parts = SplitPath(subKey);
  // An empty path deletes only for a tree, removing every subkey but keeping the key and its
  // values; a subkey already gone (ENOENT) is skipped.
  if (parts.empty()) {
    if (!tree) return EINVAL;
    // Everything below `key`, keeping its values.
    std::vector<std::string> subkeys;
    if (int e = RegEnumKeys(key, &subkeys)) return e;
    for (const auto& s : subkeys)
      if (int e = DeleteKeyImpl(key, s, true); e && e != ENOENT) return e;
    return 0;
  }
  KeyInfo target;
  if (int e = Walk(k, subKey, false, &target, nullptr)) return e;
  if (!tree) {
    std::vector<std::string> entries;
    if (int e = ListDir(target.dir, &entries)) return e;
    for (const auto& n : entries)
      if (detail::IsKeyEntry(n)) return ENOTEMPTY;
  }
  // Moving the folder aside first makes the key vanish at once for every
  // process; the removal of its contents can then take its time.
  std::string parentDir = target.dir.substr(0, target.dir.rfind('/'));
  std::string aside = parentDir + "/" + DeletedName();
  // The folder moves within its own parent, so the rename does not cross file systems.
  if (sys::Rename(target.dir.c_str(), aside.c_str()) != 0) return Err();
  // The key is gone for everyone now. A writer that was putting a value into
  // it at that moment can leave a file behind the first pass; what still
  // remains after a few passes is invisible and harmless.
  for (int pass = 0; pass < 3 && RemoveAll(aside) != 0; ++pass) {
  }
  return 0;
}
}  // namespace

int RegDeleteKey(HKEY key, std::string_view subKey) { return DeleteKeyImpl(key, subKey, false); }

int RegDeleteTree(HKEY key, std::string_view subKey) { return DeleteKeyImpl(key, subKey, true); }

int RegNotifyChangeKeyValue(HKEY key, bool watchSubtree, std::uint32_t filter, HANDLE event,
                            bool asynchronous) {
  // Only asynchronous requests are taken, with a non-zero filter made of the four change flags;
  // filter 0 or any other bit gives EINVAL.
  if (!asynchronous || filter == 0 ||
      (filter & ~(REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                  REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY)) != 0)
    return EINVAL;
  KeyInfo k;
  if (int e = Resolve(key, KEY_NOTIFY, &k)) return e;
  return detail::AddNotifyRequest(key, k, watchSubtree, filter, event);
}

}  // namespace vozez::platform
