#include "platform/win/file_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::win {

namespace {
// One system read at most this large, so a huge request is never refused whole.
constexpr uint64_t kLargestRead = 1u << 30;
}  // namespace

uint64_t ReadFileAt(std::FILE* file, uint64_t offset, void* buffer, uint64_t count) {
  if (file == nullptr || buffer == nullptr) return 0;
  const int descriptor = fileno(file);
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint64_t got = 0;
  while (got < count) {
    const size_t want = static_cast<size_t>(std::min(count - got, kLargestRead));
    const ssize_t n = pread(descriptor, bytes + got, want, static_cast<off_t>(offset + got));
    if (n > 0) {
      got += static_cast<uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of file, or a failure: what came so far counts
    }
  }
  return got;
}

uint64_t FileSizeOf(std::FILE* file) {
  if (file == nullptr) return 0;
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || status.st_size < 0) return 0;
  return static_cast<uint64_t>(status.st_size);
}

}  // namespace platform::win
