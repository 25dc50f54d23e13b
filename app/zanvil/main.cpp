// The game program. It takes no command-line options.
#include "framework/startup/entry.h"

int main() { return WinMain(); }
