// The registry monitor on the real registry store, with changes made by the
// registry tool in other processes: options against kinds of change, the
// settings taken at the start, private change events, the worker's readable
// errors, handlers that stop or free their component, write into the
// watched key or raise, and form files.
#include <memory>

#include "MonitorTestUtil.h"
#include "host/Forms.h"
#include "host/Streaming.h"
#include "monitors/LogRegistry.h"
#include "platform/Registry.h"

namespace vozez {
namespace {

using testing::PumpBriefly;
using testing::PumpUntil;
using testing::ScratchDir;

// Exercises the registry monitor on a scratch registry store: changes are made by the registry
// tool in child processes, and the main thread's queue is served until the monitor's handler
// reports them. TRegForm is the handler target; it records each sender, then runs an optional
// follow-up, and collects messages passed to the application's exception handler. The fixture
// points the platform registry at the scratch store, creates the watched and marker keys, and
// builds monitors owned by its form. Settle writes under the marker key and waits for the marker's
// own monitor, so earlier changes have had their chance to be reported before counts are checked.
class TRegForm : public TComponent {
  VOZEZ_CLASS(TRegForm, TComponent)
 public:
  explicit TRegForm(TComponent* owner = nullptr) : TComponent(owner) {}
  std::vector<TObject*> senders;
  std::function<void(TQZRegistryLog*)> then;  // runs after recording
  void KeyChanged(TObject* Sender) {
    senders.push_back(Sender);
    if (then) then(static_cast<TQZRegistryLog*>(Sender));
  }
  void Failed(TObject*, Exception& E) { errors.push_back(E.Message()); }
  std::vector<String> errors;
};

// Publishes KeyChanged under that name, which lets a form file's "OnRegistryNotification =
// KeyChanged" bind to it when read.
const TClassInfo& TRegForm::StaticClass() {
  using P = TProp<TRegForm>;
  static const TClassInfo info("TRegForm", &TComponent::StaticClass(), Constructor<TRegForm>(), nullptr, {},
                               {P::Method<TNotifyEvent, &TRegForm::KeyChanged>("KeyChanged")});
  return info;
}

// Turns a worker's fatal exception into "ClassName: Message" for comparison; an empty pointer
// gives "none", and a thrown type not derived from Exception gives "other".
String Message(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const Exception& x) {
    return x.ClassName() + ": " + x.Message();
  } catch (...) {
    return "other";
  }
  return "none";
}

class RegistryLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both classes are registered so that form text can create them by name.
    RegisterClasses({&TQZRegistryLog::StaticClass(), &TRegForm::StaticClass()});
    ASSERT_FALSE(store.path().empty());
    // Every registry call in the process, and every call in the tool through --root, now works on
    // this test's scratch store; TearDown undoes it.
    platform::SetRegistryRoot(store.path());
    Create("Software\\Mon");
    Create("Software\\Marker");
  }
  void TearDown() override {
    // The marker and the form's monitors are destroyed before the registry root is reset, so their
    // workers stop while the store is still in place.
    marker.reset();
    form.DestroyComponents();
    platform::SetRegistryRoot("");
  }

  static void Create(const String& path) {
    platform::HKEY k = 0;
    // A result of 0 means the key exists, whether it was just created or was already there; the
    // handle is closed at once.
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, path, platform::KEY_ALL_ACCESS, &k), 0);
    platform::RegCloseKey(k);
  }

  // The registry tool, in another process, on this test's store.
  bool Reg(std::vector<std::string> args) {
    // The tool's path and the store's root go first, so every child works on the same store as the
    // monitors.
    args.insert(args.begin(), {VOZEZ_REG_TOOL, "--root", store.path()});
    return testing::RunIn("", args);
  }

  TQZRegistryLog* Monitor(const String& key, TRegistryNotificationOptions options, bool active = true) {
    auto* m = new TQZRegistryLog(&form);
    m->SetRootKey(HKEY_CURRENT_USER);
    m->SetKey(key);
    m->SetOptions(options);
    // Settings are made before activation because the worker takes them when it starts; later
    // changes are ignored until a restart.
    m->SetOnRegistryNotification(TNotifyEvent::Bind<&TRegForm::KeyChanged>(&form));
    if (active) m->SetActive(true);
    return m;
  }

  // A value written under the marker key, reported by its own monitor:
  // what earlier changes report has then been reported.
  void Settle() {
    // Built lazily on the first Settle with no owner, and reporting into markerForm, so its
    // reports never mix with form's senders.
    if (!marker) {
      marker = std::make_unique<TQZRegistryLog>(nullptr);
      marker->SetRootKey(HKEY_CURRENT_USER);
      marker->SetKey("Software\\Marker");
      marker->SetOptions({roLastSet});
      marker->SetOnRegistryNotification(TNotifyEvent::Bind<&TRegForm::KeyChanged>(&markerForm));
      marker->SetActive(true);
    }
    // The count is taken before the write so the wait is for a new report; markers++ makes each
    // value distinct (0, 1, 2…), so every set is a real change.
    const std::size_t before = markerForm.senders.size();
    ASSERT_TRUE(Reg({"set", "HKCU\\Software\\Marker", "m", std::to_string(markers++)}));
    ASSERT_TRUE(PumpUntil([&] { return markerForm.senders.size() > before; })) << "marker never reported";
    // Lets reports of earlier changes that are still queued be served before the caller counts.
    PumpBriefly();
  }

  ScratchDir store;
  TRegForm form, markerForm;
  std::unique_ptr<TQZRegistryLog> marker;
  int markers = 0;
};

