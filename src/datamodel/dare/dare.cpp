/*
 * Loads data blocks that describe their own record types, and converts their objects to the
 * currently registered layouts. `Load` decodes the descriptions and validates the records they
 * lead to; `Activate` then runs `Cloner` twice over the block, first to measure and then to write
 * a newly allocated clone, and binds the objects to it. `Deactivate` undoes the binding and frees
 * the clone, and `Unload` forgets the block. The caller's block is read again on activation, so it
 * has to stay in place and unchanged after `Load`. The table of loaded blocks, the observer list
 * and the scratch tables are shared and taken without a lock.
 */
#include "datamodel/dare/dare.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "datamodel/core/schema.h"

namespace datamodel {

namespace dare_detail {
// A stored element, decoded once when the block is loaded.
struct StoredElement {
  uint32_t nameHash;
  uint32_t typeHash;
  int32_t offset;
  int32_t arrayCount;
  int32_t arrayCountOffset;
  bool leaf;
  bool pointer;
  bool bitField;
  int32_t bits;
  int32_t bitOffset;

  // A count of 0 or less marks a variable array: the record then holds the address at `offset` and
  // the number of items at `arrayCountOffset`.
  bool IsVarArray() const { return arrayCount < 1; }
};

struct StoredType {
  uint32_t hash;
  uint32_t size;
  std::vector<StoredElement> elements;
  // Resolved against the registry at the start of each conversion: the
  // current type, and for each of its elements the stored one it takes.
  mutable const DataTypeInfo* current = nullptr;
  // Runs parallel to `current->Elements`, with null where the block stores no counterpart. The
  // pointers lead into `elements`, which therefore must not grow after binding.
  mutable std::vector<const StoredElement*> match;
};

}  // namespace dare_detail

namespace DataClone {

// The index maps a hash to a position rather than a pointer, because `types` may move its contents
// while it grows. For the same reason a pointer from `Find` does not outlive a later `Add`.
class StoredSchema {
 public:
  const dare_detail::StoredType* Find(uint32_t hash) const {
    auto it = index.find(hash);
    return it == index.end() ? nullptr : &types[it->second];
  }
  // A second type with the same hash is still stored and bound, but `Find` does not return it.
  void Add(dare_detail::StoredType type) {
    index.emplace(type.hash, types.size());  // the first of equal hashes wins
    types.push_back(std::move(type));
  }
  void BindCurrent() const;

