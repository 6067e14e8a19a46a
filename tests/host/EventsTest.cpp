// Events bound to lambdas and other callables, beside events bound to
// published methods: calls, var parameters, results, equality, ownership of
// the callable, the property rows and form files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "host/Classes.h"
#include "host/Streaming.h"

namespace vozez {
namespace {

using TQueryEvent = TEvent<bool(TObject* Sender, int Code, String& Text)>;

// Publishes a notify event and a query event as property rows, plus Clicked as a named method. The
// query event has a var String parameter and a bool result.
class TEventSource : public TComponent {
  VOZEZ_CLASS(TEventSource, TComponent)
 public:
  explicit TEventSource(TComponent* owner) : TComponent(owner) {}
  TNotifyEvent OnClick() const { return onClick_; }
  void SetOnClick(TNotifyEvent e) { onClick_ = e; }
  TQueryEvent OnQuery() const { return onQuery_; }
  void SetOnQuery(TQueryEvent e) { onQuery_ = e; }
  void Clicked(TObject*) { ++clicks; }
  int clicks = 0;

 private:
  TNotifyEvent onClick_;
  TQueryEvent onQuery_;
};

const TClassInfo& TEventSource::StaticClass() {
  using P = TProp<TEventSource>;
  static const TClassInfo info(
      "TEventSource", &TComponent::StaticClass(), Constructor<TEventSource>(), nullptr,
      {P::Event<TNotifyEvent>("OnClick", &TEventSource::OnClick, &TEventSource::SetOnClick),
       P::Event<TQueryEvent>("OnQuery", &TEventSource::OnQuery, &TEventSource::SetOnQuery)},
      {P::Method<TNotifyEvent, &TEventSource::Clicked>("Clicked")});
  return info;
}

TEST(Events, ALambdaGetsTheArgumentsSetsVarParametersAndReturnsItsResult) {
  TEventSource source(nullptr);
  TObject* sender = nullptr;
  // Text is a String& reference, so the lambda's += changes the caller's string.
  source.SetOnQuery([&sender](TObject* s, int code, String& text) {
    sender = s;
    text += IntToStr(code);
    return code > 0;
  });
  ASSERT_TRUE(source.OnQuery().Assigned());
  // A callable-bound event has no object, so Data() is null.
  EXPECT_EQ(source.OnQuery().Data(), nullptr);
  String text = "n=";
  EXPECT_TRUE(source.OnQuery()(&source, 4, text));
  EXPECT_EQ(sender, &source);
  EXPECT_EQ(text, "n=4");
  // With code 0 the result is false, but the text is still changed, to "n=40".
  EXPECT_FALSE(source.OnQuery()(&source, 0, text));
  EXPECT_EQ(text, "n=40");
}

int g_calls = 0;
void CountCall(TObject*) { ++g_calls; }
struct Counter {
  int* calls;
  void operator()(TObject*) const { ++*calls; }
};

TEST(Events, EveryKindOfCallableBindsAndEmptyOnesLeaveTheEventUnassigned) {
  g_calls = 0;
  void (*nullFunction)(TObject*) = nullptr;
  const struct {
    const char* name;
    TNotifyEvent event;
    bool assigned;
  } cases[] = {
      {"lambda", [](TObject*) { ++g_calls; }, true},
      {"function", &CountCall, true},
      {"function object", Counter{&g_calls}, true},
      {"std::function", std::function<void(TObject*)>(&CountCall), true},
      {"null function pointer", nullFunction, false},
      {"empty std::function", std::function<void(TObject*)>(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = g_calls;
    EXPECT_EQ(c.event.Assigned(), c.assigned);
    // Calling an unassigned event does nothing; g_calls stays the same.
    c.event(nullptr);
    EXPECT_EQ(g_calls, before + (c.assigned ? 1 : 0));
  }
}

TEST(Events, CopiesOfACallableEventAreEqualAndShareTheCallable) {
  auto state = std::make_shared<int>(0);
  TNotifyEvent a, other;
  {
    auto lambda = [state](TObject*) { ++*state; };
    a = lambda;
    other = lambda;  // made separately from the same lambda
    // Each event holds its own copy of the lambda, and each copy holds the shared_ptr.
    EXPECT_EQ(state.use_count(), 4);  // state, lambda, a, other
  }
  // The events keep their callables alive after the lambda is gone.
  EXPECT_EQ(state.use_count(), 3);
  TNotifyEvent copy = a;
  EXPECT_EQ(state.use_count(), 3);  // the copy shares a's callable
  TEventSource source(nullptr);
  const TNotifyEvent bound = TNotifyEvent::Bind<&TEventSource::Clicked>(&source);
  // Equality means sharing one callable. A copy is equal, but other, built separately from the
  // same lambda, is not.
  EXPECT_TRUE(copy == a);
  EXPECT_FALSE(other == a);
  EXPECT_FALSE(bound == a);
  EXPECT_FALSE(TNotifyEvent() == a);

  copy(nullptr);
  other(nullptr);
  // copy and other each ran the shared state once.
  EXPECT_EQ(*state, 2);
  // The last event that holds a callable frees it.
  other = nullptr;
  EXPECT_FALSE(other.Assigned());
  EXPECT_EQ(state.use_count(), 2);
  a = nullptr;
  // Clearing a does not free the callable, because copy still shares it.
  EXPECT_EQ(state.use_count(), 2);  // copy still holds it
  copy = nullptr;
  EXPECT_EQ(state.use_count(), 1);
}

TEST(Events, ACallableKeepsItsSignatureThroughThePropertyRows) {
  TEventSource from(nullptr), to(nullptr);
  int clicks = 0;
  from.SetOnClick([&clicks](TObject*) { ++clicks; });
  EXPECT_TRUE(GetPropInfo(from, "OnClick")->IsStored(from));
  // The property rows carry the callable itself, so afterwards the two events compare equal.
  SetMethodProp(to, "OnClick", GetMethodProp(from, "OnClick"));
  to.OnClick()(&to);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(to.OnClick() == from.OnClick());

  // A notify closure set into a row of another signature is never called as
  // that signature.
  SetMethodProp(to, "OnQuery", GetMethodProp(from, "OnClick"));
  String text;
  // The mismatched query event returns false instead of calling the notify closure.
  EXPECT_FALSE(to.OnQuery()(&to, 1, text));
  EXPECT_EQ(clicks, 1);
}

TEST(Events, FormFilesBindPublishedMethodsByNameAndCannotHoldACallable) {
  // Registration lets the reader find TEventSource by class name. The text binds OnClick to the
  // published method by its name, "Clicked".
  RegisterClasses({&TEventSource::StaticClass()});
  TEventSource root(nullptr);
  ReadComponentFromText("object Root: TEventSource\n  OnClick = Clicked\nend\n", &root);
  root.OnClick()(&root);
  EXPECT_EQ(root.clicks, 1);
  EXPECT_NE(WriteComponentToText(&root).find("OnClick = Clicked"), String::npos);

  // A lambda has no published name, so writing the form raises EWriteError with this message.
  root.SetOnClick([](TObject*) {});
  try {
    WriteComponentToText(&root);
    ADD_FAILURE() << "a form holding a callable was written";
  } catch (const EWriteError& e) {
    EXPECT_NE(String(e.Message()).find("not a published method"), String::npos) << e.Message();
  }
}

}  // namespace
}  // namespace vozez
