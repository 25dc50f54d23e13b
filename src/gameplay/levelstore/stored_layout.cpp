// Save records of another layout: the stored type block read into
// descriptions, and records converted from those descriptions into the
// program's own layout, field by field, matched by name.
#include <algorithm>
#include <cstring>
#include <string>

#include "datamodel/core/schema.h"
#include "datamodel/core/stored_offset.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/levelstore/save_types_internal.h"

namespace levelstore {
namespace {

using datamodel::DataTypeElement;
using datamodel::LoadU32;
using datamodel::StoreU32;

constexpr uint32_t kHeaderAt = 4;  // offsets in the block count from here
constexpr uint32_t kRecordBytes = 48;
// The block holds at most this many 48-byte records behind its header.
constexpr uint32_t kMaxRecords = (kTypeBlockSize - kHeaderAt - 32) / kRecordBytes;
// No save record is larger than the largest region that holds one.
constexpr uint32_t kMaxTypeSize = kCreationRegionSize;
constexpr int kMaxDepth = 8;

bool Refuse(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

// The bytes a stored row reads of its record, or false when they leave it.
bool RowFits(const DataTypeElement& e, uint32_t size) {
  const int64_t end = size;
  if (e.Offset < 0 || e.Offset > end) return false;
  if (e.ArrayCount == 0) {
    return e.ArrayCountOffset >= 0 && e.ArrayCountOffset + int64_t{4} <= end && e.Offset + int64_t{4} <= end;
  }
  if (e.ArrayCount < 0 || e.ArrayCount > static_cast<int32_t>(kMaxTypeSize)) return false;
  if (e.LeafFlag == 0) return true;  // checked against the item type's size later
  if (e.BitFieldFlag != 0) {
    return e.BitFieldBitCount >= 1 && e.BitFieldBitCount <= 32 && e.BitOffset >= 0 &&
           e.BitOffset + e.BitFieldBitCount <= 32 && e.Offset + int64_t{4} <= end;
  }
  const datamodel::ElementKind* kind = datamodel::FindElementKindByHash(e.TypeName.hash);
  if (kind == nullptr) return false;
  return e.Offset + int64_t{e.ArrayCount} * kind->bytes <= end;
}

bool SameRows(const std::vector<DataTypeElement>& a, const std::vector<DataTypeElement>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const DataTypeElement& x = a[i];
    const DataTypeElement& y = b[i];
    if (x.ElementName.hash != y.ElementName.hash || x.TypeName.hash != y.TypeName.hash ||
        x.Offset != y.Offset || x.ArrayCount != y.ArrayCount ||
        (x.ArrayCount == 0 && x.ArrayCountOffset != y.ArrayCountOffset) ||
        (x.LeafFlag != 0) != (y.LeafFlag != 0) || (x.PointerFlag != 0) != (y.PointerFlag != 0) ||
        (x.BitFieldFlag != 0) != (y.BitFieldFlag != 0) ||
        (x.BitFieldFlag != 0 && (x.BitFieldBitCount != y.BitFieldBitCount || x.BitOffset != y.BitOffset)))
      return false;
  }
  return true;
}

// Each type is looked into once: rows that all name the same record type
// would otherwise multiply the walk at every level.
bool HasArrays(const SaveType& type, const SaveLayout& layout, int depth,
               std::vector<const SaveType*>* seen) {
  if (depth > kMaxDepth) return true;
  if (std::find(seen->begin(), seen->end(), &type) != seen->end()) return false;
  seen->push_back(&type);
  for (const DataTypeElement& e : type.rows) {
    if (e.ArrayCount == 0) return true;
    if (e.LeafFlag != 0) continue;
    const SaveType* item = FindSaveType(e.TypeName.hash, layout);
    if (item == nullptr || HasArrays(*item, layout, depth + 1, seen)) return true;
  }
  return false;
}

bool HasArrays(const SaveType& type, const SaveLayout& layout) {
  std::vector<const SaveType*> seen;
  return HasArrays(type, layout, 0, &seen);
}

// The types a record reaches, in place or through its variable arrays, as
// every walk of records follows them. A type that reaches itself would send
// a walk round for ever (in place it never even meets the end of its
// region), and one nested deeper than the walks go could never be read:
// both are refused with the block, before any record is looked at.
class NestingCheck {
 public:
  explicit NestingCheck(const SaveLayout& layout)
      : layout_(layout), state_(layout.size(), kUnseen), height_(layout.size(), 0) {}

