// The folder change monitor on real folders, with changes made by other
// processes: each option against each kind of change, the report order, the
// handle table, Reset, failures, handlers that stop, retarget or free their
// component or raise, form files, and faults injected below the platform.
#include <cerrno>
#include <memory>

#include "host/Forms.h"
#include "host/Streaming.h"
#include "monitors/LogFile.h"
#include "MonitorTestUtil.h"
#include "platform/linux/Syscall.h"

namespace vozez {
namespace {

using testing::PumpBriefly;
using testing::PumpUntil;
using testing::ScratchDir;
using testing::Sh;

// The form that holds monitors and receives their events.
class TFileForm : public TComponent {
  // StaticClass, defined below, publishes FileChanged by name so that stored form text can bind
  // OnFileNotification to it.
  VOZEZ_CLASS(TFileForm, TComponent)
 public:
  explicit TFileForm(TComponent* owner = nullptr) : TComponent(owner) {}
  std::vector<TFileNotificationOption> actions;
  std::vector<TObject*> senders;
  // Runs inside the monitor's handler call, so a test can act on the sender while a report is
  // still being delivered.
  std::function<void(TQZFileLog*, TFileNotificationOption)> then;  // runs after recording
  // Action and sender are recorded before `then` runs, so a `then` that deletes the sender still
  // leaves the report counted; the stored pointer is only compared afterwards, never used.
  void FileChanged(TObject* Sender, TFileNotificationOption Action) {
    actions.push_back(Action);
    senders.push_back(Sender);
    if (then) then(static_cast<TQZFileLog*>(Sender), Action);
  }
  // Records the message, plus "@" and the sender's class name when there is a sender, e.g.
  // "handler failed@TQZFileLog".
  void Failed(TObject* Sender, Exception& E) { errors.push_back(E.Message() + (Sender ? "@" + Sender->ClassName() : "")); }
  std::vector<String> errors;
};

const TClassInfo& TFileForm::StaticClass() {
  using P = TProp<TFileForm>;
  // The method is registered with the TFileNotifyEvent signature; loaded text that names
  // FileChanged is bound through this entry.
  static const TClassInfo info("TFileForm", &TComponent::StaticClass(), Constructor<TFileForm>(), nullptr, {},
                               {P::Method<TFileNotifyEvent, &TFileForm::FileChanged>("FileChanged")});
  return info;
}


class FileLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both classes must be registered before ReadComponentFromText can create them by name.
    RegisterClasses({&TQZFileLog::StaticClass(), &TFileForm::StaticClass()});
    ASSERT_FALSE(scratch.path().empty());
    dir = scratch / "watched";
    std::filesystem::create_directories(dir);
    // The marker folder lies outside the watched one, so marker files never reach the monitors
    // under test, even those watching subfolders.
    std::filesystem::create_directories(scratch / "marker");
    baseThreads = testing::ThreadCount();
  }
  void TearDown() override {
    // The marker has no owner, so it is freed here; the form frees the monitors it owns. The
    // thread count is then compared with the count taken in SetUp.
    marker.reset();
    form.DestroyComponents();
    // Every worker, and the platform's reader with the last handle, is gone.
    EXPECT_TRUE(PumpUntil([&] { return testing::ThreadCount() == baseThreads; }))
        << testing::ThreadCount() << " threads, " << baseThreads << " before";
  }

  // A monitor owned by the form, reporting to it.
  TQZFileLog* Monitor(const String& folder, TFileNotificationOptions options, bool active = true) {
    auto* m = new TQZFileLog(&form);
    m->SetFolder(folder);
    m->SetOptions(options);
    m->SetOnFileNotification(TFileNotifyEvent::Bind<&TFileForm::FileChanged>(&form));
    if (active) m->SetActive(true);
    return m;
  }

