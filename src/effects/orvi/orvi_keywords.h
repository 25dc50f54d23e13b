// Keyword tables of the effect files: one row per field of a record, giving
// the field's keyword (its name in effect files), its value type and its byte
// offset. The tables are the single description of the records' layout and
// drive the field-by-field operations on two records: blend (lerp), add and
// scale. Named value lists give the words that stand for enumerated values.
//
// Keyword and value hashes are the case-folding FNV-1 of the name, computed
// when the program is built; a row without a name has hash 0. The tables
// are constant and safe to read from any thread; the field operations write
// only the output record. Records are read and written field by field, so
// they need no alignment.
#ifndef ZANVIL_EFFECTS_ORVI_ORVI_KEYWORDS_H_
#define ZANVIL_EFFECTS_ORVI_ORVI_KEYWORDS_H_

#include <cstddef>
#include <cstdint>

#include "framework/text/name_hash.h"

class MemoryPartition;

enum OefType : uint32_t {
  kOefNone = 0,
  kOefU8 = 1,
  kOefS8 = 2,
  kOefU16 = 3,
  kOefS16 = 4,
  kOefU32 = 5,
  kOefS32 = 6,
  kOefFP32 = 7,
  kOefCallback = 8,
  kOefFlag = 9,
  kOefHash = 10,
  kOefRgba = 11,
  kOefMatrix = 12,
  kOefQuat = 13,
  kOefString = 14,
  kOefVector = 15,
};

// Byte size of a value of the type; 0 for a code outside the table.
uint32_t OefTypeSize(uint32_t type);
// The type's name in effect files ("U8", "FP32" ...); null outside the table.
const char* OefTypeName(uint32_t type);

// Blends a field of type CALLBACK; given the two fields and the output field.
class OefFieldBlender {
 public:
  virtual ~OefFieldBlender();
  virtual void Blend(const void* first, const void* second, float f, void* out) = 0;
};

// One row; a table ends with a row of type 0.
struct OefKeyword {
  uint32_t type;
  uint32_t extra;  // FLAG: the bit within the flag word; otherwise 0
  uint32_t offset;
  const char* name;
  uint32_t hash;
  const NameHashTable* values;  // enumerated fields: the named values
  OefFieldBlender* blender;     // CALLBACK fields
};

// Case-folding FNV-1 of a keyword, the same as StringHashUntil(name, 0).
constexpr uint32_t OefHash(const char* name) {
  if (name == nullptr) return 0;
  uint32_t h = 0x811c9dc5u;
  for (; *name != 0; ++name) {
    char c = *name;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    h *= 16777619u;
    h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  }
  return h;
}

// A record kind with its keyword table.
struct OefKeywordTable {
  const char* record;
  const OefKeyword* rows;
  uint32_t recordSize;
};

extern const OefKeyword kOrviParticleDescriptorKeywords[];
extern const OefKeyword kOrviParticleBehaviourKeywords[];
extern const OefKeyword kOrviMaterialKeywords[];
extern const OefKeyword kOrviWaveformKeywords[];
extern const OefKeyword kOrviVectorKeywords[];
extern const OefKeyword kOrviLightItemKeywords[];
extern const OefKeyword kOrviLightKeyKeywords[];
extern const OefKeyword kOrviGeomDescriptorKeywords[];
extern const OefKeyword kOrviCubeKeywords[];
extern const OefKeyword kOrviCylinderKeywords[];
extern const OefKeyword kOrviQuadKeywords[];
extern const OefKeyword kOrviSphereKeywords[];
extern const OefKeyword kOrviControlPointKeywords[];
// The geometry items' fields ("GEOM_BEHAVIOUR").
extern const OefKeyword kOrviGeomItemKeywords[];

