// The root of the host framework's object model: strings, class references,
// sets of enumeration values and method events; and the process's orderly
// exit with the exit code in force.
//
// Every class of the framework and of the suite that has run-time class
// information derives from TObject and declares itself with VOZEZ_CLASS; its
// class record (name, parent, constructor, published properties and methods)
// is built once, on first use, by the StaticClass() function that the class
// defines in its .cpp file.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace vozez {

/// Text is UTF-8 held in std::string throughout the framework.
using String = std::string;

class TObject;
class TComponent;
class TCollection;
struct TPropInfo;
struct TMethodEntry;
class TClassInfo;

/// A class reference: the address of a class's unique class record.
using TClass = const TClassInfo*;

/// A method event's storage: an object and one of its methods, a callable,
/// or nothing. `Code` is the address of a thunk generated for one member
/// function, so two events that name the same method of the same object
/// compare equal. For a callable, `Closure` holds it (shared by copies),
/// `Code` identifies the event signature and `Data` is null.
struct TMethod {
  TObject* Data = nullptr;
  void (*Code)() = nullptr;
  std::shared_ptr<const void> Closure = nullptr;

  bool Assigned() const { return Code != nullptr; }
  friend bool operator==(const TMethod&, const TMethod&) = default;
};

/// A typed method event, declared with its signature: `TEvent<void(TObject*)>`
/// (`TNotifyEvent`), `TEvent<bool(std::uint16_t, std::intptr_t, bool&)>`...
/// It holds an object and one of its methods of that signature (`Bind`), a
/// lambda or other callable, or nothing. Calling an unassigned event does
/// nothing and returns a value-initialised result. Arguments declared as
/// references (`bool&`, `String&`) are the host framework's var parameters.
/// Form files bind published methods by name; a callable has no name, so a
/// form holding one cannot be written.
template <class Sig>
class TEvent;

template <class R, class... Args>
class TEvent<R(Args...)> {
 public:
  using Thunk = R (*)(TObject*, Args...);

  TEvent() = default;
  TEvent(std::nullptr_t) {}

  /// The event that calls `f(args...)`: a lambda or any other callable that
  /// takes these arguments. The event keeps a copy of `f`, shared by copies
  /// of the event, which compare equal to it; events made separately from
  /// callables do not. A null function pointer gives an unassigned event.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TEvent> &&
             !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> &&
             std::is_invocable_r_v<R, std::remove_cvref_t<F>&, Args...>)
  TEvent(F&& f) {
    Function fn(std::forward<F>(f));
    if (!fn) return;
    m_.Code = ClosureCode();
    m_.Closure = std::make_shared<const Function>(std::move(fn));
  }

  /// The event that calls `(obj->*M)(args...)`.
  template <auto M, class C>
  static TEvent Bind(C* obj) {
    TEvent e;
    e.m_.Data = obj;
    e.m_.Code = CodeOf<M, C>();
    return e;
  }

  /// The address that identifies member function M of class C in a TMethod.
  template <auto M, class C>
  static void (*CodeOf())() {
    return reinterpret_cast<void (*)()>(&Call<M, C>);
  }

  static TEvent FromMethod(const TMethod& m) {
    TEvent e;
    e.m_ = m;
    return e;
  }

  const TMethod& Method() const { return m_; }
  TObject* Data() const { return m_.Data; }
  bool Assigned() const { return m_.Assigned(); }
  explicit operator bool() const { return Assigned(); }

  R operator()(Args... args) const {
    if (m_.Closure) {
      // A closure of another signature cannot be called as this one.
      if (m_.Code != ClosureCode()) return R();
      return (*static_cast<const Function*>(m_.Closure.get()))(std::forward<Args>(args)...);
    }
    if (!m_.Code) return R();
    return reinterpret_cast<Thunk>(m_.Code)(m_.Data, std::forward<Args>(args)...);
  }

  friend bool operator==(const TEvent& a, const TEvent& b) { return a.m_ == b.m_; }

 private:
  using Function = std::function<R(Args...)>;

  template <auto M, class C>
  static R Call(TObject* self, Args... args) {
    return (static_cast<C*>(self)->*M)(std::forward<Args>(args)...);
  }

  /// The Code of every closure of this signature: never called, only compared.
  static R ClosureMark(TObject*, Args...) { return R(); }
  static void (*ClosureCode())() { return reinterpret_cast<void (*)()>(&ClosureMark); }

  TMethod m_;
};

/// `TNotifyEvent`: the framework's event with Sender alone.
using TNotifyEvent = TEvent<void(TObject*)>;

