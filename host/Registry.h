// TRegistry: the host framework's access to the registry (platform/Registry.h).
//
// A TRegistry object works below one root key (HKEY_CURRENT_USER unless set)
// and holds at most one open key, its current key; operations with no key open
// work on the root itself. Key paths given to OpenKey, KeyExists and DeleteKey
// are relative to the current key, or to the root when they start with '\' or
// when no key is open. Failures to read or write a value raise
// ERegistryException naming the value and, where the system gave one, the
// reason; opening, testing and deleting keys report failure by their result.
//
// An object is used by one thread at a time; several objects may be used by
// several threads at once.
#pragma once

#include <cstdint>
#include <vector>

#include "host/Classes.h"
#include "host/SysUtils.h"
#include "platform/Registry.h"

namespace vozez {

using platform::HKEY;
using platform::HKEY_CLASSES_ROOT;
using platform::HKEY_CURRENT_CONFIG;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_DYN_DATA;
using platform::HKEY_LOCAL_MACHINE;
using platform::HKEY_PERFORMANCE_DATA;
using platform::HKEY_USERS;

using platform::KEY_ALL_ACCESS;
using platform::KEY_CREATE_LINK;
using platform::KEY_CREATE_SUB_KEY;
using platform::KEY_ENUMERATE_SUB_KEYS;
using platform::KEY_EXECUTE;
using platform::KEY_NOTIFY;
using platform::KEY_QUERY_VALUE;
using platform::KEY_READ;
using platform::KEY_SET_VALUE;
using platform::KEY_WRITE;

/// The kind of a value as TRegistry sees it.
enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class TRegistry : public TObject {
  VOZEZ_CLASS(TRegistry, TObject)
 public:
  /// RootKey HKEY_CURRENT_USER, Access KEY_ALL_ACCESS, no key open.
  TRegistry();
  /// The same with the access mask `access`.
  explicit TRegistry(std::uint32_t access);
  /// Closes the current key.
  ~TRegistry() override;
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  /// The root below which keys are opened. Setting it closes the current key.
  HKEY RootKey() const { return rootKey_; }
  void SetRootKey(HKEY root);

  /// The rights OpenKey asks for (KEY_READ, KEY_WRITE, KEY_ALL_ACCESS...).
  std::uint32_t Access() const { return access_; }
  void SetAccess(std::uint32_t access) { access_ = access; }

  /// The open key's handle, or 0 when none is open.
  HKEY CurrentKey() const { return currentKey_; }
  /// The open key's path below the root as it was given (no leading '\'), or
  /// "" when none is open.
  String CurrentPath() const { return currentPath_; }

  /// Opens `key` (see the header for relative paths) with Access, creating it
  /// when `canCreate`. On success the previous key is closed and the new one
  /// becomes current; on failure nothing changes and false is returned.
  bool OpenKey(const String& key, bool canCreate);
  /// OpenKey for reading only: on success Access becomes KEY_READ.
  bool OpenKeyReadOnly(const String& key);
  /// Closes the current key; afterwards operations work on the root.
  void CloseKey();

  /// True when `key` exists (relative as for OpenKey).
  bool KeyExists(const String& key);
  /// True when the current key has a value `name` ("" the default value).
  bool ValueExists(const String& name);
  /// True when the current key has subkeys.
  bool HasSubKeys();
  /// The kind of value `name`; rdUnknown when it is missing or of another type.
  TRegDataType GetDataType(const String& name);
  /// The size in bytes of value `name`, or -1 when it is missing.
  int GetDataSize(const String& name);

  /// The text of a string or expandable-string value; "" for a missing value.
  /// Another type raises ERegistryException "Invalid data type for 'name'".
  String ReadString(const String& name);
  /// A 32-bit integer value. A missing value or another type raises
  /// ERegistryException "Invalid data type for 'name'".
  int ReadInteger(const String& name);
  /// A binary value copied into `buffer` (at most `size` bytes); returns the
  /// bytes copied. A missing value, another type or a value larger than
  /// `size` raises ERegistryException.
  int ReadBinaryData(const String& name, void* buffer, int size);

  /// Write a value, replacing any value of that name. Failure raises
  /// ERegistryException "Failed to set data for 'name'" with the reason.
  void WriteString(const String& name, const String& value);
  void WriteExpandString(const String& name, const String& value);
  void WriteInteger(const String& name, int value);
  void WriteBinaryData(const String& name, const void* buffer, int size);

  /// Deletes `key` (relative as for OpenKey) with all its subkeys and values.
  /// Deleting the current key also closes it. True on success.
  bool DeleteKey(const String& key);
  /// Deletes value `name` of the current key. True on success.
  bool DeleteValue(const String& name);

  /// Replaces the content of `out` with the current key's subkey names.
  void GetKeyNames(TStrings& out);
  /// Replaces the content of `out` with the current key's value names.
  void GetValueNames(TStrings& out);

 private:
  HKEY BaseKey() const { return currentKey_ ? currentKey_ : rootKey_; }
  /// The key a path is relative to, and the path below it.
  HKEY ParentOf(const String& key, String* rel) const;
  bool Query(const String& name, platform::RegValue* value, int* err = nullptr);
  void Write(const String& name, const platform::RegValue& value);

  HKEY rootKey_ = HKEY_CURRENT_USER;
  std::uint32_t access_ = KEY_ALL_ACCESS;
  HKEY currentKey_ = 0;
  String currentPath_;
};

}  // namespace vozez
