// Order form section: one form file holds an order form whose input a check
// processor validates (edit, numeric edit, combo box, check box) next to the
// logs and monitors of the suite: an exception log, an application log, a
// dataset change log over a SQLite table, a folder monitor, a registry
// monitor and an event log component. A script plays the user: it clicks
// Order on an empty form, then with a quantity that is not a number, then
// with everything right; each click runs the checks and shows the marks,
// the focus and the beeps. The accepted order is stored everywhere at once:
// a table row (the dataset log prints its CHANGE records and statement), a
// file in the watched folder and a value under the watched key (each
// monitor's notification is printed when it reaches the main thread), an
// event log entry (read back by position) and an application log line. An
// order to Tonga then fails in the handler, and the exception log records it.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>

#include "Demo.h"
#include "applog/LogApp.h"
#include "checks/QZLChecks.h"
#include "datasetlog/LogDS.h"
#include "exceptionlog/LogError.h"
#include "host/Registry.h"
#include "host/Resources.h"
#include "host/SQLiteDB.h"
#include "host/StdCtrls.h"
#include "host/Streaming.h"
#include "host/ui/Headless.h"
#include "monitors/LogFile.h"
#include "monitors/LogNT.h"
#include "monitors/LogRegistry.h"
#include "platform/Registry.h"

namespace {

using namespace vozez;

// The form class of OrderForm.txt: its published handlers are what the
// file's events name. Main thread only.
class TOrderForm : public TForm {
  VOZEZ_CLASS(TOrderForm, TForm)
 public:
  using TForm::TForm;

  void btnOrderClick(TObject*) {
    auto* checks = Get<TQZLCheckProcessor>("Checks");
    if (!checks->Execute()) {
      std::cout << "  Order refused: " << checks->FailedCount() << " check(s) failed\n";
      return;
    }
    const String name = Get<TEdit>("edName")->Text();
    const String quantity = Get<TEdit>("edQuantity")->Text();
    const String country = Get<TComboBox>("cbxCountry")->Text();
    if (country == "Tonga") throw EInvalidOperation("No shipping route to " + country);
    StoreOrder(name, quantity, country);
    std::cout << "  Order accepted and stored\n";
  }

  // OnSQLStatement of the dataset log.
  void OrderSQL(TObject*, const String& sql) {
    TStringList lines;
    lines.SetText(sql);
    std::cout << "  dataset log, OnSQLStatement:\n";
    for (int i = 0; i < lines.Count(); ++i) std::cout << "    " << lines[i] << "\n";
  }
  // OnFileNotification of the folder monitor; the first one after an order
  // was saved is shown, later ones for the same file are only counted.
  void OrderFileArrived(TObject*, TFileNotificationOption Action) {
    ++fileNotifications_;
    if (!awaitFile_) return;
    awaitFile_ = false;
    std::cout << "  folder monitor, main thread: " << kFileNotificationOption.Names[Action] << " change in "
              << std::filesystem::path(Get<TQZFileLog>("OrderFolder")->Folder()).filename().string() << "\n";
  }
  // OnRegistryNotification of the registry monitor, shown as above.
  void SettingsChanged(TObject* Sender) {
    ++keyNotifications_;
    if (!awaitKey_) return;
    awaitKey_ = false;
    std::cout << "  registry monitor, main thread: change under " << static_cast<TQZRegistryLog*>(Sender)->Key()
              << "\n";
  }

  int FileNotifications() const { return fileNotifications_; }
  int KeyNotifications() const { return keyNotifications_; }

 private:
  template <class T>
  T* Get(const char* name) {
    return static_cast<T*>(FindComponent(name));
  }

  // One order into every store of the form; each monitor's report is
  // awaited before the next store is written, so they come in this order.
  void StoreOrder(const String& name, const String& quantity, const String& country) {
    const String text = name + " ordered " + quantity + " for " + country;
    ++orders_;

    auto* table = Get<TSQLiteTable>("OrderTable");
    table->Append();
    table->FieldByName("customer")->SetAsString(name);
    table->FieldByName("quantity")->SetAsInteger(StrToInt(quantity));
    table->FieldByName("country")->SetAsString(country);
    table->Post();

    awaitFile_ = true;
    TStringList file;
    file.Add(text);
    file.SaveToFile(Get<TQZFileLog>("OrderFolder")->Folder() + "/order-" + IntToStr(orders_) + ".txt");
    Await(awaitFile_, "the folder monitor");

    awaitKey_ = true;
    auto* watch = Get<TQZRegistryLog>("SettingsWatch");
    TRegistry reg;
    reg.SetRootKey(watch->RootKey());
    if (reg.OpenKey(watch->Key(), true)) reg.WriteString("LastOrder", text);
    Await(awaitKey_, "the registry monitor");

    Get<TQZNTEventLog>("EventLog")->WriteToEventLog(text, platform::EVENTLOG_INFORMATION_TYPE, 0, 1000 + orders_);
    Get<TQZAppLog>("AppLog")->WriteAsString("ORDER", text + "\r\n");
  }