  std::vector<dare_detail::StoredType> types;
  std::unordered_map<uint32_t, size_t> index;
};

// Defined after `StoredSchema`, where the type is complete, so that the delete runs its
// destructor.
void StoredSchemaDeleter::operator()(StoredSchema* schema) const { delete schema; }

}  // namespace DataClone

namespace {

using dare_detail::StoredElement;
using dare_detail::StoredType;
using DataClone::StoredSchema;

constexpr uint32_t kHeaderSize = sizeof(DataResourceRecord);
constexpr uint32_t kObjectSize = sizeof(DataObjectRecord);
constexpr uint32_t kTypeInfoSize = sizeof(DataTypeInfoRecord);
constexpr uint32_t kElementSize = sizeof(DataTypeElementRecord);
// A clone may grow past its source (newer layouts are larger, objects may
// share a record), but not without bound.
constexpr uint64_t kCloneFloor = 1u << 20;
constexpr uint64_t kCloneGrowth = 64;
constexpr uint64_t kCloneCeiling = 1u << 30;
// Counts only records held in place inside one another. Array items are queued and converted later
// from depth 0, so arrays of arrays do not add to it.
constexpr int kMaxCopyDepth = 32;

// `resource.Objects` points into `objects`, and each object points back at `resource`, so an
// instance must keep its address while it is active. The table below holds it by `unique_ptr` for
// that reason.
struct LoadedResource {
  DataResource resource;
  StoredSchema schema;
  std::vector<DataObject> objects;
};

// Keyed by the address of the caller's block, so one address stands for at most one loaded
// resource.
std::map<const void*, std::unique_ptr<LoadedResource>>& Loaded() {
  static std::map<const void*, std::unique_ptr<LoadedResource>> loaded;
  return loaded;
}

ResourceObserver*& ObserverHead() {
  static ResourceObserver* head = nullptr;
  return head;
}

void Report(const char* message) { DataModelReport(message); }

void ReportAt(const char* what, const char* message, uint32_t at) {
  char offset[32];
  std::snprintf(offset, sizeof(offset), " (offset 0x%X)", at);
  Report((std::string("DaRe refused: ") + what + ": " + message + offset).c_str());
}

// A text is the name pair {offset, hash}; `reference` is the other address kind.
bool IsText(const ElementKind& kind) { return kind.pointer && kind.bytes == 8; }

bool IsTextKind(uint32_t typeHash) {
  const ElementKind* kind = FindElementKindByHash(typeHash);
  return kind != nullptr && IsText(*kind);
}

// Records whose size is a multiple of four must start on a word, others may start anywhere: 48
// gives 4, 13 gives 1.
uint32_t AlignFor(uint32_t size) { return size % 4 == 0 ? 4 : 1; }

// --- Load: decoding and validation ---

// Whether the bytes the loader and the clone read of element `e` lie inside
// a record of `size` bytes (records held in place are checked separately).
bool ElementFits(const StoredElement& e, uint32_t size) {
  // Works in 64 bits so that an offset close to the 32-bit limit plus its byte count cannot wrap
  // and seem to fit. An element that starts exactly at the end passes only if it needs no bytes.
  int64_t end = int64_t{size};
  if (e.offset < 0 || e.offset > end) return false;
  int64_t bytes = 0;
  if (e.IsVarArray()) {
    if (e.arrayCountOffset < 0 || e.arrayCountOffset + int64_t{4} > end) return false;
    bytes = 4;
  } else if (e.bitField) {
    if (e.bits < 1 || e.bits > 32 || e.bitOffset < 0 || e.bitOffset + e.bits > 32) return false;
    bytes = 4;
  } else if (e.pointer) {
    // A text is read as offset and hash, so it needs 8 bytes; another pointer is read only as its
    // address word.
    bytes = IsTextKind(e.typeHash) ? 8 : 4;
  } else if (e.leaf && (e.bits == 8 || e.bits == 16 || e.bits == 32)) {
    bytes = int64_t{e.arrayCount} * (e.bits / 8);
  }
  return e.offset + bytes <= end;
}

// Reads the type descriptions of the header at `header` (already checked by
// the header's relocator) and checks each against its own record size.
bool DecodeTypes(Relocation& r, uint32_t header, StoredSchema& schema) {
  const uint8_t* base = r.base();
  uint32_t typeInfo = r.Word(header);
  uint32_t typeCount = r.Word(header + 4);
  schema.types.reserve(typeCount);
  for (uint32_t i = 0; i < typeCount; ++i) {
    uint32_t at = typeInfo + i * kTypeInfoSize;
    DataTypeInfoRecord info;
    // Copied out rather than read through a cast pointer, since the description may start at any
    // offset.
    std::memcpy(&info, base + at, sizeof(info));
    StoredType type;
    type.hash = info.TypeName.hash;
    // A record has to fit in the block, so its size cannot exceed the block's. Refusing zero and
    // negative sizes also makes the cast to unsigned below sound.
    if (info.Size <= 0 || static_cast<uint32_t>(info.Size) > r.size()) {
      return r.Fail("stored type size out of range", at + 16);
    }
    type.size = static_cast<uint32_t>(info.Size);
    for (uint32_t k = 0; k < info.Elements.count; ++k) {
      uint32_t eat = info.Elements.items.value + k * kElementSize;
      DataTypeElementRecord rec;
      std::memcpy(&rec, base + eat, sizeof(rec));
      StoredElement e{rec.ElementName.hash, rec.TypeName.hash, rec.Offset,           rec.ArrayCount,
                      rec.ArrayCountOffset, rec.LeafFlag != 0, rec.PointerFlag != 0, rec.BitFieldFlag != 0,
                      rec.BitFieldBitCount, rec.BitOffset};
      if (!ElementFits(e, type.size)) return r.Fail("stored element outside its record", eat);
      type.elements.push_back(e);
    }
    schema.Add(std::move(type));
  }
  // In-place records need their stored type's size, known only now.
  for (const StoredType& type : schema.types) {
    for (const StoredElement& e : type.elements) {
      if (e.IsVarArray() || e.leaf) continue;
      const StoredType* sub = schema.Find(e.typeHash);
      // Three records of 12 bytes at offset 4 end at 40, so the outer type must be at least 40
      // bytes. An element whose type the block does not describe is let through, since there is no
      // size to test and the clone copies nothing for it.
      if (sub != nullptr && e.offset + int64_t{e.arrayCount} * sub->size > type.size) {
        return r.Fail("stored record element outside its record", typeInfo);
      }
    }
  }
  return true;
}

// Walks a record by the block's own description instead of a compiled relocator. It recurses into
// records held in place and behind addresses, so data that refers back to itself is stopped by the
// nesting bound and the item budget. A false return ends the whole walk, which is why the failing
// paths do not call `Leave`.
bool RelocateByDescription(Relocation& r, const StoredSchema& schema, uint32_t record,
                           const StoredType& type) {
  if (!r.Enter()) return false;
  if (!r.Range(record, type.size, AlignFor(type.size))) return false;
  // Long element tables count too: many objects of a type with a huge
  // table would otherwise multiply the walk.
  if (!r.Spend(type.elements.size())) return false;
  for (const StoredElement& e : type.elements) {
    uint32_t field = record + static_cast<uint32_t>(e.offset);
    uint32_t items = field;
    if (e.pointer) {
      // For a pointer element the record holds only an offset, and the items lie there. A zero
      // offset is accepted as "none", but not together with a non-zero item count.
      items = r.Word(field);
      if (items == 0) {
        if (e.IsVarArray() && r.Word(record + static_cast<uint32_t>(e.arrayCountOffset)) != 0) {
          return r.Fail("array with items but no address", field);
        }
        continue;
      }
    }
    uint32_t count = e.IsVarArray() ? r.Word(record + static_cast<uint32_t>(e.arrayCountOffset))
                                    : static_cast<uint32_t>(e.arrayCount);
    if (const StoredType* sub = schema.Find(e.typeHash)) {
      if (!r.Range(items, static_cast<uint64_t>(count) * sub->size, AlignFor(sub->size))) return false;
      // Spent before the loop, so a huge count is refused at once instead of after a long walk.
      if (!r.Spend(count)) return false;
      for (uint32_t k = 0; k < count; ++k) {
        if (!RelocateByDescription(r, schema, items + k * sub->size, *sub)) return false;
      }
    } else if (e.pointer && !e.IsVarArray() && IsTextKind(e.typeHash)) {
      if (!r.TextAt(items)) return false;
    } else if (e.IsVarArray()) {
      const ElementKind* kind = FindElementKindByHash(e.typeHash);
      // Items of an unknown kind are taken as one byte wide, which still keeps the count within
      // what remains of the block.
      uint32_t bytes = kind != nullptr ? kind->bytes : 1;
      if (!r.Range(items, static_cast<uint64_t>(count) * bytes, 1)) return false;
      // The clone copies the texts of a text array, so they are held to the
      // same rule as a record's texts.
      if (kind != nullptr && IsText(*kind)) {
        if (!r.Spend(count)) return false;
        for (uint32_t k = 0; k < count; ++k) {
          uint32_t text = r.Word(items + k * bytes);
          if (text != 0 && !r.TextAt(text)) return false;
        }
      }
    }
  }
  r.Leave();
  return true;
}

// --- the clone step ---

struct TextFixup {
  // Marks an occupied slot. Slots are released one by one, so the free ones need not be
  // contiguous.
  bool used;
  uint32_t source;  // source word holding a text offset
  uint64_t dest;    // output word to receive the copy's offset
};

struct ArrayFixup {
  bool used;
  const StoredElement* stored;
  const DataTypeElement* current;
  uint32_t source;  // source record
  uint64_t dest;    // output record
};

// Work lists of the clone: addresses that can be filled in only once the output position of their
// target is known. The cursors go round the fixed tables, forward to find a free slot and backward
// to take entries out.
struct Scratch {
  TextFixup texts[DataClone::kPointerLimit];
  int textCount = 0;
  int textCursor = 0;
  ArrayFixup arrays[DataClone::kObjectLimit];
  int arrayCount = 0;
  int arrayCursor = 0;

