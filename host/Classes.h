// The component model: published-property metadata, persistent objects,
// components with owners and names, string lists, collections and the class
// registry.
//
// A class publishes its properties in the class record that its
// StaticClass() builds:
//
//   const TClassInfo& TMyLog::StaticClass() {
//     using P = TProp<TMyLog>;
//     static const TClassInfo info("TMyLog", &TComponent::StaticClass(),
//         Constructor<TMyLog>(), nullptr,
//         {P::Bool("Active", &TMyLog::Active, &TMyLog::SetActive),
//          P::Str("LogFile", &TMyLog::LogFile, &TMyLog::SetLogFile, "qzevents.log")},
//         {});
//     return info;
//   }
//
// Rows are stored and read back in declaration order, after the parent's.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "host/SysUtils.h"
#include "host/System.h"

namespace vozez {

class TPersistent;
class TStrings;
class TCollection;

/// Kinds of published property.
enum class TTypeKind {
  String,
  Integer,     // signed, up to 64 bits
  Unsigned,    // unsigned, up to 64 bits
  Double,
  Boolean,
  Enumeration,
  Set,
  Persistent,  // a sub-object owned by the instance, read into in place
  Component,   // a reference to another component, by name
  Strings,     // a TStrings owned by the instance
  Collection,  // a TCollection owned by the instance
  Binary,      // bytes
  Method,      // a method event
};

/// One named value of an integer type ("clBtnFace" for a colour). The name
/// is an identifier (a letter or '_', then letters, digits, '_'), so that a
/// form file can hold it.
struct TIdentEntry {
  std::int64_t Value;
  const char* Name;
};

/// The named values of an integer type (colours, cursors). Properties of the
/// type are written to form files by name when one matches and read from a
/// name or a number. Constant data: define instances with constant
/// initialisation over a static array, so that they are usable at any time.
struct TIntegerIdents {
  const char* TypeName;  // "TColor"
  std::span<const TIdentEntry> Entries;

  /// The value named `ident` (ASCII letter case ignored), or none.
  std::optional<std::int64_t> IdentToInt(std::string_view ident) const;
  /// The name of `value` (the first entry that has it), or null.
  const char* IntToIdent(std::int64_t value) const;
};

/// One published property: its name, kind, accessors, declared default and
/// stored-predicate. Only the accessors of the row's kind are set.
struct TPropInfo {
  String Name;
  TTypeKind Kind = TTypeKind::Integer;
  const TEnumInfo* Enum = nullptr;          // Enumeration and Set
  TClass PropClass = nullptr;               // Persistent, Component, Strings, Collection
  /// Component references: the class referred to, looked up when first
  /// asked, so that a class may refer to its own kind (its record is still
  /// being built when its rows are). Use ObjectClass().
  TClass (*PropClassOf)() = nullptr;
  const std::type_info* EventType = nullptr;  // Method: the TEvent<> type

  // Declared default. Ordinal kinds (Integer, Unsigned, Boolean, Enumeration,
  // Set) without a declared default are always stored; a String without one
  // is stored when not empty; a Double when not 0.
  std::optional<std::int64_t> OrdDefault;
  std::optional<String> StrDefault;
  std::optional<double> FloatDefault;
  /// Integer and Unsigned: the range of the setter's argument type. Values
  /// outside it would be cut short by the setter; the form reader refuses
  /// them.
  std::int64_t MinValue = std::numeric_limits<std::int64_t>::min();
  std::uint64_t MaxValue = std::numeric_limits<std::uint64_t>::max();
  /// Integer and Unsigned: the names of values of the property's type, or
  /// null. Not owned; the map outlives the row (static data).
  const TIntegerIdents* Idents = nullptr;
  /// Decides storing when set (overrides the default comparison).
  std::function<bool(const TObject&)> Stored;

