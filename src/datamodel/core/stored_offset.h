// Stored 32-bit address fields and their checked relocation.
//
// Every stored record of the game (data resources, save images, shared
// creations) was laid out for a 32-bit program whose loaders overwrote each
// stored offset with a 32-bit address. This build is 64-bit, so a stored
// address field stays what it is on disk for its whole life: a 32-bit byte
// offset from the start of the block that holds it, 0 meaning none.
//
//  * `Offset32<T>` is such a field with its element type. `In(block)` resolves
//    it against the block's base; it does not check, because the block has
//    been checked as a whole when it was relocated.
//  * `StoredString` is the stored name pair {text offset, name hash}.
//    `StoredArray<T>` is a variable array {offset of the first item, count}.
//  * Relocating a block (`RelocateBlock`) walks the record at its root with
//    the record type's relocator and validates every address word it reaches:
//    the offset lies in the block, is aligned for its item type, the count of
//    items fits in what remains of the block, and a text ends with a NUL
//    inside the block. A block that passes is marked relocated; one that fails
//    is left unmarked and the first fault is kept as a message. Delocating
//    clears the mark. Neither touches a byte: the bytes in memory stay the
//    bytes of the file, so writing a block back needs no conversion.
//  * Run-time pointers that a stored record used to carry (links, instance
//    pointers) are not kept in the record. Such a word stays 0 on disk and,
//    where its owner needs one, holds a 32-bit `Handle32` into a side table
//    that the owning subsystem keeps (`SideTable<T>`).
//
// Adding a record type: declare it as a packed struct with a static_assert on
// its stored size, give it a `static bool Relocate(Relocation&, uint32_t at)`
// that names its address words with `Text`, `Record<T>`, `Records<T>`,
// `Array<T>` and `LeafArray` (a type without address words declares none),
// and list its element rows (schema.h). Relocators never read element tables.
//
// Alignment: stored records are packed, so a record or an array of records
// may start at any offset inside its block (writers place arrays straight
// behind byte streams such as JPEG images). Only an item type that is read as
// a plain aligned value (a word or float array) must sit on its own
// alignment. The bounds are checked either way.
//
// Threading: a `Relocation` is a value owned by one caller; no shared state.
// Bad input: the walk answers false with a message; nothing is written.
#ifndef ZANVIL_DATAMODEL_CORE_STORED_OFFSET_H_
#define ZANVIL_DATAMODEL_CORE_STORED_OFFSET_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace datamodel {

class Relocation;

// The alignment an item type needs where it is read in place: 1 for packed
// records and texts, the type's own for plain values.
template <class T>
constexpr uint32_t StoredAlignOf() {
  return static_cast<uint32_t>(alignof(T));
}

// A contiguous block that stored offsets are relative to.
struct StoredBlock {
  uint8_t* base = nullptr;
  uint32_t size = 0;
  bool relocated = false;
};

#pragma pack(push, 1)

template <class T>
struct Offset32 {
  uint32_t value;

  bool IsNull() const { return value == 0; }
  // The item the offset addresses inside `block`, null for offset 0. Only
  // valid on a block that passed relocation.
  T* In(const StoredBlock& block) const {
    return value == 0 ? nullptr : reinterpret_cast<T*>(block.base + value);
  }
};
static_assert(sizeof(Offset32<int>) == 4, "stored offsets are one word");

struct StoredString {
  Offset32<const char> text;
  uint32_t hash;

  const char* In(const StoredBlock& block) const { return text.In(block); }
};
static_assert(sizeof(StoredString) == 8, "stored name pair is two words");

template <class T>
struct StoredArray {
  Offset32<T> items;
  uint32_t count;

  T* In(const StoredBlock& block) const { return items.In(block); }
};
static_assert(sizeof(StoredArray<int>) == 8, "variable array is two words");

#pragma pack(pop)

// Little-endian word access at any alignment; the host is little-endian.
inline uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A 32-bit handle into a side table: index + 1 in the low 20 bits, a
// generation in the high 12, so a stale handle is recognised. 0 is "none".
using Handle32 = uint32_t;

template <class T>
class SideTable {
 public:
  Handle32 Add(T* object) {
    uint32_t index;
    if (!mFree.empty()) {
      index = mFree.back();
      mFree.pop_back();
    } else {
      if (mSlots.size() >= kMaxSlots) return 0;
      index = static_cast<uint32_t>(mSlots.size());
      mSlots.push_back(Slot{});
    }
    mSlots[index].object = object;
    return MakeHandle(index, mSlots[index].generation);
  }
  T* Get(Handle32 handle) const {
    uint32_t index = (handle & kIndexMask);
    if (index == 0 || index > mSlots.size()) return nullptr;
    const Slot& slot = mSlots[index - 1];
    return (handle >> kIndexBits) == slot.generation ? slot.object : nullptr;
  }
  void Remove(Handle32 handle) {
    if (Get(handle) == nullptr) return;
    uint32_t index = (handle & kIndexMask) - 1;
    mSlots[index].object = nullptr;
    mSlots[index].generation = (mSlots[index].generation + 1) & kGenerationMask;
    mFree.push_back(index);
  }

