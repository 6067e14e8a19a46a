// The headless backend's echo on standard error keeps its place among the
// program's standard output when both streams go to one pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "host/Dialogs.h"
#include "host/Forms.h"
#include "host/ui/Headless.h"

namespace vozez {
namespace {

TEST(HeadlessEcho, EchoedLinesFollowTheStandardOutputWrittenBeforeThem) {
  const struct {
    const char* name;
    void (*write)(const char*);
  } writers[] = {
      {"C stream", [](const char* s) { std::fputs(s, stdout); }},
      {"std::cout", [](const char* s) { std::cout << s; }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    std::cout.flush();
    std::fflush(stdout);  // nothing buffered here is written twice
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);  // as for any pipe
      ui::InstallHeadless();
      Application()->SetTitle("Demo");
      w.write("before\n");
      MessageDlg("Saved", mtInformation, {mbOK}, 0);
      w.write("between\n");
      EConvertError e("Not a number");
      Application()->ShowException(e);
      w.write("after\n");
      std::cout.flush();
      std::fflush(stdout);
      ::_exit(0);
    }
    ::close(out[1]);
    String text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text, "before\n[Information] Saved\nbetween\n[Demo] Not a number.\nafter\n");
  }
}

}  // namespace
}  // namespace vozez
