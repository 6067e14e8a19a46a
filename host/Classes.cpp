/*
 * Builds class records and their property rows, implements the persistent, component, string list
 * and collection base classes, keeps a process-wide class registry and gives typed property access
 * by name. A class record copies its parent's merged property list when it is built, so
 * FindProperty scans one flat vector, while FindMethod walks up the parent chain. Components keep
 * an owned list plus an index keyed by upper-cased name, and free-notification links are mirrored
 * pointer lists on both sides. Collections and string lists batch change calls through an update
 * counter, and each by-name property function looks up the row, checks its kind and setter, then
 * calls the row's accessor.
 */
#include "host/Classes.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vozez {

// ---------------------------------------------------------------------------
// Class records (declared in System.h; built here, with the property rows
// they hold)

int TEnumInfo::IndexOf(std::string_view name) const {
  // Linear, case-insensitive scan; the position is the enum ordinal, so Names {"Off","On"} with
  // "on" gives 1, and an unknown name gives -1.
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (SameText(Names[i], name)) return static_cast<int>(i);
  return -1;
}

TClassInfo::TClassInfo(const char* name, TClass parent, Constructor ctor, ItemConstructor itemCtor,
                       std::vector<TPropInfo> props, std::vector<TMethodEntry> methods)
    : name_(name), parent_(parent), ctor_(ctor), itemCtor_(itemCtor), own_(std::move(props)),
      methods_(std::move(methods)) {
  // The parent's record is complete before this one is built (function-local
  // statics initialise on first use), so the full list can be fixed now.
  if (parent_) {
    // The parent's Properties() is already merged, so this copy brings in every ancestor's rows,
    // oldest ancestor first.
    auto inherited = parent_->Properties();
    all_.assign(inherited.begin(), inherited.end());
  }
  for (const TPropInfo& p : own_) {
    // A row that redeclares an inherited property replaces it in place.
    auto it = std::find_if(all_.begin(), all_.end(),
                           [&](const TPropInfo* q) { return SameText(q->Name, p.Name); });
    // A redeclared row keeps the inherited position, so streaming order stays parent-first: parent
    // rows Name, Tag and own rows Tag, Active give Name, own Tag, Active. all_ points into own_,
    // which this code never changes after construction.
    if (it != all_.end())
      *it = &p;
    else
      all_.push_back(&p);
  }
}

// A record with no constructors, rows or methods; Create and CreateItem on it throw.
TClassInfo::TClassInfo(const char* name, TClass parent) : TClassInfo(name, parent, nullptr, nullptr, {}, {}) {}

TClassInfo::~TClassInfo() = default;

TObject* TClassInfo::Create(TComponent* owner) const {
  // A class with a null constructor cannot be made by name; the error names the class.
  if (!ctor_) throw EComponentError("Cannot create an instance of class " + String(name_));
  return ctor_(owner);
}

TObject* TClassInfo::CreateItem(TCollection* collection) const {
  // Only classes built with an item constructor can be created as collection items.
  if (!itemCtor_) throw EComponentError("Class " + String(name_) + " is not a collection item class");
  return itemCtor_(collection);
}

std::span<const TPropInfo* const> TClassInfo::Properties() const { return all_; }

// Overriding rows replaced inherited ones in place, so the match found is the most derived row of
// that name.
const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  for (const TPropInfo* p : all_)
    if (SameText(p->Name, name)) return p;
  return nullptr;
}

const TMethodEntry* TClassInfo::FindMethod(std::string_view name) const {
  // Methods are not merged: the walk goes from this class up through each parent, so a method
  // published lower down hides one of the same name further up.
  for (TClass k = this; k; k = k->parent_)
    for (const TMethodEntry& m : k->methods_)
      if (SameText(m.Name, name)) return &m;
  return nullptr;
}

const TMethodEntry* TClassInfo::FindMethodByCode(void (*code)()) const {
  // Reverse lookup by thunk address in the same order; the first entry with that Code wins, and
  // null means none has it.
  for (TClass k = this; k; k = k->parent_)
    for (const TMethodEntry& m : k->methods_)
      if (m.Code == code) return &m;
  return nullptr;
}

// ---------------------------------------------------------------------------
// TIntegerIdents

