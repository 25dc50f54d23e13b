// What gameplay uses of the online content subsystem until it exists: the
// content metadata record of the online screens (every field unset when
// made) and the content module's version field, which gameplay sets to the
// hash of "VERSION_ONE" at start-up.
//
// Threading: main thread only. Nothing here reads outside input.
#ifndef ZANVIL_ONLINE_CONTENT_CONTENT_SERVICES_H_
#define ZANVIL_ONLINE_CONTENT_CONTENT_SERVICES_H_

#include <cstdint>
#include <string>

constexpr uint32_t kContentUnset = 0xFFFFFFFFu;

struct ContentMetadata {
  uint32_t contentId = kContentUnset;
  uint32_t nameHash = kContentUnset;
  uint32_t authorHash = kContentUnset;
  uint32_t kind = kContentUnset;
  int32_t rating = -1;
  std::string title;

  bool IsUnset() const;
};

void SetLockerContentVersion(uint32_t versionHash);
uint32_t LockerContentVersion();

#endif  // ZANVIL_ONLINE_CONTENT_CONTENT_SERVICES_H_
