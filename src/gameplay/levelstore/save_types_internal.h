// The 18 save types as level storage stores and converts them: their
// compiled sizes and element rows (hashes and count offsets filled in), and
// the byte-order conversion of one record by those rows. Private to level
// storage.
#ifndef ZANVIL_GAMEPLAY_LEVELSTORE_SAVE_TYPES_INTERNAL_H_
#define ZANVIL_GAMEPLAY_LEVELSTORE_SAVE_TYPES_INTERNAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "gameplay/levelstore/level_storage.h"

namespace levelstore {

struct SaveType {
  const datamodel::DataTypeInfo* info;
  uint32_t hash;
  uint32_t size;
  std::vector<datamodel::DataTypeElement> rows;
};

// A set of save type descriptions: this program's own, or those a stored
// type block holds.
using SaveLayout = std::vector<SaveType>;

// In stored order; built on first use.
const SaveLayout& SaveTypes();
const SaveType* FindSaveType(uint32_t hash);
const SaveType* FindSaveType(uint32_t hash, const SaveLayout& layout);
enum SaveTypeIndex {
  kSaveCreationIndex = 0,
  kSavePuzzleIndex = 12,
  kSaveProfileSettingsIndex = 15,
  kSnapshotProfileIndex = 16,
};

uint32_t Swap32(uint32_t v);
uint32_t ReadBE32(const uint8_t* p);
void WriteBE32(uint8_t* p, uint32_t v);

// Converts the record of type `type` at `at` of the region [base, base +
// size) between big-endian and native order (`to_native`), with every
// variable array it reaches, by the descriptions of `layout`. Offsets are
// counted from `base`. False, with the region partly converted, when an
// array or record leaves the region or a row has no known kind.
bool SwapRecord(uint8_t* base, uint32_t size, uint32_t at, const SaveType& type, bool to_native,
                const SaveLayout& layout = SaveTypes());

// Reads the descriptions of a type block in native order (its format word
// aside). Every count, offset and size is checked against the block and
// every element against its record; a type that reaches itself (in place
// or through arrays) or nests deeper than the record walks go is refused.
// False, with the reason, otherwise.
bool ReadStoredLayout(const uint8_t* block, SaveLayout* layout, std::string* why);
// The layout describes every save type exactly as this program lays it out.
bool IsCurrentLayout(const SaveLayout& layout);
// Converts the record of `type_hash` at the start of [src, src + src_size),
// laid out as `stored` describes it, into the layout `target` at the start
// of `out`. Fields are matched by name, type and pointer flag; fields the
// stored layout lacks keep what `out` held (callers clear it first). With
// `follow_arrays` every variable array is converted too and placed behind
// the record; without, the record keeps its arrays' offsets and counts.
// False, with the reason, when a read would leave the source or the result
// does not fit `out_size`.
bool ConvertRecord(const SaveLayout& stored, const SaveLayout& target, uint32_t type_hash, const uint8_t* src,
                   uint32_t src_size, uint8_t* out, uint32_t out_size, bool follow_arrays, std::string* why);

}  // namespace levelstore

struct LevelStorage::ContainerTypes {
  uint8_t block[kTypeBlockSize];  // big-endian, as the container holds it
  bool read = false;
  bool passed = false;
  std::string why;
  levelstore::SaveLayout layout;
};

#endif  // ZANVIL_GAMEPLAY_LEVELSTORE_SAVE_TYPES_INTERNAL_H_
