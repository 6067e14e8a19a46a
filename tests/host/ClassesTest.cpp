/*
 * Tests for the published-class machinery. A sample component publishes an enumerated property and
 * a set property, each with a default equal to its field's initial value, and one event-typed
 * method. The tests check the order of its property rows, which values are stored, enum names read
 * and written as text, name rules and freeing order among owned components, binding an event from
 * a published method found by name, and class relations among exceptions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/Classes.h"

namespace vozez {
namespace {

enum TColorKind { ckRed, ckGreen, ckBlue };
// The names follow the enum's order, so each value maps to its name by position; GetEnumProp later
// returns the spelling given here.
const TEnumInfo kColorKind{"TColorKind", {"ckRed", "ckGreen", "ckBlue"}};

class TSample : public TComponent {
  VOZEZ_CLASS(TSample, TComponent)
 public:
  explicit TSample(TComponent* owner) : TComponent(owner) {}
  TColorKind Kind() const { return kind_; }
  void SetKind(TColorKind k) { kind_ = k; }
  TSet<TColorKind> Kinds() const { return kinds_; }
  void SetKinds(TSet<TColorKind> k) { kinds_ = k; }
  void Click(TObject*) { ++clicks; }
  int clicks = 0;

 private:
  TColorKind kind_ = ckGreen;
  TSet<TColorKind> kinds_{ckRed, ckBlue};
};

// The defaults given to the rows (ckGreen and {ckRed, ckBlue}) match the field initializers, so a
// new TSample stores neither property. The function-local static builds the info once, on first
// use.
const TClassInfo& TSample::StaticClass() {
  using P = TProp<TSample>;
  static const TClassInfo info("TSample", &TComponent::StaticClass(), Constructor<TSample>(), nullptr,
                               {P::Enum("Kind", kColorKind, &TSample::Kind, &TSample::SetKind, ckGreen),
                                P::Set<TColorKind>("Kinds", kColorKind, &TSample::Kinds, &TSample::SetKinds,
                                                   TSet<TColorKind>{ckRed, ckBlue})},
                               {P::Method<TNotifyEvent, &TSample::Click>("Click")});
  return info;
}

TEST(Classes, PropertiesInDeclarationOrderAfterParent) {
  auto props = TSample::StaticClass().Properties();
  std::vector<String> names;
  for (auto* p : props) names.push_back(p->Name);
  // TSample declares only Kind and Kinds, so Name and Tag are inherited rows, and they come first.
  EXPECT_EQ(names, (std::vector<String>{"Name", "Tag", "Kind", "Kinds"}));
}

TEST(Classes, DefaultsAreNotStored) {
  TSample s(nullptr);
  EXPECT_FALSE(GetPropInfo(s, "Kind")->IsStored(s));
  EXPECT_FALSE(GetPropInfo(s, "Kinds")->IsStored(s));
  // The lower-case "ckblue" is accepted, but GetEnumProp gives back the declared spelling
  // "ckBlue".
  SetEnumProp(s, "Kind", "ckblue");
  EXPECT_EQ(s.Kind(), ckBlue);
  EXPECT_TRUE(GetPropInfo(s, "Kind")->IsStored(s));
  EXPECT_EQ(GetEnumProp(s, "Kind"), "ckBlue");
}

// A component that notes its name when it is freed.
class TNoted : public TComponent {
 public:
  TNoted(TComponent* owner, const String& name, std::vector<String>& freed) : TComponent(owner), freed_(freed) {
    SetName(name);
  }
  // The name goes into a vector the caller owns, so that vector must outlive the component.
  ~TNoted() override { freed_.push_back(Name()); }

 private:
  std::vector<String>& freed_;
};

TEST(Classes, OwnerFreesInReverseOrderAndNamesAreUnique) {
  TComponent root(nullptr);
  auto* a = new TSample(&root);
  a->SetName("A");
  auto* b = new TSample(&root);
  // "a" clashes with the sibling "A" because names compare without case, and "1x" is refused for
  // starting with a digit.
  EXPECT_THROW(b->SetName("a"), EComponentError);
  EXPECT_THROW(b->SetName("1x"), EComponentError);
  b->SetName("B");
  EXPECT_EQ(root.FindComponent("b"), b);
  delete a;
  EXPECT_EQ(root.ComponentCount(), 1);

  std::vector<String> freed;
  {
    TComponent owner(nullptr);
    for (const char* name : {"First", "Second", "Third"}) new TNoted(&owner, name, freed);
    // Index 1 is "Second". The owner then holds First, Third and Fourth, and on leaving the scope
    // it frees them last-added first: Fourth, Third, First.
    delete owner.Components(1);  // one freed early leaves the list
    EXPECT_EQ(freed, (std::vector<String>{"Second"}));
    new TNoted(&owner, "Fourth", freed);
  }
  EXPECT_EQ(freed, (std::vector<String>{"Second", "Fourth", "Third", "First"}));
}

TEST(Classes, PublishedMethodBindsAnEvent) {
  TSample s(nullptr);
  // Lookup ignores case, so "click" finds the method published as "Click".
  const TMethodEntry* m = s.ClassType()->FindMethod("click");
  ASSERT_NE(m, nullptr);
  TNotifyEvent e = TNotifyEvent::FromMethod(TMethod{&s, m->Code});
  e(&s);
  EXPECT_EQ(s.clicks, 1);
  EXPECT_EQ(s.ClassType()->FindMethodByCode(e.Method().Code), m);
}

TEST(Classes, ExceptionHierarchyRelations) {
  EDivByZero e("x");
  EXPECT_TRUE(e.InheritsFrom(&EIntError::StaticClass()));
  EXPECT_TRUE(e.InheritsFrom(&EExternal::StaticClass()));
  // EDivByZero lies under EIntError, which lies under EExternal; it is not under EMathError.
  EXPECT_FALSE(e.InheritsFrom(&EMathError::StaticClass()));
  EXPECT_EQ(e.ClassName(), "EDivByZero");
}

}  // namespace
}  // namespace vozez
