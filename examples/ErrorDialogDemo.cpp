// Error dialog section: an unhandled exception shows the exception log's
// error dialog; a scripted user ticks the screenshot box and presses the
// e-mail button, and the mail is "sent" into the demo's outbox folder (the
// pickup folder of the mail hand-off) instead of a real mail client.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "Demo.h"
#include "exceptionlog/LogDlg.h"
#include "exceptionlog/LogError.h"
#include "host/ui/Headless.h"
#include "platform/Mail.h"

namespace {

using namespace vozez;

// What a user sees, printed, then the actions a user takes.
void ActOnDialog(TCustomForm& form) {
  auto* d = dynamic_cast<TfrmVOZezErrorDialog*>(&form);
  if (!d) return;
  std::cout << "Dialog \"" << d->Caption() << "\", " << d->ClientWidth() << " x " << d->ClientHeight() << '\n'
            << "  message: " << d->lblErrorText->Lines()->Text();
  for (TControl* c : {static_cast<TControl*>(d->btnEmail), static_cast<TControl*>(d->cbAttachScreenshot),
                      static_cast<TControl*>(d->btnGoWEB), static_cast<TControl*>(d->btnClose)})
    if (c->Visible()) std::cout << "  " << c->Name() << " at " << c->Left() << ", " << c->Top() << ": \"" << c->Caption() << "\"\n";
  std::cout << "Ticking \"" << d->cbAttachScreenshot->Caption() << "\" and pressing \"" << d->btnEmail->Caption()
            << "\"\n";
  d->cbAttachScreenshot->SetChecked(true);
  d->btnEmail->Click();
  d->PressKey(VK_ESCAPE);
}

}  // namespace

VOZEZ_DEMO_SECTION(85, "Error dialog: the user mails the report with a screenshot") {
  const std::string outbox = workDir + "/outbox";
  std::filesystem::create_directories(outbox);
  platform::SetMailPickupFolder(outbox);

  TQZExceptionLog log(nullptr);
  log.SetLogFile(workDir + "/errors.log");
  log.SetActive(true);
  log.SendTo()->SetEMail("support@example.com;cc:qa@example.com");
  log.SendTo()->SetEMailSubject("Orders crashed");
  log.SendTo()->SetAttachLog(true);
  log.SendTo()->SetWWW("https://example.com/support");

  // Headless: a script plays the user. A windowed backend shows it on screen.
  ui::HeadlessBackend* headless = ui::Headless();
  if (headless) headless->SetModalScript(&ActOnDialog);
  try {
    throw EInOutError("Disk not ready");
  } catch (...) {
    Application()->HandleException(nullptr);
  }
  if (headless) headless->SetModalScript(nullptr);
  platform::SetMailPickupFolder("");

  for (const auto& e : std::filesystem::directory_iterator(outbox)) {
    std::cout << "Outbox: " << e.path().filename().string() << " (" << e.file_size() << " bytes), header:\n";
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line) && !line.empty()) std::cout << "  " << line << '\n';
  }
}
