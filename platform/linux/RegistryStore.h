// Internals of the registry store shared by its implementation files.
//
// On disk, a key is a folder named after the key (with '%', '/' and a leading
// '.' escaped as %25, %2F and %2E) inside its parent's folder; each root is a
// folder named after the root in the store's folder. A value is a file
// ".v=<lower-cased escaped name>" in its key's folder that holds a header
// (magic, type, the name in its stored case) and the data. Files starting with
// ".t" are writes in progress and ".d" folders are keys being deleted; both
// are invisible to readers and to change notification.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Registry.h"

namespace vozez::platform::detail {

inline constexpr std::string_view kValuePrefix = ".v=";
inline constexpr std::string_view kTempPrefix = ".t";
inline constexpr std::string_view kDeletedPrefix = ".d";

/// What a handle names: the key's folder and full path, and its rights.
struct KeyInfo {
  std::string dir;
  std::string path;
  std::uint32_t access = 0;
  HKEY root = 0;
  std::string store;  // the store folder the key lives in
};

/// The folder and rights of an open key or root; EBADF for other handles.
int LookupKey(HKEY key, KeyInfo* info);

/// A key folder entry name (not a value, temporary or deleted entry).
inline bool IsKeyEntry(std::string_view name) { return !name.empty() && name[0] != '.'; }
inline bool IsValueEntry(std::string_view name) { return name.substr(0, kValuePrefix.size()) == kValuePrefix; }

/// Fills the platform's keys under HKEY_LOCAL_MACHINE in the store folder
/// `storeDir`, once per folder and process.
void EnsureMachineKeys(const std::string& storeDir);

/// Registers a change notification request (see RegNotifyChangeKeyValue).
int AddNotifyRequest(HKEY key, const KeyInfo& info, bool watchSubtree, std::uint32_t filter,
                     HANDLE event);
/// Signals and drops the pending requests made on `key`.
void CancelNotifyRequests(HKEY key);

}  // namespace vozez::platform::detail
