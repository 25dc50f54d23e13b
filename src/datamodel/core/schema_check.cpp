/*
 * Tests a type's element table against the compiled record size, and its relocator against the
 * table. The relocator test builds a sample block from the table, walks it once by the table and
 * once with the type's own relocator, and compares the recorded positions. It then damages one
 * recorded word at a time and expects a refusal. The builder and the table walk read the rows the
 * same way, so a change to how rows are interpreted has to be made in both.
 */
#include "datamodel/core/schema_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datamodel/core/schema.h"

namespace datamodel {

namespace {

// Of the pointer kinds, only the 8-byte {offset, hash} pair counts as text; a narrower pointer
// kind gets no address in the sample and no visit in the walk.
bool IsText(const DataTypeElement& e) {
  const ElementKind* kind = FindElementKindByHash(e.TypeName.hash);
  return kind != nullptr && kind->pointer && kind->bytes == 8;
}

class SampleBuilder {
 public:
  std::vector<uint8_t> b;

  // Starts on a word and takes at least one byte. Because the root record is allocated first, at
  // 0, later allocations get a non-zero offset, which matters because 0 means "none".
  uint32_t Alloc(uint32_t bytes) {
    while (b.size() % 4 != 0) b.push_back(0);
    auto at = static_cast<uint32_t>(b.size());
    b.resize(b.size() + std::max<uint32_t>(bytes, 1), 0);
    return at;
  }
  // Fills every address word of the record at `at`; `depth` stops types
  // that (wrongly) contain themselves.
  void Fill(const DataTypeInfo& type, uint32_t at, int depth) {
    if (depth > 8) return;
    for (uint32_t i = 0; i < type.ElementCount; ++i) {
      const DataTypeElement& e = type.Elements[i];
      uint32_t field = at + static_cast<uint32_t>(e.Offset);
      const DataTypeInfo* sub = e.LeafFlag ? nullptr : FindDataTypeByHash(e.TypeName.hash);
      if (e.ArrayCount == 0) {
        uint32_t itemSize =
            sub != nullptr ? static_cast<uint32_t>(sub->Size) : FindElementKindByHash(e.TypeName.hash)->bytes;
        // Two items rather than one, so that the item stride is exercised too: the second item's
        // address words lie at `first + itemSize`.
        uint32_t first = Alloc(2 * itemSize);
        // `b` is indexed afresh after `Alloc`, whose resize may move the bytes; a pointer taken
        // before it would dangle.
        StoreU32(&b[field], first);
        StoreU32(&b[at + static_cast<uint32_t>(e.ArrayCountOffset)], 2);
        if (sub != nullptr) {
          for (uint32_t k = 0; k < 2; ++k) Fill(*sub, first + k * itemSize, depth + 1);
        }
      } else if (sub != nullptr) {
        for (int32_t k = 0; k < e.ArrayCount; ++k)
          Fill(*sub, field + static_cast<uint32_t>(k * sub->Size), depth + 1);
      } else if (IsText(e)) {
        uint32_t text = Alloc(4);
        std::memcpy(&b[text], "txt", 4);
        StoreU32(&b[field], text);
      }
    }
  }
};

bool WalkTable(Relocation& r, const DataTypeInfo& type, uint32_t at, int depth) {
  if (depth > 8) return r.Fail("type contains itself", at);
  for (uint32_t i = 0; i < type.ElementCount; ++i) {
    const DataTypeElement& e = type.Elements[i];
    uint32_t field = at + static_cast<uint32_t>(e.Offset);
    const DataTypeInfo* sub = e.LeafFlag ? nullptr : FindDataTypeByHash(e.TypeName.hash);
    if (e.ArrayCount == 0) {
      uint32_t itemSize =
          sub != nullptr ? static_cast<uint32_t>(sub->Size) : FindElementKindByHash(e.TypeName.hash)->bytes;
      uint32_t first = 0;
      uint32_t count = 0;
      // `ArrayRange` also records `field` in `visited`, which is how the walk yields the list of
      // expected words. Leaf items have no `sub`, so the loop below does not run for them.
      if (!r.ArrayRange(field, itemSize, sub != nullptr && itemSize % 4 == 0 ? 4 : 1, &first, &count))
        return false;
      for (uint32_t k = 0; sub != nullptr && k < count; ++k) {
        if (!WalkTable(r, *sub, first + k * itemSize, depth + 1)) return false;
      }
    } else if (sub != nullptr) {
      for (int32_t k = 0; k < e.ArrayCount; ++k) {
        if (!WalkTable(r, *sub, field + static_cast<uint32_t>(k * sub->Size), depth + 1)) return false;
      }
    } else if (IsText(e)) {
      if (!r.Text(field)) return false;
    }
  }
  return true;
}

}  // namespace

std::string CheckElementTable(const DataTypeInfo& type) {
  std::string name = type.TypeName.text != nullptr ? type.TypeName.text : "?";
  if (static_cast<uint32_t>(type.Size) != type.compiledSize)
    return name + ": size differs from the compiled record";
  // `covered` is the first byte not yet claimed by a row. For three floats at 0, 4 and 8 it runs
  // 4, 8, 12 and must end at the record's size.
  int32_t covered = 0;
  // Tables may list rows out of offset order (a word of bit fields after the
  // plain rows that follow it), so coverage is checked in offset order.
  std::vector<uint32_t> order(type.ElementCount);
  for (uint32_t i = 0; i < type.ElementCount; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return type.Elements[a].Offset < type.Elements[b].Offset; });
  for (uint32_t i : order) {
    const DataTypeElement& e = type.Elements[i];
    std::string row = name + "." + (e.ElementName.text != nullptr ? e.ElementName.text : "?");
    int32_t bytes;
    if (e.ArrayCount == 0) {
      bytes = 8;
      if (e.ArrayCountOffset != e.Offset + 4) return row + ": count not right after the address";
    } else if (e.LeafFlag) {
      const ElementKind* kind = FindElementKindByHash(e.TypeName.hash);
      if (kind == nullptr) return row + ": unknown element kind";
      bytes = static_cast<int32_t>(kind->bytes) * e.ArrayCount;
    } else {
      const DataTypeInfo* sub = FindDataTypeByHash(e.TypeName.hash);
      if (sub == nullptr) return row + ": type not registered";
      bytes = sub->Size * e.ArrayCount;
    }
    // The first bit field of a word at 4 moves `covered` to 8; the next one at 4 satisfies 4 + 4
    // == 8 and claims nothing new.
    if (e.BitFieldFlag && e.Offset + 4 == covered) continue;  // shares the previous word
    if (e.Offset != covered) return row + ": gap or overlap at offset " + std::to_string(e.Offset);
    covered = e.Offset + bytes;
  }
  if (covered != type.Size) return name + ": rows end at " + std::to_string(covered);
  return "";
}