  std::function<std::int64_t(const TObject&)> GetOrd;
  std::function<void(TObject&, std::int64_t)> SetOrd;
  std::function<String(const TObject&)> GetStr;
  std::function<void(TObject&, const String&)> SetStr;
  std::function<double(const TObject&)> GetFloat;
  std::function<void(TObject&, double)> SetFloat;
  std::function<TObject*(const TObject&)> GetObj;
  std::function<void(TObject&, TObject*)> SetObj;
  std::function<TMethod(const TObject&)> GetMethod;
  std::function<void(TObject&, const TMethod&)> SetMethod;
  std::function<std::vector<std::uint8_t>(const TObject&)> GetBytes;
  std::function<void(TObject&, const std::vector<std::uint8_t>&)> SetBytes;

  bool IsOrdinal() const;
  /// PropClass, or for a component reference the class it refers to.
  TClass ObjectClass() const { return PropClass ? PropClass : PropClassOf ? PropClassOf() : nullptr; }
  bool IsReadOnly() const;
  /// True when the value of `obj` is to be written to a form file.
  bool IsStored(const TObject& obj) const;

  /// Builder helpers for rows.
  TPropInfo& WithStored(std::function<bool(const TObject&)> pred) {
    Stored = std::move(pred);
    return *this;
  }
  /// Names the values of an Integer or Unsigned row (`map` is static data).
  TPropInfo& WithIdents(const TIntegerIdents& map) {
    Idents = &map;
    return *this;
  }
};

/// A published method: a name and the thunk of one member function.
struct TMethodEntry {
  const char* Name;
  void (*Code)();
  const std::type_info* EventType;  // the TEvent<> type it fits
};

/// Row builders for class C. Getters and setters are member functions of C
/// (or of one of its bases); setters may be null for read-only rows.
template <class C>
struct TProp {
  template <class G, class S>
  static TPropInfo Str(const char* name, G get, S set, std::optional<String> def = std::nullopt) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::String;
    p.StrDefault = std::move(def);
    p.GetStr = [get](const TObject& o) { return String((static_cast<const C&>(o).*get)()); };
    if constexpr (!std::is_null_pointer_v<S>)
      p.SetStr = [set](TObject& o, const String& v) { (static_cast<C&>(o).*set)(v); };
    return p;
  }
  template <class G, class S>
  static TPropInfo Int(const char* name, G get, S set, std::optional<std::int64_t> def = std::nullopt) {
    return Ordinal(name, TTypeKind::Integer, get, set, def);
  }
  template <class G, class S>
  static TPropInfo UInt(const char* name, G get, S set, std::optional<std::int64_t> def = std::nullopt) {
    return Ordinal(name, TTypeKind::Unsigned, get, set, def);
  }
  template <class G, class S>
  static TPropInfo Bool(const char* name, G get, S set, std::optional<bool> def = std::nullopt) {
    std::optional<std::int64_t> d;
    if (def) d = *def ? 1 : 0;
    return Ordinal(name, TTypeKind::Boolean, get, set, d);
  }
  /// An enumeration property; `def` is the default value (or none).
  template <class G, class S, class D = std::nullptr_t>
  static TPropInfo Enum(const char* name, const TEnumInfo& info, G get, S set, D def = nullptr) {
    std::optional<std::int64_t> d;
    if constexpr (!std::is_null_pointer_v<D>) d = static_cast<std::int64_t>(def);
    TPropInfo p = Ordinal(name, TTypeKind::Enumeration, get, set, d);
    p.Enum = &info;
    return p;
  }
  /// A set property over the enumeration `info`; getters return TSet<E>.
  template <class E, class G, class S>
  static TPropInfo Set(const char* name, const TEnumInfo& info, G get, S set,
                       std::optional<TSet<E>> def = std::nullopt) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Set;
    p.Enum = &info;
    if (def) p.OrdDefault = static_cast<std::int64_t>(def->Bits());
    p.GetOrd = [get](const TObject& o) {
      return static_cast<std::int64_t>((static_cast<const C&>(o).*get)().Bits());
    };
    if constexpr (!std::is_null_pointer_v<S>)
      p.SetOrd = [set](TObject& o, std::int64_t v) {
        (static_cast<C&>(o).*set)(TSet<E>::FromBits(static_cast<std::uint64_t>(v)));
      };
    return p;
  }
  template <class G, class S>
  static TPropInfo Float(const char* name, G get, S set, std::optional<double> def = std::nullopt) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Double;
    p.FloatDefault = def;
    p.GetFloat = [get](const TObject& o) { return static_cast<double>((static_cast<const C&>(o).*get)()); };
    if constexpr (!std::is_null_pointer_v<S>)
      p.SetFloat = [set](TObject& o, double v) { (static_cast<C&>(o).*set)(v); };
    return p;
  }
  /// A sub-object that the instance owns (TPersistent, TStrings or
  /// TCollection): streamed nested and read into the existing object. The
  /// setter, if any, copies content (it never replaces the owned object).
  template <class G, class S = std::nullptr_t>
  static TPropInfo Object(const char* name, G get, S set = nullptr) {
    using R = std::remove_pointer_t<std::invoke_result_t<G, const C&>>;
    TPropInfo p;
    p.Name = name;
    p.Kind = KindOfObject<std::remove_cv_t<R>>();
    p.PropClass = &std::remove_cv_t<R>::StaticClass();
    p.GetObj = [get](const TObject& o) -> TObject* {
      return const_cast<std::remove_cv_t<R>*>((static_cast<const C&>(o).*get)());
    };
    if constexpr (!std::is_null_pointer_v<S>)
      p.SetObj = [set](TObject& o, TObject* v) {
        (static_cast<C&>(o).*set)(dynamic_cast<std::remove_cv_t<R>*>(v));
      };
    return p;
  }
  /// A reference to another component (stored by name; not owned).
  template <class R, class G, class S>
  static TPropInfo Ref(const char* name, G get, S set) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Component;
    p.PropClassOf = [] { return &R::StaticClass(); };
    p.GetObj = [get](const TObject& o) -> TObject* { return (static_cast<const C&>(o).*get)(); };
    p.SetObj = [set](TObject& o, TObject* v) { (static_cast<C&>(o).*set)(dynamic_cast<R*>(v)); };
    return p;
  }
  /// A method event of type Ev (a TEvent<...>).
  template <class Ev, class G, class S>
  static TPropInfo Event(const char* name, G get, S set) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Method;
    p.EventType = &typeid(Ev);
    p.GetMethod = [get](const TObject& o) { return Ev((static_cast<const C&>(o).*get)()).Method(); };
    p.SetMethod = [set](TObject& o, const TMethod& m) { (static_cast<C&>(o).*set)(Ev::FromMethod(m)); };
    return p;
  }
  template <class G, class S>
  static TPropInfo Bytes(const char* name, G get, S set) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Binary;
    p.GetBytes = [get](const TObject& o) { return std::vector<std::uint8_t>((static_cast<const C&>(o).*get)()); };
    p.SetBytes = [set](TObject& o, const std::vector<std::uint8_t>& v) { (static_cast<C&>(o).*set)(v); };
    return p;
  }
  /// A published method M of C that fits events of type Ev.
  template <class Ev, auto M>
  static TMethodEntry Method(const char* name) {
    return TMethodEntry{name, Ev::template CodeOf<M, C>(), &typeid(Ev)};
  }

 private:
  template <class G, class S>
  static TPropInfo Ordinal(const char* name, TTypeKind kind, G get, S set, std::optional<std::int64_t> def) {
    TPropInfo p;
    p.Name = name;
    p.Kind = kind;
    p.OrdDefault = def;
    p.GetOrd = [get](const TObject& o) { return static_cast<std::int64_t>((static_cast<const C&>(o).*get)()); };
    if constexpr (!std::is_null_pointer_v<S>) {
      using Arg = std::remove_cvref_t<typename ArgOf<S>::type>;
      p.SetOrd = [set](TObject& o, std::int64_t v) { (static_cast<C&>(o).*set)(static_cast<Arg>(v)); };
      if constexpr (std::is_integral_v<Arg> && !std::is_same_v<Arg, bool>) {
        p.MinValue = static_cast<std::int64_t>(std::numeric_limits<Arg>::min());
        p.MaxValue = static_cast<std::uint64_t>(std::numeric_limits<Arg>::max());
      }
    }
    return p;
  }
  template <class F> struct ArgOf;
  template <class R, class K, class A> struct ArgOf<R (K::*)(A)> { using type = A; };
  template <class R, class K, class A> struct ArgOf<R (K::*)(A) noexcept> { using type = A; };
  template <class R>
  static constexpr TTypeKind KindOfObject();
};

