// The game program. It takes no command-line options.
#include "framework/staticinit/static_construction.h"
#include "framework/startup/entry.h"
#include "platform/d3d9/device.h"

int main() {
  // The rendering stand-in keeps a line per device call for its tests; a
  // running game makes millions of calls, so it keeps only the counts.
  platform::d3d9::test::SetLogging(false);
  RunStaticConstruction();
  return WinMain();
}
