#include "host/Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vozez {
namespace {

// A thread whose Execute is given as a function. Its destructor stops the
// thread before its members go, as the header asks of derived classes.
class TTestThread : public TThread {
 public:
  using Body = std::function<void(TTestThread&)>;
  TTestThread(bool createSuspended, Body body) : TThread(createSuspended), body_(std::move(body)) {}
  ~TTestThread() override { TerminateAndWait(); }
  using TThread::SetReturnValue;
  using TThread::Synchronize;

  void Ended(TObject* sender) {
    endedOnMain = IsMainThread();
    endedSender = sender;
    ++endedCalls;
  }
  std::atomic<int> endedCalls{0};
  bool endedOnMain = false;
  TObject* endedSender = nullptr;

 protected:
  void Execute() override { body_(*this); }

 private:
  Body body_;
};

// Runs the main thread's share of a test until `done` holds: serves queued
// calls. Bounded so that a broken hand-over fails instead of hanging.
template <class Pred>
bool ServeUntil(Pred done) {
  for (int i = 0; i < 6000 && !done(); ++i) CheckSynchronize(5);
  return done();
}

TEST(Threads, StaticInitialisationMadeThisTheMainThread) {
  EXPECT_TRUE(IsMainThread());
  bool onMain = false;
  TTestThread t(false, [&](TTestThread&) { onMain = IsMainThread(); });
  t.WaitFor();
  EXPECT_FALSE(onMain);
  std::exception_ptr raised;
  TTestThread w(false, [&](TTestThread&) {
    try {
      CheckSynchronize();
    } catch (...) {
      raised = std::current_exception();
    }
  });
  w.WaitFor();
  EXPECT_THROW(std::rethrow_exception(raised), EThread);
}

TEST(Threads, SynchronizeRunsOnTheMainThreadInOrderWhileItWaits) {
  std::vector<std::string> lines;  // touched by the main thread only
  std::vector<bool> onMain;
  TTestThread t(true, [&](TTestThread& self) {
    for (int i = 0; i < 50; ++i) {
      self.Synchronize([&, i] {
        lines.push_back("line " + std::to_string(i));
        onMain.push_back(IsMainThread());
      });
    }
    self.SetReturnValue(7);
  });
  t.SetOnTerminate(TNotifyEvent::Bind<&TTestThread::Ended>(&t));
  t.Start();
  EXPECT_EQ(t.WaitFor(), 7);  // serves all 50 calls and OnTerminate; would deadlock otherwise
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.front(), "line 0");
  EXPECT_EQ(lines.back(), "line 49");
  EXPECT_EQ(std::count(onMain.begin(), onMain.end(), true), 50);
  EXPECT_EQ(t.endedCalls.load(), 1);
  EXPECT_TRUE(t.endedOnMain);
  EXPECT_EQ(t.endedSender, &t);
  EXPECT_TRUE(t.Finished());
  EXPECT_FALSE(t.FatalException());
}

// The main thread, inside a synchronised call, waits for a second worker that
// itself synchronises: the nested WaitFor keeps serving.
TEST(Threads, NestedWaitForKeepsServing) {
  std::vector<std::string> order;
  TTestThread inner(true, [&](TTestThread& self) { self.Synchronize([&] { order.push_back("inner"); }); });
  TTestThread outer(true, [&](TTestThread& self) {
    self.Synchronize([&] {
      order.push_back("outer begins");
      inner.Start();
      inner.WaitFor();
      order.push_back("outer ends");
    });
  });
  outer.Start();
  outer.WaitFor();
  EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "inner", "outer ends"}));
}