std::optional<std::int64_t> TIntegerIdents::IdentToInt(std::string_view ident) const {
  // When two entries share a name ignoring case, the earlier one wins.
  for (const TIdentEntry& e : Entries)
    if (SameText(e.Name, ident)) return e.Value;
  return std::nullopt;
}

const char* TIntegerIdents::IntToIdent(std::int64_t value) const {
  // Several names may share a value; the earliest entry is the one returned.
  for (const TIdentEntry& e : Entries)
    if (e.Value == value) return e.Name;
  return nullptr;
}

// ---------------------------------------------------------------------------
// TPropInfo

bool TPropInfo::IsOrdinal() const {
  // The kinds whose value travels as an int64 through GetOrd and SetOrd; a Set carries its members
  // as bits.
  switch (Kind) {
    case TTypeKind::Integer:
    case TTypeKind::Unsigned:
    case TTypeKind::Boolean:
    case TTypeKind::Enumeration:
    case TTypeKind::Set:
      return true;
    default:
      return false;
  }
}

bool TPropInfo::IsReadOnly() const {
  // A kind is writable when its own setter is present; the three owned sub-object kinds count as
  // writable because the reader fills the existing object.
  switch (Kind) {
    case TTypeKind::String: return !SetStr;
    case TTypeKind::Double: return !SetFloat;
    case TTypeKind::Method: return !SetMethod;
    case TTypeKind::Binary: return !SetBytes;
    case TTypeKind::Component: return !SetObj;
    case TTypeKind::Persistent:
    case TTypeKind::Strings:
    case TTypeKind::Collection: return false;  // read into in place
    default: return !SetOrd;
  }
}

bool TPropInfo::IsStored(const TObject& obj) const {
  // An explicit predicate overrides every default comparison below; the Name row uses one
  // returning false.
  if (Stored) return Stored(obj);
  switch (Kind) {
    case TTypeKind::String: {
      String v = GetStr(obj);
      // With a declared default, stored when different (empty against default "x" is stored);
      // without one, only when not empty.
      return StrDefault ? v != *StrDefault : !v.empty();
    }
    case TTypeKind::Double:
      // Without a declared default 0.0 is the reference, so a value of 0.0 is not stored.
      return GetFloat(obj) != FloatDefault.value_or(0.0);
    case TTypeKind::Method:
      return GetMethod(obj).Assigned();
    case TTypeKind::Binary:
      return !GetBytes(obj).empty();
    case TTypeKind::Component:
      return GetObj(obj) != nullptr;
    case TTypeKind::Strings: {
      // Stored only when the object exists and has lines; a null or non-TStrings object counts as
      // empty.
      auto* s = dynamic_cast<TStrings*>(GetObj(obj));
      return s && s->Count() > 0;
    }
    case TTypeKind::Collection: {
      auto* c = dynamic_cast<TCollection*>(GetObj(obj));
      return c && c->Count() > 0;
    }
    case TTypeKind::Persistent:
      return GetObj(obj) != nullptr;  // the writer stores only what differs inside
    default:
      // Ordinal kinds without a declared default are always stored; with one, only when different:
      // Tag default 0 stores 5 but not 0.
      return !OrdDefault || GetOrd(obj) != *OrdDefault;
  }
}

// ---------------------------------------------------------------------------
// TPersistent

const TClassInfo& TPersistent::StaticClass() {
  // Function-local static, built on first call; building it first builds TObject's record.
  static const TClassInfo info("TPersistent", &TObject::StaticClass(), nullptr, nullptr, {}, {});
  return info;
}

void TPersistent::Assign(const TPersistent* source) {
  // The source decides: its AssignTo is asked to fill this object.
  if (source) {
    source->AssignTo(this);
    return;
  }
  // A null source goes straight to the error, reading "Cannot assign a nil to a ...".
  AssignError(nullptr);
}

// The base AssignTo knows no target, so it reports through the destination, keeping the message in
// source-to-destination order.
void TPersistent::AssignTo(TPersistent* dest) const { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  String from = source ? source->ClassName() : String("nil");
  throw EConvertError("Cannot assign a " + from + " to a " + ClassName());
}

String TPersistent::GetNamePath() const {
  return ClassName();
}

