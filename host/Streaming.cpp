/*
 * Turns a component tree into indented "object Name: TClass … end" text and reads such text back
 * into a tree. Parser builds ObjectNode, PropNode and ValueNode trees from the text without
 * touching any component. Reader applies that tree to a root: it reuses or creates owned children
 * and sets properties through TPropInfo. It holds component references until the whole tree is
 * read, then calls Loaded, and on failure deletes what it created. Writer walks stored properties
 * and children to produce the same syntax, and the public functions wrap both for strings,
 * streams, files and resources.
 */
#include "host/Streaming.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_set>

#include "host/Resources.h"
#include "host/Streams.h"
#include "host/SysUtils.h"

namespace vozez {
namespace {

// Objects, collection items and nested persistent objects deeper than this
// are refused, so that hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 64;
// Strings longer than this many bytes are split over continuation lines.
constexpr std::size_t kStringChunk = 64;
// Bytes of binary data per line.
constexpr std::size_t kBinaryChunk = 32;

// ---------------------------------------------------------------------------
// The syntax tree that the parser builds and the reader applies.

struct PropNode;

// One collection item: `item` or `item: TClass` (an item of another class
// than the collection's item class), then its properties.
struct ItemNode {
  // The line of the `item` keyword, used in class-not-found and item-class errors.
  int line = 0;
  String className;  // empty: the collection's item class
  std::vector<PropNode> props;
};

// Only the fields that belong to kind are filled; the rest stay empty. Number keeps the text as
// written, so the property type decides later whether it is read by ParseInteger or ParseFloat.
struct ValueNode {
  enum Kind { Ident, Number, Str, Set, List, Items, Binary };
  Kind kind = Ident;
  String text;                               // Ident, Number (as written), Str
  std::vector<String> names;                 // Set: identifiers; List: strings
  std::vector<ItemNode> items;               // Items
  std::vector<std::uint8_t> bytes;           // Binary
};

// Every part of path but the last must name a Persistent property; the reader walks them in order.
struct PropNode {
  int line = 0;
  std::vector<String> path;  // "SendTo.EMail" -> {"SendTo", "EMail"}
  ValueNode value;
};

// name is empty for `object TClass`; props always precede children, because ParseObject refuses a
// property after the first child.
struct ObjectNode {
  int line = 0;
  String name;
  String className;
  std::vector<PropNode> props;
  std::vector<ObjectNode> children;
};

// ASCII only: bytes from 0x80 up are never identifier characters.
bool IsIdentStart(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(int c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(int c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Expects a hex digit; OR-ing 0x20 lowercases letters, so 'F' and 'f' both give 'f' - 'a' + 10 =
// 15.
int HexValue(int c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// ---------------------------------------------------------------------------
// Parser: text to syntax tree. Raises EParserError "Line N: ...".

class Parser {
 public:
  // A UTF-8 byte order mark is skipped; line_ still starts at 1.
  explicit Parser(std::string_view text) : s_(text) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  // Exactly one top-level object is allowed; any non-blank text after its `end` is an error.
  ObjectNode ParseFile() {
    SkipBlanks();
    if (!PeekKeyword("object")) Error("'object' expected");
    ObjectNode root = ParseObject(0);
    SkipBlanks();
    if (pos_ < s_.size()) Error("End of file expected");
    return root;
  }

 private:
  // Reports line_, the line being scanned when the error is found.
  [[noreturn]] void Error(const String& what) const {
    throw EParserError("Line " + IntToStr(line_) + ": " + what);
  }

  // Returns -1 past the end so callers can compare against any character without a bounds test;
  // bytes are unsigned, so 0x80 and above are never negative.
  int Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? static_cast<unsigned char>(s_[pos_ + ahead]) : -1;
  }

  // Only LF advances the line count; CR is skipped as a blank. There is no comment syntax to skip.
  void SkipBlanks() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n')
        ++line_;
      else if (c != ' ' && c != '\t' && c != '\r')
        return;
      ++pos_;
    }
  }

  String ParseIdent() {
    if (!IsIdentStart(Peek())) Error("Identifier expected");
    std::size_t start = pos_;
    while (IsIdentChar(Peek())) ++pos_;
    return String(s_.substr(start, pos_ - start));
  }

  // True when the next word is `kw` (letter case ignored); consumes nothing.
  bool PeekKeyword(std::string_view kw) const {
    // The size test keeps substr in range; the check after it makes "objects" or "end1" not match.
    if (s_.size() - pos_ < kw.size() || !SameText(s_.substr(pos_, kw.size()), kw)) return false;
    return !IsIdentChar(Peek(kw.size()));
  }

  // Skips blanks, including newlines, before the expected character.
  void Expect(char c, const char* what) {
    SkipBlanks();
    if (Peek() != static_cast<unsigned char>(c)) Error(String(what) + " expected");
    ++pos_;
  }

  void CheckDepth(int depth) const {
    // Depth counts nested objects and collection items, so levels 0 to 64 are accepted.
    if (depth > kMaxDepth) Error("Nesting too deep");
  }

  // object Name: TClass / object TClass, properties, children, end
  ObjectNode ParseObject(int depth) {
    CheckDepth(depth);
    ObjectNode node;
    node.line = line_;
    // Callers have already matched the keyword with PeekKeyword, so the skip is exact.
    pos_ += 6;  // "object"
    SkipBlanks();
    String first = ParseIdent();
    SkipBlanks();
    // A colon after the first identifier makes it the name and the next one the class; without it
    // the object is unnamed.
    if (Peek() == ':') {
      ++pos_;
      SkipBlanks();
      node.name = std::move(first);
      node.className = ParseIdent();
    } else {
      node.className = std::move(first);
    }
    for (;;) {
      SkipBlanks();
      if (PeekKeyword("end")) break;
      if (PeekKeyword("object")) {
        node.children.push_back(ParseObject(depth + 1));
        continue;
      }
      // Peek() < 0 means the text ended inside the object.
      if (Peek() < 0) Error("'end' expected");
      if (!node.children.empty()) Error("'object' or 'end' expected");
      node.props.push_back(ParseProperty(depth));
    }
    pos_ += 3;  // "end"
    return node;
  }

  PropNode ParseProperty(int depth) {
    PropNode p;
    p.line = line_;
    p.path.push_back(ParseIdent());
    // Dots must follow identifiers directly; no blanks are skipped inside a path like Font.Size.
    while (Peek() == '.') {
      ++pos_;
      p.path.push_back(ParseIdent());
    }
    Expect('=', "'='");
    SkipBlanks();
    p.value = ParseValue(depth);
    return p;
  }

  ValueNode ParseValue(int depth) {
    ValueNode v;
    int c = Peek();
    if (c == '\'' || c == '#') {
      v.kind = ValueNode::Str;
      v.text = ParseStringExpr();
    } else if (c == '-' && IsIdentStart(Peek(1))) {
      ++pos_;
      v.kind = ValueNode::Ident;
      v.text = "-" + ParseIdent();
    } else if (c == '-' || c == '$' || IsDigit(c)) {
      v.kind = ValueNode::Number;
      v.text = ParseNumber();
    } else if (IsIdentStart(c)) {
      v.kind = ValueNode::Ident;
      v.text = ParseIdent();
    } else if (c == '[') {
      v.kind = ValueNode::Set;
      ParseSet(v);
    } else if (c == '(') {
      v.kind = ValueNode::List;
      ParseList(v);
    } else if (c == '<') {
      v.kind = ValueNode::Items;
      ParseItems(v, depth + 1);
    } else if (c == '{') {
      v.kind = ValueNode::Binary;
      ParseBinary(v);
    } else {
      Error("Property value expected");
    }
    return v;
  }

  // -12, 0.5, 1e+20, $FF, -$10. Nothing may stick to the end of a number.
  String ParseNumber() {
    std::size_t start = pos_;
    if (Peek() == '-') ++pos_;
    if (Peek() == '$') {
      ++pos_;
      if (!IsHexDigit(Peek())) Error("Invalid number");
      while (IsHexDigit(Peek())) ++pos_;
    } else {
      if (!IsDigit(Peek())) Error("Invalid number");
      while (IsDigit(Peek())) ++pos_;
      if (Peek() == '.') {
        ++pos_;
        if (!IsDigit(Peek())) Error("Invalid number");
        while (IsDigit(Peek())) ++pos_;
      }
      if (Peek() == 'e' || Peek() == 'E') {
        ++pos_;
        if (Peek() == '+' || Peek() == '-') ++pos_;
        if (!IsDigit(Peek())) Error("Invalid number");
        while (IsDigit(Peek())) ++pos_;
      }
    }
    // Rejects trailing junk such as "12px", "1.2.3" or "5$".
    if (IsIdentChar(Peek()) || Peek() == '.' || Peek() == '$') Error("Invalid number");
    return String(s_.substr(start, pos_ - start));
  }

  // Runs of 'quoted' text and #n characters, joined across lines by '+'.
  String ParseStringExpr() {
    String out;
    for (;;) {
      ParseStringRun(out);
      SkipBlanks();
      if (Peek() != '+') return out;
      ++pos_;
      SkipBlanks();
      // After '+' a string must follow, though blanks and newlines may come between.
      if (Peek() != '\'' && Peek() != '#') Error("String expected");
    }
  }

  // Adjacent runs join without '+', as in 'a'#13#10'b'. A doubled quote inside quotes yields one
  // quote, and a quoted run may not cross a line end.
  void ParseStringRun(String& out) {
    for (;;) {
      int c = Peek();
      if (c == '\'') {
        ++pos_;
        for (;;) {
          c = Peek();
          if (c < 0 || c == '\n' || c == '\r') Error("Unterminated string");
          ++pos_;
          if (c == '\'') {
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

  // Decimal or '$' hex, returned as a code point that AppendUtf8 encodes. Values above 0x10FFFF
  // fail as soon as they appear, so cp cannot overflow. Surrogate values fail because they have no
  // UTF-8 form, and #65 gives 'A'.
  std::uint32_t ParseCharCode() {
    bool hex = Peek() == '$';
    if (hex) ++pos_;
    if (hex ? !IsHexDigit(Peek()) : !IsDigit(Peek())) Error("Invalid character code");
    std::uint32_t cp = 0;
    while (hex ? IsHexDigit(Peek()) : IsDigit(Peek())) {
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(HexValue(Peek()));
      if (cp > 0x10FFFF) Error("Invalid character code");
      ++pos_;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) Error("Invalid character code");
    return cp;
  }

  // "[]" gives an empty set. Names are separated by commas, so "[a,]" fails because ParseIdent
  // finds ']'.
  void ParseSet(ValueNode& v) {
    ++pos_;  // '['
    SkipBlanks();
    if (Peek() == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      SkipBlanks();
      v.names.push_back(ParseIdent());
      SkipBlanks();
      if (Peek() == ']') break;
      if (Peek() != ',') Error("',' or ']' expected");
      ++pos_;
    }
    ++pos_;
  }

  // Strings in a list are separated only by blanks, with no commas.
  void ParseList(ValueNode& v) {
    ++pos_;  // '('
    for (;;) {
      SkipBlanks();
      if (Peek() == ')') break;
      if (Peek() != '\'' && Peek() != '#') Error("String or ')' expected");
      v.names.push_back(ParseStringExpr());
    }
    ++pos_;
  }

  // Each item's properties are parsed at this depth, one deeper than the property that holds them,
  // so nested collections count toward kMaxDepth.
  void ParseItems(ValueNode& v, int depth) {
    CheckDepth(depth);
    ++pos_;  // '<'
    for (;;) {
      SkipBlanks();
      if (Peek() == '>') break;
      if (!PeekKeyword("item")) Error("'item' or '>' expected");
      ItemNode item;
      item.line = line_;
      pos_ += 4;
      SkipBlanks();
      if (Peek() == ':') {
        ++pos_;
        SkipBlanks();
        item.className = ParseIdent();
      }
      for (;;) {
        SkipBlanks();
        if (PeekKeyword("end")) break;
        if (Peek() < 0) Error("'end' expected");
        item.props.push_back(ParseProperty(depth));
      }
      pos_ += 3;
      v.items.push_back(std::move(item));
    }
    ++pos_;
  }

  void ParseBinary(ValueNode& v) {
    ++pos_;  // '{'
    for (;;) {
      SkipBlanks();
      int c = Peek();
      if (c == '}') break;
      if (c < 0) Error("'}' expected");
      // Both digits of a pair must be adjacent; blanks may only come between pairs, so "{0A FF}"
      // gives 10 and 255.
      if (!IsHexDigit(c) || !IsHexDigit(Peek(1))) Error("Invalid binary value");
      v.bytes.push_back(static_cast<std::uint8_t>(HexValue(c) * 16 + HexValue(Peek(1))));
      pos_ += 2;
    }
    ++pos_;
  }

  // A view into the caller's text, which must outlive the Parser; the nodes it builds hold their
  // own copies of strings.
  std::string_view s_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// ---------------------------------------------------------------------------
// Value conversions shared by reader and writer.

// Integer text as written in a form file: optional '-', decimal or '$' hex.
bool ParseInteger(std::string_view t, bool& negative, std::uint64_t& magnitude) {
  negative = !t.empty() && t[0] == '-';
  if (negative) t.remove_prefix(1);
  int base = 10;
  if (!t.empty() && t[0] == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.find_first_of(".eE") != std::string_view::npos) {
    return false;
  }
  auto r = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// INF, -INF and NAN are matched ignoring case; text with '$' goes through ParseInteger, so "-$10"
// gives -16.0.
bool ParseFloat(std::string_view t, double& v) {
  if (SameText(t, "INF")) {
    v = std::numeric_limits<double>::infinity();
    return true;
  }
  if (SameText(t, "-INF")) {
    v = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (SameText(t, "NAN")) {
    v = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  bool negative;
  std::uint64_t magnitude;
  if (t.find('$') != std::string_view::npos) {
    if (!ParseInteger(t, negative, magnitude)) return false;
    v = negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude);
    return true;
  }
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// to_chars without a format gives the shortest text that reads back to the same double, so a round
// trip through ParseFloat is exact.
String FloatText(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String(buf, r.ptr);
}

// ---------------------------------------------------------------------------
// Reader: applies a syntax tree to a component tree.

class Reader {
 public:
  explicit Reader(TComponent* root) : root_(root) {}

  // Reads the tree and resolves references. On failure frees what it
  // created and clears the flags of the rest, then passes the error on.
  void Read(const ObjectNode& node) {
    try {
      ReadRoot(node);
      ResolveReferences();
    } catch (...) {
      Abandon();
      throw;
    }
  }

  // Loaded on every component, then the loading flags cleared.
  void Finish() {
    // csReading is cleared before any Loaded call, so each Loaded sees the tree complete but still
    // csLoading. If a Loaded throws, later components get no Loaded call, yet every flag is still
    // cleared.
    for (TComponent* c : tree_) c->SetComponentState(csReading, false);
    try {
      for (TComponent* c : tree_) c->Loaded();
    } catch (...) {
      ClearFlags();
      throw;
    }
    ClearFlags();
  }

 private:
  // References are resolved after the whole tree is read, so a property may name a component
  // declared later in the file.
  struct Reference {
    TObject* target;
    const TPropInfo* prop;
    String name;
    int line;
    String path;
    // The collection items that hold `target`, outermost first: when one of
    // their collections is read again the items go, and the reference too.
    std::vector<TCollectionItem*> items;
  };

  [[noreturn]] static void Fail(int line, const String& path, const String& what) {
    throw EReadError(Prefix(line, path) + what);
  }
  static String Prefix(int line, const String& path) {
    return "Line " + IntToStr(line) + ": Error reading " + path + ": ";
  }

  // Runs a call into component code; its framework exceptions become
  // EReadError with the line and the property.
  template <class F>
  static auto Guard(int line, const String& path, F&& f) {
    // An EFilerError already has its line and passes through unchanged. Any other Exception is
    // rewrapped with line and path, and anything else propagates as is.
    try {
      return f();
    } catch (const EFilerError&) {
      throw;
    } catch (const Exception& e) {
      Fail(line, path, e.Message());
    }
  }

  void Enter(TComponent* c) {
    // Returns at once for a component already entered, so calling it twice, as ReadChild does for
    // new components, is harmless.
    if (!entered_.insert(c).second) return;
    tree_.push_back(c);
    c->SetComponentState(csLoading, true);
    c->SetComponentState(csReading, true);
  }

  void ClearFlags() {
    for (TComponent* c : tree_) {
      c->SetComponentState(csReading, false);
      c->SetComponentState(csLoading, false);
    }
  }

  // Components that existed before the read keep living with their flags cleared; only those this
  // read created are deleted.
  void Abandon() {
    std::unordered_set<TComponent*> created(created_.begin(), created_.end());
    for (TComponent* c : tree_)
      if (!created.count(c)) {
        c->SetComponentState(csReading, false);
        c->SetComponentState(csLoading, false);
      }
    // Last created first; a component already freed by another's destructor
    // is no longer owned by the root.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      TComponent* c = *it;
      for (int i = 0; i < root_->ComponentCount(); ++i)
        if (root_->Components(i) == c) {
          delete c;
          break;
        }
    }
    created_.clear();
    tree_.clear();
  }

  // Matches by class name, ignoring case, along the whole parent chain, so a descendant class
  // passes.
  static bool IsOfClass(const TObject* obj, std::string_view className) {
    for (TClass k = obj->ClassType(); k; k = k->ClassParent())
      if (SameText(k->ClassName(), className)) return true;
    return false;
  }

  void ReadRoot(const ObjectNode& node) {
    String path = node.name.empty() ? node.className : node.name;
    // The root's class must match by name exactly; a descendant is not accepted here.
    if (!SameText(root_->ClassName(), node.className))
      Fail(node.line, path, "The root is of class " + root_->ClassName() + ", not " + node.className);
    Enter(root_);
    // The root is renamed only when the file names it and the name differs.
    if (!node.name.empty() && node.name != root_->Name())
      Guard(node.line, path, [&] { root_->SetName(node.name); });
    ReadBody(root_, node, path, 0);
  }

  void ReadBody(TComponent* c, const ObjectNode& node, const String& path, int depth) {
    // Properties are applied before children, each in file order.
    for (const PropNode& p : node.props) ReadProperty(*c, path, p, depth);
    for (const ObjectNode& child : node.children) ReadChild(c, child, depth + 1);
  }

  void ReadChild(TComponent* parent, const ObjectNode& node, int depth) {
    String path = node.name.empty() ? node.className : node.name;
    // An unnamed object is always created new. A named one reuses the root's owned component only
    // if this read has not entered it yet.
    TComponent* c = node.name.empty() ? nullptr : root_->FindComponent(node.name);
    if (c && !entered_.count(c)) {
      // A component that the root already owned: read into it.
      if (!IsOfClass(c, node.className))
        Fail(node.line, path, "The component is of class " + c->ClassName() + ", not " + node.className);
    } else {
      TClass cls = GetClass(node.className);
      if (!cls) throw EClassNotFound("Line " + IntToStr(node.line) + ": Class " + node.className + " not found");
      if (!cls->InheritsFrom(&TComponent::StaticClass()) || !cls->CanCreate())
        Fail(node.line, path, "Class " + node.className + " cannot be created as a component");
      // Every created component is owned by the root, however deep it is nested; the visual parent
      // is set separately below.
      c = Guard(node.line, path, [&] { return TComponent::Create(cls, root_); });
      // Recorded before SetName, so a component whose name is refused is still deleted by Abandon.
      created_.push_back(c);
      Enter(c);
      if (!node.name.empty()) Guard(node.line, path, [&] { c->SetName(node.name); });
    }
    Enter(c);
    // Only components that report HasParent get the enclosing object as parent.
    if (c->HasParent()) Guard(node.line, path, [&] { c->SetParentComponent(parent); });
    ReadBody(c, node, path, depth);
  }

  void ReadProperty(TObject& obj, const String& objPath, const PropNode& p, int depth) {
    TObject* target = &obj;
    String path = objPath;
    // Walks a dotted path: for Font.Size, Font must be a Persistent property with an assigned
    // object, and Size is then set on that object, with the path growing to "….Font.Size".
    for (std::size_t i = 0; i < p.path.size(); ++i) {
      const String& name = p.path[i];
      path += "." + name;
      const TPropInfo* info = target->ClassType()->FindProperty(name);
      if (!info) Fail(p.line, path, "Property " + name + " does not exist");
      if (i + 1 == p.path.size()) {
        ReadValue(*target, *info, p, path, depth);
        return;
      }
      if (info->Kind != TTypeKind::Persistent) Fail(p.line, path, "Property " + name + " is not an object");
      target = info->GetObj(*target);
      if (!target) Fail(p.line, path, "Property " + name + " is not assigned");
    }
  }

  void ReadValue(TObject& obj, const TPropInfo& info, const PropNode& p, const String& path, int depth) {
    const ValueNode& v = p.value;
    const int line = p.line;
    auto invalid = [&]() { Fail(line, path, "Invalid property value"); };
    auto need = [&](ValueNode::Kind k) {
      if (v.kind != k) invalid();
    };
    // Read-only properties are refused even when the text names them.
    if (info.IsReadOnly()) Fail(line, path, "Property " + info.Name + " is read-only");
    switch (info.Kind) {
      case TTypeKind::String:
        need(ValueNode::Str);
        Guard(line, path, [&] { info.SetStr(obj, v.text); });
        return;
      case TTypeKind::Integer:
      case TTypeKind::Unsigned: {
        bool negative;
        std::uint64_t m;
        // Identifiers are accepted only when the property has a name map; otherwise the value must
        // be a number.
        if (v.kind == ValueNode::Ident && info.Idents) {
          // A named value: checked against the setter's range like a number.
          std::optional<std::int64_t> named = info.Idents->IdentToInt(v.text);
          if (!named) invalid();
          negative = *named < 0;
          // Negating in unsigned arithmetic gives the magnitude for every int64, including its
          // minimum.
          m = negative ? 0 - static_cast<std::uint64_t>(*named) : static_cast<std::uint64_t>(*named);
        } else {
          need(ValueNode::Number);
          if (!ParseInteger(v.text, negative, m)) invalid();
        }
        // Within the setter's range (and, for Integer, within 64 signed bits).
        std::int64_t value;
        bool inRange;
        // -0 falls to the other branch as 0. For MinValue -128, lowest is (−(−127)) + 1 = 128, so
        // -128 passes and -129 fails. Unsigned properties reject every negative value.
        if (negative && m != 0) {
          auto lowest = static_cast<std::uint64_t>(-(info.MinValue + 1)) + 1;  // |MinValue| without overflow
          inRange = info.Kind == TTypeKind::Integer && info.MinValue < 0 && m <= lowest;
          value = static_cast<std::int64_t>(0 - m);
        } else {
          std::uint64_t highest = info.MaxValue;
          // Capping Integer at the int64 maximum keeps the cast below from changing the sign. An
          // Unsigned value may exceed it and is passed on with the same 64 bits.
          if (info.Kind == TTypeKind::Integer)
            highest = std::min<std::uint64_t>(highest, std::numeric_limits<std::int64_t>::max());
          inRange = m <= highest;
          value = static_cast<std::int64_t>(m);
        }
        if (!inRange) Fail(line, path, "Integer out of range");
        Guard(line, path, [&] { info.SetOrd(obj, value); });
        return;
      }
      case TTypeKind::Double: {
        double d;
        // Identifiers are allowed so that INF, -INF and NAN reach ParseFloat.
        if ((v.kind != ValueNode::Number && v.kind != ValueNode::Ident) || !ParseFloat(v.text, d)) invalid();
        Guard(line, path, [&] { info.SetFloat(obj, d); });
        return;
      }
      case TTypeKind::Boolean: {
        need(ValueNode::Ident);
        // True and False are matched ignoring case; any other identifier is invalid.
        int b = SameText(v.text, "True") ? 1 : SameText(v.text, "False") ? 0 : -1;
        if (b < 0) invalid();
        Guard(line, path, [&] { info.SetOrd(obj, b); });
        return;
      }
      case TTypeKind::Enumeration: {
        need(ValueNode::Ident);
        int ord = info.Enum ? info.Enum->IndexOf(v.text) : -1;
        if (ord < 0) invalid();
        Guard(line, path, [&] { info.SetOrd(obj, ord); });
        return;
      }
      case TTypeKind::Set: {
        need(ValueNode::Set);
        std::uint64_t bits = 0;
        for (const String& n : v.names) {
          int ord = info.Enum ? info.Enum->IndexOf(n) : -1;
          // Each name sets the bit of its ordinal in a 64-bit mask, so ordinals above 63 are
          // refused. With names a, b, c, "[a, c]" gives 0b101 = 5.
          if (ord < 0 || ord > 63) Fail(line, path, "Invalid set element " + n);
          bits |= std::uint64_t{1} << ord;
        }
        Guard(line, path, [&] { info.SetOrd(obj, static_cast<std::int64_t>(bits)); });
        return;
      }
      case TTypeKind::Component:
        need(ValueNode::Ident);
        // nil is set at once; a name waits for ResolveReferences, together with the chain of items
        // that hold the target.
        if (SameText(v.text, "nil"))
          Guard(line, path, [&] { info.SetObj(obj, nullptr); });
        else
          references_.push_back({&obj, &info, v.text, line, path, itemChain_});
        return;
      case TTypeKind::Method: {
        need(ValueNode::Ident);
        TMethod m;
        if (!SameText(v.text, "nil")) {
          // Handlers are looked up only in the root's class and are bound to the root as their
          // data.
          const TMethodEntry* e = root_->ClassType()->FindMethod(v.text);
          if (!e) throw EMethodNotFound(Prefix(line, path) + "Method " + v.text + " not found");
          // The event types are compared only when both sides know theirs.
          if (info.EventType && e->EventType && *info.EventType != *e->EventType)
            Fail(line, path, "Method " + v.text + " does not fit the event");
          m = TMethod{root_, e->Code};
        }
        Guard(line, path, [&] { info.SetMethod(obj, m); });
        return;
      }
      case TTypeKind::Strings: {
        need(ValueNode::List);
        auto* lines = dynamic_cast<TStrings*>(info.GetObj(obj));
        if (!lines) Fail(line, path, "Property " + info.Name + " is not assigned");
        // The lines are gathered first and assigned in one call, so the target list sees a single
        // change.
        TStringList read;
        for (const String& s : v.names) read.Add(s);
        Guard(line, path, [&] { lines->Assign(&read); });
        return;
      }
      case TTypeKind::Collection: {
        need(ValueNode::Items);
        auto* coll = dynamic_cast<TCollection*>(info.GetObj(obj));
        if (!coll) Fail(line, path, "Property " + info.Name + " is not assigned");
        ReadCollection(*coll, v, line, path, depth);
        return;
      }
      case TTypeKind::Binary:
        need(ValueNode::Binary);
        Guard(line, path, [&] { info.SetBytes(obj, v.bytes); });
        return;
      case TTypeKind::Persistent:
        invalid();
    }
  }

  // Replaces the collection's whole content with the items read. The UpdateScope calls EndUpdate
  // even when reading an item throws.
  void ReadCollection(TCollection& coll, const ValueNode& v, int line, const String& path, int depth) {
    struct UpdateScope {
      TCollection& c;
      ~UpdateScope() { c.EndUpdate(); }
    };
    // References still pending on items about to be freed go with them.
    std::erase_if(references_, [&](const Reference& r) {
      return std::any_of(r.items.begin(), r.items.end(),
                         [&](const TCollectionItem* it) { return it->Collection() == &coll; });
    });
    coll.BeginUpdate();
    UpdateScope scope{coll};
    Guard(line, path, [&] { coll.Clear(); });
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      const ItemNode& node = v.items[i];
      String itemPath = path + "[" + IntToStr(static_cast<std::int64_t>(i)) + "]";
      TCollectionItem* item = nullptr;
      // Without a class name the collection adds an item of its own item class; with one, the
      // class must descend from that item class.
      if (node.className.empty()) {
        item = Guard(line, path, [&] { return coll.Add(); });
      } else {
        TClass cls = GetClass(node.className);
        if (!cls) throw EClassNotFound("Line " + IntToStr(node.line) + ": Class " + node.className + " not found");
        if (!cls->InheritsFrom(coll.ItemClass()))
          Fail(node.line, itemPath, "Class " + node.className + " is not of the item class " +
                                        coll.ItemClass()->ClassName());
        item = Guard(node.line, itemPath,
                     [&] { return static_cast<TCollectionItem*>(cls->CreateItem(&coll)); });
      }
      // While the item's properties are read, the chain names it, so references recorded inside it
      // can later be dropped with it.
      itemChain_.push_back(item);
      for (const PropNode& p : node.props) ReadProperty(*item, itemPath, p, depth + 1);
      itemChain_.pop_back();
    }
  }

  TComponent* FindByName(std::string_view name) const {
    // The root's own name is tried first, so a property may refer to the root.
    if (SameText(root_->Name(), name)) return root_;
    return root_->FindComponent(name);
  }

  void ResolveReferences() {
    for (const Reference& r : references_) {
      TComponent* c = FindByName(r.name);
      if (!c) Fail(r.line, r.path, "Component " + r.name + " not found");
      TClass wanted = r.prop->ObjectClass();
      // When the property declares an object class, the named component must descend from it.
      if (wanted && !c->InheritsFrom(wanted)) Fail(r.line, r.path, r.name + " is not a " + wanted->ClassName());
      Guard(r.line, r.path, [&] { r.prop->SetObj(*r.target, c); });
    }
  }

  TComponent* root_;
  std::vector<TComponent*> tree_;     // every component read, root first, in file order
  std::vector<TComponent*> created_;  // those that this read created, in creation order
  // Fast membership test for tree_; also tells ReadChild which components this read has already
  // used.
  std::unordered_set<TComponent*> entered_;
  std::vector<Reference> references_;
  std::vector<TCollectionItem*> itemChain_;  // items being read, outermost first
};

// ---------------------------------------------------------------------------
// Writer

class Writer {
 public:
  explicit Writer(TComponent* root) : root_(root) {}

  // Single use: out_ is moved out, so a second call would start from an empty buffer.
  String Run() {
    WriteObject(root_, 0);
    return std::move(out_);
  }

 private:
  [[noreturn]] static void Fail(const String& path, const String& what) {
    // Write errors name only the property path; there are no lines yet.
    throw EWriteError("Error writing " + path + ": " + what);
  }

  void Indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }

  void WriteObject(TComponent* c, int level) {
    if (level > kMaxDepth) Fail(c->Name(), "Nesting too deep");
    struct WritingScope {
      TComponent* c;
      ~WritingScope() { c->SetComponentState(csWriting, false); }
    };
    // csWriting stays set while the component and its children are written; the scope clears it
    // even if writing throws.
    c->SetComponentState(csWriting, true);
    WritingScope scope{c};
    Indent(level);
    out_ += "object ";
    if (!c->Name().empty()) out_ += c->Name() + ": ";
    out_ += c->ClassName() + "\n";
    String path = c->Name().empty() ? c->ClassName() : c->Name();
    WriteProperties(*c, path, String(), level + 1, 0);
    // The component decides which children to emit, with the root passed for context.
    c->GetChildren([&](TComponent* child) { WriteObject(child, level + 1); }, root_);
    Indent(level);
    out_ += "end\n";
  }

  // The stored properties of `obj`; nested persistent objects as
  // `prefix.Sub.Prop = v`.
  void WriteProperties(const TObject& obj, const String& path, const String& prefix, int level, int depth) {
    if (depth > kMaxDepth) Fail(path, "Nesting too deep");
    for (const TPropInfo* info : obj.ClassType()->Properties()) {
      // Properties that report themselves not stored are left out, along with nested objects
      // behind them.
      if (!info->IsStored(obj)) continue;
      String propPath = path + "." + info->Name;
      if (info->Kind == TTypeKind::Persistent) {
        if (TObject* sub = info->GetObj(obj))
          WriteProperties(*sub, propPath, prefix + info->Name + ".", level, depth + 1);
        continue;
      }
      if (info->IsReadOnly()) continue;  // could not be read back
      Indent(level);
      out_ += prefix + info->Name + " = ";
      WriteValue(obj, *info, propPath, level, depth);
      out_ += "\n";
    }
  }

  void WriteValue(const TObject& obj, const TPropInfo& info, const String& path, int level, int depth) {
    switch (info.Kind) {
      case TTypeKind::String:
        WriteString(info.GetStr(obj), level);
        return;
      case TTypeKind::Integer:
      case TTypeKind::Unsigned: {
        std::int64_t v = info.GetOrd(obj);
        // A value with a name in the property's map is written as that identifier, which the
        // reader maps back through IdentToInt.
        if (const char* name = info.Idents ? info.Idents->IntToIdent(v) : nullptr)
          out_ += name;
        else if (info.Kind == TTypeKind::Integer)
          out_ += IntToStr(v);
        else
          out_ += std::to_string(static_cast<std::uint64_t>(v));
        return;
      }
      case TTypeKind::Double:
        out_ += FloatText(info.GetFloat(obj));
        return;
      case TTypeKind::Boolean:
        out_ += info.GetOrd(obj) ? "True" : "False";
        return;
      case TTypeKind::Enumeration: {
        std::int64_t v = info.GetOrd(obj);
        // The ordinal must index the enumeration's names, otherwise the value could not be read
        // back.
        if (!info.Enum || v < 0 || v >= static_cast<std::int64_t>(info.Enum->Names.size()))
          Fail(path, "Value " + IntToStr(v) + " has no name");
        out_ += info.Enum->Names[static_cast<std::size_t>(v)];
        return;
      }
      case TTypeKind::Set:
        WriteSet(static_cast<std::uint64_t>(info.GetOrd(obj)), info, path);
        return;
      case TTypeKind::Component:
        // A null object, or one that is not a TComponent, is written as nil.
        out_ += ReferenceName(dynamic_cast<TComponent*>(info.GetObj(obj)), path);
        return;
      case TTypeKind::Method:
        out_ += MethodName(info.GetMethod(obj), path);
        return;
      case TTypeKind::Strings: {
        auto* lines = dynamic_cast<TStrings*>(info.GetObj(obj));
        // Each line goes on its own line, indented one level deeper; an empty or missing list
        // gives "()".
        out_ += "(";
        for (int i = 0; lines && i < lines->Count(); ++i) {
          out_ += "\n";
          Indent(level + 1);
          WriteString(lines->Get(i), level + 1);
        }
        out_ += ")";
        return;
      }
      case TTypeKind::Collection: {
        auto* coll = dynamic_cast<TCollection*>(info.GetObj(obj));
        out_ += "<";
        // Each item appears as "item" or "item: TClass", then its properties two levels in, then
        // "end"; an empty collection gives "<>".
        for (int i = 0; coll && i < coll->Count(); ++i) {
          out_ += "\n";
          Indent(level + 1);
          // An item of another class than the item class names its class.
          if (coll->Items(i)->ClassType() != coll->ItemClass())
            out_ += "item: " + coll->Items(i)->ClassName() + "\n";
          else
            out_ += "item\n";
          WriteProperties(*coll->Items(i), path + "[" + IntToStr(i) + "]", String(), level + 2, depth + 1);
          Indent(level + 1);
          out_ += "end";
        }
        out_ += ">";
        return;
      }
      case TTypeKind::Binary:
        WriteBinary(info.GetBytes(obj), level);
        return;
      case TTypeKind::Persistent:
        return;  // written as its own properties
    }
  }

  void WriteSet(std::uint64_t bits, const TPropInfo& info, const String& path) {
    out_ += "[";
    bool first = true;
    // Bits are visited from 0 up, so names come in ordinal order: 5 with names a, b, c gives "[a,
    // c]".
    for (unsigned i = 0; i < 64; ++i) {
      if (!(bits & (std::uint64_t{1} << i))) continue;
      if (!info.Enum || i >= info.Enum->Names.size()) Fail(path, "Set element " + IntToStr(i) + " has no name");
      if (!first) out_ += ", ";
      out_ += info.Enum->Names[i];
      first = false;
    }
    out_ += "]";
  }

  String ReferenceName(const TComponent* c, const String& path) const {
    if (!c) return "nil";
    if (c->Name().empty()) Fail(path, "The component referred to has no name");
    // Only the root and the components it owns directly are accepted, the same ones the reader's
    // FindByName can find.
    if (c != root_ && c->Owner() != root_)
      Fail(path, "The component " + c->Name() + " is not part of the tree being written");
    return c->Name();
  }

  String MethodName(const TMethod& m, const String& path) const {
    if (!m.Assigned()) return "nil";
    // A handler bound to any object other than the root, or absent from the root's method table,
    // has no name the reader could look up.
    const TMethodEntry* e = m.Data == root_ ? root_->ClassType()->FindMethodByCode(m.Code) : nullptr;
    if (!e) Fail(path, "The handler is not a published method of " + root_->ClassName());
    return e->Name;
  }

  // Quoted runs with #n for control characters, split into chunks on
  // continuation lines. Chunks end on UTF-8 sequence boundaries.
  void WriteString(std::string_view s, int level) {
    if (s.empty()) {
      out_ += "''";
      return;
    }
    std::size_t start = 0;
    while (start < s.size()) {
      // Backs off from a continuation byte so a multibyte character is not split; the end > start
      // + 1 test ensures each chunk holds at least one byte. 70 ASCII bytes give chunks of 64 and
      // 6.
      std::size_t end = std::min(s.size(), start + kStringChunk);
      while (end < s.size() && end > start + 1 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
      if (start > 0) {
        // Continuation chunks are joined with '+' on a new, deeper-indented line, which
        // ParseStringExpr reads back as one string.
        out_ += " +\n";
        Indent(level + 1);
      }
      QuoteChunk(s.substr(start, end - start));
      start = end;
    }
  }

  // Control bytes and DEL leave the quotes as decimal #n; quotes are doubled, and bytes from 0x80
  // up are written raw. "a\tb" becomes 'a'#9'b'.
  void QuoteChunk(std::string_view s) {
    bool quoted = false;
    for (char ch : s) {
      auto b = static_cast<unsigned char>(ch);
      if (b < 0x20 || b == 0x7F) {
        if (quoted) out_ += '\'';
        quoted = false;
        out_ += "#" + std::to_string(b);
        continue;
      }
      if (!quoted) out_ += '\'';
      quoted = true;
      out_ += ch;
      if (ch == '\'') out_ += '\'';
    }
    if (quoted) out_ += '\'';
  }

  // Uppercase hex, 32 bytes per indented line; no bytes give "{}".
  void WriteBinary(const std::vector<std::uint8_t>& bytes, int level) {
    static const char kHex[] = "0123456789ABCDEF";
    out_ += "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i % kBinaryChunk == 0) {
        out_ += "\n";
        Indent(level + 1);
      }
      out_ += kHex[bytes[i] >> 4];
      out_ += kHex[bytes[i] & 15];
    }
    out_ += "}";
  }

  TComponent* root_;
  String out_;
};

// The rest of `stream` from its position.
String ReadRest(TStream& stream) {
  String text;
  char buf[16384];
  for (;;) {
    std::int64_t n = stream.Read(buf, sizeof buf);
    // Reading stops when the stream returns zero or a negative count.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

void ReadInto(const ObjectNode& node, TComponent* root) {
  Reader reader(root);
  // Finish runs only after Read succeeds; Read has already undone its work when it throws.
  reader.Read(node);
  reader.Finish();
}

}  // namespace

String WriteComponentToText(TComponent* root) {
  // A null root is refused before any text is produced.
  if (!root) throw EWriteError("No component to write");
  return Writer(root).Run();
}

void ReadComponentFromText(std::string_view text, TComponent* root) {
  if (!root) throw EReadError("No component to read into");
  // The whole text is parsed before the root is touched, so a syntax error leaves the root as it
  // was.
  ObjectNode node = Parser(text).ParseFile();
  ReadInto(node, root);
}

TComponent* CreateComponentFromText(std::string_view text, TComponent* owner) {
  ObjectNode node = Parser(text).ParseFile();
  // The root's class comes from the file's outer object line and must be a creatable component.
  TClass cls = GetClass(node.className);
  if (!cls) throw EClassNotFound("Line " + IntToStr(node.line) + ": Class " + node.className + " not found");
  if (!cls->InheritsFrom(&TComponent::StaticClass()) || !cls->CanCreate())
    throw EReadError("Line " + IntToStr(node.line) + ": Class " + node.className +
                     " cannot be created as a component");
  // The unique_ptr deletes the new root if reading throws; on success ownership passes to the
  // caller, with owner as its owner too.
  std::unique_ptr<TComponent> root(TComponent::Create(cls, owner));
  ReadInto(node, root.get());
  return root.release();
}

void WriteComponentToStream(TStream& stream, TComponent* root) {
  String text = WriteComponentToText(root);
  // Writes all the text in one call, starting at the stream's current position.
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void ReadComponentFromStream(TStream& stream, TComponent* root) { ReadComponentFromText(ReadRest(stream), root); }

TComponent* CreateComponentFromStream(TStream& stream, TComponent* owner) {
  return CreateComponentFromText(ReadRest(stream), owner);
}

void WriteComponentFile(const String& fileName, TComponent* root) {
  // The text is complete before the file is touched: a tree that cannot be
  // written leaves an existing file as it was.
  String text = WriteComponentToText(root);
  TFileStream file(fileName, fmCreate | fmShareExclusive);
  file.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void ReadComponentFile(const String& fileName, TComponent* root) {
  // The file is opened for reading while writes by others are denied, and its whole content is
  // parsed.
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  ReadComponentFromStream(file, root);
}

TComponent* CreateComponentFromFile(const String& fileName, TComponent* owner) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  return CreateComponentFromStream(file, owner);
}

// Reads the text that FindResourceText returns for the name, in the same way as a form file.
void ReadComponentResource(std::string_view resourceName, TComponent* root) {
  ReadComponentFromText(FindResourceText(resourceName), root);
}

}  // namespace vozez