  // Makes a change in the marker folder and waits until its monitor has
  // reported it, then serves the queue briefly: what the changes before it
  // report has then been reported.
  void Settle() {
    // Created on the first Settle only; it reports to markerForm so its reports never mix with
    // form.actions.
    if (!marker) {
      marker = std::make_unique<TQZFileLog>(nullptr);
      marker->SetFolder(scratch / "marker");
      marker->SetOptions({foFile});
      marker->SetOnFileNotification(TFileNotifyEvent::Bind<&TFileForm::FileChanged>(&markerForm));
      marker->SetActive(true);
    }
    const std::size_t before = markerForm.actions.size();
    // Each call creates a new file (m0, m1, ...), so each call is a fresh creation the marker must
    // report.
    ASSERT_TRUE(Sh(scratch / "marker", ": > m" + std::to_string(markers++)));
    ASSERT_TRUE(PumpUntil([&] { return markerForm.actions.size() > before; })) << "marker never reported";
    // The marker's report shows the worker threads have caught up with the earlier changes; the
    // short pump then delivers reports still queued.
    PumpBriefly();
  }

  ScratchDir scratch;
  String dir;
  TFileForm form, markerForm;
  std::unique_ptr<TQZFileLog> marker;
  int markers = 0;
  int baseThreads = 0;
};

using Actions = std::vector<TFileNotificationOption>;

TEST_F(FileLogTest, DefaultsAndPublishedProperties) {
  TQZFileLog log(nullptr);
  EXPECT_FALSE(log.Active());
  EXPECT_EQ(log.Folder(), "");
  EXPECT_EQ(log.Options(), (TFileNotificationOptions{foFile, foFolder}));
  EXPECT_EQ(log.Thread(), nullptr);
  log.SetActive(false);
  EXPECT_EQ(log.Thread(), nullptr) << "switching off with no worker does nothing";
  // Options is always stored, even at its initial value; Folder only when set.
  const String text = WriteComponentToText(&log);
  EXPECT_NE(text.find("Options = [foFile, foFolder]"), String::npos) << text;
  EXPECT_EQ(text.find("Folder ="), String::npos) << text;
}

// Each kind alone, with the change that it watches and a change it does not.
TEST_F(FileLogTest, EachOptionReportsItsKindOfChangeOnly) {
  struct Row {
    TFileNotificationOptions options;
    const char* setup;
    const char* change;
    Actions expected;
  };
  // Rows pair each kind with a change it sees and a change it does not: a mtime change is not an
  // attribute change, a chmod is not a time change, and renaming a file is not a folder change.
  // Without foWatchSubFolders a file in a subfolder goes unreported; with it, deep and newly made
  // subfolders are reported.
  const Row rows[] = {
      {{foFile}, "", ": > f", {foFile}},
      {{foFile}, "", "mkdir d", {}},
      {{foFolder}, "", "mkdir d", {foFolder}},
      {{foFolder}, ": > f", "mv f g", {}},
      {{foAttributes}, ": > f; chmod 644 f", "chmod 600 f", {foAttributes}},
      {{foAttributes}, ": > f; touch -d 2000-01-01 f", "touch -m -d 2001-01-01 f", {}},
      {{foSize}, ": > f; touch -d 2000-01-01 f", "printf abc >> f", {foSize}},
      {{foSize}, ": > f; touch -d 2000-01-01 f", "touch -m -d 2001-01-01 f", {}},
      {{foTime}, ": > f; touch -d 2000-01-01 f", "touch -m -d 2001-01-01 f", {foTime}},
      {{foTime}, ": > f; chmod 644 f", "chmod 600 f", {}},
      {{foFile}, "mkdir sub", ": > sub/f", {}},
      {{foFile, foWatchSubFolders}, "mkdir sub", ": > sub/f", {foFile}},
      {{foAttributes, foWatchSubFolders}, "mkdir -p sub/s2; : > sub/s2/f", "chmod 600 sub/s2/f", {foAttributes}},
      {{foFile, foWatchSubFolders}, "", "mkdir n; : > n/f", {foFile}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.setup) + " | " + r.change + " | options " + std::to_string(r.options.Bits()));
    // A fresh folder per row, so one row's setup never carries over to the next.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (*r.setup) {
      ASSERT_TRUE(Sh(dir, r.setup));
    }
    form.actions.clear();
    // The monitor starts after the setup, so only the change under test is seen.
    std::unique_ptr<TQZFileLog> m(Monitor(dir, r.options));
    ASSERT_TRUE(Sh(dir, r.change));
    // Rows that expect reports wait for them; rows that expect none rely on Settle alone to bound
    // the wait.
    if (!r.expected.empty()) {
      ASSERT_TRUE(PumpUntil([&] { return form.actions.size() >= r.expected.size(); }));
    }
    Settle();
    EXPECT_EQ(form.actions, r.expected);
    for (TObject* s : form.senders) EXPECT_EQ(s, m.get());
    form.senders.clear();
  }
}