// ---------------------------------------------------------------------------
// TComponent

namespace {
// Depth counter per thread: nested scopes stack, and components constructed on other threads are
// unaffected.
thread_local int designConstruction = 0;
}  // namespace

// RAII: the count drops again even if the constructor inside the scope throws.
TComponent::DesignConstructionScope::DesignConstructionScope() { ++designConstruction; }
TComponent::DesignConstructionScope::~DesignConstructionScope() { --designConstruction; }

const TClassInfo& TComponent::StaticClass() {
  using P = TProp<TComponent>;
  // Name's Stored predicate returns false, so the writer never emits it among the ordinary rows;
  // Tag has default 0.
  static const TClassInfo info(
      "TComponent", &TPersistent::StaticClass(), Constructor<TComponent>(), nullptr,
      {P::Str("Name", &TComponent::Name, &TComponent::SetName).WithStored([](const TObject&) { return false; }),
       P::Int("Tag", &TComponent::Tag, &TComponent::SetTag, 0)},
      {});
  return info;
}

TComponent::TComponent(TComponent* owner) {
  // Design state comes from an open scope or from the owner, and is set before InsertComponent so
  // the owner's Notification already sees the flag.
  if (designConstruction > 0 || (owner && owner->HasState(csDesigning))) state_ |= csDesigning;
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Marks this component and its whole owned tree as destroying before any notification goes out.
  Destroying();
  // Tell everyone who asked that this component goes away.
  while (!freeNotifies_.empty()) {
    // Each link is popped here and erased from the other side before Notification runs, so neither
    // list keeps this pointer; emptiness is rechecked because a handler may change the list.
    TComponent* c = freeNotifies_.back();
    freeNotifies_.pop_back();
    auto& back = c->freeNotifies_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    c->Notification(this, TOperation::opRemove);
  }
  // Owned components go first, last inserted first; leaving the owner afterwards notifies the
  // remaining siblings.
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::Create(TClass cls, TComponent* owner) {
  // The ancestry test comes before the cast, so a registered non-component class raises
  // EComponentError.
  if (!cls->InheritsFrom(&TComponent::StaticClass()))
    throw EComponentError(String("Class ") + cls->ClassName() + " is not a component class");
  return static_cast<TComponent*>(cls->Create(owner));
}

void TComponent::SetName(const String& name) {
  // An unchanged name (exact comparison) is a no-op; an empty name is accepted and clears the
  // name.
  if (name == name_) return;
  if (!name.empty() && !IsValidIdent(name))
    throw EComponentError("'" + name + "' is not a valid component name");
  // Uniqueness is checked by the owner among its components; an unowned component passes a null
  // component, and the base returns at once for that.
  if (owner_)
    owner_->ValidateRename(this, name_, name);
  else
    ValidateRename(nullptr, name_, name);
  // Unindexed under the old name and indexed under the new one, so map keys always match name_; if
  // validation threw above, nothing has changed.
  if (owner_) owner_->UnindexName(this);
  name_ = name;
  if (owner_) owner_->IndexName(this);
}

void TComponent::IndexName(TComponent* c) {
  // emplace never overwrites an existing key; uniqueness comes from ValidateRename beforehand.
  if (!c->name_.empty()) componentsByName_.emplace(UpperCase(c->name_), c);
}

void TComponent::UnindexName(TComponent* c) {
  if (c->name_.empty()) return;
  auto it = componentsByName_.find(UpperCase(c->name_));
  // Erases only an entry that points at c, leaving another component's entry under that key alone.
  if (it != componentsByName_.end() && it->second == c) componentsByName_.erase(it);
}

void TComponent::ValidateRename(TComponent* c, const String&, const String& newName) {
  // Only owned, non-empty names are checked; finding c itself, as in a case-only rename from Log1
  // to LOG1, passes.
  if (!c || newName.empty()) return;
  TComponent* other = FindComponent(newName);
  if (other && other != c) throw EComponentError("A component named " + newName + " already exists");
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  // Keys are UpperCase of the name, so the lookup ignores ASCII letter case.
  auto it = componentsByName_.find(UpperCase(name));
  return it == componentsByName_.end() ? nullptr : it->second;
}

void TComponent::InsertComponent(TComponent* c) {
  // A component moves rather than having two owners: the old owner removes it first and notifies
  // its siblings.
  if (c->owner_) c->owner_->RemoveComponent(c);
  // Checks the name against this owner's components before c is added, raising EComponentError on
  // a clash.
  if (!c->name_.empty()) ValidateRename(c, String(), c->name_);
  components_.push_back(c);
  c->owner_ = this;
  IndexName(c);
  // Only the owner hears of an insertion; siblings are not told here.
  Notification(c, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  // A component not owned here is ignored, with no notification.
  if (it == components_.end()) return;
  components_.erase(it);
  UnindexName(c);
  c->owner_ = nullptr;
  // The owner hears first, then each remaining sibling, over a copy of the list so handlers may
  // insert or remove components.
  Notification(c, TOperation::opRemove);
  // Siblings may hold references to the removed component.
  for (TComponent* other : std::vector<TComponent*>(components_)) other->Notification(c, TOperation::opRemove);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    // Popped and detached before delete, so the child's destructor finds owner_ null and does not
    // call back into RemoveComponent; only this owner is notified.
    TComponent* c = components_.back();
    components_.pop_back();
    UnindexName(c);
    c->owner_ = nullptr;
    Notification(c, TOperation::opRemove);
    delete c;
  }
}

void TComponent::Destroying() {
  // The flag makes the call idempotent and stops recursion at components already marked.
  if (state_ & csDestroying) return;
  state_ |= csDestroying;
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::FreeNotification(TComponent* c) {
  // Null and self are ignored; the link goes both ways, so whichever side is freed first finds and
  // notifies the other.
  if (!c || c == this) return;
  // Checking one side is enough because both lists are always changed together here.
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), c) == freeNotifies_.end()) {
    freeNotifies_.push_back(c);
    c->freeNotifies_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* c) {
  // Removes both directions; std::remove erases every copy.
  freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), c), freeNotifies_.end());
  c->freeNotifies_.erase(std::remove(c->freeNotifies_.begin(), c->freeNotifies_.end(), this),
                         c->freeNotifies_.end());
}

