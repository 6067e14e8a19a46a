// Demo section: an application event log whose handlers write one line per
// event of the application to the component's log file.
#include <iostream>

#include "Demo.h"
#include "applog/LogApp.h"
#include "host/Forms.h"
#include "host/ui/Headless.h"

namespace {

using namespace vozez;

// What a form would hold: handlers for the component's events, each writing
// one line to the component's log file.
class TEventWriter : public TObject {
 public:
  // The writer only refers to the log. The log is declared before the writer, so it outlives it.
  explicit TEventWriter(TQZAppLog& log) : log_(log) {}

  void Activate(TObject*) { Line("application activated"); }
  void Deactivate(TObject*) { Line("application deactivated"); }
  void Minimize(TObject*) { Line("application minimized"); }
  void Restore(TObject*) { Line("application restored"); }
  void Hint(TObject*) { Line("hint: " + Application()->Hint()); }
  void OnException(TObject*, Exception& E) { Line("exception " + E.ClassName() + ": " + E.Message()); }
  // Returns true and leaves the bool argument untouched; the context number is written to the
  // line.
  bool Help(std::uint16_t, std::intptr_t Data, bool&) {
    Line("help requested for context " + std::to_string(Data));
    return true;
  }
  void Settings(TObject*) { Line("system settings changed"); }

 private:
  // Each event becomes one "EVENT" record, closed with CR LF.
  void Line(const String& text) { log_.WriteAsString("EVENT", text + "\r\n"); }
  TQZAppLog& log_;
};

// The handler the application had before the component came.
struct THostCode : TObject {
  void Activate(TObject*) { std::cout << "  (the application's own OnActivate handler ran too)\n"; }
};

}  // namespace

VOZEZ_DEMO_SECTION(90, "Application event log: one line per application event") {
  // Reuses the backend an earlier section installed, or installs one.
  ui::HeadlessBackend& ui = ui::Headless() ? *ui::Headless() : ui::InstallHeadless();
  ui.SetEcho(false);
  // Clearing the records means the exception texts printed below come from this section only.
  ui.ClearRecords();
  TApplication* app = Application();

  THostCode hostCode;
  // This handler was set before the log existed. After the log is switched off, the check below
  // looks for it again.
  app->SetOnActivate(TNotifyEvent::Bind<&THostCode::Activate>(&hostCode));

  TQZAppLog appLog(nullptr);  // active at once: the application's events now reach it
  appLog.SetLogFile(workDir + "/appevents.log");
  // The file is cleared so that it holds only this section's lines when it is printed.
  appLog.ClearLog();
  TEventWriter writer(appLog);
  appLog.SetOnActivate(TNotifyEvent::Bind<&TEventWriter::Activate>(&writer));
  appLog.SetOnDeactivate(TNotifyEvent::Bind<&TEventWriter::Deactivate>(&writer));
  appLog.SetOnMinimize(TNotifyEvent::Bind<&TEventWriter::Minimize>(&writer));
  appLog.SetOnRestore(TNotifyEvent::Bind<&TEventWriter::Restore>(&writer));
  appLog.SetOnHint(TNotifyEvent::Bind<&TEventWriter::Hint>(&writer));
  appLog.SetOnException(TExceptionEvent::Bind<&TEventWriter::OnException>(&writer));
  appLog.SetOnHelp(THelpEvent::Bind<&TEventWriter::Help>(&writer));
  appLog.SetOnSettingsChanged(TNotifyEvent::Bind<&TEventWriter::Settings>(&writer));

  std::cout << "Driving the application: activation, minimize and restore, a hint, a help request,\n"
               "an unhandled exception, a change of system settings, deactivation.\n";
  // Deactivating and then activating yields a deactivated line and then an activated line.
  ui.SimulateActivation(false);
  ui.SimulateActivation(true);
  app->Minimize();
  app->Restore();
  app->SetHint("Saves the document");
  app->HelpContext(42);
  try {
    throw EConvertError("'abc' is not a valid integer value");
  } catch (...) {
    // The unhandled exception reaches the log's OnException handler and is also recorded as an
    // Exception entry, printed below.
    app->HandleException(app);
  }
  ui.SimulateSettingsChange();
  app->ProcessMessages();
  ui.SimulateActivation(false);

  for (const String& text : ui.Texts(ui::Recorded::Kind::Exception))
    std::cout << "Shown by the application's standard display: " << text << "\n";
  std::cout << "The log file, written by the handlers:\n";
  demo::PrintFile(appLog.LogFile());

  appLog.SetActive(false);
  // Compares the application's current OnActivate with a fresh Bind to the host handler.
  std::cout << "Switched off: the application's own OnActivate handler is back in place: "
            << (app->OnActivate() == TNotifyEvent::Bind<&THostCode::Activate>(&hostCode) ? "yes" : "no") << "\n";
  // Cleared before hostCode leaves scope, so the application keeps no handler bound to a destroyed
  // object.
  app->SetOnActivate(nullptr);
}
