/*
 * Converts a ContentMetadata record to lists of named text attributes or filters, and reads such
 * lists back into a record. One table, kFields, drives both directions: each row ties a field to
 * its attribute name and to the kind of conversion it needs, and IntField and TextField turn the
 * field into a pointer to its storage. Writing walks the table and skips unset fields; reading
 * walks the same table and searches the list for each name, so the order of incoming attributes
 * does not matter. ParseInt64 stands apart and does not use the table.
 */
#include "online/content/content_metadata.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The kind picks the conversion in both directions. kUnsigned and kSigned share the same int32_t
// storage and unset marker and differ in the text: -2 is written as "4294967294" or as "-2".
enum class Kind { kContentType, kUnsigned, kSigned, kModeration, kFeatured, kText };

// A row's kind must suit its field: FieldText dereferences IntField's result for every kind but
// kText, and that result is null for a text field.
struct FieldInfo {
  ContentMetadata::Field field;
  const char* name;
  Kind kind;
};

// Attribute order: the record's, except that "name" goes before "hash".
const FieldInfo kFields[] = {
    {ContentMetadata::kContentType, "content_type", Kind::kContentType},
    {ContentMetadata::kLevelId, "level_id", Kind::kUnsigned},
    {ContentMetadata::kPuzzleId, "puzzle_id", Kind::kUnsigned},
    {ContentMetadata::kSparksAvailable, "sparks_available", Kind::kUnsigned},
    {ContentMetadata::kScore, "score", Kind::kSigned},
    {ContentMetadata::kOriginalContentId, "original_content_id", Kind::kUnsigned},
    {ContentMetadata::kModerationState, "moderation_state", Kind::kModeration},
    {ContentMetadata::kModerationDate, "moderation_date", Kind::kSigned},
    {ContentMetadata::kInitialCreationDate, "initial_creation_date", Kind::kUnsigned},
    {ContentMetadata::kOriginalAuthorName, "original_author_name", Kind::kText},
    {ContentMetadata::kLastChangeDate, "last_change_date", Kind::kSigned},
    {ContentMetadata::kFeaturedContent, "featured_content", Kind::kFeatured},
    {ContentMetadata::kDlcUsage, "dlc_usage", Kind::kText},
    {ContentMetadata::kChallengeId, "challenge_id", Kind::kUnsigned},
    {ContentMetadata::kName, "name", Kind::kText},
    {ContentMetadata::kHash, "hash", Kind::kText},
    {ContentMetadata::kCreatorPersona, "creator_persona", Kind::kText},
};

// Shifted by one against the stored value, so 0 is at index 1, "Creation". ReadAttributes searches
// just the three middle entries, which keeps "Undefined" from matching.
const char* const kContentTypes[] = {"Undefined", "Creation", "Solution", "Puzzle", "Undefined"};
const char* const kModerationStates[] = {"NotModerated", "Moderated", "QVPick", "Banned", "DeletedQVPick"};

int32_t* IntField(ContentMetadata& r, ContentMetadata::Field f) {
  switch (f) {
    case ContentMetadata::kContentType: return &r.contentType;
    case ContentMetadata::kLevelId: return &r.levelId;
    case ContentMetadata::kPuzzleId: return &r.puzzleId;
    case ContentMetadata::kSparksAvailable: return &r.sparksAvailable;
    case ContentMetadata::kScore: return &r.score;
    case ContentMetadata::kOriginalContentId: return &r.originalContentId;
    case ContentMetadata::kModerationState: return &r.moderationState;
    case ContentMetadata::kModerationDate: return &r.moderationDate;
    case ContentMetadata::kInitialCreationDate: return &r.initialCreationDate;
    case ContentMetadata::kLastChangeDate: return &r.lastChangeDate;
    case ContentMetadata::kFeaturedContent: return &r.featuredContent;
    case ContentMetadata::kChallengeId: return &r.challengeId;
    default: return nullptr;
  }
}

MetadataText* TextField(ContentMetadata& r, ContentMetadata::Field f) {
  switch (f) {
    case ContentMetadata::kOriginalAuthorName: return &r.originalAuthorName;
    case ContentMetadata::kDlcUsage: return &r.dlcUsage;
    case ContentMetadata::kHash: return &r.hash;
    case ContentMetadata::kName: return &r.name;
    case ContentMetadata::kCreatorPersona: return &r.creatorPersona;
    default: return nullptr;
  }
}

// The field's text form; false when it is unset.
bool FieldText(const ContentMetadata& record, const FieldInfo& info, std::string* out) {
  // The cast lets this read-only function share the field lookups; nothing is written through it.
  auto& r = const_cast<ContentMetadata&>(record);
  // Room for the longest number, "-2147483648": 11 characters and the terminator.
  char number[12];
  if (info.kind == Kind::kText) {
    const MetadataText* t = TextField(r, info.field);
    if (t->set != 1) return false;
    *out = std::string(t->text, strnlen(t->text, kMetadataTextRoom));
    return true;
  }
  const int32_t value = *IntField(r, info.field);
  switch (info.kind) {
    case Kind::kContentType:
      if (value < 0 || value > 2) return false;
      *out = kContentTypes[value + 1];
      return true;
    case Kind::kModeration:
      if (value < 0 || value > 4) return false;
      *out = kModerationStates[value];
      return true;
    case Kind::kFeatured:
      if (value != 0 && value != 1) return false;
      *out = value == 1 ? "1" : "0";
      return true;
    case Kind::kUnsigned:
      if (value == kMetadataUnsetInt) return false;
      std::snprintf(number, sizeof(number), "%u", static_cast<uint32_t>(value));
      *out = number;
      return true;
    default:
      if (value == kMetadataUnsetInt) return false;
      std::snprintf(number, sizeof(number), "%d", value);
      *out = number;
      return true;
  }
}

