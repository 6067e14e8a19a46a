// vozez-inspect palette
// vozez-inspect form FILE
// vozez-inspect bitmaps DIR
//
// What a design environment would show, on the command line:
//   palette  the palette pages with their classes (and each class's parent)
//            and the published properties of each with type and default,
//            nested objects and collection items indented below;
//   form     reads a form file with the suite's classes and prints its
//            component tree, each component with every property that the
//            form stores (what differs from its default);
//   bitmaps  writes each palette bitmap and the failure mark as DIR/NAME.bmp.
// Exit codes: 0 done, 1 the form file or a bitmap could not be read or
// written (the reason on standard error), 2 bad usage.
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "host/Classes.h"
#include "host/Graphics.h"
#include "host/Streaming.h"
#include "host/SysUtils.h"
#include "host/ui/Headless.h"
#include "package/LogReg.h"

namespace vozez {
namespace {

String Quoted(const String& s) {
  String out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else if (static_cast<unsigned char>(c) < 0x20) out += "'#" + IntToStr(static_cast<unsigned char>(c)) + "'";
    else out += c;
  }
  return out + "'";
}

String TypeName(const TPropInfo& p) {
  switch (p.Kind) {
    case TTypeKind::String: return "String";
    case TTypeKind::Integer: return p.Idents ? p.Idents->TypeName : "Integer";
    case TTypeKind::Unsigned: return p.Idents ? p.Idents->TypeName : "Cardinal";
    case TTypeKind::Double: return "Double";
    case TTypeKind::Boolean: return "Boolean";
    case TTypeKind::Enumeration: return p.Enum->TypeName;
    case TTypeKind::Set: return String("set of ") + p.Enum->TypeName;
    case TTypeKind::Persistent:
    case TTypeKind::Component:
    case TTypeKind::Strings:
    case TTypeKind::Collection: return p.ObjectClass() ? p.ObjectClass()->ClassName() : "TObject";
    case TTypeKind::Binary: return "binary";
    case TTypeKind::Method: return "event";
  }
  return "?";
}

String EnumName(const TPropInfo& p, std::int64_t v) {
  if (p.Enum && v >= 0 && static_cast<std::size_t>(v) < p.Enum->Names.size()) return p.Enum->Names[v];
  return IntToStr(v);
}

String OrdText(const TPropInfo& p, std::int64_t v) {
  switch (p.Kind) {
    case TTypeKind::Boolean: return v ? "True" : "False";
    case TTypeKind::Enumeration: return EnumName(p, v);
    case TTypeKind::Set: {
      String out = "[";
      for (unsigned bit = 0; bit < 64; ++bit)
        if ((static_cast<std::uint64_t>(v) >> bit) & 1u) {
          if (out.size() > 1) out += ", ";
          out += EnumName(p, bit);
        }
      return out + "]";
    }
    case TTypeKind::Unsigned:
      if (const char* name = p.Idents ? p.Idents->IntToIdent(v) : nullptr) return name;
      return std::to_string(static_cast<std::uint64_t>(v));
    default:
      if (const char* name = p.Idents ? p.Idents->IntToIdent(v) : nullptr) return name;
      return IntToStr(v);
  }
}

String DefaultText(const TPropInfo& p) {
  String d;
  if (p.OrdDefault) d = " = " + OrdText(p, *p.OrdDefault);
  else if (p.StrDefault) d = " = " + Quoted(*p.StrDefault);
  else if (p.Kind == TTypeKind::Double) d = " = " + FloatToStr(p.FloatDefault.value_or(0), TFormatSettings::Invariant());
  if (p.Stored) d += " (stored when it differs)";
  if (p.IsReadOnly()) d += " (read-only)";
  return d;
}

// The rows of `cls`; `obj` (may be null) is an instance, used to name the
// item class of its collections.
void ListProperties(TClass cls, const TObject* obj, const String& indent, int depth) {
  for (const TPropInfo* p : cls->Properties()) {
    std::cout << indent << p->Name << ": " << TypeName(*p) << DefaultText(*p) << "\n";
    if (depth > 4) continue;
    TObject* sub = obj && p->GetObj ? p->GetObj(*obj) : nullptr;
    if (p->Kind == TTypeKind::Persistent && p->ObjectClass()) {
      ListProperties(sub ? sub->ClassType() : p->ObjectClass(), sub, indent + "  ", depth + 1);
    } else if (auto* c = dynamic_cast<TCollection*>(sub); c && p->Kind == TTypeKind::Collection) {
      std::cout << indent << "  items: " << c->ItemClass()->ClassName() << "\n";
      ListProperties(c->ItemClass(), nullptr, indent + "    ", depth + 1);
    }
  }
}

int Palette() {
  Register();
  String page;
  for (const TPaletteEntry& e : PaletteEntries()) {
    if (e.Page != page) {
      page = e.Page;
      std::cout << "page " << page << "\n";
    }
    std::cout << "  " << e.Class->ClassName();
    if (e.Class->ClassParent()) std::cout << " (" << e.Class->ClassParent()->ClassName() << ")";
    std::cout << "\n";
    // An instance shows the item classes of its collections.
    std::unique_ptr<TComponent> sample(e.Class->CanCreate() ? TComponent::Create(e.Class, nullptr) : nullptr);
    ListProperties(e.Class, sample.get(), "    ", 0);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Form files

class TreePrinter {
 public:
  explicit TreePrinter(TComponent* root) : root_(root) {}

  void Component(TComponent* c, const String& indent) {
    std::cout << indent << c->Name() << ": " << c->ClassName() << "\n";
    Properties(*c, indent + "  ", "");
    c->GetChildren([&](TComponent* child) { Component(child, indent + "  "); }, root_);
  }

 private:
  void Properties(const TObject& obj, const String& indent, const String& prefix) {
    for (const TPropInfo* p : obj.ClassType()->Properties()) {
      if (!p->IsStored(obj)) continue;
      const String name = prefix + p->Name;
      switch (p->Kind) {
        case TTypeKind::Persistent:
          if (TObject* sub = p->GetObj(obj)) Properties(*sub, indent, name + ".");
          break;
        case TTypeKind::Strings: {
          auto* s = dynamic_cast<TStrings*>(p->GetObj(obj));
          std::cout << indent << name << " = (" << s->Count() << " lines)\n";
          for (int i = 0; i < s->Count(); ++i) std::cout << indent << "  " << Quoted(s->Get(i)) << "\n";
          break;
        }
        case TTypeKind::Collection: {
          auto* c = dynamic_cast<TCollection*>(p->GetObj(obj));
          std::cout << indent << name << " = (" << c->Count() << " items)\n";
          for (int i = 0; i < c->Count(); ++i) {
            std::cout << indent << "  item " << i << ": " << c->Items(i)->ClassName() << "\n";
            Properties(*c->Items(i), indent + "    ", "");
          }
          break;
        }
        default:
          std::cout << indent << name << " = " << Value(obj, *p) << "\n";
      }
    }
  }

  String Value(const TObject& obj, const TPropInfo& p) {
    switch (p.Kind) {
      case TTypeKind::String: return Quoted(p.GetStr(obj));
      case TTypeKind::Double: return FloatToStr(p.GetFloat(obj), TFormatSettings::Invariant());
      case TTypeKind::Component: {
        auto* c = dynamic_cast<TComponent*>(p.GetObj(obj));
        return c ? c->Name() : String("nil");
      }
      case TTypeKind::Binary: return "{" + IntToStr(static_cast<std::int64_t>(p.GetBytes(obj).size())) + " bytes}";
      case TTypeKind::Method: {
        const TMethod m = p.GetMethod(obj);
        const TMethodEntry* e = root_->ClassType()->FindMethodByCode(m.Code);
        return e ? String(e->Name) : String("(assigned)");
      }
      default: return OrdText(p, p.GetOrd(obj));
    }
  }

  TComponent* root_;
};

int Form(const String& file) {
  try {
    std::unique_ptr<TComponent> root(CreateComponentFromFile(file, nullptr));
    TreePrinter(root.get()).Component(root.get(), "");
  } catch (const Exception& e) {
    std::cerr << "vozez-inspect: " << file << ": " << e.Message() << "\n";
    return 1;
  }
  return 0;
}

int Bitmaps(const String& dir) {
  std::vector<String> names = PaletteBitmapNames();
  names.push_back("QZL_FAILED");
  for (const String& name : names) {
    const String path = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + name + ".bmp";
    try {
      TBitmap b;
      b.LoadFromResourceName(0, name);
      b.SaveToFile(path);
      std::cout << path << ": " << b.Width() << " x " << b.Height() << ", " << b.Palette().size() << " colours\n";
    } catch (const Exception& e) {
      std::cerr << "vozez-inspect: " << path << ": " << e.Message() << "\n";
      return 1;
    }
  }
  return 0;
}

int Usage() {
  std::cerr << "usage: vozez-inspect palette\n"
               "       vozez-inspect form FILE\n"
               "       vozez-inspect bitmaps DIR\n";
  return 2;
}

}  // namespace
}  // namespace vozez

static int Run(int argc, char** argv) {
  using namespace vozez;
  // Components that show things talk to the headless backend, quietly.
  ui::InstallHeadless().SetEcho(false);
  const String cmd = argc >= 2 ? argv[1] : "";
  if (cmd == "palette" && argc == 2) return Palette();
  if (cmd == "form" && argc == 3) return Form(argv[2]);
  if (cmd == "bitmaps" && argc == 3) return Bitmaps(argv[2]);
  return Usage();
}

// Whatever escapes a command (an allocation failure, a stream error) ends the
// tool with a message and its exit code for a system error, never an abort.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vozez-inspect: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "vozez-inspect: unexpected failure\n");
  }
  return 1;
}
