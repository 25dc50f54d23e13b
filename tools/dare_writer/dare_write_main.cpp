// dare_write: builds a DaRe resource from a readable description.
//   dare_write <description.txt> <output.dare>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "tools/dare_writer/dare_writer.h"

// Reads the whole description, builds the block in memory and touches the disk only once that has
// worked. Exit code 2 means wrong usage, 1 any other failure.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dare_write <description> <output>\n");
    return 2;
  }
  // Needed before BuildDare, which asks for registered types by name.
  datamodel::BindDataTypes();
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "dare_write: cannot open %s\n", argv[1]);
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> block;
  std::string error;
  if (!dare_writer::BuildDare(text, &block, &error)) {
    std::fprintf(stderr, "dare_write: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  // Written under a temporary name and then renamed, so a failed write leaves the previous output
  // in place.
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    // The inner scope closes the stream, and so flushes it, before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    if (!out) {
      std::fprintf(stderr, "dare_write: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "dare_write: cannot rename to %s\n", argv[2]);
    return 1;
  }
  return 0;
}
