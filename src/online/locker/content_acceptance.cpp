/*
 * Takes a downloaded container through two stages. AcceptDownloadedContent checks size, format
 * word, MD5, profile and thumbnail in that order, stops at the first failure, and then stamps the
 * item's source into the profile. ApplyDownloadedContent hands the bytes to the level storage; it
 * repeats the size check but not the hash check, so acceptance has to come first.
 */
#include "online/locker/content_acceptance.h"

#include <cstdio>
#include <cstring>

#include "gameplay/levelstore/level_storage.h"
#include "net/crypt/net_crypt.h"

std::string ContentMd5Text(const uint8_t* data, uint32_t size) {
  VormMD5 md5;
  uint8_t digest[kVormMD5Size];
  VormMD5Init(&md5);
  VormMD5Update(&md5, data, static_cast<int32_t>(size));
  VormMD5Final(&md5, digest, sizeof(digest));
  char hex[2 * kVormMD5Size + 1];
  // Each write is two digits and a terminator that the next write covers, so 0x0a gives "0a" and
  // the last terminator ends the text.
  for (int i = 0; i < kVormMD5Size; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

ContentVerdict AcceptDownloadedContent(LevelStorage& storage, uint8_t* data, uint32_t size,
                                       const char* expectedHash, const ContentHandle& source,
                                       datamodel::SnapshotProfile* profile, std::string* message) {
  char text[160];
  if (data == nullptr || size != kContainerSize) {
    std::snprintf(text, sizeof(text), "the download is %u bytes; a shared creation is %u", size,
                  kContainerSize);
    *message = text;
    return ContentVerdict::kWrongSize;
  }
  // Big-endian: bytes 00 00 00 05 read as 5. The size check above is what makes these four reads
  // valid.
  const uint32_t format =
      uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
  if (format != 0 && format != kSaveFormat) {
    std::snprintf(text, sizeof(text), "the download is of format %u, which this game does not read", format);
    *message = text;
    return ContentVerdict::kBadFormat;
  }
  // The hash proves only that the bytes are the uploader's, so it comes
  // first and the records are still checked after it.
  const std::string md5 = ContentMd5Text(data, size);
  // The comparison is exact, so a hash in capitals is refused, and so is a missing one.
  if (expectedHash == nullptr || md5 != expectedHash) {
    std::snprintf(text, sizeof(text), "the download's MD5 %.8s... is not the item's hash \"%.8s...\"",
                  md5.c_str(), expectedHash != nullptr ? expectedHash : "");
    *message = text;
    return ContentVerdict::kHashMismatch;
  }
  // Read into a local, so that a refusal further down leaves the caller's profile untouched.
  datamodel::SnapshotProfile read{};
  if (!storage.UnpackSnapshotProfile(data, size, &read)) {
    // The storage's reason (a type that holds itself, say) tells more.
    *message = "the download's snapshot profile cannot be read";
    if (!storage.last_error().empty()) *message += " (" + storage.last_error() + ")";
    return ContentVerdict::kBadProfile;
  }
  const auto thumbnail = storage.RelocateSnapshotProfile(data, size);
  if (thumbnail.first == nullptr || thumbnail.second == 0) {
    *message = "the download's thumbnail is out of place";
    return ContentVerdict::kBadThumbnail;
  }
  // Writing the source back can change the container's bytes, so afterwards they need not match
  // the item's hash, and a second pass with that hash can be refused.
  read.ContentId.CategoryType = source.lockerType;
  read.ContentId.ContentId = source.contentId;
  if (!storage.UnpackSnapshotProfileCopy(data, size, read)) {
    *message = "the download's snapshot profile cannot be written back";
    return ContentVerdict::kBadProfile;
  }
  if (profile != nullptr) *profile = read;
  message->clear();
  return ContentVerdict::kAccepted;
}

bool ApplyDownloadedContent(LevelStorage& storage, const uint8_t* data, uint32_t size, std::string* message) {
  if (data == nullptr || size != kContainerSize || storage.temp_buffer() == nullptr) {
    *message = "there is no accepted download to apply";
    return false;
  }
  // UnpackContent is given only a size, so the bytes must be in the storage's own buffer before it
  // runs.
  std::memcpy(storage.temp_buffer(), data, size);
  if (storage.UnpackContent(size, false) != UnpackResult::kOk) {
    *message = storage.last_error();
    return false;
  }
  message->clear();
  return true;
}