  bool Passes(std::string* why) {
    for (size_t i = 0; i < layout_.size(); ++i) {
      const int height = Height(i, 0);
      if (height < 0 || height > kMaxDepth) {
        if (height >= 0) why_ = "its records nest more than " + std::to_string(kMaxDepth) + " deep";
        return Refuse(why, why_);
      }
    }
    return true;
  }

 private:
  enum State : uint8_t { kUnseen, kOpen, kDone };

  // The levels of records below type `i`, or -1 when it reaches a type
  // still open above it or passes the bound on the way down.
  int Height(size_t i, int depth) {
    if (state_[i] == kDone) return height_[i];
    if (state_[i] == kOpen) {
      why_ = "type " + std::to_string(i) + " contains itself";
      return -1;
    }
    if (depth > kMaxDepth) {
      why_ = "its records nest more than " + std::to_string(kMaxDepth) + " deep";
      return -1;
    }
    state_[i] = kOpen;
    int height = 0;
    for (const DataTypeElement& e : layout_[i].rows) {
      if (e.ArrayCount != 0 && e.LeafFlag != 0) continue;
      const SaveType* item = FindSaveType(e.TypeName.hash, layout_);
      if (item == nullptr) continue;  // a kind of value, or a type the walks refuse
      const int below = Height(static_cast<size_t>(item - layout_.data()), depth + 1);
      if (below < 0) return -1;
      height = std::max(height, below + 1);
    }
    state_[i] = kDone;
    height_[i] = height;
    return height;
  }

  const SaveLayout& layout_;
  std::vector<State> state_;
  std::vector<int> height_;
  std::string why_;
};

const DataTypeElement* MatchRow(const SaveType& stored, const DataTypeElement& e) {
  for (const DataTypeElement& f : stored.rows) {
    // Leaf and record rows are told apart too: a stored record row naming a
    // value kind was never checked as a value.
    if (f.ElementName.hash == e.ElementName.hash && f.TypeName.hash == e.TypeName.hash &&
        (f.PointerFlag != 0) == (e.PointerFlag != 0) && (f.ArrayCount == 0) == (e.ArrayCount == 0) &&
        (f.LeafFlag != 0) == (e.LeafFlag != 0))
      return &f;
  }
  return nullptr;
}

// One conversion of a region: reads stay in the source, writes in the
// output, and the items walked stay within a budget.
class Converter {
 public:
  Converter(const SaveLayout& stored, const SaveLayout& target, const uint8_t* src, uint32_t src_size,
            uint8_t* out, uint32_t out_size, bool follow_arrays)
      : stored_(stored),
        target_(target),
        src_(src),
        src_size_(src_size),
        out_(out),
        out_size_(out_size),
        follow_(follow_arrays),
        budget_(4ull * src_size + 64) {}

  bool Root(const SaveType& stored, const SaveType& current) {
    if (current.size > out_size_) return Fail("the record does not fit its region");
    end_ = current.size;
    return Record(stored, current, 0, 0, 0);
  }
  const char* error() const { return error_; }