TEST(Threads, SynchronizeOnTheMainThreadRunsAtOnce) {
  int ran = 0;
  TThread::Synchronize(nullptr, [&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(CheckSynchronize());
}

TEST(Threads, ExceptionOfASynchronizedMethodIsRaisedInTheWorker) {
  String seen;
  bool sawFromMain = false;
  TTestThread t(true, [&](TTestThread& self) {
    try {
      self.Synchronize([&] {
        sawFromMain = IsMainThread();
        throw EConvertError("bad value");
      });
    } catch (const EConvertError& e) {
      seen = e.Message();
    }
  });
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(sawFromMain);
  EXPECT_EQ(seen, "bad value");
  EXPECT_FALSE(t.FatalException());
}

TEST(Threads, FatalExceptionIsWhatExecuteRaised) {
  TTestThread t(false, [](TTestThread&) { throw EFOpenError("Cannot open file \"x\""); });
  t.WaitFor();
  ASSERT_TRUE(t.FatalException());
  try {
    std::rethrow_exception(t.FatalException());
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"x\"");
  } catch (...) {
    ADD_FAILURE() << "another exception";
  }
  // An exception of a synchronized call that the worker lets through is fatal too.
  TTestThread u(true, [](TTestThread& self) { self.Synchronize([] { throw EAbort("stop"); }); });
  u.Start();
  u.WaitFor();
  EXPECT_THROW(std::rethrow_exception(u.FatalException()), EAbort);
}

std::atomic<int> gExecuted{0};
std::atomic<int> gExited{0};
std::atomic<int> gDestroyed{0};

// Uses no members of its own, so the base destructor may wait for it.
class TSpinner : public TThread {
 public:
  using TThread::TThread;
  ~TSpinner() override { ++gDestroyed; }

 protected:
  void Execute() override {
    ++gExecuted;
    while (!Terminated()) Sleep(1);
    ++gExited;
  }
};

TEST(Threads, DestructionTerminatesAndWaits) {
  gExecuted = gExited = gDestroyed = 0;
  {
    TSpinner suspended(true);  // never started: Execute never runs
  }
  EXPECT_EQ(gExecuted.load(), 0);

  auto* running = new TSpinner(false);
  running->Start();  // releases the pending start at once
  EXPECT_THROW(running->Start(), EThread);
  ASSERT_TRUE(ServeUntil([] { return gExecuted.load() == 1; }));
  delete running;  // terminates the spinning loop and waits for it
  EXPECT_EQ(gExited.load(), 1);

  // Created running and deleted before it had its turn: terminated first, so
  // Execute is skipped.
  delete new TSpinner(false);
  EXPECT_EQ(gExecuted.load(), 1);
  EXPECT_EQ(gDestroyed.load(), 3);
}

TEST(Threads, FreeOnTerminateDeletesTheThreadOnItsWayOut) {
  gExecuted = gExited = gDestroyed = 0;
  auto* t = new TSpinner(true);
  t->SetFreeOnTerminate(true);
  t->Terminate();  // so Execute is skipped; the thread ends at once
  t->Start();
  EXPECT_TRUE(ServeUntil([] { return gDestroyed.load() == 1; }));

  bool terminated = false;
  auto* u = new TTestThread(true, [](TTestThread&) {});
  u->SetFreeOnTerminate(true);
  struct Sink : TObject {
    bool* flag;
    void Ended(TObject*) { *flag = true; }
  } sink;
  sink.flag = &terminated;
  u->SetOnTerminate(TNotifyEvent::Bind<&Sink::Ended>(&sink));
  u->Start();
  // OnTerminate needs the main thread; the object is gone after it (ASan
  // reports a leak otherwise).
  EXPECT_TRUE(ServeUntil([&] { return terminated; }));
}

TEST(Threads, WakeFunctionIsCalledForEachQueuedCall) {
  std::mutex m;
  std::condition_variable cv;
  int wakes = 0;
  SetWakeMainThread([&] {
    std::lock_guard g(m);
    ++wakes;
    cv.notify_all();
  });
  int served = 0;
  TTestThread t(false, [&](TTestThread& self) {
    for (int i = 0; i < 3; ++i) self.Synchronize([&] { ++served; });
  });
  t.Start();  // created running: its start waits for a call into the unit
  // The main loop sleeps until woken, then serves.
  while (served < 3) {
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return wakes > served; });
    }
    CheckSynchronize();
  }
  t.WaitFor();
  EXPECT_EQ(wakes, 3);

  // A failing wake function does not lose the call.
  SetWakeMainThread([] { throw EAbort("no loop"); });
  bool served2 = false;
  TTestThread u(true, [&](TTestThread& self) { self.Synchronize([&] { served2 = true; }); });
  u.Start();
  u.WaitFor();
  SetWakeMainThread(nullptr);
  EXPECT_TRUE(served2);
  EXPECT_FALSE(u.FatalException());
}

// The thread-safety analysis does not model a lock entered again by the
// thread that holds it, which is what this test exercises.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif
TEST(Threads, CriticalSectionIsRecursiveAndExclusive) {
  TCriticalSection cs;
  cs.Enter();
  cs.Enter();
  std::atomic<int> tries{-1};
  {
    TTestThread probe(false, [&](TTestThread&) { tries = cs.TryEnter() ? 1 : 0; });
    probe.WaitFor();
  }
  EXPECT_EQ(tries.load(), 0);
  cs.Leave();
  cs.Leave();

  long counter = 0;  // unprotected but for the lock
  std::vector<std::unique_ptr<TTestThread>> workers;
  for (int w = 0; w < 4; ++w) {
    workers.push_back(std::make_unique<TTestThread>(false, [&](TTestThread&) {
      for (int i = 0; i < 10000; ++i) {
        std::lock_guard outer(cs);
        std::lock_guard inner(cs);
        ++counter;
      }
    }));
  }
  for (auto& w : workers) w->WaitFor();
  EXPECT_EQ(counter, 40000);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace
}  // namespace vozez
