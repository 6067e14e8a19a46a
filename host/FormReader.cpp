// The form reader: applies the elements of a form file to a component tree
// as the parser reads them (see host/Streaming.h for the contract).
#include <algorithm>
#include <charconv>
#include <limits>
#include <new>
#include <optional>
#include <unordered_set>

#include "host/FormParser.h"
#include "host/Resources.h"
#include "host/Streaming.h"

namespace vozez {
namespace {

String LinePrefix(int line) { return "Line " + IntToStr(line) + ": "; }

// Accepts INF, -INF and NAN in any letter case, which are the forms the writer's FloatText
// produces. Any text containing '$' goes through the integer syntax. Anything else must be
// consumed whole by from_chars, so "1.5x" fails because parsing stops at the x.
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
  if (t.find('$') != std::string_view::npos) {
    TIntegerText i;
    if (!ParseIntegerText(t, i)) return false;
    // The magnitude is converted to double, so magnitudes above 2^53 round to the nearest
    // representable double.
    v = i.Negative ? -static_cast<double>(i.Magnitude) : static_cast<double>(i.Magnitude);
    return true;
  }
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Holds the state of one read: the components met, those created, pending references and the chain
// of collection items being read.
class Reader {
 public:
  Reader(TComponent* root, TFormParser& parser) : root_(root), parser_(parser) {}

  // Reads the file (whose root header is `header`) into the root and
  // resolves references. On failure frees what it created and clears the
  // flags of the rest, then passes the error on.
  void Read(const TFormObjectHeader& header) {
    // The end of file is checked before references are resolved, so trailing text fails the read
    // before any reference property is set. References wait until the whole tree exists so that a
    // component can refer to one declared later in the file.
    try {
      ReadRoot(header);
      parser_.ExpectEndOfFile();
      ResolveReferences();
    } catch (...) {
      Abandon();
      throw;
    }
  }

