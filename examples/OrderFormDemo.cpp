// Order form section: one form file holds an order form whose input a check
// processor validates (edit, numeric edit, combo box, check box) next to an
// exception log and an application log. A script plays the user: it clicks
// Order on an empty form, then with a quantity that is not a number, then
// with everything right; each click runs the checks and shows the marks,
// the focus and the beeps. The order handler then fails on purpose, and the
// exception log records it.
#include <iostream>
#include <memory>

#include "Demo.h"
#include "applog/LogApp.h"
#include "checks/QZLChecks.h"
#include "exceptionlog/LogError.h"
#include "host/Resources.h"
#include "host/StdCtrls.h"
#include "host/Streaming.h"
#include "host/ui/Headless.h"

namespace {

using namespace vozez;

// The form class of OrderForm.txt: its published handler is what the file's
// OnClick names.
class TOrderForm : public TForm {
  VOZEZ_CLASS(TOrderForm, TForm)
 public:
  using TForm::TForm;

  void btnOrderClick(TObject*) {
    auto* checks = static_cast<TQZLCheckProcessor*>(FindComponent("Checks"));
    if (!checks->Execute()) {
      std::cout << "  Order refused: " << checks->FailedCount() << " check(s) failed\n";
      return;
    }
    const String country = static_cast<TComboBox*>(FindComponent("cbxCountry"))->Text();
    auto* appLog = static_cast<TQZAppLog*>(FindComponent("AppLog"));
    appLog->WriteAsString("ORDER", static_cast<TEdit*>(FindComponent("edName"))->Text() + " ordered " +
                                       static_cast<TEdit*>(FindComponent("edQuantity"))->Text() + " for " +
                                       country + "\r\n");
    std::cout << "  Order accepted and logged\n";
    if (country == "Tonga") throw EInvalidOperation("No shipping route to " + country);
  }
};

const TClassInfo& TOrderForm::StaticClass() {
  using P = TProp<TOrderForm>;
  static const TClassInfo info("TOrderForm", &TForm::StaticClass(), Constructor<TOrderForm>(), nullptr, {},
                               {P::Method<TNotifyEvent, &TOrderForm::btnOrderClick>("btnOrderClick")});
  return info;
}

template <class T>
T* Find(TComponent& form, const char* name) {
  return static_cast<T*>(form.FindComponent(name));
}

// Clicks Order as a user's key press does, through the message loop, and
// shows what the user would see.
void ClickOrder(TForm& form, ui::HeadlessBackend& ui) {
  ui.ClearRecords();
  Find<TButton>(form, "btnOrder")->SetFocus();
  PostMessage(form.Handle(), WM_KEYDOWN, VK_SPACE, 0);
  Application()->ProcessMessages();
  auto* checks = Find<TQZLCheckProcessor>(form, "Checks");
  for (int i = 0; i < checks->CheckProviders()->Count(); ++i) {
    TQZLCheckProvider* p = checks->CheckProviders()->Items(i);
    std::cout << "    " << p->CheckControl()->Name() << ": "
              << (p->CheckStatus() == csFailed ? "failed" : p->CheckStatus() == csValid ? "valid" : "unchecked");
    if (TImage* mark = p->LinkedImage(); mark && mark->Visible() && !mark->Picture()->Empty())
      std::cout << ", mark at (" << mark->Left() << ", " << mark->Top() << ") hint \"" << mark->Hint() << "\"";
    std::cout << "\n";
  }
  auto* focused = dynamic_cast<TControl*>(Screen()->ActiveControl());
  std::cout << "    focus: " << (focused ? focused->Name() : String("-"))
            << ", beeps: " << ui.Texts(ui::Recorded::Kind::Beep).size() << "\n";
}

}  // namespace

VOZEZ_DEMO_SECTION(95, "Order form: input checks, exception log and application log from one form file") {
  ui::HeadlessBackend& ui = ui::Headless() ? *ui::Headless() : ui::InstallHeadless();
  ui.SetEcho(false);
  RegisterClass(&TOrderForm::StaticClass());

  std::cout << "The form file:\n" << FindResourceText("OrderForm");
  std::unique_ptr<TOrderForm> form(new TOrderForm(nullptr));
  ReadComponentResource("OrderForm", form.get());
  auto* errorLog = Find<TQZExceptionLog>(*form, "ErrorLog");
  auto* appLog = Find<TQZAppLog>(*form, "AppLog");
  errorLog->SetLogFile(workDir + "/order-errors.log");
  appLog->SetLogFile(workDir + "/orders.log");
  form->Show();

  std::cout << "\n1. Order on the empty form:\n";
  ClickOrder(*form, ui);

  std::cout << "\n2. Name, country and terms given, the quantity is \"two\":\n";
  Find<TEdit>(*form, "edName")->SetText("Ann Berg");
  Find<TComboBox>(*form, "cbxCountry")->SetItemIndex(0);
  Find<TCheckBox>(*form, "cbTerms")->SetChecked(true);
  Find<TEdit>(*form, "edQuantity")->SetText("two");
  ClickOrder(*form, ui);

  std::cout << "\n3. The quantity is 2:\n";
  Find<TEdit>(*form, "edQuantity")->SetText("2");
  ClickOrder(*form, ui);

  std::cout << "\n4. An order to Tonga: the handler raises, the exception log records it:\n";
  Find<TComboBox>(*form, "cbxCountry")->SetItemIndex(2);
  ClickOrder(*form, ui);
  for (const String& shown : ui.Texts(ui::Recorded::Kind::Exception)) std::cout << "    shown: " << shown << "\n";

  vozez::demo::PrintFile(appLog->LogFile());
  vozez::demo::PrintFile(errorLog->LogFile());
}
