// Pimora's entry.
#include <cstdio>
#include <cstring>

#include "app/pimora/pimora_main.h"

int main(int argc, char** argv) {
  // Answered before PimoraMain is entered, and only when --help is the sole argument; next to
  // other switches it is passed on with them.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "Usage: pimora [/locale=LOCALE] [/patchLocale=LOCALE] [/guid=NUMBER]\n"
        "Shows the progress of the patch download run by Trilmo.dll (loaded from this\n"
        "program's folder) and lets the user pause, resume or cancel it.\n"
        "  /locale=       texts and the locale handed to the library (default en_US)\n"
        "  /patchLocale=  patch locale handed to the library (default en_US)\n"
        "  /guid=         decimal 64-bit id handed to the library (default 0)\n"
        "Qt's own switches apply (QT_QPA_PLATFORM=offscreen runs without a display).\n"
        "Exit code: that of the dialog's event loop (0).\n",
        stdout);
    return 0;
  }
  // All arguments go on untouched, since the switches are not read here, and the result becomes
  // the exit code.
  return pimora::PimoraMain(argc, argv);
}
