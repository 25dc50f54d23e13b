// A program for the launcher's tests: "set-event NAME PIDFILE" writes its pid,
// sets the named event and then waits to be killed, so that only the event
// can end a wait on it.
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/process/process.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "set-event") == 0) {
    std::ofstream(argv[3]) << getpid() << "\n";
    auto event = platform::process::NamedEvent::Create(argv[2], true);
    if (!event) return 2;
    event->Set();
    for (;;) pause();
  }
  return 2;
}
