// The game program. It takes no command-line options.
#include "boot/staticinit/static_construction.h"
#include "boot/startup/entry.h"

int main() {
  RunStaticConstruction();
  return WinMain();
}
