// The game program. It takes no command-line options.
#include "framework/staticinit/static_construction.h"
#include "framework/startup/entry.h"

int main() {
  RunStaticConstruction();
  return WinMain();
}
