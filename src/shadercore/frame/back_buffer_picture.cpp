/*
 * Turns a Direct3D surface into rows of 8-bit blue, green, red, alpha and moves such pictures to
 * and from TGA files. Saving takes the back buffer from the swap chain, converts it pixel by
 * pixel, packs each row into run-length packets and writes them under a temporary name. Reading
 * goes the other way and also accepts unpacked, 24-bit and bottom-up files. Failures are reported
 * by returning false, and the references taken on the swap chain and the back buffer are given
 * back on both outcomes.
 */
#include "shadercore/frame/back_buffer_picture.h"

#include <cstdio>
#include <cstring>

#include "platform/d3d9/device.h"
#include "platform/d3d9/gpu_draws.h"
#include "shadercore/device/device.h"

namespace ShaderCore {

namespace d3d9 = platform::d3d9;

bool ReadSurfacePicture(const d3d9::Surface* surface, Picture* out) {
  if (surface == nullptr || out == nullptr) return false;
  const d3d9::SurfaceDesc d = surface->GetDesc();
  const std::uint32_t bpp = d3d9::BytesPerPixel(d.format);
  // Four-byte formats pass as a group; two-byte formats must be one of the three whose bit layout
  // is decoded below.
  if (bpp != 4 && d.format != d3d9::kFormatR5G6B5 && d.format != d3d9::kFormatX1R5G5B5 &&
      d.format != d3d9::kFormatA1R5G5B5) {
    return false;
  }
  // A picture the card drew is in the memory only once read back.
  d3d9::SyncToMemory(surface);
  out->width = d.width;
  out->height = d.height;
  // Widened before multiplying, so that a large surface does not overflow 32 bits.
  out->bgra.assign(static_cast<std::size_t>(d.width) * d.height * 4, 0);
  for (std::uint32_t y = 0; y < d.height; ++y) {
    // Rows are found by the pitch, which may be larger than the width times the pixel size.
    const std::uint8_t* row = surface->Bits() + static_cast<std::size_t>(y) * surface->Pitch();
    std::uint8_t* o = out->bgra.data() + static_cast<std::size_t>(y) * d.width * 4;
    for (std::uint32_t x = 0; x < d.width; ++x, o += 4) {
      if (bpp == 4) {
        std::memcpy(o, row + 4 * x, 4);
        // The fourth byte of this format carries no alpha, so the picture is made opaque.
        if (d.format == d3d9::kFormatX8R8G8B8) o[3] = 255;
        continue;
      }
      // The low byte comes first in memory.
      const std::uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
      if (d.format == d3d9::kFormatR5G6B5) {
        // Scales 5 bits to 8 so that both ends are exact: 0 stays 0, 31 becomes 255 and 16 becomes
        // 131. Green has 6 bits here, so it divides by 63.
        o[2] = static_cast<std::uint8_t>(((v >> 11) & 31) * 255 / 31);
        o[1] = static_cast<std::uint8_t>(((v >> 5) & 63) * 255 / 63);
      } else {
        // Both 1-5-5-5 formats have red one bit lower than 5-6-5. The top bit is not read, and
        // alpha becomes 255 below.
        o[2] = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
        o[1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
      }
      o[0] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
      o[3] = 255;
    }
  }
  return true;
}

bool ReadBackBufferPicture(Picture* out) {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr) return false;
  d3d9::SwapChain* chain = nullptr;
  if (device->GetSwapChain(0, &chain) != d3d9::kOk) return false;
  d3d9::Surface* back = nullptr;
  const bool got = chain->GetBackBuffer(0, d3d9::kBackBufferMono, &back) == d3d9::kOk;
  // Released before the result is tested, so the failing path gives the chain back too.
  chain->Release();
  if (!got) return false;
  const bool read = ReadSurfacePicture(back, out);
  back->Release();
  return read;
}

bool WriteTga(const std::string& path, const Picture& picture) {
  // The header has 16 bits for each side, and the size check keeps the row loops inside the pixel
  // vector.
  if (picture.width == 0 || picture.height == 0 || picture.width > 0xFFFF || picture.height > 0xFFFF ||
      picture.bgra.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return false;
  }
  std::uint8_t header[18] = {};
  header[2] = 10;  // run-length encoded true colour
  // Sizes are stored low byte first: a width of 640 (0x280) gives 0x80, then 0x02.
  header[12] = static_cast<std::uint8_t>(picture.width);
  header[13] = static_cast<std::uint8_t>(picture.width >> 8);
  header[14] = static_cast<std::uint8_t>(picture.height);
  header[15] = static_cast<std::uint8_t>(picture.height >> 8);
  header[16] = 32;
  header[17] = 0x28;  // top-left origin, 8 alpha bits
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  // Runs never cross a row, as readers expect.
  std::vector<std::uint8_t> packed;
  // Only a first guess at the packed size; the vector grows if the picture packs worse.
  packed.reserve(picture.bgra.size() / 4);
  const std::uint8_t* pixels = picture.bgra.data();
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * picture.width * 4;
    std::uint32_t x = 0;
    while (x < picture.width) {
      // A packet keeps its count less one in seven bits, so it covers at most 128 pixels.
      std::uint32_t run = 1;
      while (x + run < picture.width && run < 128 && std::memcmp(row + 4 * x, row + 4 * (x + run), 4) == 0)
        ++run;
      if (run > 1) {
        // The high bit marks a run: five equal pixels give 0x84 and then the pixel once.
        packed.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
        packed.insert(packed.end(), row + 4 * x, row + 4 * x + 4);
        x += run;
        continue;
      }
      // Collects unlike pixels and stops before one that equals its successor, leaving that pair
      // to the next run. For A B C C C this writes 0x01 A B, then 0x82 C.
      std::uint32_t raw = 1;
      while (x + raw < picture.width && raw < 128 &&
             (x + raw + 1 >= picture.width ||
              std::memcmp(row + 4 * (x + raw), row + 4 * (x + raw + 1), 4) != 0)) {
        ++raw;
      }
      packed.push_back(static_cast<std::uint8_t>(raw - 1));
      packed.insert(packed.end(), row + 4 * x, row + 4 * (x + raw));
      x += raw;
    }
  }
  bool ok = std::fwrite(header, 1, sizeof(header), file) == sizeof(header) &&
            std::fwrite(packed.data(), 1, packed.size(), file) == packed.size();
  // fclose stands first so that the file is closed even after a failed write; its own result
  // counts because buffered bytes may only be written then.
  ok = std::fclose(file) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadTga(const std::string& path, Picture* out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::uint8_t header[18];
  // Accepts true colour, plain (2) or run-length encoded (10), with no colour map and 24 or 32
  // bits per pixel.
  bool ok = std::fread(header, 1, 18, file) == 18 && (header[2] == 2 || header[2] == 10) && header[1] == 0 &&
            (header[16] == 32 || header[16] == 24);
  if (ok) {
    const std::uint32_t w = header[12] | (header[13] << 8), h = header[14] | (header[15] << 8);
    const std::uint32_t bytes = header[16] / 8;
    // The optional identification field lies between the header and the pixels and must be read
    // past.
    std::vector<std::uint8_t> id(header[0]);
    ok = w != 0 && h != 0 && (id.empty() || std::fread(id.data(), 1, id.size(), file) == id.size());
    std::vector<std::uint8_t> data(static_cast<std::size_t>(w) * h * bytes);
    if (header[2] == 2) {
      ok = ok && std::fread(data.data(), 1, data.size(), file) == data.size();
    } else {
      std::size_t at = 0;
      while (ok && at < data.size()) {
        int control = std::fgetc(file);
        if (control == EOF) {
          ok = false;
          break;
        }
        // The low seven bits hold the count less one, for both packet kinds: 0x84 means 5 pixels.
        const std::size_t count = (static_cast<std::size_t>(control) & 0x7F) + 1;
        // A packet that would run past the picture makes the file invalid. Packets may cross rows,
        // since only the total size is checked.
        if (at + count * bytes > data.size()) {
          ok = false;
        } else if (control & 0x80) {
          std::uint8_t pixel[4];
          ok = std::fread(pixel, 1, bytes, file) == bytes;
          for (std::size_t i = 0; ok && i < count; ++i, at += bytes) std::memcpy(&data[at], pixel, bytes);
        } else {
          ok = std::fread(&data[at], 1, count * bytes, file) == count * bytes;
          at += count * bytes;
        }
      }
    }
    // The caller's picture is touched only from here on, so a failed read leaves it as it was.
    if (ok) {
      out->width = w;
      out->height = h;
      // Filled with 255 first, because a 24-bit pixel copies three bytes and leaves alpha at this
      // value.
      out->bgra.assign(static_cast<std::size_t>(w) * h * 4, 255);
      const bool topDown = (header[17] & 0x20) != 0;
      for (std::uint32_t y = 0; y < h; ++y) {
        // Bottom-up files are turned over: with 480 rows, output row 0 comes from file row 479.
        const std::uint32_t from = topDown ? y : h - 1 - y;
        for (std::uint32_t x = 0; x < w; ++x) {
          std::memcpy(&out->bgra[(static_cast<std::size_t>(y) * w + x) * 4],
                      &data[(static_cast<std::size_t>(from) * w + x) * bytes], bytes);
        }
      }
    }
  }
  std::fclose(file);
  return ok;
}

// Nothing is written when the back buffer cannot be read.
bool SaveBackBufferPicture(const std::string& path) {
  Picture picture;
  return ReadBackBufferPicture(&picture) && WriteTga(path, picture);
}

}  // namespace ShaderCore
