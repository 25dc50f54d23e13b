/*
 * Builds the archive in one forward pass over a byte buffer, after a sizing pass over the member
 * list. BuildArchive checks the options and derives the field widths, then works out the header
 * size and from it each member's data offset, because the directory stores offsets of data that
 * comes after it. Only then does it write the fixed header, the directory, the trailer and the
 * data. PutBig overwrites bytes that already exist, while AppendBig grows the buffer, so directory
 * entries must be appended in file order.
 */
#include "tools/bigpack/big_writer.h"

#include <algorithm>
#include <cstddef>

namespace bigpack {

namespace {

// Writes from the last byte back to the first: 0x0102 with width 2 gives 01 02. The bytes must
// already exist, and bits above the width are dropped, so callers check the range first where that
// matters.
void PutBig(std::vector<uint8_t>* out, size_t at, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    (*out)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

void AppendBig(std::vector<uint8_t>* out, uint64_t value, int width) {
  out->resize(out->size() + static_cast<size_t>(width));
  PutBig(out, out->size() - static_cast<size_t>(width), value, width);
}

// Width 8 is decided before the shift, since shifting a 64-bit value by 64 is undefined. With
// width 3 the largest value that fits is 16777215.
bool Fits(uint64_t value, int width) { return width >= 8 || value < (uint64_t{1} << (8 * width)); }

std::vector<uint8_t> Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return {};
}

}  // namespace

// The sum wraps at 32 bits. "a" gives 5381 * 33 + 97 = 177670.
uint32_t Djb2(const std::string& name) {
  uint32_t h = 5381;
  for (unsigned char c : name) h = h * 33 + c;
  return h;
}

std::vector<uint8_t> BuildArchive(const std::vector<Member>& members, const Options& options,
                                  std::string* error) {
  if (options.kind < 0 || options.kind > 2) return Fail(error, "unknown archive kind");
  if (!options.trailer.empty() && options.trailer.size() != 8) return Fail(error, "a trailer is 8 bytes");
  int offsetWidth = 4;
  int sizeWidth = 4;
  if (options.kind == 0) {
    if (options.width == 'F') {
      offsetWidth = 4;
    } else if (options.width >= '1' && options.width <= '4') {
      offsetWidth = options.width - '0';
    } else {
      return Fail(error, "kind 0 width must be '1'-'4' or 'F'");
    }
    sizeWidth = offsetWidth;
  } else if (options.kind == 1) {
    offsetWidth = sizeWidth = 3;
  }

  // Header and directory size first: data offsets depend on it.
  size_t directory = 0;
  // A name entry is two fields, the name and a zero byte: "a.txt" with width 'F' takes 4 + 4 + 5 +
  // 1 = 14 bytes.
  for (const Member& m : members) {
    directory += options.kind == 2 ? 16 : static_cast<size_t>(offsetWidth + sizeWidth) + m.name.size() + 1;
  }
  const size_t headerFixed = options.kind == 1 ? 6 : 16;
  const size_t headerSize = headerFixed + directory + options.trailer.size();
  // Kind 1 keeps both the header size less 4 and the member count in two bytes.
  if (options.kind == 1 && (headerSize - 4 > 0xFFFF || members.size() > 0xFFFF)) {
    return Fail(error, "kind 1 header too large");
  }

  // Sized to the fixed part only, so that the first AppendBig lands right behind it.
  std::vector<uint8_t> out(headerFixed);
  std::vector<uint64_t> offsets;
  uint64_t at = headerSize;
  const uint64_t align = options.dataAlignment == 0 ? 1 : options.dataAlignment;
  for (const Member& m : members) {
    // Rounds up to the next multiple: offset 50 with alignment 16 becomes 65 / 16 * 16 = 64.
    at = (at + align - 1) / align * align;
    offsets.push_back(at);
    at += m.data.size();
  }
  const uint64_t total = at;

  if (options.kind == 1) {
    out[0] = 0xC0;
    out[1] = 0xFB;
    PutBig(&out, 2, headerSize - 4, 2);
    PutBig(&out, 4, members.size(), 2);
  } else {
    const char* magic = options.kind == 0 ? "BIG" : "Viv4";
    for (int i = 0; magic[i] != 0; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(magic[i]);
    if (options.kind == 0) out[3] = static_cast<uint8_t>(options.width);
    PutBig(&out, 4, total & 0xFFFFFFFFu, 4);
    PutBig(&out, 8, members.size(), 4);
    PutBig(&out, 12, headerSize, 4);
  }
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    if (!Fits(offsets[i], offsetWidth) || !Fits(m.data.size(), sizeWidth)) {
      return Fail(error, "member " + m.name + " does not fit the field width");
    }
    AppendBig(&out, offsets[i], offsetWidth);
    // A hashed entry holds the offset, the full size, the packed size (0 when stored as it is) and
    // the name's hash.
    if (options.kind == 2) {
      const bool packed = m.unpackedSize != 0;
      AppendBig(&out, packed ? m.unpackedSize : m.data.size(), 4);
      AppendBig(&out, packed ? m.data.size() : 0, 4);
      AppendBig(&out, Djb2(m.name), 4);
    } else {
      AppendBig(&out, m.data.size(), sizeWidth);
      out.insert(out.end(), m.name.begin(), m.name.end());
      out.push_back(0);
    }
  }
  out.insert(out.end(), options.trailer.begin(), options.trailer.end());
  // Zero-fills the alignment gaps and makes room for the copies below, which write in place.
  out.resize(total, 0);
  for (size_t i = 0; i < members.size(); ++i) {
    std::copy(members[i].data.begin(), members[i].data.end(),
              out.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
  }
  return out;
}

}  // namespace bigpack
