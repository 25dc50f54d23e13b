#include "online/content/content_services.h"

namespace {
uint32_t gLockerVersion = 0;
}

bool ContentMetadata::IsUnset() const {
  return contentId == kContentUnset && nameHash == kContentUnset && authorHash == kContentUnset &&
         kind == kContentUnset && rating == -1 && title.empty();
}

void SetLockerContentVersion(uint32_t versionHash) { gLockerVersion = versionHash; }
uint32_t LockerContentVersion() { return gLockerVersion; }