/// The framework's virtual constructor for class T: `new T(owner)` when T is
/// a component, `new T()` for other default-constructible classes.
template <class T>
TClassInfo::Constructor Constructor() {
  if constexpr (std::is_constructible_v<T, TComponent*>)
    return [](TComponent* owner) -> TObject* { return new T(owner); };
  else if constexpr (std::is_default_constructible_v<T>)
    return [](TComponent*) -> TObject* { return new T(); };
  else
    return nullptr;
}
/// The constructor of a collection item class.
template <class T>
TClassInfo::ItemConstructor ItemConstructor() {
  return [](TCollection* c) -> TObject* { return new T(c); };
}

// ---------------------------------------------------------------------------

/// An object with published properties that can be assigned and streamed.
class TPersistent : public TObject {
  VOZEZ_CLASS(TPersistent, TObject)
 public:
  /// Copies `source`'s content into this object. The base behaviour asks
  /// the source (AssignTo) and raises EConvertError "Cannot assign a X to a Y"
  /// when neither side knows how.
  virtual void Assign(const TPersistent* source);
  /// The owner in the streaming sense (the component or collection this
  /// object belongs to), or null.
  virtual TPersistent* GetOwner() const { return nullptr; }
  /// "Form1.Log1.SendTo"-style path used in error messages.
  virtual String GetNamePath() const;

