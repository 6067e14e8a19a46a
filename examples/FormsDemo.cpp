// Demo section: a small component tree loaded from a text form file,
// changed, and written back.
#include <fstream>
#include <iostream>
#include <memory>

#include "Demo.h"
#include "host/Classes.h"
#include "host/Streaming.h"

namespace {

using namespace vozez;

enum TDemoFormat { dfText, dfXML };
// The names are listed in enum order, so dfXML in a form file maps to value 1.
const TEnumInfo kDemoFormat{"TDemoFormat", {"dfText", "dfXML"}};
enum TDemoOption { doScreenshot, doLogFile, doAttachments };
// Supplies the element names for the Options set, written in a form file as a bracketed list such
// as [doScreenshot, doLogFile].
const TEnumInfo kDemoOption{"TDemoOption", {"doScreenshot", "doLogFile", "doAttachments"}};

// Where a log is sent: a persistent object owned by the log.
class TDemoSendTo : public TPersistent {
  VOZEZ_CLASS(TDemoSendTo, TPersistent)
 public:
  const String& EMail() const { return email_; }
  void SetEMail(const String& v) { email_ = v; }
  TSet<TDemoOption> Options() const { return options_; }
  void SetOptions(TSet<TDemoOption> v) { options_ = v; }

 private:
  String email_;
  // Kept equal to the default passed to the Options property in StaticClass, so a freshly built
  // object already holds that default.
  TSet<TDemoOption> options_{doLogFile};
};

const TClassInfo& TDemoSendTo::StaticClass() {
  using P = TProp<TDemoSendTo>;
  // Publishes EMail as a string and Options as a set of TDemoOption; the class has no published
  // methods.
  static const TClassInfo info(
      "TDemoSendTo", &TPersistent::StaticClass(), Constructor<TDemoSendTo>(), nullptr,
      {P::Str("EMail", &TDemoSendTo::EMail, &TDemoSendTo::SetEMail),
       P::Set<TDemoOption>("Options", kDemoOption, &TDemoSendTo::Options, &TDemoSendTo::SetOptions,
                           TSet<TDemoOption>{doLogFile})},
      {});
  return info;
}

// A log component: a switch, a file name, a format, a size limit, notes.
class TDemoLog : public TComponent {
  VOZEZ_CLASS(TDemoLog, TComponent)
 public:
  using TComponent::TComponent;
  bool Active() const { return active_; }
  void SetActive(bool v) { active_ = v; }
  const String& LogFile() const { return logFile_; }
  void SetLogFile(const String& v) { logFile_ = v; }
  TDemoFormat Formatting() const { return formatting_; }
  void SetFormatting(TDemoFormat v) { formatting_ = v; }
  double MaxSizeMB() const { return maxSize_; }
  void SetMaxSizeMB(double v) { maxSize_ = v; }
  TDemoSendTo* SendTo() const { return sendTo_.get(); }
  TStrings* Notes() const { return notes_.get(); }

 protected:
  // Calls the base first, then reports the values read from the file.
  void Loaded() override {
    TComponent::Loaded();
    std::cout << "  Loaded: " << Name() << " (Active = " << (active_ ? "True" : "False") << ", LogFile = "
              << logFile_ << ")\n";
  }

 private:
  bool active_ = false;
  // Matches the "demo.log" default given to the LogFile property.
  String logFile_ = "demo.log";
  TDemoFormat formatting_ = dfText;
  // MaxSizeMB is registered with no default value, unlike Active, LogFile and Formatting.
  double maxSize_ = 0;
  // Both objects are owned here and published through getters only, so "SendTo.EMail = ..." and
  // "Notes = (...)" fill these existing objects in place instead of replacing them.
  std::unique_ptr<TDemoSendTo> sendTo_ = std::make_unique<TDemoSendTo>();
  std::unique_ptr<TStringList> notes_ = std::make_unique<TStringList>();
};

const TClassInfo& TDemoLog::StaticClass() {
  using P = TProp<TDemoLog>;
  // Each default given here is the value the Active comment in the section calls "no longer
  // stored" once a property returns to it.
  static const TClassInfo info(
      "TDemoLog", &TComponent::StaticClass(), Constructor<TDemoLog>(), nullptr,
      {P::Bool("Active", &TDemoLog::Active, &TDemoLog::SetActive, false),
       P::Str("LogFile", &TDemoLog::LogFile, &TDemoLog::SetLogFile, "demo.log"),
       P::Enum("Formatting", kDemoFormat, &TDemoLog::Formatting, &TDemoLog::SetFormatting, dfText),
       P::Float("MaxSizeMB", &TDemoLog::MaxSizeMB, &TDemoLog::SetMaxSizeMB),
       P::Object("SendTo", &TDemoLog::SendTo), P::Object("Notes", &TDemoLog::Notes)},
      {});
  return info;
}

// A watcher that reports to a log (a reference) through an event.
class TDemoWatcher : public TComponent {
  VOZEZ_CLASS(TDemoWatcher, TComponent)
 public:
  using TComponent::TComponent;
  const String& Folder() const { return folder_; }
  void SetFolder(const String& v) { folder_ = v; }
  TDemoLog* Log() const { return log_; }
  // Storing null clears the reference without asking for a notification.
  void SetLog(TDemoLog* l) {
    log_ = l;
    // Asks l to report its removal, so the Notification override can drop the pointer before it
    // dangles.
    if (l) FreeNotification(l);
  }
  TNotifyEvent OnChange() const { return onChange_; }
  void SetOnChange(TNotifyEvent e) { onChange_ = e; }
  // Calls the bound handler directly; in the form file it is bound to the module's WatcherChange.
  void SimulateChange() { onChange_(this); }

