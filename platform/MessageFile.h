// Message files and message formatting: the message-table resources of
// Windows PE files (the files that event sources name in "EventMessageFile"),
// FormatMessage with its inserts, and %VAR% expansion.
//
// A message file is read as data only: the PE headers, the section table and
// the resource tree are parsed with every offset checked against the file;
// nothing is mapped executable and no code of the file runs. Only message
// tables (resource type 11) are kept: blocks of IDs with ANSI (Windows-1252)
// or Unicode (UTF-16LE) entries per language.
//
// Texts are UTF-8. Calls return ERROR_SUCCESS or a Windows error code and
// never raise. A loaded MessageFile is immutable and may be shared by
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vozez::platform {

inline constexpr std::uint32_t FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100;
inline constexpr std::uint32_t FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
inline constexpr std::uint32_t FORMAT_MESSAGE_FROM_STRING = 0x0400;
inline constexpr std::uint32_t FORMAT_MESSAGE_FROM_HMODULE = 0x0800;
inline constexpr std::uint32_t FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
inline constexpr std::uint32_t FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x2000;
inline constexpr std::uint32_t FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x00FF;

/// Language IDs: primary language in the low 10 bits, sublanguage above.
inline constexpr std::uint16_t LANG_NEUTRAL = 0x0000;
inline constexpr std::uint16_t LANG_EN_US = 0x0409;

/// The message tables of one PE file.
class MessageFile {
 public:
  /// The text of message `id` in language `language`, or with `language` 0
  /// in the first language that has it of: neutral, the user's language
  /// (UserLanguage), US English, any (lowest ID first).
  /// ERROR_MR_MID_NOT_FOUND when no table has the ID,
  /// ERROR_RESOURCE_LANG_NOT_FOUND when the given language has none.
  std::uint32_t Find(std::uint32_t id, std::uint16_t language, std::string* text) const;

  /// The languages that have a message table, ascending.
  std::vector<std::uint16_t> Languages() const;
  /// Every (ID, text) of `language`'s tables, by ID.
  std::vector<std::pair<std::uint32_t, std::string>> Messages(std::uint16_t language) const;

 private:
  friend std::uint32_t ParseMessageFile(const void*, std::size_t, std::unique_ptr<MessageFile>*);
  // language -> id -> text
  std::map<std::uint16_t, std::map<std::uint32_t, std::string>> tables_;
};

/// Parses the PE image of `size` bytes at `data`. ERROR_BAD_EXE_FORMAT for
/// something that is not a PE file or whose headers point outside it,
/// ERROR_RESOURCE_TYPE_NOT_FOUND when it has no message table,
/// ERROR_RESOURCE_DATA_NOT_FOUND for a table that points outside the file.
std::uint32_t ParseMessageFile(const void* data, std::size_t size, std::unique_ptr<MessageFile>* file);

/// Reads and parses the file at `path` (at most 64 MiB).
/// ERROR_MOD_NOT_FOUND when it cannot be read; then as ParseMessageFile.
std::uint32_t LoadMessageFile(const std::string& path, std::unique_ptr<MessageFile>* file);

/// The language of the user's locale (LC_ALL, LC_MESSAGES, LANG: "de_DE" ->
/// 0x0407, "fr" -> 0x040C...), US English when unset or unknown.
std::uint16_t UserLanguage();

/// One insert argument: text, or a number for numeric conversions.
using FormatArg = std::variant<std::string, std::int64_t>;

/// Formats a message as FormatMessage does, into `out` (UTF-8).
/// The source is `module` (FORMAT_MESSAGE_FROM_HMODULE: message `messageId`
/// in `languageId`) or `source` itself (FORMAT_MESSAGE_FROM_STRING).
/// Escapes: %1..%99 the insert (optionally %n!fmt! with a printf conversion
/// of flags "-+ #0", width, precision ('*' takes the width or precision from
/// the following inserts in order), and one of d i u x X o c s S; an
/// optional h l ll I32 I64 w size is ignored), %0 ends the message without
/// its final line break, %% '%', %n a hard line break (CR LF), %r CR, %t a
/// tab, %. '.', %! '!', "% " a blank; any other %c gives c. A text argument
/// meets a numeric conversion with the conversion's flags, width and
/// precision applied as to a string, so any text is formatted without being
/// read as a number; a number meets 's' as its decimal text.
/// An insert beyond `args` stays as it is written (the argument array is
/// never read past its end); with FORMAT_MESSAGE_IGNORE_INSERTS every
/// insert stays as it is written.
/// The width in the low byte of `flags`: 0 keeps the text's line breaks;
/// FORMAT_MESSAGE_MAX_WIDTH_MASK turns them into blanks (hard breaks stay);
/// 1..254 also breaks lines at blanks to at most that many characters.
/// ERROR_INVALID_PARAMETER for no source or a malformed !fmt!;
/// the errors of MessageFile::Find.
std::uint32_t FormatMessage(std::uint32_t flags, const MessageFile* module, std::string_view source,
                            std::uint32_t messageId, std::uint16_t languageId, const std::vector<FormatArg>& args,
                            std::string* out);

/// Replaces every %NAME% whose NAME is set in the environment by its value;
/// any other '%' is kept. Returns the length of the result in UTF-16 code
/// units plus one for the terminator, as ExpandEnvironmentStrings counts.
std::size_t ExpandEnvironmentStrings(std::string_view text, std::string* out);

}  // namespace vozez::platform
