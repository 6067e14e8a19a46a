#include "monitors/MonitorThread.h"

#include "host/Forms.h"

namespace vozez {

VOZEZ_IMPLEMENT_CLASS(TMonitorThread, TThread)

void TMonitorThread::Deliver(const std::function<void()>& notify) {
  if (!FOwner) return;
  FInNotify = true;
  try {
    notify();
  } catch (...) {
    try {
      Application()->HandleException(FOwner);
    } catch (...) {
      // What the application's exception handling raises stays here: the
      // worker goes on watching.
    }
  }
  FInNotify = false;
}

void TMonitorThread::Release(TMonitorThread* thread) {
  thread->FOwner = nullptr;
  if (thread->FInNotify) {
    thread->SetFreeOnTerminate(true);
    thread->Terminate();
    thread->Wake();
  } else {
    delete thread;
  }
}

}  // namespace vozez