 protected:
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    // Only removal of the referenced log clears log_; any other component's removal leaves it
    // alone.
    if (op == TOperation::opRemove && c == log_) log_ = nullptr;
  }

 private:
  String folder_;
  TDemoLog* log_ = nullptr;
  TNotifyEvent onChange_;
};

const TClassInfo& TDemoWatcher::StaticClass() {
  using P = TProp<TDemoWatcher>;
  static const TClassInfo info(
      "TDemoWatcher", &TComponent::StaticClass(), Constructor<TDemoWatcher>(), nullptr,
      {P::Str("Folder", &TDemoWatcher::Folder, &TDemoWatcher::SetFolder),
       P::Ref<TDemoLog>("Log", &TDemoWatcher::Log, &TDemoWatcher::SetLog),
       P::Event<TNotifyEvent>("OnChange", &TDemoWatcher::OnChange, &TDemoWatcher::SetOnChange)},
      {});
  return info;
}

// The root: a data module whose published method handles the watcher's event.
class TDemoModule : public TComponent {
  VOZEZ_CLASS(TDemoModule, TComponent)
 public:
  using TComponent::TComponent;
  void WatcherChange(TObject* sender) {
    // The cast relies on the sender being the watcher, which passes this from SimulateChange.
    auto* w = static_cast<TDemoWatcher*>(sender);
    std::cout << "  " << Name() << ".WatcherChange: " << w->Name() << " saw a change in " << w->Folder()
              << ", logged to " << (w->Log() ? w->Log()->LogFile() : String("(no log)")) << "\n";
  }
};

const TClassInfo& TDemoModule::StaticClass() {
  using P = TProp<TDemoModule>;
  // Publishes WatcherChange by name, so "OnChange = WatcherChange" binds to Module1's method.
  static const TClassInfo info("TDemoModule", &TComponent::StaticClass(), Constructor<TDemoModule>(), nullptr, {},
                               {P::Method<TNotifyEvent, &TDemoModule::WatcherChange>("WatcherChange")});
  return info;
}

// Watcher1 names Log1 before Log1 appears, so the reference is resolved after the whole tree is
// read; in Notes a doubled quote stands for one, so 'Kept for ''support''' reads as Kept for
// 'support'.
const char kForm[] =
    "object Module1: TDemoModule\n"
    "  object Watcher1: TDemoWatcher\n"
    "    Folder = '/var/spool/incoming'\n"
    "    Log = Log1\n"
    "    OnChange = WatcherChange\n"
    "  end\n"
    "  object Log1: TDemoLog\n"
    "    Active = True\n"
    "    LogFile = 'events.log'\n"
    "    MaxSizeMB = 2.5\n"
    "    SendTo.EMail = 'support@example.com'\n"
    "    SendTo.Options = [doScreenshot, doLogFile]\n"
    "    Notes = (\n"
    "      'Kept for ''support'''\n"
    "      'Line two')\n"
    "  end\n"
    "end\n";

}  // namespace

VOZEZ_DEMO_SECTION(10, "Forms: a component tree from a text form file") {
  // All three classes are registered before reading, so each object line's class name resolves.
  RegisterClasses({&TDemoModule::StaticClass(), &TDemoLog::StaticClass(), &TDemoWatcher::StaticClass()});
  const std::string in = workDir + "/Module1.txt";
  // Binary mode writes the newlines of kForm unchanged.
  std::ofstream(in, std::ios::binary) << kForm;
  vozez::demo::PrintFile(in);

  std::cout << "Reading it (Loaded runs once per component, after the reference is resolved):\n";
  // The root is created with no owner, so this unique_ptr is its only owner.
  std::unique_ptr<TComponent> module(CreateComponentFromFile(in, nullptr));
  // Lists the two children Module1 owns, by name and class.
  for (int i = 0; i < module->ComponentCount(); ++i)
    std::cout << "  owns " << module->Components(i)->Name() << ": " << module->Components(i)->ClassName() << "\n";
  auto* watcher = static_cast<TDemoWatcher*>(module->FindComponent("Watcher1"));
  watcher->SimulateChange();

  auto* log = static_cast<TDemoLog*>(module->FindComponent("Log1"));
  // dfXML differs from the dfText default, so Formatting now appears in the written file.
  log->SetFormatting(dfXML);
  log->SetActive(false);  // back to its default: no longer stored
  const std::string out = workDir + "/Module1.out.txt";
  WriteComponentFile(out, module.get());
  std::cout << "Written back after Formatting = dfXML and Active = False:\n";
  vozez::demo::PrintFile(out);

  std::cout << "A file naming a property that does not exist:\n";
  try {
    // Read into the existing module; the unknown Colour property raises an Exception, whose class
    // name and message are printed.
    ReadComponentFromText("object Module1: TDemoModule\n  object Log1: TDemoLog\n    Colour = 3\n  end\nend\n",
                          module.get());
  } catch (const Exception& e) {
    std::cout << "  " << e.ClassName() << ": " << e.Message() << "\n";
  }
}