 private:
  static constexpr uint32_t kIndexBits = 20;
  static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr uint32_t kGenerationMask = (1u << (32 - kIndexBits)) - 1;
  static constexpr uint32_t kMaxSlots = kIndexMask - 1;
  struct Slot {
    T* object = nullptr;
    uint32_t generation = 0;
  };
  static Handle32 MakeHandle(uint32_t index, uint32_t generation) {
    return (generation << kIndexBits) | (index + 1);
  }
  std::vector<Slot> mSlots;
  std::vector<uint32_t> mFree;
};

// The walk of one relocation: the block, the first fault and a work budget
// that stops data whose arrays alias each other from multiplying the walk.
class Relocation {
 public:
  Relocation(const uint8_t* base, uint32_t size);

  const uint8_t* base() const { return mBase; }
  uint32_t size() const { return mSize; }
  bool ok() const { return mError == nullptr; }
  const char* error() const { return mError; }
  uint32_t errorAt() const { return mErrorAt; }

  // Notes the first fault and answers false.
  bool Fail(const char* message, uint32_t at);

  // [at, at + bytes) lies in the block and `at` is a multiple of `align`.
  bool Range(uint32_t at, uint64_t bytes, uint32_t align);
  // The 32-bit word at `at` (which must lie in the block).
  uint32_t Word(uint32_t at) const { return LoadU32(mBase + at); }
  // A NUL-terminated text starts at `at`.
  bool TextAt(uint32_t at);
  // Counts items walked; answers false once the budget is spent.
  bool Spend(uint64_t items);
  // Bounds the nesting of walks that follow data (not compiled layouts).
  bool Enter();
  void Leave() { --mDepth; }

  // --- address words of a record, used by the per-type relocators ---

  // A name pair at `field`: its text offset is 0 or a terminated text.
  bool Text(uint32_t field);
  // A record of type T held in place at `at`.
  template <class T>
  bool Record(uint32_t at) {
    return Records<T>(at, 1);
  }
  // `n` records of type T held in place from `at`, sizeof(T) apart.
  template <class T>
  bool Records(uint32_t at, uint32_t n);
  // A variable array of records of type T whose {offset, count} is at `field`.
  template <class T>
  bool Array(uint32_t field);
  // A variable array of `itemBytes`-wide leaves (texts of a string array are
  // not followed: nothing reads them).
  bool LeafArray(uint32_t field, uint32_t itemBytes);

  // Resolves and checks the {offset, count} at `field` for items of
  // `itemBytes`; answers the first item's offset (0 for an empty array).
  bool ArrayRange(uint32_t field, uint32_t itemBytes, uint32_t align, uint32_t* first, uint32_t* count);

  // Positions visited by Text and ArrayRange, when a test asks for them.
  std::vector<uint32_t>* visited = nullptr;

 private:
  const uint8_t* mBase;
  uint32_t mSize;
  const char* mError = nullptr;
  uint32_t mErrorAt = 0;
  uint64_t mBudget;
  int mDepth = 0;
};

// Detects a record type's relocator; types without address words have none.
template <class T, class = void>
struct HasRelocate : std::false_type {};
template <class T>
struct HasRelocate<T, std::void_t<decltype(T::Relocate(std::declval<Relocation&>(), 0u))>> : std::true_type {
};

template <class T>
bool RelocateRecord(Relocation& r, uint32_t at) {
  if constexpr (HasRelocate<T>::value) {
    return T::Relocate(r, at);
  } else {
    (void)r;
    (void)at;
    return true;
  }
}

template <class T>
bool Relocation::Records(uint32_t at, uint32_t n) {
  if (!Range(at, static_cast<uint64_t>(n) * sizeof(T), StoredAlignOf<T>())) return false;
  if constexpr (HasRelocate<T>::value) {
    if (!Spend(n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      if (!T::Relocate(*this, at + i * static_cast<uint32_t>(sizeof(T)))) return false;
    }
  }
  return true;
}

template <class T>
bool Relocation::Array(uint32_t field) {
  uint32_t first = 0;
  uint32_t count = 0;
  if (!ArrayRange(field, sizeof(T), StoredAlignOf<T>(), &first, &count)) return false;
  if (count == 0) return true;
  return Records<T>(first, count);
}

// Validates the record of type T at `at` in `block` and every block word it
// reaches; marks the block relocated when all are sound. On failure `error`
// (when given) receives the message and the block stays unmarked.
template <class T>
bool RelocateBlock(StoredBlock& block, uint32_t at, const char** error = nullptr) {
  Relocation r(block.base, block.size);
  bool good = r.Record<T>(at);
  if (error != nullptr) *error = r.error();
  block.relocated = good;
  return good;
}

// Clears the relocation mark; the bytes are those of the stored form already.
inline void DelocateBlock(StoredBlock& block) { block.relocated = false; }

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_CORE_STORED_OFFSET_H_