TEST_F(FileLogTest, OneChangeOfSeveralKindsIsReportedOncePerKindInOptionOrder) {
  ASSERT_TRUE(Sh(dir, ": > f; touch -d 2000-01-01 f"));
  std::unique_ptr<TQZFileLog> m(Monitor(dir, {foFile, foFolder, foAttributes, foSize, foTime}));
  // One handle per selected kind, five here.
  ASSERT_EQ(m->Thread()->HandleCount(), 5);
  // Appending changes both the size and the mtime but creates no name, so only foSize and foTime
  // come, once each.
  ASSERT_TRUE(Sh(dir, "printf abc >> f"));
  ASSERT_TRUE(PumpUntil([&] { return form.actions.size() >= 2; }));
  Settle();
  EXPECT_EQ(form.actions, (Actions{foSize, foTime}));
}

TEST_F(FileLogTest, HandleTableFollowsOptionsInKindOrder) {
  struct Row {
    TFileNotificationOptions options;
    Actions slots;
  };
  // Slots follow the fixed kind order File, Folder, Attributes, Size, Time, whatever order the set
  // was written in. foWatchSubFolders never takes a slot, and an empty selection still gets a
  // worker with no handles.
  const Row rows[] = {
      {{foTime, foFile}, {foFile, foTime}},
      {{foWatchSubFolders, foSize, foFolder}, {foFolder, foSize}},
      {{foFile, foFolder, foAttributes, foSize, foTime, foWatchSubFolders}, {foFile, foFolder, foAttributes, foSize, foTime}},
      {{foWatchSubFolders}, {}},
      {{}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.options.Bits());
    std::unique_ptr<TQZFileLog> m(Monitor(dir, r.options));
    ASSERT_NE(m->Thread(), nullptr);
    ASSERT_EQ(m->Thread()->HandleCount(), static_cast<int>(r.slots.size()));
    for (std::size_t i = 0; i < r.slots.size(); ++i) EXPECT_EQ(m->Thread()->HandleFilter(static_cast<int>(i)), r.slots[i]);
  }
  // With no kind selected the worker only waits: nothing is ever reported.
  std::unique_ptr<TQZFileLog> idle(Monitor(dir, {foWatchSubFolders}));
  ASSERT_TRUE(Sh(dir, "mkdir x; : > x/f; : > g"));
  Settle();
  EXPECT_TRUE(form.actions.empty());
}

