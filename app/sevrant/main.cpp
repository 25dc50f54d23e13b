// Sevrant's entry. It reads no options besides --help.
#include <cstdio>
#include <cstring>

#include "app/sevrant/sevrant.h"

int main(int argc, char** argv) {
  // Only a lone --help is answered; other arguments are ignored and the library is looked for as
  // usual.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "Usage: sevrant\n"
        "Loads Trilmo.dll from this program's folder, or else from its Core folder, and runs\n"
        "the library's server until it returns.\n"
        "Exit codes: 1 the server ran and returned; 0 the library was not found, did not load\n"
        "or has no RunServer (a line beginning \"Trilmo Server: Unable to\" on stderr says which).\n",
        stdout);
    // The same code as a run that found no library, so scripts cannot tell them apart by it.
    return 0;
  }
  return sevrant::SevrantWinMain();
}
