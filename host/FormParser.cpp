/*
 * Tokenises the text form-file format, either from an in-memory view or by pulling a stream in
 * chunks into an owned buffer. Callers drive it in order: ReadRootHeader, then NextMember for each
 * property, child object or end, with ReadPropertyName and ReadValue for properties, NextItem and
 * NextItemProperty inside item lists, and ExpectEndOfFile last. Every reader works on s_ at pos_
 * through Peek, which gives -1 at the end. SkipBlanks counts lines, and errors are thrown as
 * EParserError prefixed with that line.
 */
#include "host/FormParser.h"

namespace vozez {

namespace {
// Bytes taken from a stream at a time.
constexpr std::size_t kStreamChunk = 1 << 16;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(int c) { return c >= 0 && HexDigitValue(static_cast<char>(c)) >= 0; }
bool IsIdentStartAt(int c) { return c >= 0 && IsIdentStart(static_cast<char>(c)); }
bool IsIdentCharAt(int c) { return c >= 0 && IsIdentChar(static_cast<char>(c)); }
}  // namespace

TFormParser::TFormParser(std::string_view text) : s_(text) {
  // A UTF-8 byte order mark at the start is skipped.
  if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

TFormParser::TFormParser(TStream& stream) : stream_(&stream) {
  if (Peek(0) == 0xEF && Peek(1) == 0xBB && Peek(2) == 0xBF) pos_ = 3;
}

void TFormParser::Error(const String& what) const { throw EParserError("Line " + IntToStr(line_) + ": " + what); }

// Makes the bytes up to `end` (from the start of s_) available when the
// stream has them; drops what was consumed.
bool TFormParser::Fill(std::size_t end) {
  // A text parser has nothing more to fetch. Consumed bytes are dropped first, so buffer_ holds
  // only the unread tail and `end` is rebased to count from the new start.
  if (!stream_) return false;
  buffer_.erase(0, pos_);
  end -= pos_;
  pos_ = 0;
  while (buffer_.size() < end) {
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kStreamChunk);
    const std::int64_t n = stream_->Read(buffer_.data() + had, static_cast<std::int64_t>(kStreamChunk));
    buffer_.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n <= 0) {
      // A zero or negative read ends the stream for good; later calls only report whether enough
      // bytes remain.
      stream_ = nullptr;
      break;
    }
  }
  // s_ is re-pointed at the buffer after the erase and resizes, since the old view may no longer
  // be valid.
  s_ = buffer_;
  return buffer_.size() >= end;
}

int TFormParser::Peek(std::size_t ahead) {
  // Bytes come back as 0..255 so that -1 can mark the end; e.g. with 2 unread bytes, Peek(2) asks
  // Fill for 3 and gets -1 when the stream has no more.
  if (pos_ + ahead >= s_.size() && !Fill(pos_ + ahead + 1)) return -1;
  return static_cast<unsigned char>(s_[pos_ + ahead]);
}

void TFormParser::SkipBlanks() {
  for (;;) {
    const int c = Peek();
    if (c == '\n')
      ++line_;
    else if (c != ' ' && c != '\t' && c != '\r')
      return;
    ++pos_;
  }
}

String TFormParser::ParseIdent() {
  if (!IsIdentStartAt(Peek())) Error("Identifier expected");
  String out;
  while (IsIdentCharAt(Peek())) out += s_[pos_++];
  return out;
}

// True when the next word is `kw` (letter case ignored); consumes nothing.
bool TFormParser::PeekKeyword(std::string_view kw) {
  // Peeking the byte just past the word loads the whole word; an identifier character there means
  // a longer word such as 'objects', which does not match.
  if (IsIdentCharAt(Peek(kw.size()))) return false;  // also makes the word available
  return s_.size() - pos_ >= kw.size() && SameText(s_.substr(pos_, kw.size()), kw);
}

void TFormParser::Expect(char c, const char* what) {
  SkipBlanks();
  if (Peek() != static_cast<unsigned char>(c)) Error(String(what) + " expected");
  ++pos_;
}

void TFormParser::CheckDepth(int depth) const {
  if (depth > kFormMaxDepth) Error("Nesting too deep");
}