TEST_F(FileLogTest, ResetOnlyWhenFolderOrOptionsReallyChange) {
  // On a case-sensitive file system "Watched" is a different folder from "watched", so the name
  // comparison must see them as different.
  const String upper = scratch / "Watched";  // a different folder on this file system
  std::filesystem::create_directories(upper);
  struct Row {
    const char* name;
    std::function<void(TQZFileLog&)> change;
    bool reset;
  };
  const Row rows[] = {
      {"same folder", [&](TQZFileLog& m) { m.SetFolder(dir); }, false},
      {"folder differing in letter case", [&](TQZFileLog& m) { m.SetFolder(upper); }, true},
      {"same options", [](TQZFileLog& m) { m.SetOptions({foFile, foTime}); }, false},
      {"other options", [](TQZFileLog& m) { m.SetOptions({foFile, foSize}); }, true},
      {"options with the subtree added", [](TQZFileLog& m) { m.SetOptions({foFile, foTime, foWatchSubFolders}); }, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<TQZFileLog> m(Monitor(dir, {foFile, foTime}));
    auto* thread = m->Thread();
    // A reset replaces the watch handles, so a changed handle in slot 0 shows a reset, while the
    // same thread object shows the worker was kept.
    const platform::HANDLE before = thread->Handle(0);
    r.change(*m);
    EXPECT_EQ(m->Thread(), thread) << "the worker stays";
    EXPECT_EQ(thread->Handle(0) != before, r.reset);
  }
  // After a reset the new folder is watched and the old one not.
  form.actions.clear();
  std::unique_ptr<TQZFileLog> m(Monitor(dir, {foFile}));
  m->SetFolder(upper);
  // Both folders change, but only the file in `upper` must be reported after the retarget.
  ASSERT_TRUE(Sh(dir, ": > old"));
  ASSERT_TRUE(Sh(upper, ": > new"));
  ASSERT_TRUE(PumpUntil([&] { return !form.actions.empty(); }));
  Settle();
  EXPECT_EQ(form.actions, (Actions{foFile}));
}

TEST_F(FileLogTest, FolderThatCannotBeWatchedRaisesWithTheReason) {
  ASSERT_TRUE(Sh(dir, ": > plain"));
  struct Row {
    String folder;
    int err;
  };
  // A missing path gives ENOENT, a plain file ENOTDIR, and an empty folder name ENOENT.
  const Row rows[] = {{dir + "/missing", ENOENT}, {dir + "/plain", ENOTDIR}, {"", ENOENT}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.folder);
    TQZFileLog m(nullptr);
    m.SetFolder(r.folder);
    try {
      m.SetActive(true);
      ADD_FAILURE() << "no error";
    } catch (const EFileNotificationError& e) {
      // The message must begin with kFileNotificationError followed by ": "; rfind at position 0
      // tests only that prefix.
      EXPECT_EQ(e.Message().rfind(String(kFileNotificationError) + ": ", 0), 0u) << e.Message();
      EXPECT_EQ(e.ErrorCode(), r.err);
    }
    EXPECT_TRUE(m.Active()) << "the flag was stored first";
    EXPECT_EQ(m.Thread(), nullptr);
  }
  // A running monitor retargeted to a bad folder keeps its worker with no
  // handle, and watches again once the folder is good.
  std::unique_ptr<TQZFileLog> m(Monitor(dir, {foFile, foFolder}));
  // The bad folder is still stored and the worker kept with no handles; setting a good folder then
  // gives two handles, one for foFile and one for foFolder.
  EXPECT_THROW(m->SetFolder(dir + "/missing"), EFileNotificationError);
  EXPECT_EQ(m->Folder(), dir + "/missing");
  ASSERT_NE(m->Thread(), nullptr);
  EXPECT_EQ(m->Thread()->HandleCount(), 0);
  m->SetFolder(dir);
  EXPECT_EQ(m->Thread()->HandleCount(), 2);
  ASSERT_TRUE(Sh(dir, "mkdir d"));
  ASSERT_TRUE(PumpUntil([&] { return !form.actions.empty(); }));
  EXPECT_EQ(form.actions.front(), foFolder);
}

TEST_F(FileLogTest, ActiveTwiceKeepsOneWorker) {
  std::unique_ptr<TQZFileLog> m(Monitor(dir, {foFile}));
  auto* first = m->Thread();
  const int threads = testing::ThreadCount();
  m->SetActive(true);
  EXPECT_EQ(m->Thread(), first);
  EXPECT_EQ(testing::ThreadCount(), threads);
  ASSERT_TRUE(Sh(dir, ": > f"));
  ASSERT_TRUE(PumpUntil([&] { return !form.actions.empty(); }));
  Settle();
  EXPECT_EQ(form.actions, (Actions{foFile})) << "one worker, one report";
}

