// Counts the pixels of an uncompressed 24- or 32-bit TGA picture whose colour
// lies within a tolerance of a given one, and prints their count and bounding
// box in picture coordinates (top row 0), for program-level picture checks.
// With a box (left top right bottom, inclusive) only the pixels inside it
// are looked at.
//
//   tga_probe <picture.tga> <rrggbb> <tolerance> [<x0> <y0> <x1> <y1>]
//
// Exit codes: 0 the picture was read (whatever the count), 2 bad arguments
// or an unreadable picture (the reason is printed).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 8) {
    std::fprintf(stderr, "usage: tga_probe <picture.tga> <rrggbb> <tolerance> [<x0> <y0> <x1> <y1>]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 18) {
    std::fprintf(stderr, "tga_probe: %s: not a TGA picture\n", argv[1]);
    return 2;
  }
  const std::uint32_t idLength = bytes[0];
  const std::uint32_t width = bytes[12] | (bytes[13] << 8);
  const std::uint32_t height = bytes[14] | (bytes[15] << 8);
  const std::uint32_t bpp = bytes[16];
  const bool topFirst = (bytes[17] & 0x20) != 0;
  if (bytes[1] != 0 || bytes[2] != 2 || (bpp != 24 && bpp != 32)) {
    std::fprintf(stderr, "tga_probe: %s: only uncompressed true-colour pictures are read\n", argv[1]);
    return 2;
  }
  const std::uint64_t need = 18ull + idLength + std::uint64_t{width} * height * (bpp / 8);
  if (bytes.size() < need) {
    std::fprintf(stderr, "tga_probe: %s: the picture is cut short\n", argv[1]);
    return 2;
  }
  const unsigned long colour = std::strtoul(argv[2], nullptr, 16);
  const int want[3] = {static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                       static_cast<int>(colour & 0xFF)};
  const int tolerance = std::atoi(argv[3]);
  long box[4] = {0, 0, static_cast<long>(width) - 1, static_cast<long>(height) - 1};
  if (argc == 8) {
    for (int i = 0; i < 4; ++i) box[i] = std::strtol(argv[4 + i], nullptr, 10);
  }
  std::uint64_t count = 0;
  std::uint32_t x0 = width, y0 = height, x1 = 0, y1 = 0;
  const std::uint8_t* pixels = bytes.data() + 18 + idLength;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint32_t y = topFirst ? row : height - 1 - row;
    if (static_cast<long>(y) < box[1] || static_cast<long>(y) > box[3]) continue;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (static_cast<long>(x) < box[0] || static_cast<long>(x) > box[2]) continue;
      const std::uint8_t* p = pixels + (std::uint64_t{row} * width + x) * (bpp / 8);
      const int got[3] = {p[2], p[1], p[0]};  // stored blue, green, red
      bool near = true;
      for (int c = 0; c < 3; ++c) near = near && std::abs(got[c] - want[c]) <= tolerance;
      if (!near) continue;
      ++count;
      if (x < x0) x0 = x;
      if (y < y0) y0 = y;
      if (x > x1) x1 = x;
      if (y > y1) y1 = y;
    }
  }
  if (count == 0) {
    std::printf("0\n");
  } else {
    std::printf("%llu %u %u %u %u\n", static_cast<unsigned long long>(count), x0, y0, x1, y1);
  }
  return 0;
}
