// The 18 save types as level storage stores and converts them: their
// compiled sizes and element rows (hashes and count offsets filled in), and
// the byte-order conversion of one record by those rows. Private to level
// storage.
#ifndef ZANVIL_GAMEPLAY_LEVELSTORE_SAVE_TYPES_INTERNAL_H_
#define ZANVIL_GAMEPLAY_LEVELSTORE_SAVE_TYPES_INTERNAL_H_

#include <cstdint>
#include <vector>

#include "datamodel/core/data_types.h"

namespace levelstore {

struct SaveType {
  const datamodel::DataTypeInfo* info;
  uint32_t hash;
  uint32_t size;
  std::vector<datamodel::DataTypeElement> rows;
};

// In stored order; built on first use.
const std::vector<SaveType>& SaveTypes();
const SaveType* FindSaveType(uint32_t hash);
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
// variable array it reaches. Offsets are counted from `base`. False, with
// the region partly converted, when an array or record leaves the region.
bool SwapRecord(uint8_t* base, uint32_t size, uint32_t at, const SaveType& type, bool to_native);

}  // namespace levelstore

#endif  // ZANVIL_GAMEPLAY_LEVELSTORE_SAVE_TYPES_INTERNAL_H_
