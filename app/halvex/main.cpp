// Halvex's entry: the whole command line goes to CWinMain; the exit code is
// 0 whatever happens, so callers learn only from when Halvex ends.
#include <cstdio>
#include <cstring>

#include "app/halvex/halvex.h"

namespace {

// The option names and the limit of 2047 are spelled out here and not derived from InitInstance or
// kMaxCommandLine, so a change there has to be repeated in this text.
constexpr const char kHelp[] =
    "Usage: halvex [/proxy<Option>=<value> ...]\n"
    "Starts a program and waits until it and every process it starts have ended.\n"
    "A value runs up to the next \"/proxy\"; blanks around names and values are dropped.\n"
    "  /proxyFullPath=PATH         program to start (must exist)\n"
    "  /proxyCmdLineArgs=TEXT      its arguments (at most 2047 characters with the path)\n"
    "  /proxyCurrentDir=DIR        its working directory\n"
    "  /proxyShowUI=0              accepted; programs here have no window\n"
    "  /proxyRegPath=FILE          settings export to import first (deleted once imported;\n"
    "                              one refused is kept)\n"
    "  /proxyLowerElevation=true   when run as root, start it as $SUDO_UID or nobody\n"
    "  /proxyWait=0                do not wait\n"
    "Setting the named event HalvexShutdownEvent (or Trilmo_GameInstallComplete)\n"
    "ends the wait. Environment: ZANVIL_EVENT_SCOPE scopes the event names\n"
    "(default: the user id). Diagnostics go to stderr, among them a missing program,\n"
    "a refused settings export and a program that crashed. Exit code: always 0.\n";

}  // namespace

int main(int argc, char** argv) {
  // Help is given only when it is the sole argument. In "halvex --help /proxyWait=0" the parser
  // skips everything before the first "/proxy" and no help appears.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  halvex::CWinMain app;
  // The arguments are put back into one text because a value may hold blanks and so span several
  // argv entries. The result is dropped on purpose, as it must not reach the exit code.
  app.InitInstance(platform::process::CommandLineText(argc, argv));
  return 0;
}