void TComponent::Notification(TComponent* c, TOperation op) {
  // A freed component that this one asked about: forget the link.
  if (op == TOperation::opRemove && c)
    freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), c), freeNotifies_.end());
}

void TComponent::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) {
  // Only the root writes its owned components; those with no parent component go here, the rest
  // are written under their parent. A copy is iterated so proc may change ownership.
  if (root != this) return;
  for (TComponent* c : std::vector<TComponent*>(components_))
    if (!c->HasParent() || !c->GetParentComponent()) proc(c);
}

// Clears only csLoading; other flags set while reading stay.
void TComponent::Loaded() { state_ &= ~csLoading; }

void TComponent::SetComponentState(TComponentStateFlag f, bool on) {
  if (on)
    state_ |= f;
  else
    state_ &= ~f;
}

void TComponent::SetDesigning(bool on, bool children) {
  SetComponentState(csDesigning, on);
  // With children true the whole owned tree follows, depth first.
  if (children)
    for (TComponent* c : components_) c->SetDesigning(on, true);
}

// ---------------------------------------------------------------------------
// TStrings

const TClassInfo& TStrings::StaticClass() {
  static const TClassInfo info("TStrings", &TPersistent::StaticClass(), nullptr, nullptr, {}, {});
  return info;
}

int TStrings::Add(const String& s) {
  // Add is Insert at Count, so a subclass's Insert also governs Add; with 3 lines the new line's
  // index is 3.
  int i = Count();
  Insert(i, s);
  return i;
}

void TStrings::AddStrings(const TStrings& other) {
  // One change notification for the batch, when the outermost EndUpdate brings the count back to
  // zero.
  BeginUpdate();
  for (int i = 0; i < other.Count(); ++i) Add(other.Get(i));
  EndUpdate();
}

int TStrings::IndexOf(std::string_view s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Get(i), s)) return i;
  return -1;
}

String TStrings::Text() const {
  String out;
  for (int i = 0; i < Count(); ++i) {
    out += Get(i);
    // Every line, the last included, ends with CR LF: {"a","b"} gives "a\r\nb\r\n", and an empty
    // list gives "".
    out += "\r\n";
  }
  return out;
}