  void Clear() {
    for (TextFixup& t : texts) t.used = false;
    for (ArrayFixup& a : arrays) a.used = false;
    textCount = textCursor = arrayCount = arrayCursor = 0;
  }
};

// There is one instance for the whole program, so two clones must not overlap. `Run` clears it
// first, which makes entries left behind by an earlier copy harmless to it.
Scratch& TheScratch() {
  static Scratch* scratch = [] {
    auto* s = new Scratch;
    s->Clear();
    return s;
  }();
  return *scratch;
}

// One pass of the clone: with `out` null it only measures.
class Cloner {
 public:
  Cloner(const StoredSchema& schema, const uint8_t* src, uint32_t srcSize, uint8_t* out, uint64_t outSize,
         uint64_t limit)
      : mSchema(schema),
        mSrc(src),
        mSrcSize(srcSize),
        mOut(out),
        mOutSize(outSize),
        mLimit(limit),
        mScratch(TheScratch()) {}

  bool ok() const { return mError == nullptr; }
  const char* error() const { return mError; }

  // Converts the `count` objects of the table at `objects` with their
  // records, arrays and texts; returns the end of the output and fills
  // `dataAt` with each record's offset.
  uint64_t Run(uint32_t objects, uint32_t count, std::vector<uint64_t>* dataAt);
  // One record, for callers outside the clone step.
  void CopyOne(uint64_t& src, uint64_t& out, uint32_t typeHash) { CopyElement(src, out, typeHash); }

 private:
  void Fail(const char* message) {
    if (mError == nullptr) mError = message;
  }
  // A failed read yields 0 and sets the error. Callers may carry on with that 0 for a moment;
  // their loops stop at the next `ok()` test.
  uint32_t Src32(uint64_t at) {
    if (at + 4 > mSrcSize) {
      Fail("read outside of the block");
      return 0;
    }
    return LoadU32(mSrc + at);
  }
  uint32_t SrcN(uint64_t at, int bytes) {
    if (at + bytes > mSrcSize) {
      Fail("read outside of the block");
      return 0;
    }
    // Starts from zero so that a narrow value leaves the upper bytes clear; copying into the first
    // bytes gives the right number on a little-endian host.
    uint32_t v = 0;
    std::memcpy(&v, mSrc + at, static_cast<size_t>(bytes));
    return v;
  }
  // The measuring pass is held to `mLimit` alone. The writing pass is also held to the size just
  // measured, so a difference between the passes ends in an error instead of a write past the
  // block.
  bool Room(uint64_t at, uint64_t bytes) {
    if (at + bytes > mLimit) {
      Fail("clone larger than allowed");
      return false;
    }
    if (mOut != nullptr && at + bytes > mOutSize) {
      Report("outside of bounds");
      Fail("outside of bounds");
      return false;
    }
    return true;
  }
  // Runs the room check even when nothing is written, so the measuring pass already finds a clone
  // that would be too large.
  void OutN(uint64_t at, uint32_t value, int bytes) {
    if (!Room(at, static_cast<uint64_t>(bytes)) || mOut == nullptr) return;
    std::memcpy(mOut + at, &value, static_cast<size_t>(bytes));
  }
  uint32_t OutRead32(uint64_t at) {
    if (mOut == nullptr || at + 4 > mOutSize) return 0;
    return LoadU32(mOut + at);
  }

