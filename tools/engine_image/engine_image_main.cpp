// Writes the engine image fixture set into a folder: one file per case,
// named after what it holds ("code_96.shp", "chain_circle.shp"), and an
// index "fixtures.txt" that says which ones a reader should accept.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/engine_image/image_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  std::filesystem::path out = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  std::ofstream index(out / "fixtures.txt");
  int written = 0;
  for (const engine_image::Fixture& f : engine_image::FixtureSet()) {
    std::ofstream file(out / f.name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
    if (!file) {
      std::fprintf(stderr, "cannot write %s\n", (out / f.name).c_str());
      return 1;
    }
    index << f.name << (f.valid ? " valid\n" : " damaged\n");
    ++written;
  }
  std::printf("%d engine image fixtures in %s\n", written, out.c_str());
  return index ? 0 : 1;
}
