// The rows the content store answers, kept as plain copies so that they
// outlive the service client's reply objects, and LockerContentView, the one
// way the game reads them: the same 22 answers for a full item record
// (ContentInfo, from lists and item operations) and for a leaderboard row
// (from top-N queries). Numbers read from attributes use the C library's
// decimal conversion with clamping; a missing attribute reads as 0 or "".
//
// Threads: main thread only. Bad input: every text is copied with a bound;
// nothing here trusts a length or number from the wire beyond clamping it.
#ifndef ZANVIL_ONLINE_LOCKER_CONTENT_VIEW_H_
#define ZANVIL_ONLINE_LOCKER_CONTENT_VIEW_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "online/content/content_metadata.h"

namespace Vexil {
namespace Locker {
class ContentInfo;
class LeaderboardValuesRow;
}  // namespace Locker
}  // namespace Vexil

constexpr int32_t kLockerTypeSnapshot = 1;
constexpr int32_t kLockerTypePick = 2;

struct ContentHandle {
  int32_t lockerType = 0;
  int32_t contentId = 0;
  bool operator==(const ContentHandle& o) const {
    return lockerType == o.lockerType && contentId == o.contentId;
  }
};

// "Snapshot" 1, "QvPick" 2, anything else 0; and back ("" for others).
int32_t LockerTypeFromName(const char* name);
const char* LockerTypeName(int32_t type);

// A full item record as the store sent it.
struct ContentItemRow {
  int32_t contentId = 0;
  std::string lockerType;
  std::string name, description, ownerName;
  int64_t ownerId = 0;
  int32_t averageRating = 0, useCount = 0, creationDate = 0, permission = 0;
  std::string dataUrl;       // the item's own download address
  std::string thumbnailUrl;  // of the sub-content "thumbnail"
  std::string videoUploadUrl;  // of the sub-content "video", when the store lets this user put it
  std::vector<MetadataAttribute> attributes;
};

// A leaderboard row as the store sent it.
struct LeaderboardRow {
  int32_t contentId = 0;
  int64_t ownerId = 0;
  std::string ownerName;
  int32_t rowNumber = 0;
  std::vector<MetadataAttribute> attributes;
};

void CopyRow(const Vexil::Locker::ContentInfo& from, ContentItemRow* to);
void CopyRow(const Vexil::Locker::LeaderboardValuesRow& from, LeaderboardRow* to);

class LockerContentView {
 public:
  virtual ~LockerContentView() = default;
  virtual int64_t GetOwnerId() const = 0;
  virtual const char* GetOwnerName() const = 0;
  virtual const char* GetName() const = 0;
  virtual const char* GetDescription() const = 0;
  virtual int32_t GetAverageRating() const = 0;
  virtual int32_t GetUseCount() const = 0;
  virtual int32_t GetCreationDate() const = 0;
  virtual ContentHandle GetHandle() const = 0;
  virtual const char* GetThumbnailUrl() const = 0;
  virtual int32_t GetPermission() const = 0;
  virtual const std::vector<MetadataAttribute>& Attributes() const = 0;

  // The same for either shape.
  int32_t GetLevelId() const { return AttributeInt("level_id"); }
  int32_t GetPuzzleId() const { return AttributeInt("puzzle_id"); }
  int32_t GetSparksAvailable() const { return AttributeInt("sparks_available"); }
  void GetMetadata(ContentMetadata* out) const;
  // The metadata's original author name ("" when unset), bounded by size.
  void GetAuthor(char* buffer, size_t size) const;
  int32_t GetScore() const;
  int32_t GetScoreExtra() const;
  bool IsPick() const;
  bool IsFeaturedPick() const;
  std::string GetDlcUsage() const;
  int32_t GetContentType() const;

 protected:
  int32_t AttributeInt(const char* name) const;
  const char* AttributeText(const char* name) const;
};

// Over a full item record; `thumbnailFromAttribute` reads the picture's
// address from the "thumbnail" attribute (the replies of item operations)
// instead of the sub-content (lists).
class ContentInfoView : public LockerContentView {
 public:
  explicit ContentInfoView(bool thumbnailFromAttribute = false) : fromAttribute_(thumbnailFromAttribute) {}
  void Point(const ContentItemRow* row) { row_ = row; }
  int64_t GetOwnerId() const override { return row_->ownerId; }
  const char* GetOwnerName() const override { return row_->ownerName.c_str(); }
  const char* GetName() const override { return row_->name.c_str(); }
  const char* GetDescription() const override { return row_->description.c_str(); }
  int32_t GetAverageRating() const override { return row_->averageRating; }
  int32_t GetUseCount() const override { return row_->useCount; }
  int32_t GetCreationDate() const override { return row_->creationDate; }
  ContentHandle GetHandle() const override;
  const char* GetThumbnailUrl() const override;
  int32_t GetPermission() const override { return row_->permission; }
  const std::vector<MetadataAttribute>& Attributes() const override { return row_->attributes; }

 private:
  const ContentItemRow* row_ = nullptr;
  bool fromAttribute_;
};

// Over a leaderboard row of one locker type.
class LeaderboardRowView : public LockerContentView {
 public:
  explicit LeaderboardRowView(int32_t lockerType) : type_(lockerType) {}
  void Point(const LeaderboardRow* row) { row_ = row; }
  int64_t GetOwnerId() const override { return row_->ownerId; }
  const char* GetOwnerName() const override { return row_->ownerName.c_str(); }
  const char* GetName() const override { return AttributeText("name"); }
  const char* GetDescription() const override { return AttributeText("description"); }
  int32_t GetAverageRating() const override { return AttributeInt("avg_rating"); }
  int32_t GetUseCount() const override { return AttributeInt("useCount"); }
  int32_t GetCreationDate() const override { return AttributeInt("created_date"); }
  ContentHandle GetHandle() const override { return ContentHandle{type_, row_->contentId}; }
  const char* GetThumbnailUrl() const override { return AttributeText("thumbnail"); }
  int32_t GetPermission() const override { return AttributeInt("permission"); }
  const std::vector<MetadataAttribute>& Attributes() const override { return row_->attributes; }

 private:
  const LeaderboardRow* row_ = nullptr;
  int32_t type_;
};

#endif  // ZANVIL_ONLINE_LOCKER_CONTENT_VIEW_H_
