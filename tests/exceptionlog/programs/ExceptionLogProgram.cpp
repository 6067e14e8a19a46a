// A position-independent program built with debug information, its map
// written by vozez-mapgen after each build. An exception log on its form
// writes to the file given as the first argument, in the form given as the
// second ("text" or "xml"); a click on the form's button, dispatched by the
// application's message loop, throws on a known line, which the program
// prints as "line N" before it exits.
#include <cstdio>
#include <cstring>

#include "exceptionlog/LogError.h"
#include "host/StdCtrls.h"

using namespace vozez;

namespace {
int throwLine = 0;
}

class TOrdersForm : public TForm {
 public:
  explicit TOrdersForm(TComponent* owner) : TForm(owner), btnSave(new TButton(this)) {
    SetName("frmOrders");
    SetCaption("Orders");
    btnSave->SetName("btnSave");
    btnSave->SetParent(this);
    btnSave->SetOnClick(TNotifyEvent::Bind<&TOrdersForm::btnSaveClick>(this));
  }

  [[gnu::noinline]] void btnSaveClick(TObject*) {
    throwLine = __LINE__; throw EConvertError("'abc' is not a valid integer value");
  }

  TButton* btnSave;
};

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <log file> text|xml\n", argv[0]);
    return 2;
  }
  Application()->SetTitle("Orders");
  auto* form = Application()->CreateForm<TOrdersForm>();
  auto* log = new TQZExceptionLog(form);
  log->SetFormatting(std::strcmp(argv[2], "xml") == 0 ? qzlfXML : qzlfText);
  log->SetLogFile(argv[1]);
  log->SetFormats(TQZExceptionLog::kDefaultFormats + TQZLFormats{lfSourceLine});
  log->SetErrorDialog(edNone);
  log->SetActive(true);

  form->Show();
  form->btnSave->SetFocus();
  // Space on the focused button clicks it, as a user's key press does.
  PostMessage(form->Handle(), WM_KEYDOWN, VK_SPACE, 0);
  Application()->ProcessMessages();
  std::printf("line %d\n", throwLine);
  return throwLine > 0 ? 0 : 1;
}