 protected:
  virtual void AssignTo(TPersistent* dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

// ---------------------------------------------------------------------------
// Components

enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
  csAncestor = 1u << 5,
  csUpdating = 1u << 6,
  csFixups = 1u << 7,
};
using TComponentState = unsigned;

enum class TOperation { opInsert, opRemove };

/// The component base: owner and owned components, a name unique among the
/// owner's components, a tag, the state flags, and notifications.
///
/// Ownership: the owner frees what it owns, in reverse order of insertion.
/// A component freed while owned removes itself from its owner first.
/// Main thread only.
class TComponent : public TPersistent {
  VOZEZ_CLASS(TComponent, TPersistent)
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  /// Creates a component of class `cls` owned by `owner` (virtual constructor).
  static TComponent* Create(TClass cls, TComponent* owner);
  /// Creates a component in design state (tests, design tools).
  template <class T>
  static T* CreateDesigning(TComponent* owner) {
    DesignConstructionScope scope;
    return new T(owner);
  }

  TComponent* Owner() const { return owner_; }
  const String& Name() const { return name_; }
  /// Validates the identifier and its uniqueness among the owner's
  /// components; raises EComponentError.
  void SetName(const String& name);
  std::intptr_t Tag() const { return tag_; }
  void SetTag(std::intptr_t t) { tag_ = t; }

  TComponentState ComponentState() const { return state_; }
  bool HasState(TComponentStateFlag f) const { return (state_ & f) != 0; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int i) const { return components_.at(static_cast<std::size_t>(i)); }
  /// Owned component by name (case-insensitive), or null.
  TComponent* FindComponent(std::string_view name) const;

  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  /// Frees every owned component, last inserted first.
  void DestroyComponents();
  /// Marks the component (and what it owns) as being destroyed.
  void Destroying();

  /// Asks `c` to tell this component when it is freed (Notification with
  /// opRemove), also when `c` is not owned by this component's owner.
  void FreeNotification(TComponent* c);
  void RemoveFreeNotification(TComponent* c);

  TPersistent* GetOwner() const override { return owner_; }
  String GetNamePath() const override { return name_; }

