// Threads and file sharing: a worker hands lines to the main thread while the
// main thread waits for it, and a second process meets a log file that is in
// use.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "Demo.h"
#include "host/Streams.h"
#include "host/Threads.h"

namespace {

using namespace vozez;

// Counts to three, printing each step through the main thread.
class TCounterThread : public TThread {
 public:
  TCounterThread() : TThread(true) {}
  ~TCounterThread() override { TerminateAndWait(); }

 protected:
  void Execute() override {
    for (int i = 1; i <= 3 && !Terminated(); ++i) {
      Synchronize([i] {
        std::cout << "  step " << i << " printed by the " << (IsMainThread() ? "main" : "worker") << " thread\n";
      });
    }
    SetReturnValue(3);
  }
};

}  // namespace

VOZEZ_DEMO_SECTION(30, "Threads and file sharing") {
  std::cout << "A worker synchronizes three lines while the main thread waits for it:\n";
  TCounterThread worker;
  worker.Start();
  const int result = worker.WaitFor();  // serves the worker's calls meanwhile
  std::cout << "  worker ended with " << result << "\n\n";

  const String logName = workDir + "/app.log";
  TFileStream log(logName, fmCreate | fmShareDenyWrite);
  const String line = "first record\r\n";
  log.WriteBuffer(line.data(), static_cast<std::int64_t>(line.size()));
  std::cout << "This process holds " << logName << " open, denying others to write.\n"
            << "Another process tries to open it for writing:\n";
  std::cout.flush();
  pid_t pid = fork();
  if (pid == 0) {
    try {
      TFileStream other(logName, fmOpenReadWrite | fmShareDenyWrite);
      std::cout << "  opened (unexpected)\n";
    } catch (const Exception& e) {
      std::cout << "  " << e.ClassName() << ": " << e.Message() << '\n';
    }
    try {
      TFileStream reader(logName, fmOpenRead | fmShareDenyNone);
      std::cout << "A reader that lets others write gets in and sees " << reader.Size() << " bytes.\n";
    } catch (const Exception& e) {
      std::cout << "  reader refused: " << e.Message() << '\n';
    }
    std::cout.flush();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}
