// streamfile pack OUT SPEC... [--ffs SPEC...] [--shd SPEC...]
//   Writes the stream file OUT and, when specs follow --ffs or --shd, its
//   companions OUT.ffs and OUT.shd. SPEC is name:typecode:file (typecode in
//   decimal or 0x hex). Pack the results into archives with bigpack.
// streamfile list FILE
//   Walks FILE as the game does and prints its assets, or why it is refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/streaming/stream_chunks.h"
#include "tools/streamfile/stream_writer.h"

namespace {

// False means only that the file could not be opened; an empty file succeeds and leaves the vector
// empty.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A failed open needs no test of its own: writing to an unopened stream sets its error state,
// which the return value reports.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Splits at the first two colons, so the file path may contain more of them but the name may not:
// "tex:0x10:a:b" gives the name tex, type code 16 and the path a:b.
bool ParseSpec(const std::string& spec, streamfile::Asset* asset) {
  const size_t a = spec.find(':');
  // Without this guard npos + 1 would wrap to 0 and the second search would start over at the
  // beginning.
  const size_t b = a == std::string::npos ? a : spec.find(':', a + 1);
  if (b == std::string::npos) return false;
  asset->name = spec.substr(0, a);
  char* end = nullptr;
  const std::string code = spec.substr(a + 1, b - a - 1);
  asset->typeCode = static_cast<uint32_t>(std::strtoul(code.c_str(), &end, 0));
  // An empty code needs its own test, since strtoul then stops at the terminating zero just as it
  // does after a good number.
  if (code.empty() || *end != 0) return false;
  return ReadFile(spec.substr(b + 1), &asset->data);
}

// List 0 is the main file, 1 and 2 are the companions, and a flag switches the list for the specs
// after it. All specs are parsed and their files loaded before anything is written, so a bad spec
// leaves no output, while a failure in a later list leaves the earlier files on disk.
int Pack(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string out = argv[2];
  std::vector<streamfile::Asset> lists[3];
  bool companion[3] = {true, false, false};
  int current = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ffs") == 0 || std::strcmp(argv[i], "--shd") == 0) {
      current = argv[i][2] == 'f' ? 1 : 2;
      // Set by the flag itself, so a companion is written even when no spec follows.
      companion[current] = true;
      continue;
    }
    streamfile::Asset asset;
    if (!ParseSpec(argv[i], &asset)) {
      std::fprintf(stderr, "streamfile: bad asset '%s' (name:typecode:file)\n", argv[i]);
      return 1;
    }
    lists[current].push_back(std::move(asset));
  }
  const char* suffix[3] = {"", ".ffs", ".shd"};
  for (int v = 0; v < 3; ++v) {
    if (!companion[v]) continue;
    std::string error;
    const std::vector<uint8_t> bytes = streamfile::BuildStreamFile(lists[v], &error);
    // Empty can only mean failure: even a list without assets gives a file of 64 bytes.
    if (bytes.empty()) {
      std::fprintf(stderr, "streamfile: %s\n", error.c_str());
      return 1;
    }
    if (!WriteFile(out + suffix[v], bytes)) {
      std::fprintf(stderr, "streamfile: cannot write %s%s\n", out.c_str(), suffix[v]);
      return 1;
    }
  }
  return 0;
}

int List(const char* path) {
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, &bytes)) {
    std::fprintf(stderr, "streamfile: cannot read %s\n", path);
    return 1;
  }
  std::vector<SAS::AssetView> assets;
  std::string why;
  if (!SAS::InspectStreamFile(bytes.data(), bytes.size(), &assets, &why)) {
    std::fprintf(stderr, "streamfile: %s: %s\n", path, why.c_str());
    return 1;
  }
  std::printf("%s: %zu assets\n", path, assets.size());
  for (const SAS::AssetView& a : assets) {
    std::printf("  %-40s type 0x%08x  %u bytes\n", a.name, a.typeCode, a.size);
  }
  return 0;
}

}  // namespace

// Exit codes: 0 success, 1 a failed pack or a refused or unreadable file, 2 wrong usage.
int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "pack") == 0) return Pack(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "list") == 0) return List(argv[2]);
  std::fprintf(stderr,
               "usage: streamfile pack OUT name:typecode:file... [--ffs ...] [--shd ...]\n"
               "       streamfile list FILE\n");
  return 2;
}