  // Streaming hooks.
  /// Calls `proc` for each child that is written nested under this component
  /// when `root` is the root being written. The base: when this is the root,
  /// the owned components without a parent component.
  virtual void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root);
  /// True for components written nested under a parent component rather than
  /// under their owner (controls).
  virtual bool HasParent() const { return false; }
  virtual TComponent* GetParentComponent() const { return nullptr; }
  /// Called by the reader for a nested child with its enclosing component.
  virtual void SetParentComponent(TComponent*) {}

  /// Called on every component of a tree after the tree was read.
  virtual void Loaded();
  /// Sets or clears a state flag (used by the reader and by tests).
  void SetComponentState(TComponentStateFlag f, bool on);
  /// Design state for this component and what it owns.
  void SetDesigning(bool on, bool children = true);

 protected:
  /// Called when `c` is inserted into or removed from this component's
  /// owner, or when a component this one asked about is freed.
  virtual void Notification(TComponent* c, TOperation op);
  /// Raises EComponentError when `name` is not valid here.
  virtual void ValidateRename(TComponent* c, const String& oldName, const String& newName);

 private:
  struct DesignConstructionScope {
    DesignConstructionScope();
    ~DesignConstructionScope();
  };

  TComponent* owner_ = nullptr;
  String name_;
  std::intptr_t tag_ = 0;
  TComponentState state_ = 0;
  std::vector<TComponent*> components_;
  // The named ones among components_, by UpperCase(name): lookups by name
  // stay constant-time however many components there are.
  std::unordered_map<String, TComponent*> componentsByName_;
  std::vector<TComponent*> freeNotifies_;

  void IndexName(TComponent* c);
  void UnindexName(TComponent* c);
};

// ---------------------------------------------------------------------------
// String lists

/// Lines of text. `Text` joins them with CR LF; `IndexOf` ignores letter case.
class TStrings : public TPersistent {
  VOZEZ_CLASS(TStrings, TPersistent)
 public:
  virtual int Count() const = 0;
  virtual const String& Get(int index) const = 0;
  virtual void Put(int index, const String& s) = 0;
  virtual void Insert(int index, const String& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  const String& operator[](int i) const { return Get(i); }
  /// Appends a line; returns its index.
  virtual int Add(const String& s);
  void AddStrings(const TStrings& other);
  /// Index of the first line equal to `s` ignoring ASCII letter case, or -1.
  virtual int IndexOf(std::string_view s) const;
  /// The lines each followed by CR LF.
  String Text() const;
  /// Splits at CR LF, LF or CR; a final line break adds no empty line.
  void SetText(std::string_view text);
  /// The lines joined with CR LF: Text without its last line break
  /// ("a\r\nb").
  String JoinedText() const;
  /// Reads a UTF-8 file (a byte-order mark is skipped); raises EFOpenError.
  void LoadFromFile(const String& fileName);
  /// Writes Text as UTF-8 without a byte-order mark; raises EFCreateError.
  void SaveToFile(const String& fileName) const;
  std::vector<String> ToVector() const;

  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return updateCount_ > 0; }
  void Assign(const TPersistent* source) override;
  bool Equals(const TStrings& other) const;

 protected:
  virtual void SetUpdateState(bool) {}

 private:
  int updateCount_ = 0;
};

/// The list implementation of TStrings, with an OnChange event.
class TStringList : public TStrings {
  VOZEZ_CLASS(TStringList, TStrings)
 public:
  TStringList() = default;
  TStringList(std::initializer_list<String> lines) : items_(lines) {}
  int Count() const override { return static_cast<int>(items_.size()); }
  const String& Get(int index) const override;
  void Put(int index, const String& s) override;
  void Insert(int index, const String& s) override;
  void Delete(int index) override;
  void Clear() override;

  TNotifyEvent OnChange() const { return onChange_; }
  void SetOnChange(TNotifyEvent e) { onChange_ = e; }

 protected:
  void SetUpdateState(bool updating) override;
  void Changed();

 private:
  void CheckIndex(int index, bool allowEnd) const;
  std::vector<String> items_;
  TNotifyEvent onChange_;
};

// ---------------------------------------------------------------------------
// Collections

class TCollectionItem;

