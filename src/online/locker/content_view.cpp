/*
 * Copies the store client's reply objects into plain rows and answers questions about those rows.
 * CopyRow fills a row, a view is pointed at it, and the shared getters read it through the virtual
 * Attributes(), so they work for either row shape. The metadata getters cache nothing and parse
 * the attributes again on each call. A view needs a row set by Point before its getters are used.
 */
#include "online/locker/content_view.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "service/locker/locker_component.h"

// Matching is case-sensitive: "snapshot" gives 0, as null does.
int32_t LockerTypeFromName(const char* name) {
  if (name == nullptr) return 0;
  if (std::strcmp(name, "Snapshot") == 0) return kLockerTypeSnapshot;
  if (std::strcmp(name, "QvPick") == 0) return kLockerTypePick;
  return 0;
}

const char* LockerTypeName(int32_t type) {
  return type == kLockerTypeSnapshot ? "Snapshot" : type == kLockerTypePick ? "QvPick" : "";
}

namespace {
void CopyAttributes(const Vexil::TdfStructVector<Vexil::Locker::Attribute>& from,
                    std::vector<MetadataAttribute>* to) {
  // Cleared first, so a row that is filled again keeps no old attributes.
  to->clear();
  for (uint32_t i = 0; i < from.size(); ++i) {
    const Vexil::Locker::Attribute* a = from.at(i);
    if (a != nullptr) to->push_back(MetadataAttribute{a->mName.c_str(), a->mValue.c_str(), ""});
  }
}
}  // namespace

void CopyRow(const Vexil::Locker::ContentInfo& from, ContentItemRow* to) {
  to->contentId = from.mContentId;
  to->lockerType = from.mLockerType.c_str();
  to->name = from.mName.c_str();
  to->description = from.mDescription.c_str();
  to->ownerName = from.mOwnerName.c_str();
  to->ownerId = from.mOwnerId;
  // Clamped before the cast, so a rating above 2147483647 stays at that value instead of wrapping.
  to->averageRating = static_cast<int32_t>(from.mAverageRating > INT32_MAX ? INT32_MAX : from.mAverageRating);
  to->useCount = from.mUseCount;
  to->creationDate = from.mCreationDate;
  to->permission = from.mPermission;
  to->dataUrl = from.mDownloadUrl.c_str();
  // A missing sub-content gives an empty address, which also replaces one left from an earlier
  // fill.
  const Vexil::Locker::SubContentInfo* thumbnail = from.findSubContent("thumbnail");
  to->thumbnailUrl = thumbnail != nullptr ? thumbnail->mDownloadUrl.c_str() : "";
  const Vexil::Locker::SubContentInfo* video = from.findSubContent("video");
  to->videoUploadUrl = video != nullptr ? video->mUploadUrl.c_str() : "";
  CopyAttributes(from.mAttributes, &to->attributes);
}

void CopyRow(const Vexil::Locker::LeaderboardValuesRow& from, LeaderboardRow* to) {
  to->contentId = from.mContentId;
  to->ownerId = from.mOwnerId;
  to->ownerName = from.mOwnerName.c_str();
  to->rowNumber = from.mRowNumber;
  CopyAttributes(from.mAttrs, &to->attributes);
}

// The pointer leads into the row's own attributes, so use it before the row is refilled or
// destroyed.
const char* LockerContentView::AttributeText(const char* name) const {
  const MetadataAttribute* a = ContentMetadataText::FindAttribute(Attributes(), name);
  return a != nullptr ? a->value.c_str() : "";
}

int32_t LockerContentView::AttributeInt(const char* name) const {
  const char* text = AttributeText(name);
  errno = 0;
  // Trailing text is ignored: "12abc" gives 12 and "" gives 0. strtoll stops at the 64-bit limits,
  // so "3000000000" and far longer numbers all end at 2147483647.
  const long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void LockerContentView::GetMetadata(ContentMetadata* out) const {
  *out = ContentMetadata();
  ContentMetadataText::ReadAttributes(Attributes(), out);
}

void LockerContentView::GetAuthor(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return;
  ContentMetadata m;
  GetMetadata(&m);
  const char* text = m.originalAuthorName.set ? m.originalAuthorName.text : "";
  // strncpy adds no terminator when the text fills the space, hence the next line; a size of 32
  // keeps at most 31 characters.
  std::strncpy(buffer, text, size - 1);
  buffer[size - 1] = '\0';
}

// One stored word carries two values: 0x30000064 gives 100 here, from the low 28 bits, and 3 from
// GetScoreExtra, from the top four.
int32_t LockerContentView::GetScore() const {
  ContentMetadata m;
  GetMetadata(&m);
  return m.score & 0x0FFFFFFF;
}

int32_t LockerContentView::GetScoreExtra() const {
  ContentMetadata m;
  GetMetadata(&m);
  // Shifted as unsigned so the sign bit is not copied down: top bits 1111 give 15, not -1.
  return static_cast<int32_t>(static_cast<uint32_t>(m.score) >> 28);
}

bool LockerContentView::IsPick() const {
  ContentMetadata m;
  GetMetadata(&m);
  return m.moderationState == 2;
}

bool LockerContentView::IsFeaturedPick() const {
  ContentMetadata m;
  GetMetadata(&m);
  return m.moderationState == 2 && m.featuredContent != 0 && m.featuredContent != 2;
}

std::string LockerContentView::GetDlcUsage() const {
  ContentMetadata m;
  GetMetadata(&m);
  return m.dlcUsage.set ? m.dlcUsage.text : "";
}

int32_t LockerContentView::GetContentType() const {
  ContentMetadata m;
  GetMetadata(&m);
  return m.contentType;
}

// An unknown type name gives locker type 0 but keeps the content id.
ContentHandle ContentInfoView::GetHandle() const {
  return ContentHandle{LockerTypeFromName(row_->lockerType.c_str()), row_->contentId};
}

const char* ContentInfoView::GetThumbnailUrl() const {
  return fromAttribute_ ? AttributeText("thumbnail") : row_->thumbnailUrl.c_str();
}