TFormObjectHeader TFormParser::ReadRootHeader() {
  SkipBlanks();
  if (!PeekKeyword("object")) Error("'object' expected");
  return ReadObjectHeader(0);
}

// object Name: TClass / object TClass
TFormObjectHeader TFormParser::ReadObjectHeader(int depth) {
  CheckDepth(depth);
  TFormObjectHeader h;
  h.Line = line_;
  // Reached after PeekKeyword matched 'object', so these six bytes are the keyword.
  Skip(6);  // "object"
  SkipBlanks();
  String first = ParseIdent();
  SkipBlanks();
  if (Peek() == ':') {
    ++pos_;
    SkipBlanks();
    h.Name = std::move(first);
    h.ClassName = ParseIdent();
  } else {
    h.ClassName = std::move(first);
  }
  return h;
}

TFormParser::TMember TFormParser::NextMember(bool afterChildren) {
  SkipBlanks();
  if (PeekKeyword("end")) {
    Skip(3);
    return TMember::End;
  }
  if (PeekKeyword("object")) return TMember::Object;
  // Input that ends where a member was due means the object was never closed.
  if (Peek() < 0) Error("'end' expected");
  // Once a child object has been read, only further children or 'end' may follow, so a property
  // here is rejected.
  if (afterChildren) Error("'object' or 'end' expected");
  return TMember::Property;
}

bool TFormParser::NextItem(String& itemClass, int& line) {
  SkipBlanks();
  if (Peek() == '>') {
    ++pos_;
    return false;
  }
  if (!PeekKeyword("item")) Error("'item' or '>' expected");
  line = line_;
  Skip(4);
  SkipBlanks();
  itemClass.clear();
  if (Peek() == ':') {
    Skip(1);
    SkipBlanks();
    itemClass = ParseIdent();
  }
  return true;
}

bool TFormParser::NextItemProperty() {
  SkipBlanks();
  if (PeekKeyword("end")) {
    Skip(3);
    return false;
  }
  if (Peek() < 0) Error("'end' expected");
  return true;
}

TFormPropertyName TFormParser::ReadPropertyName() {
  TFormPropertyName p;
  p.Line = line_;
  p.Path.push_back(ParseIdent());
  while (Peek() == '.') {
    ++pos_;
    p.Path.push_back(ParseIdent());
  }
  Expect('=', "'='");
  return p;
}

TFormValue TFormParser::ReadValue(int depth) {
  SkipBlanks();
  TFormValue v;
  const int c = Peek();
  if (c == '\'' || c == '#') {
    v.ValueKind = TFormValue::Str;
    v.Text = ParseStringExpr();
  } else if (c == '-' && IsIdentStartAt(Peek(1))) {
    ++pos_;
    v.ValueKind = TFormValue::Ident;
    v.Text = "-" + ParseIdent();
  } else if (c == '-' || c == '$' || IsDigit(c)) {
    v.ValueKind = TFormValue::Number;
    v.Text = ParseNumber();
  } else if (IsIdentStartAt(c)) {
    v.ValueKind = TFormValue::Ident;
    v.Text = ParseIdent();
  } else if (c == '[') {
    v.ValueKind = TFormValue::Set;
    ParseSet(v);
  } else if (c == '(') {
    v.ValueKind = TFormValue::List;
    ParseList(v);
  } else if (c == '<') {
    // '<' only opens the item list and counts toward the depth limit; its items are read
    // afterwards through NextItem.
    CheckDepth(depth + 1);
    ++pos_;
    v.ValueKind = TFormValue::Items;
  } else if (c == '{') {
    v.ValueKind = TFormValue::Binary;
    ParseBinary(v);
  } else {
    Error("Property value expected");
  }
  return v;
}

void TFormParser::ExpectEndOfFile() {
  SkipBlanks();
  if (Peek() >= 0) Error("End of file expected");
}

