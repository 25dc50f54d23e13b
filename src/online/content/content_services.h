// The game's description of one shared item (creation, solution or puzzle):
// ContentMetadata, a record of 17 fields that travel as text attributes of a
// content-store item, each with a comparison operator used when the record
// serves as a top-N filter; and the content module's version field, which
// gameplay sets to the hash of "VERSION_ONE" at start-up. The conversions to
// and from the store's attribute lists are in content_metadata.h.
//
// Threading: main thread only. Nothing here reads outside input.
#ifndef ZANVIL_ONLINE_CONTENT_CONTENT_SERVICES_H_
#define ZANVIL_ONLINE_CONTENT_CONTENT_SERVICES_H_

#include <cstdint>

constexpr int32_t kMetadataUnsetInt = 0x7FFFFFFF;
constexpr int32_t kMetadataTextRoom = 64;

enum class ComparisonOperator : int32_t { kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };
// "==" ... ">="; "" above 5.
const char* ComparisonOperatorText(int32_t op);

struct MetadataText {
  char text[kMetadataTextRoom + 1] = {};  // up to 64 characters and a terminator
  uint8_t set = 0;
  void Set(const char* value);
};

struct ContentMetadata {
  // Field order is the attribute order (except that "name" goes before "hash").
  enum Field {
    kContentType,
    kLevelId,
    kPuzzleId,
    kSparksAvailable,
    kScore,
    kOriginalContentId,
    kModerationState,
    kModerationDate,
    kInitialCreationDate,
    kOriginalAuthorName,
    kLastChangeDate,
    kFeaturedContent,
    kDlcUsage,
    kChallengeId,
    kHash,
    kName,
    kCreatorPersona,
    kFieldCount
  };

  int32_t contentType = 3;  // 0 creation, 1 solution, 2 puzzle; 3 unset
  int32_t levelId = kMetadataUnsetInt;
  int32_t puzzleId = kMetadataUnsetInt;
  int32_t sparksAvailable = kMetadataUnsetInt;
  int32_t score = kMetadataUnsetInt;
  int32_t originalContentId = kMetadataUnsetInt;
  int32_t moderationState = 5;  // 0-4; 5 unset
  int32_t moderationDate = kMetadataUnsetInt;
  int32_t initialCreationDate = kMetadataUnsetInt;
  MetadataText originalAuthorName;
  int32_t lastChangeDate = kMetadataUnsetInt;
  int32_t featuredContent = 2;  // 0, 1; 2 unset
  MetadataText dlcUsage;
  int32_t challengeId = kMetadataUnsetInt;
  MetadataText hash;
  MetadataText name;
  MetadataText creatorPersona;
  int32_t op[kFieldCount] = {};  // ComparisonOperator per field

  // Every field unset.
  bool IsUnset() const;
};

void SetLockerContentVersion(uint32_t versionHash);
uint32_t LockerContentVersion();

#endif  // ZANVIL_ONLINE_CONTENT_CONTENT_SERVICES_H_
