// A form with one control of each checked class, for the check tests.
#pragma once

#include <gtest/gtest.h>

#include "checks/QZLChecks.h"
#include "host/Forms.h"
#include "host/StdCtrls.h"
#include "host/ui/Headless.h"

namespace vozez::testing {

struct CheckForm {
  TForm* form;
  TEdit* edit;
  TMemo* memo;
  TCheckBox* check;
  TComboBox* combo;
  TEdit* number;

  explicit CheckForm(TComponent* owner) {
    form = new TForm(owner);
    form->SetName("frmOrder");
    edit = Make<TEdit>("edName", 10, 10);
    memo = Make<TMemo>("mmAddress", 10, 40);
    check = Make<TCheckBox>("cbTerms", 10, 140);
    combo = Make<TComboBox>("cbxCountry", 10, 170);
    number = Make<TEdit>("edQuantity", 10, 200);
  }
  template <class T>
  T* Make(const char* name, int left, int top) {
    auto* c = new T(form);
    c->SetName(name);
    c->SetParent(form);
    c->SetLeft(left);
    c->SetTop(top);
    return c;
  }
};

/// Installs the headless backend with its echo off and empties its records.
inline ui::HeadlessBackend& QuietHeadless() {
  ui::HeadlessBackend& h = ui::InstallHeadless();
  h.SetEcho(false);
  h.ClearRecords();
  return h;
}

/// Sets OnCheck verdicts: an OnCheck handler that writes `status`.
struct VerdictWriter : TObject {
  TQZLCheckStatus status = csFailed;
  int calls = 0;
  TQZLCheckStatus seen = csUnknown;
  void Write(TObject* sender) {
    ++calls;
    seen = static_cast<TQZLCheckProvider*>(sender)->CheckStatus();
    static_cast<TQZLCheckProvider*>(sender)->SetCheckStatus(status);
  }
  TNotifyEvent Event() { return TNotifyEvent::Bind<&VerdictWriter::Write>(this); }
};

}  // namespace vozez::testing
