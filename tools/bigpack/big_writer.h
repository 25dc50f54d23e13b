// Builds .big archives in memory: the name directory with variable field
// widths (kind 0), the compact name directory (kind 1) and the hashed
// directory without names (kind 2), each with an optional 8-byte trailer.
// All numbers are written big-endian. Used by the packer tool, by tests that
// need fixtures and by the benchmarks.
//
// Bad input (a member offset or size that does not fit the chosen field
// width, a trailer that is not 8 bytes, an unknown kind) gives an empty
// result and a message in `error`.
#ifndef ZANVIL_TOOLS_BIGPACK_BIG_WRITER_H_
#define ZANVIL_TOOLS_BIGPACK_BIG_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace bigpack {

struct Member {
  std::string name;
  std::vector<uint8_t> data;
  // Kind 2 only: the full size a packed member claims; 0 = stored as it is.
  uint32_t unpackedSize = 0;
};

struct Options {
  int kind = 0;                // 0, 1 or 2
  char width = 'F';            // kind 0: '1' to '4' or 'F'
  std::string trailer;         // empty, or exactly 8 bytes
  uint32_t dataAlignment = 1;  // members start on multiples of this
};

std::vector<uint8_t> BuildArchive(const std::vector<Member>& members, const Options& options,
                                  std::string* error = nullptr);

// djb2 over the name's bytes taken unsigned: h = 5381, then h * 33 + byte.
uint32_t Djb2(const std::string& name);

}  // namespace bigpack

#endif  // ZANVIL_TOOLS_BIGPACK_BIG_WRITER_H_