  // Loaded on every component, then the loading flags cleared.
  void Finish() {
    // csReading is cleared on every component before any Loaded call, while csLoading stays set
    // until ClearFlags. If one Loaded throws, the components after it in tree_ get no Loaded call,
    // but every component's flags are still cleared.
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
  // One component reference, recorded when its value is read and set by ResolveReferences after
  // the whole file has been read.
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

  // Where a value is read: for error messages and nesting.
  struct Site {
    int line;
    // Held by reference, so a Site must not outlive the path string it was built from.
    // ReadProperty builds each Site from its local path and uses it only during the ReadValue
    // call.
    const String& path;
    int depth;
  };

  [[noreturn]] static void Fail(int line, const String& path, const String& what) {
    throw EReadError(Prefix(line, path) + what);
  }
  static String Prefix(int line, const String& path) { return LinePrefix(line) + "Error reading " + path + ": "; }

  // Runs a call into component code; its framework exceptions become
  // EReadError with the line and the property.
  template <class F>
  static auto Guard(int line, const String& path, F&& f) {
    // EFilerError passes through unchanged. Any other Exception is rewrapped as EReadError
    // carrying its message. Exceptions not derived from Exception, such as std::bad_alloc, pass
    // through untouched.
    try {
      return f();
    } catch (const EFilerError&) {
      throw;
    } catch (const Exception& e) {
      Fail(line, path, e.Message());
    }
  }

  void Enter(TComponent* c) {
    // The entered_ set makes Enter idempotent, so tree_ holds each component once, in the order it
    // was first entered; calling it twice from ReadChild is harmless.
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

  // Components that existed before the read only get their flags cleared; the ones this read
  // created are deleted instead. Deletion runs newest first. When a delete shrinks the root's
  // component list by more than one, the owned set is rebuilt, so components freed by another's
  // destructor are not deleted twice. For example, a count of 5 before and 3 after triggers a
  // rebuild.
  void Abandon() {
    std::unordered_set<TComponent*> created(created_.begin(), created_.end());
    for (TComponent* c : tree_)
      if (!created.count(c)) {
        c->SetComponentState(csReading, false);
        c->SetComponentState(csLoading, false);
      }
    // Last created first; a component already freed by another's destructor
    // is no longer owned by the root.
    auto ownedNow = [&] {
      std::unordered_set<TComponent*> owned;
      for (int i = 0; i < root_->ComponentCount(); ++i) owned.insert(root_->Components(i));
      return owned;
    };
    std::unordered_set<TComponent*> owned = ownedNow();
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      TComponent* c = *it;
      if (!owned.erase(c)) continue;
      const int before = root_->ComponentCount();
      delete c;
      if (root_->ComponentCount() != before - 1) owned = ownedNow();  // others went with it
    }
    created_.clear();
    tree_.clear();
  }

  // Walks the ClassParent chain comparing names without regard to case. It is true for the class
  // itself or for any ancestor named className.
  static bool IsOfClass(const TObject* obj, std::string_view className) {
    for (TClass k = obj->ClassType(); k; k = k->ClassParent())
      if (SameText(k->ClassName(), className)) return true;
    return false;
  }

  static String PathOf(const TFormObjectHeader& h) { return h.Name.empty() ? h.ClassName : h.Name; }

  void ReadRoot(const TFormObjectHeader& h) {
    const String path = PathOf(h);
    // The root must match the header's class by name exactly, whereas children accept a derived
    // class through IsOfClass.
    if (!SameText(root_->ClassName(), h.ClassName))
      Fail(h.Line, path, "The root is of class " + root_->ClassName() + ", not " + h.ClassName);
    Enter(root_);
    // The name comparison here is case-sensitive, so a header name differing only in case still
    // goes through SetName.
    if (!h.Name.empty() && h.Name != root_->Name()) Guard(h.Line, path, [&] { root_->SetName(h.Name); });
    ReadBody(root_, path, 0);
  }

  // Properties, then children, then `end`.
  void ReadBody(TComponent* c, const String& path, int depth) {
    // Set after the first child. From then on the parser refuses properties, because in the file
    // every property comes before the children.
    bool afterChildren = false;
    for (;;) {
      switch (parser_.NextMember(afterChildren)) {
        case TFormParser::TMember::End:
          return;
        case TFormParser::TMember::Object:
          afterChildren = true;
          ReadChild(c, parser_.ReadObjectHeader(depth + 1), depth + 1);
          break;
        case TFormParser::TMember::Property:
          ReadProperty(*c, path, depth);
          break;
      }
    }
  }

  void ReadChild(TComponent* parent, const TFormObjectHeader& h, int depth) {
    const String path = PathOf(h);
    // A component found by name is read into only if this read has not entered it yet. A name met
    // a second time in the file, or an unnamed header, leads to a newly created component.
    TComponent* c = h.Name.empty() ? nullptr : root_->FindComponent(h.Name);
    if (c && !entered_.count(c)) {
      // A component that the root already owned: read into it.
      if (!IsOfClass(c, h.ClassName))
        Fail(h.Line, path, "The component is of class " + c->ClassName() + ", not " + h.ClassName);
    } else {
      TClass cls = FormComponentClass(h);
      c = Guard(h.Line, path, [&] { return TComponent::Create(cls, root_); });
      // Recorded in created_ before SetName, so Abandon still frees the component if naming it
      // throws.
      created_.push_back(c);
      Enter(c);
      if (!h.Name.empty()) Guard(h.Line, path, [&] { c->SetName(h.Name); });
    }
    Enter(c);
    // Only components that report HasParent get the enclosing object as their parent.
    if (c->HasParent()) Guard(h.Line, path, [&] { c->SetParentComponent(parent); });
    ReadBody(c, path, depth);
  }

  // `Name.Sub = value` of `obj`, whose path is `objPath`.
  void ReadProperty(TObject& obj, const String& objPath, int depth) {
    const TFormPropertyName p = parser_.ReadPropertyName();
    TObject* target = &obj;
    String path = objPath;
    // Walks a dotted name such as Font.Style one segment at a time. Each intermediate segment must
    // be an assigned Persistent object, and only the last segment must be writable. The error path
    // grows as it goes, for example "Button1.Font.Style".
    for (std::size_t i = 0; i < p.Path.size(); ++i) {
      const String& name = p.Path[i];
      path += "." + name;
      const TPropInfo* info = target->ClassType()->FindProperty(name);
      if (!info) Fail(p.Line, path, "Property " + name + " does not exist");
      if (i + 1 == p.Path.size()) {
        if (info->IsReadOnly()) Fail(p.Line, path, "Property " + info->Name + " is read-only");
        ReadValue(*target, *info, Site{p.Line, path, depth});
        return;
      }
      if (info->Kind != TTypeKind::Persistent) Fail(p.Line, path, "Property " + name + " is not an object");
      target = info->GetObj(*target);
      if (!target) Fail(p.Line, path, "Property " + name + " is not assigned");
    }
  }

  [[noreturn]] static void Invalid(const Site& at) { Fail(at.line, at.path, "Invalid property value"); }
  static void Need(const TFormValue& v, TFormValue::Kind k, const Site& at) {
    if (v.ValueKind != k) Invalid(at);
  }

  void ReadValue(TObject& obj, const TPropInfo& info, const Site& at) {
    const TFormValue v = parser_.ReadValue(at.depth);
    switch (info.Kind) {
      case TTypeKind::String:
        Need(v, TFormValue::Str, at);
        Guard(at.line, at.path, [&] { info.SetStr(obj, v.Text); });
        return;
      case TTypeKind::Integer:
      case TTypeKind::Unsigned:
        return ReadInteger(obj, info, v, at);
      case TTypeKind::Double: {
        double d;
        // An Ident is accepted as well as a Number so that INF and NAN, which the parser reads as
        // identifiers, reach ParseFloat.
        if ((v.ValueKind != TFormValue::Number && v.ValueKind != TFormValue::Ident) || !ParseFloat(v.Text, d))
          Invalid(at);
        Guard(at.line, at.path, [&] { info.SetFloat(obj, d); });
        return;
      }
      case TTypeKind::Boolean: {
        Need(v, TFormValue::Ident, at);
        // Accepts True and False in any letter case, giving 1 and 0; any other identifier is
        // invalid.
        const int b = SameText(v.Text, "True") ? 1 : SameText(v.Text, "False") ? 0 : -1;
        if (b < 0) Invalid(at);
        Guard(at.line, at.path, [&] { info.SetOrd(obj, b); });
        return;
      }
      case TTypeKind::Enumeration: {
        Need(v, TFormValue::Ident, at);
        const int ord = info.Enum ? info.Enum->IndexOf(v.Text) : -1;
        if (ord < 0) Invalid(at);
        Guard(at.line, at.path, [&] { info.SetOrd(obj, ord); });
        return;
      }
      case TTypeKind::Set:
        return ReadSet(obj, info, v, at);
      case TTypeKind::Component:
        return ReadReference(obj, info, v, at);
      case TTypeKind::Method:
        return ReadMethod(obj, info, v, at);
      case TTypeKind::Strings:
        return ReadStrings(obj, info, v, at);
      case TTypeKind::Collection: {
        Need(v, TFormValue::Items, at);
        auto* coll = dynamic_cast<TCollection*>(info.GetObj(obj));
        if (!coll) Fail(at.line, at.path, "Property " + info.Name + " is not assigned");
        return ReadCollection(*coll, at);
      }
      case TTypeKind::Binary:
        Need(v, TFormValue::Binary, at);
        Guard(at.line, at.path, [&] { info.SetBytes(obj, v.Bytes); });
        return;
      case TTypeKind::Persistent:
        // A Persistent property has no value form of its own; the writer writes its sub-properties
        // as dotted names instead.
        Invalid(at);
    }
  }

  // A number or a named value, within the setter's range (and, for
  // Integer, within 64 signed bits).
  static void ReadInteger(TObject& obj, const TPropInfo& info, const TFormValue& v, const Site& at) {
    TIntegerText t;
    if (v.ValueKind == TFormValue::Ident && info.Idents) {
      // A named value: checked against the setter's range like a number.
      const std::optional<std::int64_t> named = info.Idents->IdentToInt(v.Text);
      if (!named) Invalid(at);
      t.Negative = *named < 0;
      t.Magnitude = t.Negative ? 0 - static_cast<std::uint64_t>(*named) : static_cast<std::uint64_t>(*named);
    } else {
      Need(v, TFormValue::Number, at);
      // Rejects decimal and exponent forms unless the text contains '$', because hex digits
      // include E. For example, "1.5" is invalid, while "$1E" is accepted.
      if (v.Text.find_first_of(".eE") != String::npos && v.Text.find('$') == String::npos) Invalid(at);
      if (!ParseIntegerText(v.Text, t)) Invalid(at);
    }
    std::int64_t value;
    bool inRange;
    // A negative zero such as "-0" falls through to the non-negative branch and yields 0.
    if (t.Negative && t.Magnitude != 0) {
      // This computes the size of MinValue in unsigned arithmetic. For MinValue = INT64_MIN,
      // -(MinValue+1) is INT64_MAX, and adding one gives 2^63. Unsigned kinds and ranges with
      // MinValue >= 0 refuse every negative value.
      const auto lowest = static_cast<std::uint64_t>(-(info.MinValue + 1)) + 1;  // |MinValue| without overflow
      inRange = info.Kind == TTypeKind::Integer && info.MinValue < 0 && t.Magnitude <= lowest;
      // Negation wraps in unsigned arithmetic, so a magnitude of 5 gives -5 and a magnitude of
      // 2^63 gives INT64_MIN.
      value = static_cast<std::int64_t>(0 - t.Magnitude);
    } else {
      std::uint64_t highest = info.MaxValue;
      if (info.Kind == TTypeKind::Integer)
        highest = std::min<std::uint64_t>(highest, std::numeric_limits<std::int64_t>::max());
      inRange = t.Magnitude <= highest;
      // For Unsigned kinds, magnitudes above INT64_MAX are passed on as their two's-complement
      // int64 bit pattern. The writer prints them back through uint64, so the value survives a
      // round trip.
      value = static_cast<std::int64_t>(t.Magnitude);
    }
    if (!inRange) Fail(at.line, at.path, "Integer out of range");
    Guard(at.line, at.path, [&] { info.SetOrd(obj, value); });
  }

  static void ReadSet(TObject& obj, const TPropInfo& info, const TFormValue& v, const Site& at) {
    Need(v, TFormValue::Set, at);
    // Each name sets the bit of its ordinal, and duplicates just set the same bit again. For
    // example, [A, C] with A=0 and C=2 gives 5, and an empty set gives 0.
    std::uint64_t bits = 0;
    for (const String& n : v.Names) {
      const int ord = info.Enum ? info.Enum->IndexOf(n) : -1;
      if (ord < 0 || ord > 63) Fail(at.line, at.path, "Invalid set element " + n);
      bits |= std::uint64_t{1} << ord;
    }
    Guard(at.line, at.path, [&] { info.SetOrd(obj, static_cast<std::int64_t>(bits)); });
  }

  // References are resolved once the whole tree is read.
  void ReadReference(TObject& obj, const TPropInfo& info, const TFormValue& v, const Site& at) {
    Need(v, TFormValue::Ident, at);
    if (SameText(v.Text, "nil"))
      Guard(at.line, at.path, [&] { info.SetObj(obj, nullptr); });
    else
      references_.push_back({&obj, &info, v.Text, at.line, at.path, itemChain_});
  }

  // A published method of the root whose signature fits the event.
  void ReadMethod(TObject& obj, const TPropInfo& info, const TFormValue& v, const Site& at) {
    Need(v, TFormValue::Ident, at);
    TMethod m;
    if (!SameText(v.Text, "nil")) {
      // Handlers are looked up only among the root's methods and are bound to the root, mirroring
      // the writer's MethodName. The signature check applies only when both sides declare an
      // EventType.
      const TMethodEntry* e = root_->ClassType()->FindMethod(v.Text);
      // Thrown directly rather than through Fail so that its type stays EMethodNotFound, while its
      // message keeps the same line and path prefix.
      if (!e) throw EMethodNotFound(Prefix(at.line, at.path) + "Method " + v.Text + " not found");
      if (info.EventType && e->EventType && *info.EventType != *e->EventType)
        Fail(at.line, at.path, "Method " + v.Text + " does not fit the event");
      m = TMethod{root_, e->Code};
    }
    Guard(at.line, at.path, [&] { info.SetMethod(obj, m); });
  }

  static void ReadStrings(TObject& obj, const TPropInfo& info, const TFormValue& v, const Site& at) {
    Need(v, TFormValue::List, at);
    auto* lines = dynamic_cast<TStrings*>(info.GetObj(obj));
    if (!lines) Fail(at.line, at.path, "Property " + info.Name + " is not assigned");
    // The lines are collected first and then handed over in a single Assign call, so the target's
    // previous contents are replaced at once.
    TStringList read;
    for (const String& s : v.Names) read.Add(s);
    Guard(at.line, at.path, [&] { lines->Assign(&read); });
  }

  // The items after '<', each read into a new item as it is parsed.
  void ReadCollection(TCollection& coll, const Site& at) {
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
    // EndUpdate runs on every exit from this function, including exceptions, so it always pairs
    // with the BeginUpdate above.
    UpdateScope scope{coll};
    Guard(at.line, at.path, [&] { coll.Clear(); });
    String itemClass;
    int itemLine = at.line;
    for (std::int64_t i = 0; parser_.NextItem(itemClass, itemLine); ++i) {
      const String itemPath = at.path + "[" + IntToStr(i) + "]";
      TCollectionItem* item = nullptr;
      if (itemClass.empty()) {
        // Errors creating a plain item carry the collection's line and path, because no item path
        // is known at that point; items that name their class report itemLine and itemPath.
        item = Guard(at.line, at.path, [&] { return coll.Add(); });
      } else {
        // An item of a class derived from the collection's item class.
        TClass cls = GetClass(itemClass);
        if (!cls) throw EClassNotFound(LinePrefix(itemLine) + "Class " + itemClass + " not found");
        if (!cls->InheritsFrom(coll.ItemClass()))
          Fail(itemLine, itemPath,
               "Class " + itemClass + " is not of the item class " + coll.ItemClass()->ClassName());
        item = Guard(itemLine, itemPath, [&] { return static_cast<TCollectionItem*>(cls->CreateItem(&coll)); });
      }
      itemChain_.push_back(item);
      while (parser_.NextItemProperty()) ReadProperty(*item, itemPath, at.depth + 1);
      itemChain_.pop_back();
    }
  }

  TComponent* FindByName(std::string_view name) const {
    // The root's own name is checked first, case-insensitively, and then the components the root
    // owns.
    if (SameText(root_->Name(), name)) return root_;
    return root_->FindComponent(name);
  }

  void ResolveReferences() {
    for (const Reference& r : references_) {
      TComponent* c = FindByName(r.name);
      if (!c) Fail(r.line, r.path, "Component " + r.name + " not found");
      TClass wanted = r.prop->ObjectClass();
      // The class check is skipped when the property declares no ObjectClass.
      if (wanted && !c->InheritsFrom(wanted)) Fail(r.line, r.path, r.name + " is not a " + wanted->ClassName());
      Guard(r.line, r.path, [&] { r.prop->SetObj(*r.target, c); });
    }
  }

 public:
  // The registered component class that an object header names; raises
  // EClassNotFound or EReadError.
  static TClass FormComponentClass(const TFormObjectHeader& h) {
    // The class must be registered, must derive from TComponent and must report CanCreate.
    TClass cls = GetClass(h.ClassName);
    if (!cls) throw EClassNotFound(LinePrefix(h.Line) + "Class " + h.ClassName + " not found");
    if (!cls->InheritsFrom(&TComponent::StaticClass()) || !cls->CanCreate())
      Fail(h.Line, PathOf(h), "Class " + h.ClassName + " cannot be created as a component");
    return cls;
  }

 private:
  TComponent* root_;
  TFormParser& parser_;
  std::vector<TComponent*> tree_;     // every component read, root first, in file order
  std::vector<TComponent*> created_;  // those that this read created, in creation order
  std::unordered_set<TComponent*> entered_;
  std::vector<Reference> references_;
  std::vector<TCollectionItem*> itemChain_;  // items being read, outermost first
};

// Runs a read; an allocation failure anywhere in it becomes EOutOfMemory
// (after the reader has freed what it created).
template <class F>
auto OutOfMemoryAsException(F&& f) {
  try {
    // Reader::Read has already run Abandon inside its own catch-all handler before a bad_alloc
    // reaches this point.
    return f();
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory while reading a form file");
  }
}

void ReadInto(TFormParser& parser, TComponent* root) {
  if (!root) throw EReadError("No component to read into");
  OutOfMemoryAsException([&] {
    // The header is read before the Reader exists, so a file that does not start with an object
    // creates nothing and sets no flags.
    const TFormObjectHeader header = parser.ReadRootHeader();
    Reader reader(root, parser);
    reader.Read(header);
    reader.Finish();
  });
}

TComponent* CreateFrom(TFormParser& parser, TComponent* owner) {
  return OutOfMemoryAsException([&] {
    const TFormObjectHeader header = parser.ReadRootHeader();
    // The unique_ptr deletes the new root if Read or Finish throws. On success, release hands the
    // root to the caller.
    std::unique_ptr<TComponent> root(TComponent::Create(Reader::FormComponentClass(header), owner));
    Reader reader(root.get(), parser);
    reader.Read(header);
    reader.Finish();
    return root.release();
  });
}

}  // namespace

void ReadComponentFromText(std::string_view text, TComponent* root) {
  TFormParser parser(text);
  ReadInto(parser, root);
}

TComponent* CreateComponentFromText(std::string_view text, TComponent* owner) {
  TFormParser parser(text);
  return CreateFrom(parser, owner);
}

void ReadComponentFromStream(TStream& stream, TComponent* root) {
  TFormParser parser(stream);
  ReadInto(parser, root);
}

TComponent* CreateComponentFromStream(TStream& stream, TComponent* owner) {
  TFormParser parser(stream);
  return CreateFrom(parser, owner);
}

void ReadComponentFile(const String& fileName, TComponent* root) {
  // The file is opened with fmShareDenyWrite, so no other writer can change it while it is being
  // parsed.
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  ReadComponentFromStream(file, root);
}

TComponent* CreateComponentFromFile(const String& fileName, TComponent* owner) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  return CreateComponentFromStream(file, owner);
}

void ReadComponentResource(std::string_view resourceName, TComponent* root) {
  ReadComponentFromText(FindResourceText(resourceName), root);
}

}  // namespace vozez