std::string CheckRelocator(const DataTypeInfo& type) {
  std::string name = type.TypeName.text != nullptr ? type.TypeName.text : "?";
  SampleBuilder sample;
  uint32_t root = sample.Alloc(static_cast<uint32_t>(type.Size));
  sample.Fill(type, root, 0);
  auto size = static_cast<uint32_t>(sample.b.size());

  std::vector<uint32_t> expected;
  Relocation byTable(sample.b.data(), size);
  byTable.visited = &expected;
  if (!WalkTable(byTable, type, root, 0))
    return name + ": sample refused by the table walk: " + byTable.error();

  std::vector<uint32_t> seen;
  Relocation own(sample.b.data(), size);
  own.visited = &seen;
  if (!type.mfRelocator(own, root)) return name + ": sample refused by its relocator: " + own.error();
  std::sort(expected.begin(), expected.end());
  std::sort(seen.begin(), seen.end());
  // Both lists are sorted but keep duplicates, so the order of visits is free while a word visited
  // twice by only one side still counts as a difference.
  if (seen != expected) return name + ": relocator visits other words than its element table names";

  for (uint32_t word : expected) {
    std::vector<uint8_t> spoiled = sample.b;
    // The value lies far beyond the sample's end, so a relocator that checks this word has to
    // fail. Each round spoils a fresh copy, leaving the other words sound.
    StoreU32(&spoiled[word], 0xFFFFFFF0u);
    Relocation r(spoiled.data(), size);
    if (type.mfRelocator(r, root))
      return name + ": relocator accepts a spoiled word at " + std::to_string(word);
  }
  return "";
}

}  // namespace datamodel