  // Runs the application's message processing until a handler has cleared
  // `pending`, for at most 5 seconds.
  static void Await(const bool& pending, const char* who) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pending && std::chrono::steady_clock::now() < end) {
      Application()->ProcessMessages();
      CheckSynchronize(20);  // waits for the next queued call, at most 20 ms
    }
    if (pending) throw EInvalidOperation(String(who) + " did not report the order within 5 s");
  }

  int orders_ = 0;
  bool awaitFile_ = false, awaitKey_ = false;
  int fileNotifications_ = 0, keyNotifications_ = 0;
};

const TClassInfo& TOrderForm::StaticClass() {
  using P = TProp<TOrderForm>;
  static const TClassInfo info(
      "TOrderForm", &TForm::StaticClass(), Constructor<TOrderForm>(), nullptr, {},
      {P::Method<TNotifyEvent, &TOrderForm::btnOrderClick>("btnOrderClick"),
       P::Method<TQZLSQLStatementEvent, &TOrderForm::OrderSQL>("OrderSQL"),
       P::Method<TFileNotifyEvent, &TOrderForm::OrderFileArrived>("OrderFileArrived"),
       P::Method<TNotifyEvent, &TOrderForm::SettingsChanged>("SettingsChanged")});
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

VOZEZ_DEMO_SECTION(95, "Order form: input checks and every log and monitor of the suite from one form file") {
  namespace p = vozez::platform;
  ui::HeadlessBackend& ui = ui::Headless() ? *ui::Headless() : ui::InstallHeadless();
  ui.SetEcho(false);
  // A registry store of the demo's own; the event log files live beside it.
  p::SetRegistryRoot(workDir + "/registry");
  RegisterClasses({&TOrderForm::StaticClass(), &TQZDatasetLog::StaticClass()});
  {
    TSQLiteConnection setup(nullptr);
    setup.SetDatabaseName(workDir + "/orders.db");
    setup.ExecSQL(
        "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer VARCHAR(40) NOT NULL,"
        " quantity INTEGER NOT NULL, country VARCHAR(20) NOT NULL)");
  }
  const String folder = workDir + "/incoming";
  std::filesystem::create_directories(folder);

  std::cout << "The form file:\n" << FindResourceText("OrderForm");
  std::unique_ptr<TOrderForm> form(new TOrderForm(nullptr));
  ReadComponentResource("OrderForm", form.get());
  auto* errorLog = Find<TQZExceptionLog>(*form, "ErrorLog");
  auto* appLog = Find<TQZAppLog>(*form, "AppLog");
  auto* changes = Find<TQZDatasetLog>(*form, "OrderChanges");
  auto* table = Find<TSQLiteTable>(*form, "OrderTable");
  auto* folderLog = Find<TQZFileLog>(*form, "OrderFolder");
  auto* keyLog = Find<TQZRegistryLog>(*form, "SettingsWatch");
  auto* eventLog = Find<TQZNTEventLog>(*form, "EventLog");
  // What depends on the output folder is set here; the rest comes from the file.
  errorLog->SetLogFile(workDir + "/order-errors.log");
  appLog->SetLogFile(workDir + "/orders.log");
  changes->SetLogFile(workDir + "/order-changes.log");
  Find<TSQLiteConnection>(*form, "OrderDB")->SetDatabaseName(workDir + "/orders.db");
  table->SetActive(true);
  changes->SetActive(true);
  folderLog->SetFolder(folder);
  folderLog->SetActive(true);
  {
    TRegistry setup;
    setup.SetRootKey(keyLog->RootKey());
    setup.OpenKey(keyLog->Key(), true);
  }
  keyLog->SetActive(true);
  form->Show();
  std::cout << "\nwatching the folder " << std::filesystem::path(folder).filename().string()
            << " and the key HKEY_LOCAL_MACHINE\\" << keyLog->Key() << "\n";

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
  if (form->FileNotifications() == 0 || form->KeyNotifications() == 0)
    throw EInvalidOperation("The accepted order was not reported by both monitors");

  std::cout << "\n4. An order to Tonga: the handler raises, the exception log records it:\n";
  Find<TComboBox>(*form, "cbxCountry")->SetItemIndex(2);
  ClickOrder(*form, ui);
  for (const String& shown : ui.Texts(ui::Recorded::Kind::Exception)) std::cout << "    shown: " << shown << "\n";

  eventLog->Open();
  std::cout << "\nThe event log, read back by position (the newest of " << eventLog->EventCount() << "):\n";
  eventLog->ReadEvent(eventLog->EventCount() - 1);
  std::cout << "    source \"" << eventLog->EventSource() << "\", ID " << eventLog->EventID() << ", type "
            << eventLog->EventType() << ", " << eventLog->EventStringCount() << " string(s): \""
            << eventLog->EventString(0) << "\"\n";
  eventLog->Close();

  std::cout << "\nThe orders table:\n";
  for (table->First(); !table->Eof(); table->Next()) {
    for (int i = 0; i < table->FieldCount(); ++i) std::cout << (i ? " | " : "    ") << table->Fields(i)->AsString();
    std::cout << "\n";
  }
  std::cout << "\nThe files of the watched folder:\n";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) vozez::demo::PrintFile(entry.path().string());

  keyLog->SetActive(false);
  folderLog->SetActive(false);
  std::cout << "\nThe dataset log:\n";
  vozez::demo::PrintFile(changes->LogFile());
  vozez::demo::PrintFile(appLog->LogFile());
  vozez::demo::PrintFile(errorLog->LogFile());
  form.reset();
  p::SetRegistryRoot("");
}
