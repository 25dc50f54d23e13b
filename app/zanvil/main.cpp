// The game program. It takes no command-line options.
#include "framework/startup/entry.h"
#include "framework/staticinit/static_construction.h"

int main() {
  RunStaticConstruction();
  return WinMain();
}
