// The form writer: the text of a component tree (see host/Streaming.h).
#include <algorithm>
#include <charconv>
#include <cmath>

#include "host/FormParser.h"
#include "host/Streaming.h"

namespace vozez {
namespace {

// Strings longer than this many bytes are split over continuation lines.
constexpr std::size_t kStringChunk = 64;
// Bytes of binary data per line.
constexpr std::size_t kBinaryChunk = 32;

// NAN and the INF forms match what ParseFloat accepts. to_chars without a precision writes the
// shortest text that reads back to the same double.
String FloatText(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String(buf, r.ptr);
}

// ---------------------------------------------------------------------------
// Writer

class Writer {
 public:
  explicit Writer(TComponent* root) : root_(root) {}

  String Run() {
    WriteObject(root_, 0);
    return std::move(out_);
  }

 private:
  [[noreturn]] static void Fail(const String& path, const String& what) {
    throw EWriteError("Error writing " + path + ": " + what);
  }

  // Two spaces per level, so level 3 gives six spaces.
  void Indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }

  void WriteObject(TComponent* c, int level) {
    // Uses the same limit that the reader applies when it reads nested objects.
    if (level > kFormMaxDepth) Fail(c->Name(), "Nesting too deep");
    struct WritingScope {
      TComponent* c;
      ~WritingScope() { c->SetComponentState(csWriting, false); }
    };
    c->SetComponentState(csWriting, true);
    // The scope object clears csWriting on every exit, including a Fail in any nested write.
    WritingScope scope{c};
    Indent(level);
    out_ += "object ";
    if (!c->Name().empty()) out_ += c->Name() + ": ";
    out_ += c->ClassName() + "\n";
    String path = c->Name().empty() ? c->ClassName() : c->Name();
    // Properties are written one level deeper and before the children, the order the reader
    // requires.
    WriteProperties(*c, path, String(), level + 1, 0);
    c->GetChildren([&](TComponent* child) { WriteObject(child, level + 1); }, root_);
    Indent(level);
    out_ += "end\n";
  }

  // The stored properties of `obj`; nested persistent objects as
  // `prefix.Sub.Prop = v`.
  void WriteProperties(const TObject& obj, const String& path, const String& prefix, int level, int depth) {
    // Persistent sub-objects are flattened into dotted names at the owner's indentation, for
    // example "Font.Size = 8". An unassigned sub-object writes nothing.
    if (depth > kFormMaxDepth) Fail(path, "Nesting too deep");
    for (const TPropInfo* info : obj.ClassType()->Properties()) {
      if (!info->IsStored(obj)) continue;
      String propPath = path + "." + info->Name;
      if (info->Kind == TTypeKind::Persistent) {
        if (TObject* sub = info->GetObj(obj))
          WriteProperties(*sub, propPath, prefix + info->Name + ".", level, depth + 1);
        continue;
      }
      // The reader refuses a read-only property as the last segment of a name, so such properties
      // are skipped. Read-only Persistent paths are still walked into, matching the reader.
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
        // An ordinal outside the name table cannot be written back as an identifier, so the write
        // fails.
        if (!info.Enum || v < 0 || v >= static_cast<std::int64_t>(info.Enum->Names.size()))
          Fail(path, "Value " + IntToStr(v) + " has no name");
        out_ += info.Enum->Names[static_cast<std::size_t>(v)];
        return;
      }
      case TTypeKind::Set:
        WriteSet(static_cast<std::uint64_t>(info.GetOrd(obj)), info, path);
        return;
      case TTypeKind::Component:
        out_ += ReferenceName(dynamic_cast<TComponent*>(info.GetObj(obj)), path);
        return;
      case TTypeKind::Method:
        out_ += MethodName(info.GetMethod(obj), path);
        return;
      case TTypeKind::Strings: {
        auto* lines = dynamic_cast<TStrings*>(info.GetObj(obj));
        out_ += "(";
        // Each line is written on its own line, one level deeper. An empty or unassigned list
        // writes "()".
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
    for (unsigned i = 0; i < 64; ++i) {
      if (!(bits & (std::uint64_t{1} << i))) continue;
      // Bit i is written as Enum->Names[i]; for example, bits 5 give "[A, C]".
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
    // Only the root and components owned by the root are accepted, because the reader resolves
    // names only through the root's own name and FindComponent.
    if (c != root_ && c->Owner() != root_)
      Fail(path, "The component " + c->Name() + " is not part of the tree being written");
    return c->Name();
  }

  String MethodName(const TMethod& m, const String& path) const {
    if (!m.Assigned()) return "nil";
    // Only handlers bound to the root and found by their code among the root's methods can be
    // named, mirroring ReadMethod.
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
      std::size_t end = std::min(s.size(), start + kStringChunk);
      while (end < s.size() && end > start + 1 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
      if (start > 0) {
        out_ += " +\n";
        Indent(level + 1);
      }
      QuoteChunk(s.substr(start, end - start));
      start = end;
    }
  }

  // Control bytes and 0x7F are written as #n outside the quotes, and quotes inside are doubled.
  // For example, a, tab, b, quote gives 'a'#9'b'''.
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

  void WriteBinary(const std::vector<std::uint8_t>& bytes, int level) {
    static const char kHex[] = "0123456789ABCDEF";
    out_ += "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Breaks to a new line before every 32 bytes, two hex digits per byte. Empty data gives
      // "{}".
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

}  // namespace

String WriteComponentToText(TComponent* root) {
  if (!root) throw EWriteError("No component to write");
  return Writer(root).Run();
}

void WriteComponentToStream(TStream& stream, TComponent* root) {
  // The whole text is built before the stream is touched, so a tree that cannot be written puts
  // nothing into the stream.
  String text = WriteComponentToText(root);
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void WriteComponentFile(const String& fileName, TComponent* root) {
  // The text is complete before the file is touched: a tree that cannot be
  // written leaves an existing file as it was.
  String text = WriteComponentToText(root);
  TFileStream file(fileName, fmCreate | fmShareExclusive);
  file.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

}  // namespace vozez
