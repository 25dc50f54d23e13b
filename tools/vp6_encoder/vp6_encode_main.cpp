// Writes a test movie of generated pictures: AVI (".avi"), FLV (".flv"), or
// the decoder fuzz target's input (".frames": each frame behind a two-byte
// big-endian length, after one flag byte).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vp6_encoder.h"

namespace {

// Returns the exit code for bad arguments, so main can print and leave in one statement.
int Usage() {
  std::fprintf(stderr,
               "usage: vp6_encode [--size WxH] [--frames N] [--q Q] [--huffman] [--interlaced] [--vary-q]\n"
               "                  [--key-every N] [--golden-every N] [--seed S] OUT.avi|OUT.flv|OUT.frames\n");
  return 2;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  // The length test comes first, because s.size() - n would wrap around for a path shorter than
  // the ending.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qn::vp6::enc;
  int32_t w = 64, h = 48, frames = 8;
  uint32_t seed = 1;
  EncoderOptions o;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that lacks its value matches no option branch below; as it starts with a dash it
    // is not taken for the output path either and ends in the usage text.
    const bool more = i + 1 < argc;
    if (a == "--size" && more) {
      if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2) return Usage();
    } else if (a == "--frames" && more) {
      // atoi gives 0 for text that is no number, which the range check below rejects.
      frames = std::atoi(argv[++i]);
    } else if (a == "--q" && more) {
      o.quantiser = std::atoi(argv[++i]);
    } else if (a == "--huffman") {
      o.huffman = true;
    } else if (a == "--interlaced") {
      o.interlaced = true;
    } else if (a == "--vary-q") {
      o.vary_quantiser = true;
    } else if (a == "--key-every" && more) {
      o.key_every = std::atoi(argv[++i]);
    } else if (a == "--golden-every" && more) {
      o.golden_every = std::atoi(argv[++i]);
    } else if (a == "--seed" && more) {
      seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a.size() > 1 && a[0] != '-' && out.empty()) {
      out = a;
    } else {
      return Usage();
    }
  }
  // 4080 is 255 macroblocks of 16 pixels, the most that the key frame header's 8-bit counts can
  // hold.
  if (out.empty() || w < 1 || h < 1 || w > 4080 || h > 4080 || frames < 1 || o.quantiser < 0 ||
      o.quantiser > 63)
    return Usage();
  // One encoder serves the whole movie, since frames are predicted from earlier ones; the pictures
  // must go in in order.
  Encoder e(w, h, o);
  std::vector<std::vector<uint8_t>> data;
  std::vector<bool> keys;
  for (int32_t f = 0; f < frames; ++f) {
    EncodedFrame ef = e.Encode(MakeTestPicture(w, h, f, seed));
    data.push_back(std::move(ef.data));
    keys.push_back(ef.key);
  }
  std::vector<uint8_t> file;
  // The ending picks the container, and an unknown one is refused only here, after the frames are
  // encoded.
  if (EndsWith(out, ".avi")) {
    // The containers get the coded size, rounded up to whole macroblocks: 100x50 is stored as
    // 112x64.
    file = WriteAvi(data, e.coded_width(), e.coded_height(), 25, 1);
  } else if (EndsWith(out, ".flv")) {
    file = WriteFlv(data, keys, e.coded_width(), e.coded_height(), 25.0);
  } else if (EndsWith(out, ".frames")) {
    file.push_back(0);
    for (const auto& d : data) {
      file.push_back(static_cast<uint8_t>(d.size() >> 8));
      file.push_back(static_cast<uint8_t>(d.size()));
      file.insert(file.end(), d.begin(), d.end());
    }
  } else {
    return Usage();
  }
  std::ofstream f(out, std::ios::binary);
  f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // Also catches a failed open, because the write then sets the stream's error state.
  if (!f) {
    std::fprintf(stderr, "vp6_encode: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %d frames, %dx%d coded, %zu bytes\n", out.c_str(), frames, e.coded_width(),
              e.coded_height(), file.size());
  return 0;
}
