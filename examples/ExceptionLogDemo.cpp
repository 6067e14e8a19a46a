// Exception log section: a click handler raises an exception that nothing
// handles; the application hands it to the exception log, which appends a
// report to its log file (text, then XML) and shows the standard message.
#include <iostream>

#include "Demo.h"
#include "exceptionlog/LogError.h"
#include "host/StdCtrls.h"

namespace {

using namespace vozez;

class TInvoiceForm : public TForm {
 public:
  explicit TInvoiceForm(TComponent* owner) : TForm(owner), btnPost(new TButton(this)) {
    SetName("frmInvoice");
    SetCaption("Invoice");
    btnPost->SetName("btnPost");
    btnPost->SetParent(this);
    btnPost->SetOnClick(TNotifyEvent::Bind<&TInvoiceForm::btnPostClick>(this));
  }

  [[gnu::noinline]] void btnPostClick(TObject*) {
    const String amount = "12,5O";  // a letter O where a zero belongs
    if (amount.find_first_not_of("0123456789,") != String::npos)
      throw EConvertError(Format("'%s' is not a valid amount", {amount}));
  }

  TButton* btnPost;
};

// Clicks the button as a user's key press does, through the message loop.
void ClickThroughTheLoop(TInvoiceForm& form) {
  form.btnPost->SetFocus();
  PostMessage(form.Handle(), WM_KEYDOWN, VK_SPACE, 0);
  Application()->ProcessMessages();
}

}  // namespace

VOZEZ_DEMO_SECTION(80, "Exception log: an unhandled exception becomes an ERROR record") {
  TInvoiceForm form(nullptr);
  form.Show();
  TQZExceptionLog log(&form);
  log.SetFormats(TQZExceptionLog::kDefaultFormats + TQZLFormats{lfExceptionClassName, lfSourceLine, lfOSInfo,
                                                                 lfCPUInfo, lfMemoryInfo});
  log.SetErrorDialog(edStandard);
  log.SetActive(true);
  std::cout << "Map file: " << log.MapFile()->MapFileName() << '\n'
            << "Clicking btnPost: the record is written, then the standard message is shown.\n";

  log.SetLogFile(workDir + "/errors.log");
  ClickThroughTheLoop(form);
  vozez::demo::PrintFile(log.LogFile());

  log.SetFormatting(qzlfXML);
  log.SetLogFile(workDir + "/errors.xml");
  ClickThroughTheLoop(form);
  vozez::demo::PrintFile(log.LogFile());
}