 private:
  bool Fail(const char* text) {
    if (error_ == nullptr) error_ = text;
    return false;
  }
  bool InSource(uint64_t at, uint64_t bytes) const { return at + bytes <= src_size_; }
  bool Spend(uint64_t items) {
    if (items > budget_) return Fail("too many items");
    budget_ -= items;
    return true;
  }
  // Room for `bytes` behind what the output holds; answers its offset.
  bool Take(uint64_t bytes, uint32_t* at) {
    if (end_ + bytes > out_size_) return Fail("the converted records do not fit their region");
    *at = static_cast<uint32_t>(end_);
    end_ += bytes;
    return true;
  }

  bool Record(const SaveType& stored, const SaveType& current, uint64_t s, uint64_t o, int depth) {
    if (depth > kMaxDepth) return Fail("records nested too deeply");
    if (!InSource(s, stored.size)) return Fail("a record leaves its region");
    if (o + current.size > out_size_) return Fail("a record leaves its region");
    for (const DataTypeElement& e : current.rows) {
      const DataTypeElement* f = MatchRow(stored, e);
      if (f == nullptr) continue;  // a field the stored layout lacks keeps what the output held
      const uint64_t si = s + static_cast<uint32_t>(f->Offset);
      const uint64_t oi = o + static_cast<uint32_t>(e.Offset);
      if (e.ArrayCount == 0) {
        if (!Array(*f, e, s, o, depth)) return false;
      } else if (e.LeafFlag == 0) {
        if (!Nested(*f, e, si, oi, s + stored.size, depth)) return false;
      } else {
        Leaf(*f, e, si, oi);
      }
    }
    return true;
  }

  bool Array(const DataTypeElement& f, const DataTypeElement& e, uint64_t s, uint64_t o, int depth) {
    const uint32_t first = LoadU32(src_ + s + static_cast<uint32_t>(f.Offset));
    const uint32_t count = LoadU32(src_ + s + static_cast<uint32_t>(f.ArrayCountOffset));
    uint8_t* offset_word = out_ + o + static_cast<uint32_t>(e.Offset);
    uint8_t* count_word = out_ + o + static_cast<uint32_t>(e.ArrayCountOffset);
    if (!follow_) {
      // The items stay where they are: the record keeps their place.
      StoreU32(offset_word, first);
      StoreU32(count_word, count);
      return true;
    }
    if (count == 0) return true;
    if (first == 0) return Fail("an array with items but no address");
    const SaveType* stored_item = FindSaveType(f.TypeName.hash, stored_);
    const SaveType* current_item = FindSaveType(e.TypeName.hash, target_);
    uint32_t at = 0;
    if (stored_item != nullptr && current_item != nullptr) {
      if (!InSource(first, uint64_t{count} * stored_item->size)) return Fail("an array leaves its region");
      if (!Spend(count) || !Take(uint64_t{count} * current_item->size, &at)) return false;
      StoreU32(offset_word, at);
      StoreU32(count_word, count);
      if (stored_item->size == current_item->size && SameRows(stored_item->rows, current_item->rows) &&
          !HasArrays(*current_item, target_)) {
        std::memcpy(out_ + at, src_ + first, uint64_t{count} * current_item->size);
        return true;
      }
      for (uint32_t k = 0; k < count; ++k) {
        if (!Record(*stored_item, *current_item, first + uint64_t{k} * stored_item->size,
                    at + uint64_t{k} * current_item->size, depth + 1))
          return false;
      }
      return true;
    }
    const datamodel::ElementKind* kind = datamodel::FindElementKindByHash(e.TypeName.hash);
    if (kind == nullptr || kind->pointer) return true;  // nothing this program could read: left empty
    if (!InSource(first, uint64_t{count} * kind->bytes)) return Fail("an array leaves its region");
    if (!Take(uint64_t{count} * kind->bytes, &at)) return false;
    StoreU32(offset_word, at);
    StoreU32(count_word, count);
    std::memcpy(out_ + at, src_ + first, uint64_t{count} * kind->bytes);
    return true;
  }

