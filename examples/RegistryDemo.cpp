// The registry: values written and read through TRegistry, a key watched for
// changes with an event that another thread signals, and the processor key
// that the platform fills in.
#include <iostream>
#include <thread>

#include "Demo.h"
#include "host/Registry.h"
#include "platform/Events.h"
#include "platform/Registry.h"

VOZEZ_DEMO_SECTION(40, "Registry: values, change notification, processor key") {
  namespace p = vozez::platform;
  // A store of the demo's own, so that the user's registry stays untouched.
  p::SetRegistryRoot(workDir + "/registry");
  std::cout << "store folder: " << p::RegistryRoot() << "\n";

  vozez::TRegistry reg;
  reg.OpenKey("Software\\Tervalong\\Demo", true);
  reg.WriteString("Greeting", "Hello from the registry");
  reg.WriteInteger("Runs", 1);
  std::cout << "wrote and read back: Greeting = \"" << reg.ReadString("greeting")
            << "\", Runs = " << reg.ReadInteger("RUNS") << "\n";

  // A watcher thread waits for a change of the key or for the stop event.
  p::HANDLE change = p::CreateEvent(true, false), stop = p::CreateEvent(true, false);
  p::HKEY watched = 0;
  p::RegOpenKeyEx(p::HKEY_CURRENT_USER, "Software\\Tervalong", p::KEY_READ, &watched);
  p::RegNotifyChangeKeyValue(watched, true, p::REG_NOTIFY_CHANGE_LAST_SET, change, true);
  std::cout << "watching HKEY_CURRENT_USER\\Software\\Tervalong and its subkeys for value changes\n";
  std::thread watcher([&] {
    const p::HANDLE both[] = {change, stop};
    if (p::WaitForMultipleObjects(both, false, p::INFINITE) == p::WAIT_OBJECT_0)
      std::cout << "watcher: the change event was signalled\n";
  });
  std::cout << "main: writing Runs = 2\n";
  reg.WriteInteger("Runs", 2);
  watcher.join();
  p::SetEvent(stop);
  p::RegCloseKey(watched);
  p::CloseHandle(change);
  p::CloseHandle(stop);

  vozez::TRegistry cpu(p::KEY_READ);
  cpu.SetRootKey(vozez::HKEY_LOCAL_MACHINE);
  if (cpu.OpenKeyReadOnly("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")) {
    std::cout << "processor: " << cpu.ReadString("ProcessorNameString");
    if (cpu.GetDataType("~MHz") == vozez::rdInteger) std::cout << ", " << cpu.ReadInteger("~MHz") << " MHz";
    std::cout << "\n";
  }
  reg.CloseKey();
  p::SetRegistryRoot("");
}