void TStrings::SetText(std::string_view text) {
  // Clear and all adds share one update bracket, so listeners see a single change.
  BeginUpdate();
  Clear();
  for (std::string_view line : SplitLines(text)) Add(String(line));
  EndUpdate();
}

String TStrings::JoinedText() const {
  String t = Text();
  // Drops the final CR LF; one empty line and an empty list both give "".
  if (t.size() >= 2) t.resize(t.size() - 2);
  return t;
}

void TStrings::LoadFromFile(const String& fileName) {
  // Binary mode keeps CR and LF bytes as read; SetText handles the line breaks.
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open file \"" + fileName + "\". " + SysErrorMessage(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string data = buf.str();
  // The byte-order mark is removed only at offset 0.
  if (data.rfind("\xEF\xBB\xBF", 0) == 0) data.erase(0, 3);
  SetText(data);
}

void TStrings::SaveToFile(const String& fileName) const {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(errno));
  String t = Text();
  out.write(t.data(), static_cast<std::streamsize>(t.size()));
  // Write failures surface at the flush, so it is checked separately from opening.
  if (!out.flush()) throw EWriteError("Cannot write file \"" + fileName + "\". " + SysErrorMessage(errno));
}

std::vector<String> TStrings::ToVector() const {
  std::vector<String> v;
  v.reserve(static_cast<std::size_t>(Count()));
  for (int i = 0; i < Count(); ++i) v.push_back(Get(i));
  return v;
}