// Entries already in the list stay, and a record with no field set appends nothing.
void Write(const ContentMetadata& record, std::vector<MetadataAttribute>* out, bool filters) {
  for (const FieldInfo& info : kFields) {
    MetadataAttribute a;
    if (!FieldText(record, info, &a.value)) continue;
    a.name = info.name;
    // op is indexed by the enum value, not by the table row; the two differ for name and hash.
    if (filters) a.op = ComparisonOperatorText(record.op[info.field]);
    out->push_back(std::move(a));
  }
}

// An exact, case-sensitive match, unlike that of attribute names. The result is the position
// counted from first, or none when the text is absent.
int32_t IndexIn(const char* const* first, const char* const* end, const std::string& text, int32_t none) {
  for (const char* const* at = first; at != end; ++at) {
    if (text == *at) return static_cast<int32_t>(at - first);
  }
  return none;
}

}  // namespace

namespace ContentMetadataText {

void WriteAttributes(const ContentMetadata& record, std::vector<MetadataAttribute>* out) { Write(record, out, false); }
void WriteFilters(const ContentMetadata& record, std::vector<MetadataAttribute>* out) { Write(record, out, true); }

const MetadataAttribute* FindAttribute(const std::vector<MetadataAttribute>& attributes, const char* name) {
  for (const MetadataAttribute& a : attributes) {
    if (strcasecmp(a.name.c_str(), name) == 0) return &a;
  }
  return nullptr;
}

void ReadAttributes(const std::vector<MetadataAttribute>& attributes, ContentMetadata* record) {
  for (const FieldInfo& info : kFields) {
    const MetadataAttribute* a = FindAttribute(attributes, info.name);
    if (a == nullptr) continue;
    const std::string& v = a->value;
    switch (info.kind) {
      case Kind::kContentType:
        // Positions count from "Creation", so "Puzzle" gives 2; other texts give 3, the unset
        // value.
        record->contentType = IndexIn(kContentTypes + 1, kContentTypes + 4, v, 3);
        break;
      case Kind::kModeration:
        record->moderationState = IndexIn(kModerationStates, kModerationStates + 5, v, 5);
        break;
      case Kind::kFeatured:
        // Only the first character counts. A value that starts with neither digit, such as "true",
        // leaves the field as it was.
        if (!v.empty() && v[0] == '0') record->featuredContent = 0;
        if (!v.empty() && v[0] == '1') record->featuredContent = 1;
        break;
      // "4294967294" comes back as -2, which undoes the unsigned form FieldText writes.
      case Kind::kUnsigned:
        *IntField(*record, info.field) = static_cast<int32_t>(std::strtoul(v.c_str(), nullptr, 10));
        break;
      case Kind::kSigned: {
        long value = std::strtol(v.c_str(), nullptr, 10);
        // Out of range values clamp instead of wrapping.
        if (value > INT32_MAX) value = INT32_MAX;
        if (value < INT32_MIN) value = INT32_MIN;
        *IntField(*record, info.field) = static_cast<int32_t>(value);
        break;
      }
      case Kind::kText:
        // An empty value has to clear the field; Set("") would mark it as set with no text.
        if (v.empty()) {
          TextField(*record, info.field)->Set(nullptr);
        } else {
          TextField(*record, info.field)->Set(v.c_str());
        }
        break;
    }
  }
}

}  // namespace ContentMetadataText

// Getting the start of the text back does not prove an overflow: "abc" also returns it, with 0
// stored. A bare "0x" stores 0 and returns the position after the x.
const char* ParseInt64(const char* text, int64_t* out) {
  if (text == nullptr) return nullptr;
  if (text[0] == '\0' || out == nullptr) return text;
  const char* at = text;
  uint64_t value = 0;
  constexpr uint64_t kMax = 0x7FFFFFFFFFFFFFFFull;
  // The prefix is looked for before the sign, so "-0x1F" is read as decimal and stops at the x
  // with 0 stored.
  if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
    at += 2;
    for (;; ++at) {
      int digit;
      if (*at >= '0' && *at <= '9') digit = *at - '0';
      else if (*at >= 'a' && *at <= 'f') digit = *at - 'a' + 10;
      else if (*at >= 'A' && *at <= 'F') digit = *at - 'A' + 10;
      else break;
      if (value > (kMax - static_cast<uint64_t>(digit)) / 16) {
        *out = static_cast<int64_t>(value);
        return text;
      }
      value = value * 16 + static_cast<uint64_t>(digit);
    }
    *out = static_cast<int64_t>(value);
    return at;
  }
  bool negative = false;
  if (*at == '-') {
    negative = true;
    ++at;
  }
  for (; *at >= '0' && *at <= '9'; ++at) {
    const uint64_t digit = static_cast<uint64_t>(*at - '0');
    // Tested before multiplying, so value cannot pass kMax. After 922337203685477580 a 7 is
    // accepted, since (kMax - 7) / 10 is that same number, but an 8 is refused, since (kMax - 8) /
    // 10 is one less. Negating the result therefore cannot overflow either.
    if (value > (kMax - digit) / 10) {
      *out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
      return text;
    }
    value = value * 10 + digit;
  }
  *out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return at;
}
