// Writes the FPM8 fixture set into a folder: cube.fpm, rigid_parts.fpm,
// skinned.fpm, world.fpm and lit_box.fpm.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/fpm8_writer/fpm8_writer.h"

// Exit code 2 means a wrong argument count and 1 a folder or file that could not be written. The
// first failure ends the run, so files saved before it stay in the folder.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fpm8_write <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return 1;
  const struct {
    const char* name;
    fpm8::ModelSpec spec;
  } models[] = {{"cube.fpm", fpm8::Cube()},
                {"rigid_parts.fpm", fpm8::RigidParts()},
                {"skinned.fpm", fpm8::Skinned()},
                {"world.fpm", fpm8::World()}};
  auto save = [&](const std::string& name, const fpm8::File& file) {
    const std::string path = folder + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(file.bytes.data(), 1, file.bytes.size(), out) == file.bytes.size();
    // The close comes first in the test so that the file is closed even after a short write. Its
    // result counts too, because buffered bytes may only reach the disk here.
    return std::fclose(out) == 0 && ok;
  };
  for (const auto& m : models) {
    if (!save(m.name, fpm8::Write(m.spec))) return 1;
  }
  return save("lit_box.fpm", fpm8::WriteLit(fpm8::LitBox())) ? 0 : 1;
}