  bool Nested(const DataTypeElement& f, const DataTypeElement& e, uint64_t si, uint64_t oi, uint64_t s_end,
              int depth) {
    const uint32_t n = static_cast<uint32_t>(std::min(f.ArrayCount, e.ArrayCount));
    const SaveType* current_item = FindSaveType(e.TypeName.hash, target_);
    if (current_item == nullptr) {
      // The profile's award counters are no save type of the block; they
      // keep the one layout they have always had.
      if (e.TypeName.hash != datamodel::HashNameNoCase("PlatformAwardStorage")) return true;
      const uint64_t bytes = uint64_t{n} * sizeof(datamodel::PlatformAwardStorage);
      if (!InSource(si, bytes) || si + bytes > s_end || oi + bytes > out_size_)
        return Fail("a record leaves its region");
      std::memcpy(out_ + oi, src_ + si, bytes);
      return true;
    }
    if (!Spend(n)) return false;
    if (const SaveType* stored_item = FindSaveType(f.TypeName.hash, stored_)) {
      for (uint32_t k = 0; k < n; ++k) {
        if (!Record(*stored_item, *current_item, si + uint64_t{k} * stored_item->size,
                    oi + uint64_t{k} * current_item->size, depth + 1))
          return false;
      }
      return true;
    }
    // A record type the block does not describe (the profile's award
    // counters) is taken as laid out as ours when it holds no offsets.
    if (HasArrays(*current_item, target_)) return true;
    const uint64_t bytes = std::min<uint64_t>(uint64_t{n} * current_item->size, s_end > si ? s_end - si : 0);
    if (!InSource(si, bytes) || oi + bytes > out_size_) return Fail("a record leaves its region");
    std::memcpy(out_ + oi, src_ + si, bytes);
    return true;
  }

  void Leaf(const DataTypeElement& f, const DataTypeElement& e, uint64_t si, uint64_t oi) {
    const datamodel::ElementKind* kind = datamodel::FindElementKindByHash(e.TypeName.hash);
    if (kind == nullptr) return;
    if (kind->pointer) {
      // Texts are not carried by save records; their hash is what is read.
      if (kind->bytes == 8) StoreU32(out_ + oi + 4, LoadU32(src_ + si + 4));
      return;
    }
    if (f.BitFieldFlag != 0 || e.BitFieldFlag != 0) {
      uint32_t value = 0;
      if (f.BitFieldFlag != 0) {
        value = static_cast<uint32_t>((LoadU32(src_ + si) >> f.BitOffset) &
                                      ((uint64_t{1} << f.BitFieldBitCount) - 1));
      } else {
        std::memcpy(&value, src_ + si, std::min<uint32_t>(kind->bytes, 4));
      }
      if (e.BitFieldFlag != 0) {
        const uint64_t mask = ((uint64_t{1} << e.BitFieldBitCount) - 1) << e.BitOffset;
        const uint64_t word = (LoadU32(out_ + oi) & ~mask) | ((uint64_t{value} << e.BitOffset) & mask);
        StoreU32(out_ + oi, static_cast<uint32_t>(word));
      } else {
        std::memcpy(out_ + oi, &value, std::min<uint32_t>(kind->bytes, 4));
      }
      return;
    }
    // Stored and current rows share their kind, so only the count differs.
    const uint32_t n = static_cast<uint32_t>(std::min(f.ArrayCount, e.ArrayCount));
    std::memcpy(out_ + oi, src_ + si, uint64_t{n} * kind->bytes);
  }

