// objects_dare: builds a DaRe resource of object templates and placed
// objects (the object records registered) from a readable description.
//   objects_dare <description.txt> <output.dare>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "tools/dare_writer/dare_writer.h"

// Exit code 2 means wrong usage, 1 a failed read, build or write.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: objects_dare <description> <output>\n");
    return 2;
  }
  // The object types are added before binding, and both calls come before BuildDare, which looks
  // registered types up by name.
  datamodel::AddObjectSchemaTypes();
  datamodel::BindDataTypes();
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "objects_dare: cannot open %s\n", argv[1]);
    return 1;
  }
  // Reads the text with its whitespace intact; the line numbers in error messages depend on the
  // newlines.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> block;
  std::string error;
  if (!dare_writer::BuildDare(text, &block, &error)) {
    std::fprintf(stderr, "objects_dare: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  // Opened only after a successful build, so a faulty description does not truncate an existing
  // output.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  if (!out) {
    std::fprintf(stderr, "objects_dare: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
