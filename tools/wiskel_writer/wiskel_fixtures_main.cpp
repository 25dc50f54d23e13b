// Writes the Wiskel material and bind-group fixture set into the folder given.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/wiskel_writer/wiskel_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wiskel_fixtures <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  // The error code is not tested here: if the folder is missing, opening the file fails, the write
  // leaves the stream failed, and the loop returns 1.
  std::filesystem::create_directories(folder, ec);
  int written = 0;
  for (const auto& [name, bytes] : wiskel_writer::Fixtures()) {
    std::ofstream file(folder / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
      std::fprintf(stderr, "wiskel_fixtures: cannot write %s\n", (folder / name).c_str());
      // Stops at the first failure; files already written stay. A wrong argument count returns 2
      // instead.
      return 1;
    }
    ++written;
  }
  std::printf("wiskel_fixtures: %d Wiskel files in %s\n", written, folder.c_str());
  return 0;
}
