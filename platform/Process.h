// Facts about the running process.
#pragma once

#include <string>
#include <vector>

namespace vozez::platform {

/// The full path of the running program's executable file. Returns 0, or an
/// error code when the system cannot tell (then `path` is left empty). Any
/// thread.
int GetExecutablePath(std::string& path);

/// The program's command line as it was started: the program name as given
/// first, then the arguments. Returns 0, or an error code when the system
/// cannot tell (then `args` is left empty). Any thread.
int GetCommandLineArgs(std::vector<std::string>& args);

/// Registers `fn` to run in the child process after every fork, before
/// fork returns there. `fn` must make no allocation and take no lock that
/// another thread may have held. Any thread.
int AtForkChild(void (*fn)());

}  // namespace vozez::platform