// What the handler does to its own component, applied once the handler has
// returned; the worker then ends by itself.
TEST_F(FileLogTest, HandlerThatStopsRetargetsOrFreesItsComponent) {
  const String other = scratch / "other";
  std::filesystem::create_directories(other);
  struct Row {
    const char* name;
    std::function<void(TQZFileLog*)> act;
    bool freed;
    bool watchesOther;
  };
  const Row rows[] = {
      {"deactivates", [](TQZFileLog* m) { m->SetActive(false); }, false, false},
      {"frees", [](TQZFileLog* m) { delete m; }, true, false},
      {"retargets", [&](TQZFileLog* m) { m->SetFolder(other); }, false, true},
      {"changes options", [](TQZFileLog* m) { m->SetOptions({foFolder}); }, false, false},
      {"deactivates and activates again", [](TQZFileLog* m) { m->SetActive(false); m->SetActive(true); }, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    form.actions.clear();
    TQZFileLog* m = Monitor(dir, {foFile, foSize});
    bool acted = false;
    form.then = [&](TQZFileLog* sender, TFileNotificationOption) {
      if (acted) return;
      acted = true;
      r.act(sender);
    };
    // A new file name per row, so each row starts with a creation. That creation also changes the
    // size, but only one report may arrive because the handler acts on the first.
    ASSERT_TRUE(Sh(dir, "printf x > f" + std::to_string(&r - rows)));
    ASSERT_TRUE(PumpUntil([&] { return acted; }));
    Settle();
    const std::size_t reported = form.actions.size();
    EXPECT_EQ(reported, 1u) << "nothing after the handler acted on the first report";
    ASSERT_TRUE(Sh(dir, ": > later" + std::to_string(&r - rows)));
    ASSERT_TRUE(Sh(other, ": > later" + std::to_string(&r - rows)));
    // Only the retargeted monitor and the one switched off and on again still report foFile for
    // the later changes.
    if (r.watchesOther || (!r.freed && std::string(r.name) == "deactivates and activates again")) {
      ASSERT_TRUE(PumpUntil([&] { return form.actions.size() > reported; }));
      EXPECT_EQ(form.actions.back(), foFile);
    }
    Settle();
    // Stopped, freed and foFolder-only monitors must report nothing for the later file changes.
    if (std::string(r.name) == "deactivates" || r.freed || std::string(r.name) == "changes options") {
      EXPECT_EQ(form.actions.size(), reported) << "nothing reported after the stop or for unselected kinds";
    }
    form.then = nullptr;
    // The "frees" row has already deleted the monitor in its handler.
    if (!r.freed) delete m;
  }
}

TEST_F(FileLogTest, HandlerExceptionGoesToTheApplicationAndWatchingGoesOn) {
  Application()->SetOnException(TExceptionEvent::Bind<&TFileForm::Failed>(&form));
  std::unique_ptr<TQZFileLog> m(Monitor(dir, {foFile}));
  // The creation of "a" is recorded before `then` throws, so after "rm a" two actions in all show
  // that watching went on.
  form.then = [](TQZFileLog*, TFileNotificationOption) { throw EConvertError("handler failed"); };
  ASSERT_TRUE(Sh(dir, ": > a"));
  ASSERT_TRUE(PumpUntil([&] { return !form.errors.empty(); }));
  EXPECT_EQ(form.errors, (std::vector<String>{"handler failed@TQZFileLog"}));
  EXPECT_TRUE(m->Active());
  EXPECT_FALSE(m->Thread()->Finished());
  form.then = nullptr;
  ASSERT_TRUE(Sh(dir, "rm a"));
  ASSERT_TRUE(PumpUntil([&] { return form.actions.size() >= 2; })) << "the next change is reported";
  Application()->SetOnException(nullptr);
}

TEST_F(FileLogTest, UnassignedOrInactiveReportsNothingButKeepsWatching) {
  std::unique_ptr<TQZFileLog> m(Monitor(dir, {foFile}));
  // With no handler bound, changes are dropped but the watch stays armed; rebinding makes the next
  // change reported.
  m->SetOnFileNotification(nullptr);
  ASSERT_TRUE(Sh(dir, ": > a; : > b"));
  Settle();
  EXPECT_TRUE(form.actions.empty());
  m->SetOnFileNotification(TFileNotifyEvent::Bind<&TFileForm::FileChanged>(&form));
  ASSERT_TRUE(Sh(dir, "rm a"));
  ASSERT_TRUE(PumpUntil([&] { return !form.actions.empty(); })) << "the handles were re-armed";
}

String FormText(const String& folder, const char* active) {
  // Active is put in the text as given, "True" or "False"; Options selects only foTime, giving one
  // slot.
  return "object Form1: TFileForm\n"
         "  object FileLog1: TQZFileLog\n"
         "    Active = " + String(active) + "\n"
         "    Folder = '" + folder + "'\n"
         "    Options = [foTime]\n"
         "    OnFileNotification = FileChanged\n"
         "  end\n"
         "end\n";
}

TEST_F(FileLogTest, StoredActiveMonitorLoadsAndWatchesItsStoredFolder) {
  ASSERT_TRUE(Sh(dir, ": > f; touch -d 2000-01-01 f"));
  TFileForm loaded;
  ReadComponentFromText(FormText(dir, "True"), &loaded);
  auto* m = dynamic_cast<TQZFileLog*>(loaded.FindComponent("FileLog1"));
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->Active());
  // A stored Active = True starts the worker once loading ends, not while properties are read in.
  ASSERT_NE(m->Thread(), nullptr) << "started in Loaded";
  ASSERT_EQ(m->Thread()->HandleCount(), 1);
  EXPECT_EQ(m->Thread()->HandleFilter(0), foTime);
  ASSERT_TRUE(Sh(dir, "touch -m -d 2001-01-01 f"));
  ASSERT_TRUE(PumpUntil([&] { return !loaded.actions.empty(); }));
  EXPECT_EQ(loaded.actions, (Actions{foTime}));
  EXPECT_EQ(loaded.senders.front(), m);

  TFileForm stored;
  ReadComponentFromText(FormText(dir, "False"), &stored);
  auto* off = dynamic_cast<TQZFileLog*>(stored.FindComponent("FileLog1"));
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->Thread(), nullptr);
}