  const SaveLayout& stored_;
  const SaveLayout& target_;
  const uint8_t* src_;
  uint32_t src_size_;
  uint8_t* out_;
  uint32_t out_size_;
  bool follow_;
  uint64_t budget_;
  uint64_t end_ = 0;
  const char* error_ = nullptr;
};

}  // namespace

bool ReadStoredLayout(const uint8_t* block, SaveLayout* layout, std::string* why) {
  layout->clear();
  const uint8_t* h = block + kHeaderAt;
  const uint32_t info_at = LoadU32(h);
  const uint32_t count = LoadU32(h + 4);
  if (count == 0) return Refuse(why, "the type block describes no records");
  if (count > kMaxRecords || uint64_t{info_at} + kHeaderAt + uint64_t{count} * kRecordBytes > kTypeBlockSize)
    return Refuse(why, "the type descriptions leave the type block");
  // Every downloaded container is read through here, several times over:
  // the rows are sized once and no text is made unless a type is refused.
  layout->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* info = h + info_at + i * kRecordBytes;
    const uint32_t rows_at = LoadU32(info);
    const uint32_t rows = LoadU32(info + 4);
    const uint32_t size = LoadU32(info + 16);
    const auto where = [i] { return "type " + std::to_string(i); };
    if (size == 0 || size > kMaxTypeSize) return Refuse(why, where() + " has a size out of range");
    if (rows > kMaxRecords || uint64_t{rows_at} + kHeaderAt + uint64_t{rows} * kRecordBytes > kTypeBlockSize)
      return Refuse(why, where() + ": its elements leave the type block");
    SaveType type{nullptr, LoadU32(info + 12), size, {}};
    type.rows.reserve(rows);
    for (uint32_t k = 0; k < rows; ++k) {
      const uint8_t* row = h + rows_at + k * kRecordBytes;
      DataTypeElement e;
      e.ElementName.hash = LoadU32(row + 4);
      e.TypeName.hash = LoadU32(row + 12);
      e.Offset = static_cast<int32_t>(LoadU32(row + 16));
      e.ArrayCount = static_cast<int32_t>(LoadU32(row + 20));
      e.ArrayCountOffset = static_cast<int32_t>(LoadU32(row + 24));
      e.LeafFlag = LoadU32(row + 28);
      e.PointerFlag = LoadU32(row + 32);
      e.BitFieldFlag = LoadU32(row + 36);
      e.BitFieldBitCount = static_cast<int32_t>(LoadU32(row + 40));
      e.BitOffset = static_cast<int32_t>(LoadU32(row + 44));
      if (!RowFits(e, size))
        return Refuse(why, where() + ": element " + std::to_string(k) + " leaves its record");
      type.rows.push_back(e);
    }
    if (FindSaveType(type.hash, *layout) == nullptr) layout->push_back(std::move(type));
  }
  // Records held in place need their item type's size, known only now.
  for (const SaveType& type : *layout) {
    for (const DataTypeElement& e : type.rows) {
      if (e.ArrayCount == 0 || e.LeafFlag != 0) continue;
      const SaveType* item = FindSaveType(e.TypeName.hash, *layout);
      if (item != nullptr &&
          e.Offset + uint64_t{static_cast<uint32_t>(e.ArrayCount)} * item->size > type.size)
        return Refuse(why, "a record element leaves its record");
    }
  }
  return NestingCheck(*layout).Passes(why);
}

bool IsCurrentLayout(const SaveLayout& layout) {
  for (const SaveType& current : SaveTypes()) {
    const SaveType* stored = FindSaveType(current.hash, layout);
    if (stored == nullptr || stored->size != current.size || !SameRows(stored->rows, current.rows))
      return false;
  }
  return true;
}

bool ConvertRecord(const SaveLayout& stored, const SaveLayout& target, uint32_t type_hash, const uint8_t* src,
                   uint32_t src_size, uint8_t* out, uint32_t out_size, bool follow_arrays, std::string* why) {
  const SaveType* from = FindSaveType(type_hash, stored);
  const SaveType* to = FindSaveType(type_hash, target);
  if (from == nullptr || to == nullptr) return Refuse(why, "the record's type is not described");
  Converter converter(stored, target, src, src_size, out, out_size, follow_arrays);
  if (converter.Root(*from, *to)) return true;
  return Refuse(why, converter.error());
}

}  // namespace levelstore
