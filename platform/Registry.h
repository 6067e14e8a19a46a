// The registry: a hierarchical store of typed values, shared by every process
// of the user, with change notification.
//
// Keys live under predefined roots (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE...).
// A key path separates its parts with '\'; look-up ignores the case of ASCII
// letters, and a key keeps the case it was created with. Every key holds any
// number of named values and one unnamed (default) value, whose name is "".
//
// The store is persistent: it lives under a root folder, by default
// $XDG_DATA_HOME/vozez/registry (else ~/.local/share/vozez/registry), or
// $VOZEZ_REGISTRY_DIR when set, or the folder given to SetRegistryRoot. A value
// write replaces the value whole: a reader in any process sees the old or the
// new value, never a mixture, however many processes write at once.
//
// HKEY_LOCAL_MACHINE "HARDWARE\DESCRIPTION\System\CentralProcessor\0" is filled
// in by the platform the first time a process opens a key of that root: the
// integer "~MHz" (the processor's nominal speed in MHz) and the string
// "ProcessorNameString".
//
// Functions return 0 on success or an errno value: ENOENT for a missing key or
// value, EACCES for an operation that the key's access mask does not allow,
// EBADF for a handle that is not open, EINVAL for a malformed name or value,
// ENOTEMPTY for RegDeleteKey on a key with subkeys, or the file system's error.
// All functions may be called from any thread; handles are process-local.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Events.h"

namespace vozez::platform {

/// An open key or a predefined root. Pointer-sized; roots carry the usual
/// numeric values sign-extended to pointer width.
using HKEY = std::uintptr_t;

namespace detail {
constexpr HKEY RootHandle(std::uint32_t v) {
  return static_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(v)));
}
}  // namespace detail

inline constexpr HKEY HKEY_CLASSES_ROOT = detail::RootHandle(0x80000000u);
inline constexpr HKEY HKEY_CURRENT_USER = detail::RootHandle(0x80000001u);
inline constexpr HKEY HKEY_LOCAL_MACHINE = detail::RootHandle(0x80000002u);
inline constexpr HKEY HKEY_USERS = detail::RootHandle(0x80000003u);
inline constexpr HKEY HKEY_PERFORMANCE_DATA = detail::RootHandle(0x80000004u);
inline constexpr HKEY HKEY_CURRENT_CONFIG = detail::RootHandle(0x80000005u);
inline constexpr HKEY HKEY_DYN_DATA = detail::RootHandle(0x80000006u);

/// Value types.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

/// Access rights of an open key.
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr std::uint32_t KEY_NOTIFY = 0x0010;
inline constexpr std::uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_WRITE = 0x20006;
inline constexpr std::uint32_t KEY_EXECUTE = 0x20019;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

/// Change notification filters. On this platform a key's attributes and its
/// security are the permissions of the folder that holds it; a change of
/// them is reported under both ATTRIBUTES and SECURITY.
inline constexpr std::uint32_t REG_NOTIFY_CHANGE_NAME = 1;        // a subkey added or deleted
inline constexpr std::uint32_t REG_NOTIFY_CHANGE_ATTRIBUTES = 2;  // a key's attributes changed
inline constexpr std::uint32_t REG_NOTIFY_CHANGE_LAST_SET = 4;    // a value added, deleted or changed
inline constexpr std::uint32_t REG_NOTIFY_CHANGE_SECURITY = 8;    // a key's permissions changed

/// A typed value. `Data` is the value's bytes: for REG_SZ and REG_EXPAND_SZ the
/// UTF-8 text (no terminator), for REG_DWORD 4 and REG_QWORD 8 bytes little-
/// endian, for REG_MULTI_SZ each string followed by a NUL byte, for REG_BINARY
/// (and any other type) the bytes as given.
struct RegValue {
  std::uint32_t Type = REG_NONE;
  std::vector<std::uint8_t> Data;

  static RegValue String(std::string_view text, std::uint32_t type = REG_SZ);
  static RegValue Dword(std::uint32_t v);
  static RegValue Qword(std::uint64_t v);
  static RegValue Binary(std::vector<std::uint8_t> bytes);
  static RegValue MultiString(const std::vector<std::string>& strings);