// Faults below the platform layer: the per-user instance limit.
int InstanceLimit(int) {
  // Put in place of inotify_init1 through the syscall table: it returns -1 with errno EMFILE, as
  // the kernel does at the per-user instance limit.
  errno = EMFILE;
  return -1;
}

TEST_F(FileLogTest, InotifyInstanceLimitRaisesWithTheReason) {
  // Puts the original syscall table back when the test ends, whether it passes or fails.
  platform::sys::ScopedOverride restore;
  platform::sys::table().inotify_init1 = &InstanceLimit;
  TQZFileLog m(nullptr);
  m.SetFolder(dir);
  try {
    m.SetActive(true);
    ADD_FAILURE() << "no error";
  } catch (const EFileNotificationError& e) {
    EXPECT_EQ(e.ErrorCode(), EMFILE);
    // The message must include the system text for EMFILE.
    EXPECT_NE(e.Message().find(SysErrorMessage(EMFILE)), String::npos) << e.Message();
  }
  EXPECT_EQ(m.Thread(), nullptr);
}

TEST_F(FileLogTest, FolderRemovedWhileWatchedIsReportedOncePerKind) {
  std::unique_ptr<TQZFileLog> m(Monitor(dir, {foFile, foAttributes}));
  // Removing the watched folder is reported once for each selected kind. The folder made again
  // under the same name is not watched, so its new file and chmod add nothing.
  ASSERT_TRUE(Sh(scratch.path(), "rmdir watched"));
  ASSERT_TRUE(PumpUntil([&] { return form.actions.size() >= 2; }));
  ASSERT_TRUE(Sh(scratch.path(), "mkdir watched; : > watched/f; chmod 600 watched/f"));
  Settle();
  EXPECT_EQ(form.actions, (Actions{foFile, foAttributes}));
  EXPECT_FALSE(m->Thread()->Finished()) << "the worker waits on, quietly";
}

}  // namespace
}  // namespace vozez