  void CopyElement(uint64_t& src, uint64_t& out, uint32_t typeHash);
  void AddText(uint32_t source, uint64_t dest);
  void AddArray(const StoredElement* f, const DataTypeElement* e, uint32_t source, uint64_t dest);
  void ArrayPass(uint64_t& out);
  void CopyLeafItems(const ElementKind& kind, uint64_t item, uint32_t count, uint64_t& out);
  void TextPass(uint64_t& out);

  const StoredSchema& mSchema;
  const uint8_t* mSrc;
  uint32_t mSrcSize;
  uint8_t* mOut;
  uint64_t mOutSize;
  uint64_t mLimit;
  Scratch& mScratch;
  const char* mError = nullptr;
  int mDepth = 0;
};

void Cloner::AddText(uint32_t source, uint64_t dest) {
  Scratch& s = mScratch;
  // Tested before the scan for a free slot, which would go round forever in a full table.
  if (s.textCount >= DataClone::kPointerLimit) {
    Report("out of space for string load buffer. Increase eDATACLONE_POINTER_LIMIT");
    return;
  }
  while (s.texts[s.textCursor].used) s.textCursor = (s.textCursor + 1) % DataClone::kPointerLimit;
  s.texts[s.textCursor] = TextFixup{true, source, dest};
  ++s.textCount;
}

void Cloner::AddArray(const StoredElement* f, const DataTypeElement* e, uint32_t source, uint64_t dest) {
  Scratch& s = mScratch;
  if (s.arrayCount >= DataClone::kObjectLimit) {
    Report("out of space for object load buffer. Increase eDATACLONE_OBJECT_LIMIT");
    return;
  }
  while (s.arrays[s.arrayCursor].used) s.arrayCursor = (s.arrayCursor + 1) % DataClone::kObjectLimit;
  // The cursor stays on the new entry, so `ArrayPass` starts with the array queued last.
  s.arrays[s.arrayCursor] = ArrayFixup{true, f, e, source, dest};
  ++s.arrayCount;
}

// Pairs fields by name and type, so a field may move within its record between layouts, while a
// renamed or retyped one finds no partner. Fixed counts are not compared, because the copy takes
// the smaller one.
const StoredElement* MatchStored(const StoredType& stored, const DataTypeElement& e) {
  bool var = e.ArrayCount < 1;
  for (const StoredElement& f : stored.elements) {
    // A text and an array of texts share type and pointer flag; telling them
    // apart keeps an array address from landing in a text word.
    if (f.nameHash == e.ElementName.hash && f.typeHash == e.TypeName.hash &&
        f.pointer == (e.PointerFlag != 0) && f.IsVarArray() == var) {
      return &f;
    }
  }
  return nullptr;
}

}  // namespace

void DataClone::StoredSchema::BindCurrent() const {
  for (const StoredType& type : types) {
    type.current = FindDataTypeByHash(type.hash);
    type.match.clear();
    if (type.current == nullptr) continue;
    for (uint32_t i = 0; i < type.current->ElementCount; ++i) {
      // Null results are pushed as well, so that `match[i]` belongs to `Elements[i]`.
      type.match.push_back(MatchStored(type, type.current->Elements[i]));
    }
  }
}

namespace {

// Converts one record and then moves `src` on by the stored size and `out` by the current one, for
// example by 12 and 16 when the type has gained a word. That lets callers step through consecutive
// records. If the type has no description in the block or is not registered, neither position
// moves, and `Run` relies on this to notice that nothing was copied.
void Cloner::CopyElement(uint64_t& src, uint64_t& out, uint32_t typeHash) {
  const StoredType* stored = mSchema.Find(typeHash);
  const DataTypeInfo* current = stored != nullptr ? stored->current : nullptr;
  if (current == nullptr || !ok()) return;
  if (mDepth >= kMaxCopyDepth) {
    Fail("records nested too deeply");
    return;
  }
  ++mDepth;
  if (Room(out, static_cast<uint64_t>(current->Size))) {
    for (uint32_t i = 0; i < current->ElementCount && ok(); ++i) {
      const DataTypeElement& e = current->Elements[i];
      const StoredElement* f = stored->match[i];
      if (f == nullptr) continue;
      if (f->IsVarArray()) {
        // Only the count can be written now. The address depends on where the items will land, so
        // `ArrayPass` fills it in.
        OutN(out + e.ArrayCountOffset, Src32(src + f->arrayCountOffset), 4);
        AddArray(f, &e, static_cast<uint32_t>(src), out);
        continue;
      }
      // With 3 stored and 5 current items, three are copied and the last two keep what the output
      // held, zero in a fresh clone. With 5 and 3, the last two stored items are dropped.
      int32_t n = std::min(f->arrayCount, e.ArrayCount);
      uint64_t si = src + f->offset;
      uint64_t oi = out + e.Offset;
      if (e.LeafFlag == 0) {
        for (int32_t k = 0; k < n && ok(); ++k) CopyElement(si, oi, f->typeHash);
      } else if (e.PointerFlag != 0) {
        // Run-time links (reference) start empty; only texts are copied.
        if (IsTextKind(e.TypeName.hash)) {
          if (Src32(si) != 0) AddText(static_cast<uint32_t>(si), oi);
          OutN(oi + 4, Src32(si + 4), 4);
        }
      } else {
        int outBytes = e.BitFieldFlag ? 4 : e.BitFieldBitCount / 8;
        for (int32_t k = 0; k < n && ok(); ++k) {
          uint32_t value = 0;
          if (f->bitField) {
            // The shift is done in 64 bits because a field may be 32 bits wide, and shifting a
            // 32-bit one that far is undefined. A 3-bit field at bit 4 of the word 0x50 gives
            // (0x50 >> 4) & 7 = 5.
            uint64_t mask = (uint64_t{1} << f->bits) - 1;
            value = static_cast<uint32_t>((Src32(si) >> f->bitOffset) & mask);
          } else if (f->bits == 8 || f->bits == 16 || f->bits == 32) {
            value = SrcN(si + static_cast<uint64_t>(k) * (f->bits / 8), f->bits / 8);
          } else {
            Report("Unsupported data size");
          }
          if (e.BitFieldFlag) {
            // Bit fields share a word, so it is read back and only this field's bits are replaced.
            // The value 5 in a 3-bit field at bit 8 has mask 0x700 and adds 0x500.
            uint64_t mask = ((uint64_t{1} << e.BitFieldBitCount) - 1) << e.BitOffset;
            uint64_t word = OutRead32(oi);
            word = (word & ~mask) | ((uint64_t{value} << e.BitOffset) & mask);
            OutN(oi, static_cast<uint32_t>(word), 4);
          } else if (outBytes == 1 || outBytes == 2 || outBytes == 4) {
            // Written at the current width: a wider stored value is cut, never
            // spilled over the next field.
            OutN(oi + static_cast<uint64_t>(k) * outBytes, value, outBytes);
          } else {
            Report("Unsupported data size");
          }
        }
      }
    }
  }
  --mDepth;
  src += stored->size;
  out += static_cast<uint64_t>(current->Size);
}

void Cloner::ArrayPass(uint64_t& out) {
  Scratch& s = mScratch;
  // Converting items can queue further arrays, so the loop runs until the table is empty instead
  // of a set number of times. Stepping the cursor backward takes the newest entries first.
  while (s.arrayCount > 0 && ok()) {
    ArrayFixup& fix = s.arrays[s.arrayCursor];
    if (!fix.used) {
      s.arrayCursor = (s.arrayCursor + DataClone::kObjectLimit - 1) % DataClone::kObjectLimit;
      continue;
    }
    const StoredElement* f = fix.stored;
    const DataTypeElement* e = fix.current;
    // Every array starts on a word: an odd run of narrow items before it
    // would otherwise leave the next array's words misaligned for readers.
    out = (out + 3) & ~uint64_t{3};
    // Patches the address word left open by `CopyElement`. With `out` at 13, the items start at 16
    // and 16 is stored. An array with no items gets an address here too.
    OutN(fix.dest + e->Offset, static_cast<uint32_t>(out), 4);
    uint32_t count = Src32(uint64_t{fix.source} + f->arrayCountOffset);
    uint64_t item = Src32(uint64_t{fix.source} + f->offset);
    // Kept because queueing a nested array moves the cursor. The slot also stays marked as used
    // until its items are done, so a nested array cannot overwrite `fix`.
    int slot = s.arrayCursor;
    const StoredType* itemType = mSchema.Find(f->typeHash);
    if (itemType != nullptr && itemType->current != nullptr) {
      for (uint32_t k = 0; k < count && ok(); ++k) CopyElement(item, out, f->typeHash);
    } else if (const ElementKind* kind = FindElementKindByHash(e->TypeName.hash)) {
      CopyLeafItems(*kind, item, count, out);
    } else {
      // The item type can be neither converted nor copied as a leaf, so the count copied earlier
      // is set back to 0 and readers do not look for items.
      OutN(fix.dest + e->ArrayCountOffset, 0, 4);
    }
    s.arrays[slot].used = false;
    --s.arrayCount;
  }
}

// Stored and current elements share their kind (they are matched by type
// hash), so the items keep their width. Texts are queued like any other text;
// run-time links start empty as they do in records.
void Cloner::CopyLeafItems(const ElementKind& kind, uint64_t item, uint32_t count, uint64_t& out) {
  uint64_t bytes = uint64_t{count} * kind.bytes;
  // Asks for the whole run at once, so an oversized count fails before the loop begins.
  if (!Room(out, bytes)) return;
  for (uint32_t k = 0; k < count && ok(); ++k) {
    uint64_t si = item + uint64_t{k} * kind.bytes;
    uint64_t oi = out + uint64_t{k} * kind.bytes;
    if (kind.pointer) {
      if (!IsText(kind)) continue;
      uint32_t text = Src32(si);
      OutN(oi + 4, Src32(si + 4), 4);
      // Both reads passed, so the word lies in the block and fits 32 bits.
      if (ok() && text != 0) AddText(static_cast<uint32_t>(si), oi);
    } else {
      OutN(oi, SrcN(si, static_cast<int>(kind.bytes)), static_cast<int>(kind.bytes));
    }
  }
  out += bytes;
}

void Cloner::TextPass(uint64_t& out) {
  Scratch& s = mScratch;
  // One backward lap over the table is enough, because copying a text does not queue another.
  for (int visited = 0; visited < DataClone::kPointerLimit && s.textCount > 0 && ok(); ++visited) {
    TextFixup& fix = s.texts[s.textCursor];
    if (fix.used) {
      uint32_t text = Src32(fix.source);
      const void* end = text < mSrcSize ? std::memchr(mSrc + text, 0, mSrcSize - text) : nullptr;
      if (end == nullptr) {
        Fail("unterminated text");
        break;
      }
      // Includes the terminating NUL, so "Vec" takes 4 bytes. Two words that refer to the same
      // source text each get a copy of their own.
      uint64_t length = static_cast<const uint8_t*>(end) - (mSrc + text) + 1;
      OutN(fix.dest, static_cast<uint32_t>(out), 4);
      if (Room(out, length) && mOut != nullptr) std::memcpy(mOut + out, mSrc + text, length);
      out += length;
      fix.used = false;
      --s.textCount;
    }
    s.textCursor = (s.textCursor + DataClone::kPointerLimit - 1) % DataClone::kPointerLimit;
  }
}

// Lays the clone out as the object table, then the records, then arrays, then texts. `dataAt` must
// already hold `count` entries. Both passes go through the same steps, so the offsets from the
// measuring pass return in the writing pass.
uint64_t Cloner::Run(uint32_t objects, uint32_t count, std::vector<uint64_t>* dataAt) {
  mScratch.Clear();
  uint32_t objectType = HashNameNoCase("DataObject");
  uint64_t out = 0;
  // Positions come from the index: a record that copied nothing must not
  // shift the rest of the table.
  for (uint32_t i = 0; i < count && ok(); ++i) {
    uint64_t src = objects + uint64_t{i} * kObjectSize;
    // The table has fixed slots of 28 bytes, so object 2 starts at 56 whatever the objects before
    // it did.
    uint64_t dst = uint64_t{i} * kObjectSize;
    if (out != dst) Report("dst mismatch");
    out = dst;
    CopyElement(src, out, objectType);
    out = dst + kObjectSize;
  }
  for (uint32_t i = 0; i < count && ok(); ++i) {
    uint64_t stored = objects + uint64_t{i} * kObjectSize;
    uint32_t record = Src32(stored + 16);
    uint32_t typeHash = Src32(stored + 12);
    (*dataAt)[i] = out;
    OutN(uint64_t{i} * kObjectSize + 16, static_cast<uint32_t>(out), 4);
    // The object is bound by the type its record was converted as, even when
    // a stored description of DataObject moved the type name elsewhere.
    OutN(uint64_t{i} * kObjectSize + 12, typeHash, 4);
    uint64_t src = record;
    // Remembered to detect below whether the conversion moved the output position at all.
    uint64_t before = out;
    if (record != 0) CopyElement(src, out, typeHash);
    // A registered type that the block does not describe copies nothing; its
    // object is still bound, so it gets a zeroed record of its own rather
    // than a view of whatever follows.
    const StoredType* storedType = mSchema.Find(typeHash);
    const DataTypeInfo* current = storedType != nullptr ? storedType->current : FindDataTypeByHash(typeHash);
    if (out == before && current != nullptr && Room(out, static_cast<uint64_t>(current->Size))) {
      out += static_cast<uint64_t>(current->Size);
    }
  }
  // Arrays go before texts because array items may hold texts of their own, which join the queue
  // during this pass.
  ArrayPass(out);
  TextPass(out);
  return out;
}

// --- activation ---

const char* TextIn(const StoredBlock& block, uint32_t offset) {
  // Answers null for offset 0, for one outside the block and for a text without its NUL, so a name
  // is either null or a proper C string.
  if (offset == 0 || offset >= block.size) return nullptr;
  if (std::memchr(block.base + offset, 0, block.size - offset) == nullptr) return nullptr;
  return reinterpret_cast<const char*>(block.base + offset);
}

bool CloneAndBuild(LoadedResource& lr) {
  DataResource& res = lr.resource;
  // The limit is 64 times the source size, kept between 1 MiB and 1 GiB: a 1 KiB block may grow to
  // 1 MiB, a 1 MiB block to 64 MiB, and a 32 MiB block is held at 1 GiB.
  uint64_t limit = std::min(kCloneCeiling, std::max(kCloneFloor, uint64_t{res.block.size} * kCloneGrowth));
  std::vector<uint64_t> dataAt(res.objectCount, 0);

  lr.schema.BindCurrent();
  const uint8_t* src = res.block.base;
  uint32_t objects = LoadU32(src + 8);
  // With no output buffer this pass writes nothing; it returns the size to allocate.
  Cloner measure(lr.schema, src, res.block.size, nullptr, 0, limit);
  uint64_t size = measure.Run(objects, res.objectCount, &dataAt);
  DataClone::ResetScratchTables();
  if (!measure.ok()) {
    ReportAt("clone", measure.error(), 0);
    return false;
  }
  // Keeps the allocation from being empty when the resource has no objects.
  size = std::max<uint64_t>(size, 4);
  auto* block = static_cast<uint8_t*>(GetDataModelHost().Alloc(static_cast<size_t>(size)));
  if (block == nullptr) {
    Report("DaRe refused: no memory for the clone block");
    return false;
  }
  // Needed for correctness: fields without a stored counterpart, run-time links and padding are
  // not written by the copy and must read as zero.
  std::memset(block, 0, static_cast<size_t>(size));
  Cloner copy(lr.schema, src, res.block.size, block, size, limit);
  copy.Run(objects, res.objectCount, &dataAt);
  DataClone::ResetScratchTables();
  if (!copy.ok()) {
    GetDataModelHost().Free(block);
    ReportAt("clone", copy.error(), 0);
    return false;
  }
  // Handed to the resource only after the copy has succeeded, so the failure path above can free
  // the block without leaving a pointer to it. The size fits 32 bits because of the limit.
  res.mpObjectsClone = StoredBlock{block, static_cast<uint32_t>(size), true};

  lr.objects.assign(res.objectCount, DataObject{});
  for (uint32_t i = 0; i < res.objectCount; ++i) {
    DataObject& o = lr.objects[i];
    DataObjectRecord rec;
    std::memcpy(&rec, block + uint64_t{i} * kObjectSize, sizeof(rec));
    // Names and data point into the clone, not into the loaded block, so they are valid until
    // `Deactivate` frees the clone.
    o.InstanceName = {TextIn(res.mpObjectsClone, rec.InstanceName.text.value), rec.InstanceName.hash};
    o.TypeName = {TextIn(res.mpObjectsClone, rec.TypeName.text.value), rec.TypeName.hash};
    o.mpData = block + dataAt[i];
    o.resource = &res;
  }
  res.Objects = lr.objects.empty() ? nullptr : lr.objects.data();
  return true;
}

LoadedResource* FindLoaded(const void* data) {
  auto it = Loaded().find(data);
  return it == Loaded().end() ? nullptr : it->second.get();
}

}  // namespace

void AddResourceObserver(ResourceObserver* observer) {
  // Removing it first keeps an observer from being linked twice, which would turn the list into a
  // loop. The newest observer goes to the head and is told first.
  RemoveResourceObserver(observer);
  observer->next = ObserverHead();
  ObserverHead() = observer;
}

void RemoveResourceObserver(ResourceObserver* observer) {
  // Follows the address of each link, so the head needs no special case. An observer that is not
  // in the list only has its `next` cleared.
  ResourceObserver** link = &ObserverHead();
  while (*link != nullptr && *link != observer) link = &(*link)->next;
  if (*link == observer) *link = observer->next;
  observer->next = nullptr;
}

namespace DataClone {

void ResetScratchTables() {
  Scratch& s = TheScratch();
  s.Clear();
}

// Decodes the descriptions as `Load` does but registers nothing, and the header may lie elsewhere
// than at 0. The schema holds copies of what it needs and does not refer to the block afterwards.
// Null means the descriptions were refused.
StoredSchemaPtr ReadStoredSchema(const StoredBlock& block, uint32_t header) {
  Relocation r(block.base, block.size);
  StoredSchemaPtr schema(new StoredSchema);
  if (!r.Record<DataResourceRecord>(header) || !DecodeTypes(r, header, *schema)) {
    ReportAt("type description", r.error(), r.errorAt());
    return nullptr;
  }
  return schema;
}

bool CopyElement(const StoredSchema& schema, const StoredBlock& source, uint32_t* src,
                 const StoredBlock& output, uint32_t* out, uint32_t typeHash) {
  schema.BindCurrent();
  Cloner cloner(schema, source.base, source.size, output.base, output.size, UINT64_MAX);
  uint64_t s = *src;
  uint64_t o = *out;
  // Works on local positions, so the caller's `src` and `out` change only on success. With a null
  // output base the call just measures; otherwise `output.size` is the bound that matters.
  cloner.CopyOne(s, o, typeHash);
  if (!cloner.ok()) {
    ReportAt("copy", cloner.error(), *src);
    return false;
  }
  *src = static_cast<uint32_t>(s);
  *out = static_cast<uint32_t>(o);
  return true;
}

}  // namespace DataClone

namespace DaRe {

bool Load(void* data, uint32_t size) {
  if (data == nullptr || size < kHeaderSize) {
    Report("DaRe refused: block smaller than its header");
    return false;
  }
  auto* base = static_cast<uint8_t*>(data);
  // Tested before offsets are followed, since another version may have laid out the rest
  // differently.
  if (static_cast<int32_t>(LoadU32(base + 20)) != kVersion) {
    Report("Wrong DaRe version. Rebuild your data.");
    return false;
  }
  // Loading again at the same address replaces the earlier resource. It goes before the new
  // contents are validated, so a refused reload leaves nothing loaded there.
  if (FindLoaded(data) != nullptr) DaRe::Unload(data, size);

  auto lr = std::make_unique<LoadedResource>();
  DataResource& res = lr->resource;
  res.block = StoredBlock{base, size, false};
  res.ID = static_cast<int32_t>(LoadU32(base + 16));
  res.Version = kVersion;
  res.objectCount = LoadU32(base + 12);

  Relocation r(base, size);
  if (!r.Record<DataResourceRecord>(0)) {
    ReportAt("header", r.error(), r.errorAt());
    return false;
  }
  if (!DecodeTypes(r, 0, lr->schema)) {
    ReportAt("type description", r.error(), r.errorAt());
    return false;
  }
  // The object table itself is converted through this description, so without it the names would
  // not reach the clone.
  if (res.objectCount > 0 && lr->schema.Find(HashNameNoCase("DataObject")) == nullptr) {
    ReportAt("type description", "DataObject is not described", 0);
    return false;
  }
  uint32_t objects = LoadU32(base + 8);
  for (uint32_t i = 0; i < res.objectCount; ++i) {
    uint32_t at = objects + i * kObjectSize;
    // `Word` does not check its position; the header's relocator has already established that the
    // whole object table lies in the block.
    uint32_t record = r.Word(at + 16);
    uint32_t typeHash = r.Word(at + 12);
    const StoredType* stored = lr->schema.Find(typeHash);
    const DataTypeInfo* registered = FindDataTypeByHash(typeHash);
    // An object whose type is neither described nor registered is accepted without a look at its
    // record, as the clone will not read it.
    if (stored != nullptr || registered != nullptr) {
      if (record == 0) {
        ReportAt("object", "object without a record", at);
        return false;
      }
    }
    bool good = true;
    // The block's own description comes first because it tells how these bytes are really laid
    // out. The compiled relocator serves only for types the block does not describe.
    if (stored != nullptr) {
      good = RelocateByDescription(r, lr->schema, record, *stored);
    } else if (registered != nullptr) {
      good = r.Range(record, registered->compiledSize, AlignFor(registered->compiledSize)) &&
             registered->mfRelocator(r, record);
    }
    if (!good) {
      ReportAt("object record", r.error(), r.errorAt());
      return false;
    }
  }
  res.block.relocated = true;
  // Reached only when the checks have passed; on the earlier returns `lr` is destroyed and the
  // table has no entry for the block.
  Loaded()[data] = std::move(lr);
  return true;
}

bool Activate(void* data, uint32_t size) {
  (void)size;
  LoadedResource* lr = FindLoaded(data);
  if (lr == nullptr) return false;
  DataResource& res = lr->resource;
  if (res.active) return true;
  if (!CloneAndBuild(*lr)) return false;
  res.active = true;
  PushActiveResource(&res);
  // Objects are bound once the clone is complete, and observers are told last, so they find the
  // objects already bound.
  for (DataObject& o : lr->objects) BindDataObject(&o);
  for (ResourceObserver* ob = ObserverHead(); ob != nullptr; ob = ob->next) ob->OnResourceActivated(&res);
  return true;
}

bool Deactivate(void* data, uint32_t size) {
  (void)size;
  LoadedResource* lr = FindLoaded(data);
  if (lr == nullptr || !lr->resource.active) return true;
  DataResource& res = lr->resource;
  // Reverses activation: observers hear of it while the objects are still bound, and the objects
  // are unbound before the memory they point at is freed. The decoded schema stays, so the
  // resource can be activated again without a new `Load`.
  for (ResourceObserver* ob = ObserverHead(); ob != nullptr; ob = ob->next) ob->OnResourceDeactivated(&res);
  for (DataObject& o : lr->objects) UnbindDataObject(&o);
  if (res.mpObjectsClone.base != nullptr) {
    GetDataModelHost().Free(res.mpObjectsClone.base);
    res.mpObjectsClone = StoredBlock{};
  }
  UnlinkActiveResource(&res);
  lr->objects.clear();
  res.Objects = nullptr;
  res.active = false;
  return true;
}

bool Unload(void* data, uint32_t size) {
  LoadedResource* lr = FindLoaded(data);
  if (lr == nullptr) return true;
  // Must come before the erase, which destroys the objects and the record of the clone's address;
  // bound objects would dangle and the clone would not be freed.
  Deactivate(data, size);
  Loaded().erase(data);
  return true;
}

// The pointer is good until the block is unloaded or loaded again at the same address.
DataResource* Find(const void* data) {
  LoadedResource* lr = FindLoaded(data);
  return lr == nullptr ? nullptr : &lr->resource;
}

}  // namespace DaRe

}  // namespace datamodel
