// Temporary files: the directory for temporary files and unique file names in
// it, with the semantics of the Windows temporary-file calls.
//
// Every function returns 0 on success or an errno value; none raises. Any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vozez::platform {

/// The Windows path buffer size in characters, terminator included.
inline constexpr std::size_t kMaxPath = 260;

/// The extension that GetTempFileName gives the names it makes.
inline constexpr std::string_view kTempFileExt = ".tmp";

/// Stores in `path` the directory for temporary files, ending in '/': the
/// value of TMPDIR when it is set and not empty, otherwise "/tmp/". As with
/// the Windows call, the directory is not checked for existence.
///
/// Returns ENAMETOOLONG, leaving `path` unchanged, when the directory with a
/// terminating character does not fit into `bufferChars` characters (UTF-8
/// characters are counted, not bytes).
int GetTempPath(std::string& path, std::size_t bufferChars = kMaxPath);

/// Makes a temporary file name in directory `dir` (a '/' is added when it
/// does not end in one): the first three characters of `prefix`, the
/// hexadecimal digits of a 16-bit number (upper case, no leading zeros) and
/// kTempFileExt, for example "/tmp/QZL1A2F.tmp".
///
/// With `unique` 0 the number is chosen here and an empty file of that name is
/// created (0600), one that did not exist before; its name is stored in
/// `name`. The caller deletes the file. Returns EEXIST when all 65535 numbers
/// are taken, or the error of the creation (ENOENT for a missing directory,
/// ENOTDIR, EACCES, ENOSPC...).
///
/// With `unique` non-zero its low 16 bits (which must not all be 0: EINVAL)
/// are the number; nothing is created and existence is not checked.
///
/// An empty `dir` gives ENOENT. `name` is changed only on success.
int GetTempFileName(std::string_view dir, std::string_view prefix, unsigned unique, std::string& name);

/// Creates an empty file `path` (mode 0666 less the umask) that must not
/// exist yet: EEXIST when something of that name exists, another errno when
/// the creation fails. The file is closed again at once.
int CreateFileExclusive(const std::string& path, unsigned mode = 0666);

/// Deletes the file `path`; returns the errno of the failure.
int RemoveFile(const std::string& path);

}  // namespace vozez::platform