void TStrings::BeginUpdate() {
  // Nested brackets are counted; only the 0 to 1 step calls SetUpdateState(true).
  if (updateCount_++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // An EndUpdate at count 0 is ignored; only the 1 to 0 step calls SetUpdateState(false).
  if (updateCount_ > 0 && --updateCount_ == 0) SetUpdateState(false);
}

void TStrings::Assign(const TPersistent* source) {
  if (auto* s = dynamic_cast<const TStrings*>(source)) {
    // Self-assignment is a no-op; otherwise Clear would empty the source before copying.
    if (s == this) return;
    BeginUpdate();
    Clear();
    // AddStrings opens its own bracket inside this one, so the whole copy still ends in one
    // change.
    AddStrings(*s);
    EndUpdate();
    return;
  }
  // A non-list source goes to the base dispatch, which asks the source's AssignTo or raises
  // EConvertError.
  TPersistent::Assign(source);
}

bool TStrings::Equals(const TStrings& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Get(i) != other.Get(i)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// TStringList

const TClassInfo& TStringList::StaticClass() {
  static const TClassInfo info("TStringList", &TStrings::StaticClass(), Constructor<TStringList>(), nullptr, {}, {});
  return info;
}

void TStringList::CheckIndex(int index, bool allowEnd) const {
  // allowEnd admits index == Count for insertion: with 3 lines Insert accepts 0 to 3, Get only 0
  // to 2.
  int limit = Count() + (allowEnd ? 1 : 0);
  if (index < 0 || index >= limit) throw EStringListError("List index out of bounds (" + IntToStr(index) + ")");
}

const String& TStringList::Get(int index) const {
  CheckIndex(index, false);
  return items_[static_cast<std::size_t>(index)];
}

void TStringList::Put(int index, const String& s) {
  CheckIndex(index, false);
  items_[static_cast<std::size_t>(index)] = s;
  Changed();
}

void TStringList::Insert(int index, const String& s) {
  CheckIndex(index, true);
  items_.insert(items_.begin() + index, s);
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index, false);
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

void TStringList::SetUpdateState(bool updating) {
  // Closing an update fires one change; opening one does nothing.
  if (!updating) Changed();
}

void TStringList::Changed() {
  // Suppressed while a bracket is open; EndUpdate calls SetUpdateState(false) after the count
  // reached zero, so that call fires.
  if (!Updating()) onChange_(this);
}

// ---------------------------------------------------------------------------
// TCollection

const TClassInfo& TCollection::StaticClass() {
  static const TClassInfo info("TCollection", &TPersistent::StaticClass(), nullptr, nullptr, {}, {});
  return info;
}

TCollection::TCollection(TClass itemClass, TPersistent* owner) : itemClass_(itemClass), owner_(owner) {}

TCollection::~TCollection() {
  // The counter is never lowered back to zero, so Clear's EndUpdate leaves it at 1 and no Update
  // call is made during teardown.
  updateCount_ = 1;  // no Update calls while tearing down
  Clear();
}

TCollectionItem* TCollection::Add() {
  // The item constructor inserts the item, so it is already in items_ when the pointer returns.
  auto* item = static_cast<TCollectionItem*>(itemClass_->CreateItem(this));
  return item;
}

TCollectionItem* TCollection::Insert(int index) {
  // Appends, then moves with clamping: Insert(99) on 2 items leaves the new item at index 2.
  TCollectionItem* item = Add();
  item->SetIndex(index);
  return item;
}

TCollectionItem* TCollection::Items(int i) const {
  if (i < 0 || i >= Count()) throw EListError("List index out of bounds (" + IntToStr(i) + ")");
  return items_[static_cast<std::size_t>(i)];
}

// Deleting runs the item destructor, which takes it out of items_.
void TCollection::Delete(int i) { delete Items(i); }

void TCollection::Clear() {
  if (items_.empty()) return;
  BeginUpdate();
  while (!items_.empty()) delete items_.back();
  EndUpdate();
}

void TCollection::BeginUpdate() { ++updateCount_; }

void TCollection::EndUpdate() {
  if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TCollection::Changed() {
  // Outside brackets a change is reported for the whole collection (null item).
  if (updateCount_ == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Assign(const TPersistent* source) {
  if (auto* c = dynamic_cast<const TCollection*>(source)) {
    if (c == this) return;
    BeginUpdate();
    // The catch keeps the update count balanced when Add or an item's Assign throws; items already
    // copied stay.
    try {
      Clear();
      // Items are created with this collection's item class, not the source's, and each copies
      // through its own Assign.
      for (int i = 0; i < c->Count(); ++i) Add()->Assign(c->Items(i));
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(source);
}

String TCollection::GetNamePath() const {
  // The owner's path, a dot, then this object's class name.
  if (owner_) return owner_->GetNamePath() + "." + ClassName();
  return ClassName();
}

void TCollection::InsertItem(TCollectionItem* item, bool checkClass) {
  // An item being constructed does not know its final class yet.
  if (checkClass && !item->InheritsFrom(itemClass_))
    throw EInvalidOperation(item->ClassName() + " is not of the item class " + itemClass_->ClassName());
  // IDs come from a per-collection counter and are never reused: items 0 and 1, delete one, add
  // one, gives 2.
  items_.push_back(item);
  item->collection_ = this;
  item->id_ = nextId_++;
  // Outside a bracket every insertion calls Update(nullptr) at once.
  if (updateCount_ == 0) Update(nullptr);
}

void TCollection::RemoveItem(TCollectionItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  // Items not in this list are ignored.
  if (it == items_.end()) return;
  items_.erase(it);
  item->collection_ = nullptr;
  if (updateCount_ == 0) Update(nullptr);
}

// ---------------------------------------------------------------------------
// TCollectionItem

const TClassInfo& TCollectionItem::StaticClass() {
  static const TClassInfo info("TCollectionItem", &TPersistent::StaticClass(), nullptr, nullptr, {}, {});
  return info;
}

TCollectionItem::TCollectionItem(TCollection* collection) {
  // Inserted from the base constructor, before any derived member exists; Update runs now unless
  // the collection is updating.
  if (collection) collection->InsertItem(this, false);
}

// Leaving the collection on destruction is what lets Clear and Delete simply delete items.
TCollectionItem::~TCollectionItem() { SetCollection(nullptr); }

void TCollectionItem::SetCollection(TCollection* c) {
  // Same collection is a no-op; otherwise the old one removes the item first (clearing
  // collection_), and InsertItem into the new one checks the item class and assigns a new ID.
  if (c == collection_) return;
  if (collection_) collection_->RemoveItem(this);
  if (c) c->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!collection_) return -1;
  auto& v = collection_->items_;
  // Linear search through the collection's list.
  return static_cast<int>(std::find(v.begin(), v.end(), this) - v.begin());
}

void TCollectionItem::SetIndex(int i) {
  if (!collection_) return;
  auto& v = collection_->items_;
  int cur = Index();
  // The target is clamped to 0..Count-1: SetIndex(-5) moves to the front, SetIndex(100) to the
  // back.
  i = std::clamp(i, 0, static_cast<int>(v.size()) - 1);
  if (cur == i) return;
  // Erase, then insert at the clamped index: moving index 0 to 2 in {A,B,C} gives {B,C,A}.
  v.erase(v.begin() + cur);
  v.insert(v.begin() + i, this);
  collection_->Changed();
}

String TCollectionItem::GetNamePath() const {
  // A collection path "Form1.TCollection" and index 2 give "Form1.TCollection[2]".
  if (collection_) return collection_->GetNamePath() + "[" + IntToStr(Index()) + "]";
  return ClassName();
}

void TCollectionItem::Changed(bool allItems) {
  // allItems passes null, meaning the whole collection; nothing is reported inside a bracket,
  // where EndUpdate later reports the whole collection.
  if (collection_ && collection_->updateCount_ == 0) collection_->Update(allItems ? nullptr : this);
}

// ---------------------------------------------------------------------------
// Class registry

namespace {
// Process-wide registry; every function below takes the mutex before touching either vector.
struct Registry {
  std::mutex mu;
  std::vector<TClass> classes;
  std::vector<TPaletteEntry> palette;
};
Registry& registry() {
  // Function-local static, so it exists on first use whatever order callers are initialised in.
  static Registry r;
  return r;
}
}  // namespace

void RegisterClass(TClass cls) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Identity of the record pointer makes registration idempotent.
  for (TClass c : r.classes)
    if (c == cls) return;
  r.classes.push_back(cls);
}

void RegisterClasses(std::initializer_list<TClass> classes) {
  for (TClass c : classes) RegisterClass(c);
}

TClass GetClass(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Linear, case-insensitive; the earliest registered class with that name wins.
  for (TClass c : r.classes)
    if (SameText(c->ClassName(), name)) return c;
  return nullptr;
}

TClass FindClass(std::string_view name) {
  TClass c = GetClass(name);
  if (!c) throw EClassNotFound("Class " + String(name) + " not found");
  return c;
}

void RegisterComponents(const String& page, std::initializer_list<TClass> classes) {
  for (TClass c : classes) {
    // RegisterClass takes the lock itself, so the palette lock is taken afterwards; palette
    // entries are not deduplicated, and registering twice adds two entries.
    RegisterClass(c);
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.palette.push_back({page, c});
  }
}

std::vector<TPaletteEntry> PaletteEntries() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Returns a copy taken under the lock.
  return r.palette;
}

// ---------------------------------------------------------------------------
// Property access by name

namespace {
const TPropInfo& Require(const TObject& obj, std::string_view name) {
  // Looks in the object's dynamic class, so subclass rows and overrides apply.
  const TPropInfo* p = obj.ClassType()->FindProperty(name);
  if (!p) throw EPropertyError("Property " + String(name) + " does not exist in " + obj.ClassName());
  return *p;
}
[[noreturn]] void KindError(const TObject& obj, const TPropInfo& p) {
  throw EPropertyError("Invalid property type for " + obj.ClassName() + "." + p.Name);
}
[[noreturn]] void ReadOnlyError(const TObject& obj, const TPropInfo& p) {
  throw EPropReadOnly("Property " + obj.ClassName() + "." + p.Name + " is read-only");
}
}  // namespace

const TPropInfo* GetPropInfo(const TObject& obj, std::string_view name) {
  return obj.ClassType()->FindProperty(name);
}

String GetStrProp(const TObject& obj, std::string_view name) {
  const TPropInfo& p = Require(obj, name);
  if (p.Kind != TTypeKind::String) KindError(obj, p);
  return p.GetStr(obj);
}

void SetStrProp(TObject& obj, std::string_view name, const String& v) {
  const TPropInfo& p = Require(obj, name);
  if (p.Kind != TTypeKind::String) KindError(obj, p);
  if (!p.SetStr) ReadOnlyError(obj, p);
  p.SetStr(obj, v);
}

std::int64_t GetOrdProp(const TObject& obj, std::string_view name) {
  const TPropInfo& p = Require(obj, name);
  // Every ordinal kind passes, including Boolean as 0 or 1 and Set as bits.
  if (!p.IsOrdinal()) KindError(obj, p);
  return p.GetOrd(obj);
}

void SetOrdProp(TObject& obj, std::string_view name, std::int64_t v) {
  const TPropInfo& p = Require(obj, name);
  if (!p.IsOrdinal()) KindError(obj, p);
  // No range check here; the row's lambda casts v to the setter's argument type.
  if (!p.SetOrd) ReadOnlyError(obj, p);
  p.SetOrd(obj, v);
}

double GetFloatProp(const TObject& obj, std::string_view name) {
  const TPropInfo& p = Require(obj, name);
  if (p.Kind != TTypeKind::Double) KindError(obj, p);
  return p.GetFloat(obj);
}

void SetFloatProp(TObject& obj, std::string_view name, double v) {
  const TPropInfo& p = Require(obj, name);
  if (p.Kind != TTypeKind::Double) KindError(obj, p);
  if (!p.SetFloat) ReadOnlyError(obj, p);
  p.SetFloat(obj, v);
}

TObject* GetObjectProp(const TObject& obj, std::string_view name) {
  const TPropInfo& p = Require(obj, name);
  // Any row with an object getter passes: Persistent, Component, Strings and Collection.
  if (!p.GetObj) KindError(obj, p);
  return p.GetObj(obj);
}

void SetObjectProp(TObject& obj, std::string_view name, TObject* v) {
  const TPropInfo& p = Require(obj, name);
  if (!p.GetObj) KindError(obj, p);
  // A setter wins when present: Ref rows store the reference, Object rows copy content.
  if (p.SetObj) {
    p.SetObj(obj, v);
    return;
  }
  // An owned sub-object without a setter: copy the content in place.
  auto* dest = dynamic_cast<TPersistent*>(p.GetObj(obj));
  auto* src = dynamic_cast<TPersistent*>(v);
  // Without a setter and without a persistent object to fill, the property counts as read-only; a
  // null src reaches the Assign overrides here, which end in the nil error.
  if (!dest) ReadOnlyError(obj, p);
  dest->Assign(src);
}

TMethod GetMethodProp(const TObject& obj, std::string_view name) {
  const TPropInfo& p = Require(obj, name);
  if (p.Kind != TTypeKind::Method) KindError(obj, p);
  return p.GetMethod(obj);
}

void SetMethodProp(TObject& obj, std::string_view name, const TMethod& v) {
  const TPropInfo& p = Require(obj, name);
  if (p.Kind != TTypeKind::Method) KindError(obj, p);
  p.SetMethod(obj, v);
}

String GetEnumProp(const TObject& obj, std::string_view name) {
  const TPropInfo& p = Require(obj, name);
  // Read through GetOrdProp, which already raises for non-ordinal kinds.
  std::int64_t v = GetOrdProp(obj, name);
  if (p.Kind == TTypeKind::Boolean) return v ? "True" : "False";
  if (p.Kind != TTypeKind::Enumeration || !p.Enum) KindError(obj, p);
  // A value outside the names, say 7 with 3 names, comes back as the number "7".
  if (v < 0 || v >= static_cast<std::int64_t>(p.Enum->Names.size())) return IntToStr(v);
  return p.Enum->Names[static_cast<std::size_t>(v)];
}

void SetEnumProp(TObject& obj, std::string_view name, std::string_view value) {
  const TPropInfo& p = Require(obj, name);
  // -1 marks no match, also for a Boolean value other than True or False.
  int v = -1;
  if (p.Kind == TTypeKind::Boolean) {
    if (SameText(value, "True")) v = 1;
    if (SameText(value, "False")) v = 0;
  } else if (p.Kind == TTypeKind::Enumeration && p.Enum) {
    // Case-insensitive match against the enumeration's names.
    v = p.Enum->IndexOf(value);
  } else {
    KindError(obj, p);
  }
  if (v < 0) throw EPropertyError("Invalid property value " + String(value) + " for " + obj.ClassName() + "." + p.Name);
  // The write goes through SetOrdProp, which raises EPropReadOnly when the row has no setter.
  SetOrdProp(obj, name, v);
}

}  // namespace vozez
