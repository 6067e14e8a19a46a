// The monitors: a scratch folder and a registry key watched on worker
// threads while other processes change them; each notification is printed
// on the main thread as it arrives.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "Demo.h"
#include "host/Registry.h"
#include "monitors/LogFile.h"
#include "monitors/LogRegistry.h"
#include "platform/Registry.h"

namespace {

using namespace vozez;

// The demo component owns both monitors; its two handlers count and print the notifications they
// receive.
class TMonitorsDemo : public TComponent {
  VOZEZ_CLASS(TMonitorsDemo, TComponent)
 public:
  TMonitorsDemo() : TComponent(nullptr) {}
  // Read by the predicates given to Serve, which end the waits once enough notifications have
  // arrived.
  int files = 0, keys = 0;
  void FileChanged(TObject*, TFileNotificationOption Action) {
    ++files;
    // Names is indexed by the Action value to print the kind of change.
    std::cout << "  main thread: folder change, " << kFileNotificationOption.Names[Action] << "\n";
  }
  void KeyChanged(TObject* Sender) {
    ++keys;
    // The cast relies on the sender being the TQZRegistryLog this handler is bound to.
    std::cout << "  main thread: registry change under " << static_cast<TQZRegistryLog*>(Sender)->Key() << "\n";
  }
};
VOZEZ_IMPLEMENT_CLASS(TMonitorsDemo, TComponent)

// Runs `body` in a child process and waits for it.
template <class F>
void InChild(F body) {
  // The child runs body and leaves through _exit, which skips the parent's exit handlers and
  // static destructors; the parent blocks in waitpid until the child ends.
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Serves the main thread's queue until `done` or two seconds have passed.
template <class F>
void Serve(F done) {
  // The loop stops on the predicate or on the two-second deadline, whichever comes first, so a
  // missing notification cannot hang the demo.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < end) CheckSynchronize(20);
}

}  // namespace

VOZEZ_DEMO_SECTION(100, "Monitors: folder and registry changes made by other processes") {
  namespace p = vozez::platform;
  // Points the registry at a folder inside workDir; it is reset to an empty root at the end of the
  // section.
  p::SetRegistryRoot(workDir + "/registry");
  const std::string folder = workDir + "/watched";
  std::filesystem::create_directories(folder);
  TMonitorsDemo demo;

  TQZFileLog files(&demo);
  files.SetFolder(folder);
  files.SetOptions({foFile, foFolder, foSize, foTime, foWatchSubFolders});
  files.SetOnFileNotification(TFileNotifyEvent::Bind<&TMonitorsDemo::FileChanged>(&demo));
  files.SetActive(true);
  std::cout << "watching " << folder << " for files, folders, sizes and times, with subfolders\n";

  std::cout << "another process runs: mkdir sub; echo hello > sub/note.txt\n";
  // execl replaces the child with the shell, so the _exit in InChild is reached only if the exec
  // fails.
  InChild([&] {
    ::execl("/bin/sh", "sh", "-c", ("cd '" + folder + "' && mkdir sub && echo hello > sub/note.txt").c_str(),
            static_cast<char*>(nullptr));
  });
  // Waits until at least four folder notifications have reached the main thread.
  Serve([&] { return demo.files >= 4; });

  // Creates the watched key, so that the child's OpenKey, called with create set to false, finds
  // it.
  TRegistry setup;
  setup.OpenKey("Software\\Tervalong\\MonitorDemo", true);
  setup.CloseKey();
  TQZRegistryLog keys(&demo);
  keys.SetRootKey(HKEY_CURRENT_USER);
  keys.SetKey("Software\\Tervalong\\MonitorDemo");
  keys.SetOptions({roName, roLastSet});
  keys.SetOnRegistryNotification(TNotifyEvent::Bind<&TMonitorsDemo::KeyChanged>(&demo));
  keys.SetActive(true);
  std::cout << "watching HKEY_CURRENT_USER\\" << keys.Key() << " for subkeys and values\n";
  std::cout << "another process writes the value Colour = blue\n";
  // The child only writes the value if the key opens; a failed open writes nothing.
  InChild([] {
    TRegistry reg;
    if (reg.OpenKey("Software\\Tervalong\\MonitorDemo", false)) reg.WriteString("Colour", "blue");
  });
  Serve([&] { return demo.keys >= 1; });

  // Both monitors are switched off before the counts are printed and the registry root is reset.
  keys.SetActive(false);
  files.SetActive(false);
  std::cout << "notifications: " << demo.files << " for the folder, " << demo.keys << " for the key\n";
  p::SetRegistryRoot("");
}
