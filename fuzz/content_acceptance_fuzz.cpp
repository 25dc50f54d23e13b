// A downloaded shared creation patched from a valid one, checked the way a
// download is accepted and, when accepted, applied to the level. An input
// whose first byte is odd carries the patched bytes' own MD5 as the item's
// hash, so the records behind the hash check are reached.
#include <string>

#include "fuzz/levelstore_fuzz_common.h"
#include "online/locker/content_acceptance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  static FuzzStorage* fuzz = new FuzzStorage();
  static std::vector<uint8_t> c;
  c = fuzz->container;
  const bool own_hash = size > 0 && (data[0] & 1) != 0;
  if (size > 0) ApplyPatches(data + 1, size - 1, c.data(), c.size());
  // An input of a multiple of 7 bytes is cut short, as a truncated body would be.
  const uint32_t length = static_cast<uint32_t>(size % 7 == 3 ? c.size() - size : c.size());
  const std::string hash =
      own_hash ? ContentMd5Text(c.data(), length) : std::string("0123456789abcdef0123456789abcdef");
  datamodel::SnapshotProfile profile{};
  std::string message;
  if (AcceptDownloadedContent(fuzz->storage, c.data(), length, hash.c_str(), ContentHandle{1, 7}, &profile,
                              &message) == ContentVerdict::kAccepted) {
    ApplyDownloadedContent(fuzz->storage, c.data(), length, &message);
  }
  return 0;
}
