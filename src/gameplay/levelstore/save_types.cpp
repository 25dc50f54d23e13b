/*
 * Converts save records between big-endian and native order in place, guided by tables of rows
 * that describe each record type. SwapRecord sets a work budget and starts the walk, SwapRecordAt
 * checks one record's depth and bounds, and SwapRows converts its fields, calling SwapRecordAt
 * again for records held inside it or in its arrays. The whole walk draws on that single budget.
 * Descriptions come from the table SaveTypes builds on its first call, or from a layout the caller
 * passes in.
 */
#include <cstring>

#include "datamodel/core/schema.h"
#include "datamodel/schema_content/content_records.h"
#include "gameplay/levelstore/save_types_internal.h"

namespace levelstore {
namespace {

using datamodel::DataTypeElement;

// No record of these types nests deeper than this, in place or in arrays.
constexpr int kMaxDepth = 8;

bool SwapRecordAt(uint8_t* base, uint32_t size, uint32_t at, const SaveType& type, bool to_native, int depth,
                  uint64_t* budget, const SaveLayout& layout);

// Relies on SwapRecordAt having checked that the record lies within the region. A row takes one of
// three forms: ArrayCount 0 is a variable array given by an offset and a count word, LeafFlag 0 is
// records held in place, and the rest are plain values.
bool SwapRows(uint8_t* base, uint32_t size, uint32_t at, const SaveType& type, bool to_native, int depth,
              uint64_t* budget, const SaveLayout& layout) {
  for (const DataTypeElement& e : type.rows) {
    const uint32_t field = at + static_cast<uint32_t>(e.Offset);
    if (e.ArrayCount == 0) {
      const SaveType* item = FindSaveType(e.TypeName.hash, layout);
      const uint64_t count_at = uint64_t{at} + static_cast<uint32_t>(e.ArrayCountOffset);
      if (item == nullptr || uint64_t{field} + 4 > size || count_at + 4 > size) return false;
      uint8_t* count_word = base + count_at;
      uint32_t offset = 0, count = 0;
      // The two words must be read while they are native: after the swap on the way in, but before
      // it on the way out. Either way `offset` and `count` end up usable for the walk below.
      if (to_native) {
        datamodel::StoreU32(base + field, Swap32(datamodel::LoadU32(base + field)));
        datamodel::StoreU32(count_word, Swap32(datamodel::LoadU32(count_word)));
      }
      offset = datamodel::LoadU32(base + field);
      count = datamodel::LoadU32(count_word);
      if (!to_native) {
        datamodel::StoreU32(base + field, Swap32(offset));
        datamodel::StoreU32(count_word, Swap32(count));
      }
      // Tested before the offset, so an empty array may have offset 0.
      if (count == 0) continue;
      // 64-bit arithmetic, since 0x10000000 items of 16 bytes would wrap to 0 in 32 bits and pass
      // the check.
      const uint64_t end = uint64_t{offset} + uint64_t{count} * item->size;
      if (offset == 0 || end > size) return false;
      if (item->size == 1) continue;  // bytes stay as they are
      if (*budget < count) return false;
      *budget -= count;
      for (uint32_t i = 0; i < count; ++i) {
        if (!SwapRecordAt(base, size, offset + i * item->size, *item, to_native, depth + 1, budget, layout))
          return false;
      }
    } else if (e.LeafFlag == 0) {
      // Records held in place count as a level and against the budget too:
      // a block is checked for types that hold themselves when it is read,
      // but a walk must end whatever descriptions it is handed.
      const SaveType* item = FindSaveType(e.TypeName.hash, layout);
      if (item == nullptr) return false;
      const uint32_t n = static_cast<uint32_t>(e.ArrayCount);
      if (*budget < n) return false;
      *budget -= n;
      // No bounds test is needed here because SwapRecordAt checks each item against the region.
      for (uint32_t i = 0; i < n; ++i) {
        if (!SwapRecordAt(base, size, field + i * item->size, *item, to_native, depth + 1, budget, layout))
          return false;
      }
    } else {
      const datamodel::ElementKind* kind = datamodel::FindElementKindByHash(e.TypeName.hash);
      if (kind == nullptr) return false;
      const uint32_t width = kind->bytes;
      if (uint64_t{field} + uint64_t{width} * static_cast<uint32_t>(e.ArrayCount) > size) return false;
      // Values of width 1 match no branch and stay untouched. Swapping is its own inverse, so
      // `to_native` plays no part here.
      for (int32_t i = 0; i < e.ArrayCount; ++i) {
        uint8_t* p = base + field + static_cast<uint32_t>(i) * width;
        if (width == 2) {
          std::swap(p[0], p[1]);
        } else if (width == 4) {
          datamodel::StoreU32(p, Swap32(datamodel::LoadU32(p)));
        } else if (width == 8) {
          // A name pair keeps its address word and swaps its hash.
          datamodel::StoreU32(p + 4, Swap32(datamodel::LoadU32(p + 4)));
        }
      }
    }
  }
  return true;
}

bool SwapRecordAt(uint8_t* base, uint32_t size, uint32_t at, const SaveType& type, bool to_native, int depth,
                  uint64_t* budget, const SaveLayout& layout) {
  // The root has depth 0, so records down to depth 8 are converted and one at depth 9 fails the
  // walk.
  if (depth > kMaxDepth || uint64_t{at} + type.size > size) return false;
  return SwapRows(base, size, at, type, to_native, depth, budget, layout);
}

}  // namespace

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// Assembled byte by byte, so neither host order nor alignment matters: 12 34 56 78 gives
// 0x12345678.
uint32_t ReadBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void WriteBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The order must agree with SaveTypeIndex, for example gSavePuzzleType at 12.
const std::vector<SaveType>& SaveTypes() {
  static const std::vector<SaveType> types = [] {
    const datamodel::DataTypeInfo* infos[] = {
        &datamodel::gSaveCreationType,    &datamodel::gSaveThemeType,
        &datamodel::gSaveWeatherType,     &datamodel::gSaveBackPlaneType,
        &datamodel::gSaveImageDataType,   &datamodel::gSaveMagnetType,
        &datamodel::gSaveMagnetDataType,  &datamodel::gSaveDecorativeType,
        &datamodel::gSaveStickyTagType,   &datamodel::gSaveAcetatesType,
        &datamodel::gSaveSkinningType,    &datamodel::gSaveSkinningDataType,
        &datamodel::gSavePuzzleType,      &datamodel::gSavePhysicsType,
        &datamodel::gSavePhysicsDataType, &datamodel::gSaveProfileSettingsType,
        &datamodel::gSnapshotProfileType, &datamodel::gContentType,
    };
    std::vector<SaveType> out;
    for (const datamodel::DataTypeInfo* info : infos) {
      SaveType t{info, datamodel::HashNameNoCase(info->TypeName.text), static_cast<uint32_t>(info->Size), {}};
      // The rows are copied first, so FinishElementTable works on the copy and not on the compiled
      // table.
      t.rows.assign(info->Elements, info->Elements + info->ElementCount);
      datamodel::FinishElementTable(t.rows.data(), static_cast<uint32_t>(t.rows.size()));
      out.push_back(std::move(t));
    }
    return out;
  }();
  return types;
}

const SaveType* FindSaveType(uint32_t hash) { return FindSaveType(hash, SaveTypes()); }

// Returns the first match, or null for an unknown hash. The pointer leads into `layout` itself, so
// it is good only while that vector stays unchanged.
const SaveType* FindSaveType(uint32_t hash, const SaveLayout& layout) {
  for (const SaveType& t : layout) {
    if (t.hash == hash) return &t;
  }
  return nullptr;
}

bool SwapRecord(uint8_t* base, uint32_t size, uint32_t at, const SaveType& type, bool to_native,
                const SaveLayout& layout) {
  // Arrays may alias each other; the budget bounds the work all the same.
  uint64_t budget = 4u * size + 64;
  // A region of 1000 bytes gets a budget of 4064 items; the root record is not charged.
  return SwapRecordAt(base, size, at, type, to_native, 0, &budget, layout);
}

}  // namespace levelstore