  /// The text of a REG_SZ / REG_EXPAND_SZ value (bytes after an embedded NUL
  /// dropped).
  std::string AsString() const;
  /// The number of a REG_DWORD (or REG_QWORD) value; 0 when too short.
  std::uint64_t AsNumber() const;
  /// The strings of a REG_MULTI_SZ value (an empty string ends the list).
  std::vector<std::string> AsMultiString() const;

  friend bool operator==(const RegValue&, const RegValue&) = default;
};

/// The folder that holds the store, chosen as the header says.
std::string RegistryRoot();
/// Replaces the store's folder for this process ("" restores the default).
/// Keys opened before keep their folder.
void SetRegistryRoot(const std::string& folder);

/// The name of a predefined root ("HKEY_LOCAL_MACHINE"), or "" for another
/// handle.
std::string_view RootKeyName(HKEY root);
/// The predefined root named `name` (long form or HKCU/HKLM/HKCR/HKU/HKCC,
/// any case), or 0.
HKEY RootKeyFromName(std::string_view name);

/// Opens the existing key `subKey` below `parent` (an open key or a root) with
/// the rights `access`; "" opens `parent` again. ENOENT when it does not exist.
int RegOpenKeyEx(HKEY parent, std::string_view subKey, std::uint32_t access, HKEY* result);

/// Opens `subKey` below `parent`, creating it and the keys on its path as
/// needed (this needs KEY_CREATE_SUB_KEY on `parent`), also when another
/// thread or process deletes one of them meanwhile. `created` (if given)
/// tells whether the key was new.
int RegCreateKeyEx(HKEY parent, std::string_view subKey, std::uint32_t access, HKEY* result,
                   bool* created = nullptr);

/// Checks, without looking at or changing the store, whether the names of
/// `subKey` below `parent` (and of the value `valueName` in it, when given)
/// can be stored: EINVAL for an empty name part or a NUL byte, ENAMETOOLONG
/// for a name or a whole path longer than the store can hold, EBADF for an
/// unknown `parent`; 0 otherwise. Lets a caller refuse a batch of changes
/// before making the first.
int RegCheckNames(HKEY parent, std::string_view subKey, std::optional<std::string_view> valueName = std::nullopt);

/// Closes an open key. Pending change notification requests made on it are
/// signalled and dropped. Closing a root does nothing.
int RegCloseKey(HKEY key);

/// Reads value `name` ("" the default value). Needs KEY_QUERY_VALUE.
int RegQueryValueEx(HKEY key, std::string_view name, RegValue* value);

/// Writes value `name` whole, replacing any value of that name whatever its
/// type; the value keeps the case of the name it was created with. Needs
/// KEY_SET_VALUE.
int RegSetValueEx(HKEY key, std::string_view name, const RegValue& value);

/// Deletes value `name`. ENOENT when there is none. Needs KEY_SET_VALUE.
int RegDeleteValue(HKEY key, std::string_view name);

/// Deletes the key `subKey` below `key`, which must have no subkeys
/// (ENOTEMPTY). Its values go with it.
int RegDeleteKey(HKEY key, std::string_view subKey);

/// Deletes `subKey` below `key` with all its subkeys; "" deletes everything
/// below `key` but keeps `key` and its values.
int RegDeleteTree(HKEY key, std::string_view subKey);

/// The names of the subkeys of `key`, in their stored case, sorted without
/// regard to case. Needs KEY_ENUMERATE_SUB_KEYS.
int RegEnumKeys(HKEY key, std::vector<std::string>* names);

/// The names of the values of `key` ("" for the default value when set),
/// sorted without regard to case. Needs KEY_QUERY_VALUE.
int RegEnumValues(HKEY key, std::vector<std::string>* names);

/// The full path of an open key ("HKEY_CURRENT_USER\Software\X", stored case).
int RegKeyPath(HKEY key, std::string* path);

/// Asks for `event` to be signalled once when a change selected by `filter`
/// happens to `key` (or, with `watchSubtree`, to any key below it), made by
/// this or any other process. Deleting the key signals too. The request ends
/// with its signal: ask again to hear of later changes (changes in between
/// are not reported). Changes made before the call returns are not reported.
/// A `filter` of 0 is refused with EINVAL and signals nothing. Only
/// asynchronous requests are supported: `asynchronous` false gives EINVAL.
/// Needs KEY_NOTIFY.
int RegNotifyChangeKeyValue(HKEY key, bool watchSubtree, std::uint32_t filter, HANDLE event,
                            bool asynchronous);

}  // namespace vozez::platform
