/*
 * Holds the code behind the metadata types: operator texts, the cutting of text to its fixed room
 * and the unset test, and beside them one version number for the whole process, 0 until it is set.
 */
#include "online/content/content_services.h"

#include <cstring>

namespace {
uint32_t gLockerVersion = 0;
}

const char* ComparisonOperatorText(int32_t op) {
  static const char* const kTexts[] = {"==", "!=", "<", "<=", ">", ">="};
  return op >= 0 && op <= 5 ? kTexts[op] : "";
}

void MetadataText::Set(const char* value) {
  if (value == nullptr) {
    text[0] = '\0';
    set = 0;
    return;
  }
  std::strncpy(text, value, kMetadataTextRoom);
  // strncpy adds no terminator when value has 64 characters or more.
  text[kMetadataTextRoom] = '\0';
  set = 1;
}

// Compares with a default record, so the unset values are stated only in the header. The operators
// in op do not count.
bool ContentMetadata::IsUnset() const {
  const ContentMetadata fresh;
  return contentType == fresh.contentType && levelId == fresh.levelId && puzzleId == fresh.puzzleId &&
         sparksAvailable == fresh.sparksAvailable && score == fresh.score &&
         originalContentId == fresh.originalContentId && moderationState == fresh.moderationState &&
         moderationDate == fresh.moderationDate && initialCreationDate == fresh.initialCreationDate &&
         !originalAuthorName.set && lastChangeDate == fresh.lastChangeDate &&
         featuredContent == fresh.featuredContent && !dlcUsage.set && challengeId == fresh.challengeId &&
         !hash.set && !name.set && !creatorPersona.set;
}

void SetLockerContentVersion(uint32_t versionHash) { gLockerVersion = versionHash; }
uint32_t LockerContentVersion() { return gLockerVersion; }