TEST_F(RegistryLogTest, DefaultsAndPublishedProperties) {
  TQZRegistryLog log(nullptr);
  EXPECT_FALSE(log.Active());
  EXPECT_EQ(log.RootKey(), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(log.Key(), "Software\\Tervalong");
  EXPECT_EQ(log.Options(), (TRegistryNotificationOptions{roName, roAttributes}));
  EXPECT_EQ(log.Thread(), nullptr);
  const String text = WriteComponentToText(&log);
  EXPECT_EQ(text.find("RootKey"), String::npos) << "the default root is not stored\n" << text;
  EXPECT_NE(text.find("Options = [roName, roAttributes]"), String::npos) << text;
}

TEST_F(RegistryLogTest, EachOptionReportsItsKindOfChangeOnly) {
  struct Row {
    const char* name;
    TRegistryNotificationOptions options;
    std::vector<std::string> change;
    bool reported;
  };
  // Rows depend on their order: the set in row three creates Mon\Sub, which rows five and six
  // write into, and row four creates Sub2, which row seven deletes.
  const Row rows[] = {
      {"value set, last-set watched", {roLastSet}, {"set", "HKCU\\Software\\Mon", "v", "1"}, true},
      {"value set, names watched", {roName, roAttributes}, {"set", "HKCU\\Software\\Mon", "v", "2"}, false},
      {"subkey added, names watched", {roName}, {"set", "HKCU\\Software\\Mon\\Sub", "v", "1"}, true},
      {"subkey added, last-set watched", {roLastSet}, {"set", "HKCU\\Software\\Mon\\Sub2", "v", "1"}, false},
      {"value below, no subtree", {roLastSet}, {"set", "HKCU\\Software\\Mon\\Sub", "v", "3"}, false},
      {"value below, subtree", {roLastSet, roWatchSubFolders}, {"set", "HKCU\\Software\\Mon\\Sub", "v", "4"}, true},
      {"subkey deleted, names watched", {roName}, {"delete", "HKCU\\Software\\Mon\\Sub2"}, true},
      {"other key changed", {roName, roLastSet, roWatchSubFolders}, {"set", "HKCU\\Software\\Other", "v", "1"}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    form.senders.clear();
    // Each row gets a fresh monitor, freed at the end of the iteration, with the row's options.
    std::unique_ptr<TQZRegistryLog> m(Monitor("Software\\Mon", r.options));
    Settle();  // the worker's request is in place
    ASSERT_TRUE(Reg(r.change));
    if (r.reported) {
      ASSERT_TRUE(PumpUntil([&] { return !form.senders.empty(); }));
    }
    Settle();
    // One change gives exactly one report; the second Settle would catch a repeated one.
    EXPECT_EQ(form.senders.size(), r.reported ? 1u : 0u);
    if (r.reported) {
      EXPECT_EQ(form.senders.front(), m.get());
    }
    // The worker must still be running; otherwise its fatal error is printed.
    EXPECT_FALSE(m->Thread()->Finished()) << Message(m->Thread()->FatalException());
  }
}

TEST_F(RegistryLogTest, SettingsAreTakenWhenTheWorkerStarts) {
  std::unique_ptr<TQZRegistryLog> m(Monitor("Software\\Mon", {roLastSet}));
  // Changed while active, these do not reach the running worker, which still watches Mon for
  // last-set changes.
  m->SetKey("Software\\Marker");
  m->SetOptions({roName});
  Settle();
  ASSERT_TRUE(Reg({"set", "HKCU\\Software\\Mon", "v", "1"}));
  ASSERT_TRUE(PumpUntil([&] { return !form.senders.empty(); })) << "still the key and kinds of the start";
  // Each worker has its own event: the marker's changes never woke this one.
  Settle();
  EXPECT_EQ(form.senders.size(), 1u);
  m->SetActive(false);
  // After the restart, the worker watches Marker for names, so a new subkey under Marker is
  // reported.
  m->SetActive(true);  // now the new key and options
  Settle();
  form.senders.clear();
  ASSERT_TRUE(Reg({"set", "HKCU\\Software\\Marker\\Sub", "v", "1"}));
  ASSERT_TRUE(PumpUntil([&] { return !form.senders.empty(); }));
}

TEST_F(RegistryLogTest, WorkerEndsWithAReadableErrorInsteadOfWaitingForEver) {
  struct Row {
    const char* name;
    String key;
    TRegistryNotificationOptions options;
    String error;
  };
  // A missing key fails when it is opened; options with no kind of change, only subfolders, fail
  // when the watch is requested, with the system's EINVAL text.
  const Row rows[] = {
      {"missing key", "Software\\Missing", {roName}, "ERegistryNotificationError: Unable to open registry keySoftware\\Missing"},
      {"no kind selected", "Software\\Mon", {roWatchSubFolders},
       "ERegistryNotificationError: Unable to watch registry key Software\\Mon: " + SysErrorMessage(EINVAL)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<TQZRegistryLog> m(Monitor(r.key, r.options));
    EXPECT_TRUE(m->Active());
    // The worker ends on its own instead of waiting, so the wait is for Finished.
    ASSERT_TRUE(PumpUntil([&] { return m->Thread()->Finished(); }));
    EXPECT_EQ(Message(m->Thread()->FatalException()), r.error);
    EXPECT_TRUE(m->Active()) << "the main thread is not told";
  }
}

TEST_F(RegistryLogTest, KeyDeletedWhileWatchedIsReportedThenTheWorkerEnds) {
  Create("Software\\Mon\\Doomed");
  std::unique_ptr<TQZRegistryLog> m(Monitor("Software\\Mon\\Doomed", {roLastSet}));
  Settle();
  ASSERT_TRUE(Reg({"delete", "HKCU\\Software\\Mon\\Doomed"}));
  ASSERT_TRUE(PumpUntil([&] { return m->Thread()->Finished(); }));
  EXPECT_EQ(form.senders.size(), 1u);
  // Only the prefix is compared, with rfind at position 0, because the system's text after the
  // colon is not fixed here.
  EXPECT_EQ(Message(m->Thread()->FatalException()).rfind("ERegistryNotificationError: Unable to watch registry key Software\\Mon\\Doomed: ", 0), 0u)
      << Message(m->Thread()->FatalException());
}

TEST_F(RegistryLogTest, HandlerThatStopsOrFreesItsComponent) {
  // Taken before any worker of this test starts, as the baseline for the final check.
  const int baseThreads = testing::ThreadCount();
  struct Row {
    const char* name;
    std::function<void(TQZRegistryLog*)> act;
    bool freed;
  };
  const Row rows[] = {
      {"deactivates", [](TQZRegistryLog* m) { m->SetActive(false); }, false},
      {"frees", [](TQZRegistryLog* m) { delete m; }, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    form.senders.clear();
    TQZRegistryLog* m = Monitor("Software\\Mon", {roLastSet});
    Settle();
    // Captures r by reference, which stays valid for this iteration only; it is cleared before the
    // next write.
    form.then = [&](TQZRegistryLog* sender) { r.act(sender); };
    ASSERT_TRUE(Reg({"set", "HKCU\\Software\\Mon", "v", "1"}));
    ASSERT_TRUE(PumpUntil([&] { return !form.senders.empty(); }));
    form.then = nullptr;
    // A second change after the stop or free must add no report.
    ASSERT_TRUE(Reg({"set", "HKCU\\Software\\Mon", "v", "2"}));
    Settle();
    EXPECT_EQ(form.senders.size(), 1u);
    if (!r.freed) {
      EXPECT_FALSE(m->Active());
      EXPECT_EQ(m->Thread(), nullptr);
      // Only the deactivated monitor is still alive; the freed one was deleted by its handler.
      delete m;
    }
  }
  // The marker's worker is ended too, so that only the one thread allowed by the message may
  // remain.
  marker.reset();
  EXPECT_TRUE(PumpUntil([&] { return testing::ThreadCount() <= baseThreads + 1; }))
      << "the detached workers ended (the store's notification thread may stay)";
}

TEST_F(RegistryLogTest, HandlerWritingIntoTheWatchedKeyDoesNotTriggerItself) {
  std::unique_ptr<TQZRegistryLog> m(Monitor("Software\\Mon", {roLastSet}));
  Settle();
  // The handler writes into the watched key from the main thread; the count stays at one.
  form.then = [](TQZRegistryLog*) {
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("Software\\Mon", false));
    reg.WriteString("seen", "yes");
  };
  ASSERT_TRUE(Reg({"set", "HKCU\\Software\\Mon", "v", "1"}));
  ASSERT_TRUE(PumpUntil([&] { return !form.senders.empty(); }));
  Settle();
  EXPECT_EQ(form.senders.size(), 1u);
  form.then = nullptr;
}

TEST_F(RegistryLogTest, HandlerExceptionGoesToTheApplicationAndWatchingGoesOn) {
  // Routes exceptions that handlers raise to Failed, which keeps only the message; it is unbound
  // at the end.
  Application()->SetOnException(TExceptionEvent::Bind<&TRegForm::Failed>(&form));
  std::unique_ptr<TQZRegistryLog> m(Monitor("Software\\Mon", {roLastSet}));
  Settle();
  form.then = [](TQZRegistryLog*) { throw EConvertError("handler failed"); };
  ASSERT_TRUE(Reg({"set", "HKCU\\Software\\Mon", "v", "1"}));
  ASSERT_TRUE(PumpUntil([&] { return !form.errors.empty(); }));
  EXPECT_EQ(form.errors, (std::vector<String>{"handler failed"}));
  form.then = nullptr;
  // The worker renews its request after the handler: a change made before
  // that is not reported, so the next change is repeated until one is.
  bool reported = false;
  // At most 48 attempts, values 2 to 49, each waiting 200 ms: about 9.6 s before the test gives
  // up.
  for (int i = 2; i < 50 && !reported; ++i) {
    ASSERT_TRUE(Reg({"set", "HKCU\\Software\\Mon", "v", std::to_string(i)}));
    reported = PumpUntil([&] { return form.senders.size() >= 2; }, 200);
  }
  EXPECT_TRUE(reported) << "watching went on";
  EXPECT_FALSE(m->Thread()->Finished());
  Application()->SetOnException(nullptr);
}

TEST_F(RegistryLogTest, ActiveTwiceKeepsOneWorkerAndStopIsPrompt) {
  std::unique_ptr<TQZRegistryLog> m(Monitor("Software\\Mon", {roName}));
  auto* first = m->Thread();
  // A second activation keeps the running worker instead of starting another.
  m->SetActive(true);
  EXPECT_EQ(m->Thread(), first);
  m->SetActive(false);  // never changed: the stop ends the wait
  EXPECT_EQ(m->Thread(), nullptr);
  // Deactivating an inactive monitor does nothing.
  m->SetActive(false);
  EXPECT_FALSE(m->Active());
}

TEST_F(RegistryLogTest, StoredActiveMonitorLoadsAndWatchesItsStoredKey) {
  // RootKey is stored as its number, and Active = True in the stream starts the worker once
  // loading ends.
  const String text = "object Form1: TRegForm\n"
                      "  object RegistryLog1: TQZRegistryLog\n"
                      "    Active = True\n"
                      "    RootKey = " + std::to_string(HKEY_CURRENT_USER) + "\n"
                      "    Key = 'Software\\Mon'\n"
                      "    Options = [roLastSet]\n"
                      "    OnRegistryNotification = KeyChanged\n"
                      "  end\n"
                      "end\n";
  TRegForm loaded;
  ReadComponentFromText(text, &loaded);
  // Null when no component of that name exists or it is of another class.
  auto* m = dynamic_cast<TQZRegistryLog*>(loaded.FindComponent("RegistryLog1"));
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->Thread(), nullptr) << "started in Loaded";
  EXPECT_EQ(m->RootKey(), HKEY_CURRENT_USER);
  Settle();
  EXPECT_FALSE(m->Thread()->Finished()) << Message(m->Thread()->FatalException());
  ASSERT_TRUE(Reg({"set", "HKCU\\Software\\Mon", "v", "1"}));
  ASSERT_TRUE(PumpUntil([&] { return !loaded.senders.empty(); }));
  EXPECT_EQ(loaded.senders.front(), m);
  // Written back, the stored root key reads in again.
  const String written = WriteComponentToText(&loaded);
  // A root other than the default is written back, unlike the default root in
  // DefaultsAndPublishedProperties.
  EXPECT_NE(written.find("RootKey = " + std::to_string(HKEY_CURRENT_USER)), String::npos)
      << written;
}

}  // namespace
}  // namespace vozez