// -12, 0.5, 1e+20, $FF, -$10. Nothing may stick to the end of a number.
String TFormParser::ParseNumber() {
  String out;
  auto take = [&] { out += s_[pos_++]; };
  auto digits = [&](bool hex) {
    if (hex ? !IsHexDigit(Peek()) : !IsDigit(Peek())) Error("Invalid number");
    while (hex ? IsHexDigit(Peek()) : IsDigit(Peek())) take();
  };
  if (Peek() == '-') take();
  if (Peek() == '$') {
    take();
    digits(true);
  } else {
    digits(false);
    if (Peek() == '.') {
      take();
      digits(false);
    }
    if (Peek() == 'e' || Peek() == 'E') {
      take();
      if (Peek() == '+' || Peek() == '-') take();
      digits(false);
    }
  }
  // Rejects text such as 12abc, 1.2.3 or 5$ instead of reading a number followed by something
  // else.
  if (IsIdentCharAt(Peek()) || Peek() == '.' || Peek() == '$') Error("Invalid number");
  return out;
}

// Runs of 'quoted' text and #n characters, joined across lines by '+'.
String TFormParser::ParseStringExpr() {
  String out;
  for (;;) {
    ParseStringRun(out);
    SkipBlanks();
    if (Peek() != '+') return out;
    ++pos_;
    SkipBlanks();
    if (Peek() != '\'' && Peek() != '#') Error("String expected");
  }
}

void TFormParser::ParseStringRun(String& out) {
  for (;;) {
    int c = Peek();
    if (c == '\'') {
      ++pos_;
      for (;;) {
        c = Peek();
        if (c < 0 || c == '\n' || c == '\r') Error("Unterminated string");
        ++pos_;
        if (c == '\'') {
          // A doubled quote stands for one quote character, and a single quote ends the run, e.g.
          // 'it''s' gives it's.
          if (Peek() != '\'') break;
          ++pos_;
        }
        out += static_cast<char>(c);
      }
    } else if (c == '#') {
      ++pos_;
      AppendUtf8(out, ParseCharCode());
    } else {
      return;
    }
  }
}

std::uint32_t TFormParser::ParseCharCode() {
  const bool hex = Peek() == '$';
  if (hex) ++pos_;
  if (hex ? !IsHexDigit(Peek()) : !IsDigit(Peek())) Error("Invalid character code");
  std::uint32_t cp = 0;
  while (hex ? IsHexDigit(Peek()) : IsDigit(Peek())) {
    // HexDigitValue also serves decimal digits; checking after each digit stops growth before any
    // overflow, so 1114112 fails on its last digit.
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(HexDigitValue(s_[pos_]));
    if (cp > 0x10FFFF) Error("Invalid character code");
    ++pos_;
  }
  // Surrogate halves are not characters and could not be encoded as UTF-8.
  if (cp >= 0xD800 && cp <= 0xDFFF) Error("Invalid character code");
  return cp;
}

void TFormParser::ParseSet(TFormValue& v) {
  ++pos_;  // '['
  SkipBlanks();
  // An empty set [] leaves Names empty; otherwise the names are comma separated, with no trailing
  // comma.
  if (Peek() == ']') {
    ++pos_;
    return;
  }
  for (;;) {
    SkipBlanks();
    v.Names.push_back(ParseIdent());
    SkipBlanks();
    if (Peek() == ']') break;
    if (Peek() != ',') Error("',' or ']' expected");
    ++pos_;
  }
  ++pos_;
}

void TFormParser::ParseList(TFormValue& v) {
  ++pos_;  // '('
  for (;;) {
    SkipBlanks();
    if (Peek() == ')') break;
    // List entries are string expressions separated only by blanks, e.g. ('a' 'b'+'c') gives the
    // two entries "a" and "bc".
    if (Peek() != '\'' && Peek() != '#') Error("String or ')' expected");
    v.Names.push_back(ParseStringExpr());
  }
  ++pos_;
}

void TFormParser::ParseBinary(TFormValue& v) {
  ++pos_;  // '{'
  for (;;) {
    SkipBlanks();
    const int c = Peek();
    if (c == '}') break;
    if (c < 0) Error("'}' expected");
    // Bytes are pairs of hex digits; blanks may fall between pairs but not inside one, so an odd
    // count of digits is an error.
    if (!IsHexDigit(c) || !IsHexDigit(Peek(1))) Error("Invalid binary value");
    v.Bytes.push_back(static_cast<std::uint8_t>(HexDigitValue(s_[pos_]) * 16 + HexDigitValue(s_[pos_ + 1])));
    pos_ += 2;
  }
  ++pos_;
}

}  // namespace vozez
