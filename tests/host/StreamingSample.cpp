/*
 * Defines the class metadata for the sample classes: each StaticClass builds one static TClassInfo
 * holding a name, a parent class, constructors and a property list. The file also holds the
 * behaviour that streaming relies on, namely clearing references when a component is removed,
 * keeping panel parent and child lists in step, and recording what Loaded sees. CheckFormText is
 * the shared body of the fuzzer and the corpus replay. It reads a text into a root that already
 * owns components and then into a fresh component, and requires that writing the result, reading
 * it back and writing again gives the same text. Any broken rule aborts the process.
 */
#include "StreamingSample.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/Streaming.h"

namespace vozez::sample {

// Listed in the same order as the values of TSampleStyle, ssPlain first.
const TEnumInfo kSampleStyle{"TSampleStyle", {"ssPlain", "ssBold", "ssItalic", "ssUnderline"}};

const TClassInfo& TSampleAddress::StaticClass() {
  using P = TProp<TSampleAddress>;
  // Port's declared default of 25 matches the initial value of port_, so an untouched address
  // writes no Address.Port line.
  static const TClassInfo info("TSampleAddress", &TPersistent::StaticClass(), Constructor<TSampleAddress>(),
                               nullptr,
                               {P::Str("EMail", &TSampleAddress::EMail, &TSampleAddress::SetEMail),
                                P::Int("Port", &TSampleAddress::Port, &TSampleAddress::SetPort, 25)},
                               {});
  return info;
}

// Copies both fields when the source is another TSampleAddress and passes any other source to
// TPersistent::Assign. SetAddress goes through this, so reading Address fills the owned object and
// never replaces it.
void TSampleAddress::Assign(const TPersistent* source) {
  if (auto* a = dynamic_cast<const TSampleAddress*>(source)) {
    email_ = a->email_;
    port_ = a->port_;
    return;
  }
  TPersistent::Assign(source);
}

const TClassInfo& TSampleItem::StaticClass() {
  using P = TProp<TSampleItem>;
  // Weight's default of 1 matches weight_, so an item whose Weight is 1 writes no Weight line.
  // Link is a reference to a TSampleComponent.
  static const TClassInfo info(
      "TSampleItem", &TCollectionItem::StaticClass(), nullptr, ItemConstructor<TSampleItem>(),
      {P::Str("Caption", &TSampleItem::Caption, &TSampleItem::SetCaption),
       P::Int("Weight", &TSampleItem::Weight, &TSampleItem::SetWeight, 1),
       P::Ref<TSampleComponent>("Link", &TSampleItem::Link, &TSampleItem::SetLink)},
      {});
  return info;
}

// ---------------------------------------------------------------------------

const TClassInfo& TSampleComponent::StaticClass() {
  using C = TSampleComponent;
  using P = TProp<C>;
  // Each declared default equals the member's initial value in the header, so a freshly built
  // component writes no property lines, apart from a Caption that differs from Name.
  static const TClassInfo info(
      "TSampleComponent", &TComponent::StaticClass(), Constructor<C>(), nullptr,
      {P::Str("Caption", &C::Caption, &C::SetCaption).WithStored([](const TObject& o) {
         auto& c = static_cast<const C&>(o);
         return c.Caption() != c.Name();
       }),
       P::Int("Count", &C::Count, &C::SetCount, 0),
       P::UInt("Big", &C::Big, &C::SetBig, 0),
       P::Float("Ratio", &C::Ratio, &C::SetRatio, 1.5),
       P::Bool("Enabled", &C::Enabled, &C::SetEnabled, true),
       P::Enum("Style", kSampleStyle, &C::Style, &C::SetStyle, ssPlain),
       P::Set<TSampleStyle>("Styles", kSampleStyle, &C::Styles, &C::SetStyles, TSet<TSampleStyle>{}),
       P::Object("Address", &C::Address, &C::SetAddress),
       P::Object("Lines", &C::Lines, &C::SetLines),
       P::Object("Items", &C::Items, &C::SetItems),
       P::Bytes("Data", &C::Data, &C::SetData),
       P::Ref<C>("Partner", &C::Partner, &C::SetPartner),
       P::Event<TNotifyEvent>("OnChange", &C::OnChange, &C::SetOnChange),
       P::Event<TQueryEvent>("OnQuery", &C::OnQuery, &C::SetOnQuery)},
      {});
  return info;
}

// items_ is given TSampleItem as its item class and this component as its owner. address_, lines_
// and items_ live as long as the component, and their setters only assign into them.
TSampleComponent::TSampleComponent(TComponent* owner)
    : TComponent(owner),
      address_(std::make_unique<TSampleAddress>()),
      lines_(std::make_unique<TStringList>()),
      items_(std::make_unique<TCollection>(&TSampleItem::StaticClass(), this)) {}

TSampleComponent::~TSampleComponent() = default;

// Drops the free notification on the old partner before switching and asks for one on the new
// partner. Notification then clears partner_ when that component is removed.
void TSampleComponent::SetPartner(TSampleComponent* c) {
  if (partner_) RemoveFreeNotification(partner_);
  partner_ = c;
  if (c) FreeNotification(c);
}

// Records the call count, whether csLoading is still set and the Partner value before the base
// call. The tests use these to show that references are resolved before Loaded and that it runs
// exactly once.
void TSampleComponent::Loaded() {
  ++loadedCalls;
  loadingInLoaded = HasState(csLoading);
  partnerInLoaded = partner_;
  TComponent::Loaded();
}

// When a component is removed, clears partner_ if it points there, and clears every item Link that
// points there too.
void TSampleComponent::Notification(TComponent* c, TOperation op) {
  TComponent::Notification(c, op);
  if (op != TOperation::opRemove) return;
  if (c == partner_) partner_ = nullptr;
  for (int i = 0; i < items_->Count(); ++i) {
    auto* item = static_cast<TSampleItem*>(items_->Items(i));
    if (item->Link() == c) item->SetLink(nullptr);
  }
}

const TClassInfo& TSampleForm::StaticClass() {
  using P = TProp<TSampleForm>;
  // Has no properties of its own, only published methods; an event property in a form file names
  // one of these, as in OnChange = HandleChange.
  static const TClassInfo info("TSampleForm", &TSampleComponent::StaticClass(), Constructor<TSampleForm>(),
                               nullptr, {},
                               {P::Method<TNotifyEvent, &TSampleForm::HandleChange>("HandleChange"),
                                P::Method<TQueryEvent, &TSampleForm::HandleQuery>("HandleQuery")});
  return info;
}

// ---------------------------------------------------------------------------

const TClassInfo& TSamplePanel::StaticClass() {
  using P = TProp<TSamplePanel>;
  // Color and Cursor are plain integers with ident tables, so a value that has a name is written
  // by that name.
  static const TClassInfo info("TSamplePanel", &TComponent::StaticClass(), Constructor<TSamplePanel>(), nullptr,
                               {P::Int("Width", &TSamplePanel::Width, &TSamplePanel::SetWidth, 100),
                                P::Int("Color", &TSamplePanel::Color, &TSamplePanel::SetColor, clDefault)
                                    .WithIdents(kColorIdents),
                                P::Int("Cursor", &TSamplePanel::Cursor, &TSamplePanel::SetCursor, crDefault)
                                    .WithIdents(kCursorIdents)},
                               {});
  return info;
}

// Detaches this panel from its parent and clears the parent pointer of each child, so no panel
// keeps a pointer to this one after it is destroyed.
TSamplePanel::~TSamplePanel() {
  SetParentComponent(nullptr);
  for (TSamplePanel* c : children_) c->parent_ = nullptr;
}

void TSamplePanel::GetChildren(const std::function<void(TComponent*)>& proc, TComponent*) {
  // Iterates over a copy of children_, so proc may reparent a child without invalidating the loop.
  for (TSamplePanel* c : std::vector<TSamplePanel*>(children_)) proc(c);
}

void TSamplePanel::SetParentComponent(TComponent* parent) {
  auto* p = dynamic_cast<TSamplePanel*>(parent);
  // Walks up from the new parent and throws if it reaches this panel, before anything changes. For
  // example, with P2 under P1, making P2 the parent of P1 visits P2 and then P1, which is this
  // panel, so it throws.
  for (TSamplePanel* up = p; up; up = up->parent_)
    if (up == this) throw EInvalidOperation("A panel cannot contain itself");
  // The old parent forgets this panel before the new parent records it, so a panel appears in at
  // most one children_ list.
  if (parent_) std::erase(parent_->children_, this);
  parent_ = p;
  if (p) p->children_.push_back(this);
}

void TSamplePanel::Loaded() {
  ++loadedCalls;
  TComponent::Loaded();
}

// ---------------------------------------------------------------------------

void RegisterSampleClasses() {
  RegisterClasses({&TSampleComponent::StaticClass(), &TSampleForm::StaticClass(), &TSamplePanel::StaticClass()});
}

namespace {
// Prints the message and the offending text to stderr, then aborts, so the fuzzer sees a crash.
[[noreturn]] void Broken(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// Reads into a root that already owns components: they are read into, never
// freed, and no loading flag survives, whether the read succeeds or not.
void CheckReadIntoExisting(std::string_view text) {
  TSampleForm root(nullptr);
  auto* b = new TSampleComponent(&root);
  b->SetName("B");
  auto* p = new TSamplePanel(&root);
  p->SetName("P1");
  // Any exception is swallowed, because the checks below must hold whether the read succeeded or
  // failed.
  try {
    ReadComponentFromText(text, &root);
  } catch (const Exception&) {
  }
  // B and P1 must still be the first two owned components, in their original order; the read may
  // add more after them.
  if (root.ComponentCount() < 2 || root.Components(0) != b || root.Components(1) != p)
    Broken("components owned before the read are gone", text);
  // Index -1 stands for the root itself, so the root and every owned component are checked for
  // leftover csLoading or csReading.
  for (int i = -1; i < root.ComponentCount(); ++i) {
    TComponent* c = i < 0 ? &root : root.Components(i);
    if (c->ComponentState() & (csLoading | csReading)) Broken("a loading flag survived the read", text);
  }
}
}  // namespace

void CheckFormText(std::string_view text) {
  // Registers the sample classes itself, because the fuzzer calls this as well as the test.
  RegisterSampleClasses();
  CheckReadIntoExisting(text);
  std::unique_ptr<TComponent> first;
  try {
    first.reset(CreateComponentFromText(text, nullptr));
  } catch (const Exception&) {
    return;  // malformed input is refused; nothing may leak (ASan checks)
  }
  // What was read must write, read back and write the same again.
  String written;
  std::unique_ptr<TComponent> second;
  String again;
  try {
    // A tree that was read must also write. An exception at any of these three steps aborts,
    // printing the text written so far.
    written = WriteComponentToText(first.get());
    second.reset(CreateComponentFromText(written, nullptr));
    again = WriteComponentToText(second.get());
  } catch (const Exception& e) {
    Broken(e.what(), written);
  }
  // Only the second and third texts are compared; the input itself may differ from what is
  // written, for example in spacing or in default values it spells out.
  if (again != written) Broken("the form changes on a second round trip", written + "----\n" + again);
}

}  // namespace vozez::sample