/// An ordered list of items of one item class, owned by the collection.
class TCollection : public TPersistent {
  VOZEZ_CLASS(TCollection, TPersistent)
 public:
  explicit TCollection(TClass itemClass, TPersistent* owner = nullptr);
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  TClass ItemClass() const { return itemClass_; }
  /// A new item of the item class, appended.
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int i) const;
  void Delete(int i);
  void Clear();
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }
  /// Replaces the items with copies of `source`'s items (each created with
  /// this collection's item class and assigned from the source item).
  void Assign(const TPersistent* source) override;
  TPersistent* GetOwner() const override { return owner_; }
  String GetNamePath() const override;

 protected:
  /// Called after a change (item null: the whole collection), unless inside
  /// BeginUpdate/EndUpdate; EndUpdate calls it once with null.
  virtual void Update(TCollectionItem* item);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item, bool checkClass = true);
  void RemoveItem(TCollectionItem* item);

  TClass itemClass_;
  TPersistent* owner_;
  std::vector<TCollectionItem*> items_;
  int updateCount_ = 0;
  int nextId_ = 0;
};

/// An item of a TCollection. Constructed with its collection, which owns it.
class TCollectionItem : public TPersistent {
  VOZEZ_CLASS(TCollectionItem, TPersistent)
 public:
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;
  TCollection* Collection() const { return collection_; }
  /// Moves the item to another collection (or out of any, with null).
  void SetCollection(TCollection* c);
  int Index() const;
  void SetIndex(int i);
  int ID() const { return id_; }
  virtual String DisplayName() const { return ClassName(); }
  TPersistent* GetOwner() const override { return collection_; }
  String GetNamePath() const override;

 protected:
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = 0;
};

// ---------------------------------------------------------------------------
// Class registry and property access

/// Registers a class for construction by name (form files). Idempotent.
void RegisterClass(TClass cls);
void RegisterClasses(std::initializer_list<TClass> classes);
/// The registered class of that name (case-insensitive), or null.
TClass GetClass(std::string_view name);
/// Like GetClass; raises EClassNotFound ("Class X not found").
TClass FindClass(std::string_view name);

/// Property rows of `obj`'s class by name (case-insensitive), or null.
const TPropInfo* GetPropInfo(const TObject& obj, std::string_view name);
/// Typed access by property name; raises EPropertyError for an unknown
/// property or a kind that does not fit.
String GetStrProp(const TObject& obj, std::string_view name);
void SetStrProp(TObject& obj, std::string_view name, const String& v);
std::int64_t GetOrdProp(const TObject& obj, std::string_view name);
void SetOrdProp(TObject& obj, std::string_view name, std::int64_t v);
double GetFloatProp(const TObject& obj, std::string_view name);
void SetFloatProp(TObject& obj, std::string_view name, double v);
TObject* GetObjectProp(const TObject& obj, std::string_view name);
void SetObjectProp(TObject& obj, std::string_view name, TObject* v);
TMethod GetMethodProp(const TObject& obj, std::string_view name);
void SetMethodProp(TObject& obj, std::string_view name, const TMethod& v);
/// Enumeration value name of an ordinal property ("qzlfXML").
String GetEnumProp(const TObject& obj, std::string_view name);
void SetEnumProp(TObject& obj, std::string_view name, std::string_view value);

// ---------------------------------------------------------------------------
// Component palette

/// Registers `classes` on the palette page `page` (and for construction by
/// name).
void RegisterComponents(const String& page, std::initializer_list<TClass> classes);
struct TPaletteEntry {
  String Page;
  TClass Class;
};
/// Every registered palette entry, in registration order.
std::vector<TPaletteEntry> PaletteEntries();

// ---------------------------------------------------------------------------

template <class C>
template <class R>
constexpr TTypeKind TProp<C>::KindOfObject() {
  if constexpr (std::is_base_of_v<TStrings, R>)
    return TTypeKind::Strings;
  else if constexpr (std::is_base_of_v<TCollection, R>)
    return TTypeKind::Collection;
  else
    return TTypeKind::Persistent;
}

}  // namespace vozez