// Animated-material files: the material header (its name), the bind group,
// a binding's cross-fade and the Murlo variable that selects its entry, the
// pass state and the UV controller. Their waveforms are the effects' own
// waveform records (kOrviWaveformKeywords).
extern const OefKeyword kWiskelMaterialKeywords[];
extern const OefKeyword kWiskelBindGroupKeywords[];
extern const OefKeyword kWiskelCrossFadeKeywords[];
extern const OefKeyword kWiskelControllerKeywords[];
extern const OefKeyword kWiskelPassKeywords[];
extern const OefKeyword kWiskelUvKeywords[];

// Every table with its record's name and size. The post-processing records
// add theirs with their code.
const OefKeywordTable* OefKeywordTables(size_t* count);

// Named value lists of the records above and of the effect files' record
// kinds.
extern const NameHashTable kOrviShapeNames;
extern const NameHashTable kOrviAlphaTestModeNames;
extern const NameHashTable kOrviDepthTestModeNames;
extern const NameHashTable kOrviBlendModeNames;
extern const NameHashTable kOrviWaveformTypeNames;
extern const NameHashTable kOrviRgbaVarianceModeNames;
extern const NameHashTable kOrviCoordOptionNames;
extern const NameHashTable kOrviRecordKindNames;
extern const NameHashTable kOrviTopLevelBlockNames;
extern const NameHashTable kOrviParticleBlockNames;
extern const NameHashTable kOrviParticleBlockNamesByUse;
extern const NameHashTable kOrviWaveformSlotNames;
extern const NameHashTable kOrviWaveformSwitchLines;
extern const NameHashTable kOrviTypeNames;
extern const NameHashTable kOrviLightTypeNames;
extern const NameHashTable kOrviLightWaveformTypeNames;
extern const NameHashTable kOrviGeomWaveformTypeNames;
extern const NameHashTable kWiskelCullTypeNames;
extern const NameHashTable kWiskelShaderTypeNames;
extern const NameHashTable kWiskelSourceNames;  // NONE, CONST, WAVE
extern const NameHashTable kWiskelSurfaceNames;
extern const NameHashTable kWiskelTextureModeNames;
extern const NameHashTable kWiskelUvTypeNames;

// The row of the table with the keyword, compared without case; null when
// there is none.
const OefKeyword* OefFindKeyword(const OefKeyword* table, const char* keyword);

// Field operations; first, second, in and out are whole records, the row
// says where the field is. out may be the same record as an input.
//   Lerp: integers a + truncate((b - a) f) (unsigned types read unsigned),
//   floats a + f (b - a), RGBA byte by byte, QUAT by slerp, MATRIX rotation
//   by slerp and translation linearly, VECTOR x, y, z (w from first),
//   CALLBACK by the row's blender; FLAG, HASH, STRING copied from first.
void OefFieldLerp(const OefKeyword& row, const void* first, const void* second, float f, void* out);
void OefRecordLerp(const OefKeyword* table, const void* first, const void* second, float f, void* out);
//   Add: integers wrap in their type, RGBA bytes wrap, floats of MATRIX,
//   QUAT and VECTOR all added; other types copied from a.
void OefFieldAdd(const OefKeyword& row, const void* a, const void* b, void* out);
//   Scale: integers multiplied and truncated (wrapping in their type), RGBA
//   bytes multiplied, truncated and held to 0..255, floats multiplied; other
//   types copied.
void OefFieldScale(const OefKeyword& row, const void* in, void* out, float x);

// The effect files' text settings: the default file name, kept in the
// partition.
struct OrviTextSettings {
  char* fileName;
  MemoryPartition* partition;
};

class OrviTextParser {
 public:
  static constexpr const char* kDefaultFile = "tool.oef";
  // Fills every row's hash up to the end row (tables built at run time).
  static void HashKeywordTable(OefKeyword* table);
  // Frees an old name and stores a copy of "tool.oef"; the name stays null
  // when the partition has no room.
  static void SetDefaultFile(OrviTextSettings* settings);
  // Gives the name back to the partition.
  static void ReleaseDefaultFile(OrviTextSettings* settings);
};

#endif  // ZANVIL_EFFECTS_ORVI_ORVI_KEYWORDS_H_