/// A set of enumeration values stored as a bit set: the value with ordinal n
/// is bit n. Enumerations of up to 64 values.
template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> values) {
    for (E v : values) bits_ |= Bit(v);
  }
  static constexpr TSet FromBits(std::uint64_t bits) {
    TSet s;
    s.bits_ = bits;
    return s;
  }
  /// Every value from ordinal 0 to `last`.
  static constexpr TSet Range(E last) {
    return FromBits(static_cast<unsigned>(last) >= 63 ? ~0ull : (Bit(last) << 1) - 1);
  }

  constexpr std::uint64_t Bits() const { return bits_; }
  constexpr bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TSet& Include(E v) { bits_ |= Bit(v); return *this; }
  constexpr TSet& Exclude(E v) { bits_ &= ~Bit(v); return *this; }

  friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(a.bits_ | b.bits_); }
  friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.bits_ & ~b.bits_); }
  friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(a.bits_ & b.bits_); }
  friend constexpr bool operator==(TSet, TSet) = default;

 private:
  static constexpr std::uint64_t Bit(E v) { return std::uint64_t{1} << static_cast<unsigned>(v); }
  std::uint64_t bits_ = 0;
};

/// Names of an enumeration's values in ordinal order, used by streaming and
/// by the set notation `[a, b]`.
struct TEnumInfo {
  const char* TypeName;
  std::vector<const char*> Names;

  /// Ordinal of `name` (case-insensitive), or -1.
  int IndexOf(std::string_view name) const;
};

/// The class record. One static instance per class; compare by address.
class TClassInfo {
 public:
  using Constructor = TObject* (*)(TComponent* owner);
  using ItemConstructor = TObject* (*)(TCollection* collection);

  TClassInfo(const char* name, TClass parent, Constructor ctor, ItemConstructor itemCtor,
             std::vector<TPropInfo> props, std::vector<TMethodEntry> methods);
  /// The record of a class that publishes nothing and is not created by
  /// name (needs no property row type where it is used).
  TClassInfo(const char* name, TClass parent);
  ~TClassInfo();

  const char* ClassName() const { return name_; }
  TClass ClassParent() const { return parent_; }
  /// True when this class is `c` or derives from it.
  bool InheritsFrom(TClass c) const;

  /// The framework's virtual constructor: a new instance owned by `owner`.
  /// Raises EComponentError for a class that cannot be created that way.
  TObject* Create(TComponent* owner) const;
  bool CanCreate() const { return ctor_ != nullptr; }
  /// For collection item classes: a new item added to `collection`.
  TObject* CreateItem(TCollection* collection) const;

  /// Published properties in streaming order: the parent's first, then this
  /// class's own in declaration order.
  std::span<const TPropInfo* const> Properties() const;
  const TPropInfo* FindProperty(std::string_view name) const;
  /// Published methods of this class and its ancestors (case-insensitive).
  const TMethodEntry* FindMethod(std::string_view name) const;
  /// The published name of a method's code, searched from this class up.
  const TMethodEntry* FindMethodByCode(void (*code)()) const;

 private:
  const char* name_;
  TClass parent_;
  Constructor ctor_;
  ItemConstructor itemCtor_;
  std::vector<TPropInfo> own_;
  std::vector<TMethodEntry> methods_;
  std::vector<const TPropInfo*> all_;
};

/// The root class. Polymorphic, with run-time class information.
class TObject {
 public:
  virtual ~TObject() = default;
  static const TClassInfo& StaticClass();
  virtual TClass ClassType() const { return &StaticClass(); }
  String ClassName() const;
  /// "is": true when this object's class is `c` or derives from it.
  bool InheritsFrom(TClass c) const { return ClassType()->InheritsFrom(c); }
};

// ---------------------------------------------------------------------------
// Orderly exit

/// The exit code that Halt ends the process with; 0 until set. Any thread.
int ExitCode();
/// Sets the exit code in force for Halt. Any thread.
void SetExitCode(int code);
/// Ends the process in an orderly way with ExitCode(): functions registered
/// with atexit and the destructors of static objects run, buffered standard
/// streams are flushed. Objects on the stack are not destroyed and other
/// threads are not waited for. Call it on the main thread.
[[noreturn]] void Halt();

}  // namespace vozez

/// Defines the class record of a class that publishes nothing and is not
/// created by name (exception classes, plain objects).
#define VOZEZ_IMPLEMENT_CLASS(Self, Base)                                              \
  const ::vozez::TClassInfo& Self::StaticClass() {                                     \
    static const ::vozez::TClassInfo info(#Self, &Base::StaticClass());                \
    return info;                                                                       \
  }

/// Declares the run-time class information of `Self`, derived from `Base`.
/// The class then defines `const TClassInfo& Self::StaticClass()` in its .cpp
/// (see `TClassInfo` and `TProp` in host/Classes.h).
#define VOZEZ_CLASS(Self, Base)                                                       \
 public:                                                                              \
  using inherited = Base;                                                             \
  static const ::vozez::TClassInfo& StaticClass();                                    \
  ::vozez::TClass ClassType() const override { return &Self::StaticClass(); }         \
                                                                                      \
 private:
