#include "host/System.h"

#include "host/Classes.h"
#include "host/SysUtils.h"

namespace vozez {

int TEnumInfo::IndexOf(std::string_view name) const {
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
    auto inherited = parent_->Properties();
    all_.assign(inherited.begin(), inherited.end());
  }
  for (const TPropInfo& p : own_) {
    // A row that redeclares an inherited property replaces it in place.
    auto it = std::find_if(all_.begin(), all_.end(),
                           [&](const TPropInfo* q) { return SameText(q->Name, p.Name); });
    if (it != all_.end())
      *it = &p;
    else
      all_.push_back(&p);
  }
}

TClassInfo::~TClassInfo() = default;

bool TClassInfo::InheritsFrom(TClass c) const {
  for (TClass k = this; k; k = k->parent_)
    if (k == c) return true;
  return false;
}

TObject* TClassInfo::Create(TComponent* owner) const {
  if (!ctor_) throw EComponentError("Cannot create an instance of class " + String(name_));
  return ctor_(owner);
}

TObject* TClassInfo::CreateItem(TCollection* collection) const {
  if (!itemCtor_) throw EComponentError("Class " + String(name_) + " is not a collection item class");
  return itemCtor_(collection);
}

std::span<const TPropInfo* const> TClassInfo::Properties() const { return all_; }

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  for (const TPropInfo* p : all_)
    if (SameText(p->Name, name)) return p;
  return nullptr;
}

const TMethodEntry* TClassInfo::FindMethod(std::string_view name) const {
  for (TClass k = this; k; k = k->parent_)
    for (const TMethodEntry& m : k->methods_)
      if (SameText(m.Name, name)) return &m;
  return nullptr;
}

const TMethodEntry* TClassInfo::FindMethodByCode(void (*code)()) const {
  for (TClass k = this; k; k = k->parent_)
    for (const TMethodEntry& m : k->methods_)
      if (m.Code == code) return &m;
  return nullptr;
}

const TClassInfo& TObject::StaticClass() {
  static const TClassInfo info("TObject", nullptr, nullptr, nullptr, {}, {});
  return info;
}

String TObject::ClassName() const { return ClassType()->ClassName(); }

}  // namespace vozez
