// The syntax of text form files (see host/Streaming.h), read one element at
// a time: the form reader asks for the next element when it is ready for
// it, so no part of the file is held beyond the element being read, and the
// first error of the file, of syntax or of content, is reported when the
// reading reaches it. Used by the form reader and writer only.
//
// A parser is used by one thread at a time. Syntax errors raise EParserError
// "Line N: ...".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/Streams.h"
#include "host/SysUtils.h"

namespace vozez {

/// Objects, collection items and nested persistent objects deeper than this
/// are refused, so that hostile input cannot exhaust the stack.
inline constexpr int kFormMaxDepth = 64;

/// `object Name: TClass` (or `object TClass`, Name empty).
struct TFormObjectHeader {
  int Line = 0;
  String Name;
  String ClassName;
};

/// A property name with its path ("SendTo.EMail" -> {"SendTo", "EMail"}).
struct TFormPropertyName {
  int Line = 0;
  std::vector<String> Path;
};

/// A property value. For Items only the opening '<' has been read; the items
/// follow through NextItem.
struct TFormValue {
  enum Kind { Ident, Number, Str, Set, List, Items, Binary };
  Kind ValueKind = Ident;
  String Text;                      // Ident, Number (as written), Str
  std::vector<String> Names;        // Set: identifiers; List: strings
  std::vector<std::uint8_t> Bytes;  // Binary
};

class TFormParser {
 public:
  /// Parses `text`, which must outlive the parser.
  explicit TFormParser(std::string_view text);
  /// Parses the rest of `stream` from its position, reading it in pieces as
  /// the parse goes on.
  explicit TFormParser(TStream& stream);

  /// The first object's header; "'object' expected" when the file does not
  /// begin with one.
  TFormObjectHeader ReadRootHeader();

  enum class TMember { Property, Object, End };
  /// What follows in the body of an object at nesting `depth` (the root is
  /// 0): a property, a child object (read its header with ReadObjectHeader)
  /// or its `end` (consumed). After the first child only children and `end`
  /// may follow (`afterChildren`).
  TMember NextMember(bool afterChildren);
  TFormObjectHeader ReadObjectHeader(int depth);

  /// In a collection opened by an Items value: true when an `item` follows
  /// (consumed), false at the closing '>' (consumed). `item: TClass` names
  /// an item of another class than the collection's: `itemClass` gets the
  /// name (empty for a plain `item`) and `line` the item's line.
  bool NextItem(String& itemClass, int& line);
  /// In an item: true when a property follows, false at its `end` (consumed).
  bool NextItemProperty();

  /// `Name.Sub =`.
  TFormPropertyName ReadPropertyName();
  /// The value after '='; `depth` is the nesting of the object or item whose
  /// property it is (collections nest one deeper).
  TFormValue ReadValue(int depth);

  /// Raises "End of file expected" unless only blanks follow.
  void ExpectEndOfFile();

 private:
  [[noreturn]] void Error(const String& what) const;
  int Peek(std::size_t ahead = 0);
  bool Fill(std::size_t need);
  void Skip(std::size_t n) { pos_ += n; }
  void SkipBlanks();
  bool PeekKeyword(std::string_view kw);
  String ParseIdent();
  void Expect(char c, const char* what);
  void CheckDepth(int depth) const;
  String ParseNumber();
  String ParseStringExpr();
  void ParseStringRun(String& out);
  std::uint32_t ParseCharCode();
  void ParseSet(TFormValue& v);
  void ParseList(TFormValue& v);
  void ParseBinary(TFormValue& v);

  TStream* stream_ = nullptr;  // the source still to be read, or null
  String buffer_;              // what was read of the stream and not yet consumed
  std::string_view s_;         // the text being parsed (the buffer for a stream)
  std::size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace vozez
