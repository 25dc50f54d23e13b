// Schema conventions: element kinds, element rows, type definitions, the
// registration sequence, and the stored records of the schema's own types
// and of the small records that many types embed.
//
// A schema family adds a type in one uniform step:
//
//   #pragma pack(push, 1)
//   struct Vector_3D { float X, Y, Z; };          // stored layout
//   #pragma pack(pop)
//   static_assert(sizeof(Vector_3D) == 12, "");
//   DataTypeElement kVector_3DRows[] = {Leaf("X", "float", 0), ...};
//   DataTypeInfo gVector_3D = DefineDataType<Vector_3D>("Vector_3D", 12, kVector_3DRows);
//
// plus, when the record holds address words, a `static bool Relocate(
// Relocation&, uint32_t at)` in the struct (stored_offset.h), and the type's
// address in the family's array handed to `AddDataTypes`. The values the rows
// do not spell out (name hashes, the `ArrayCountOffset` of rows that are not
// variable arrays) are filled in when the types are registered.
//
// Threading: the tables are filled once on the main thread by registration.
#ifndef ZANVIL_DATAMODEL_CORE_SCHEMA_H_
#define ZANVIL_DATAMODEL_CORE_SCHEMA_H_

#include <cstddef>
#include <cstdint>

#include "datamodel/core/data_types.h"
#include "datamodel/core/stored_offset.h"

namespace datamodel {

// An element kind: a leaf type name with its byte width and whether its first
// word is an address.
struct ElementKind {
  const char* name;
  uint32_t bytes;
  int32_t bits;  // BitFieldBitCount of a plain row of this kind
  bool pointer;
};

// The kind named `name` (case-insensitive through the hash), or null.
const ElementKind* FindElementKind(const char* name);
const ElementKind* FindElementKindByHash(uint32_t hash);

// Row builders. Names and hashes are filled at registration.
DataTypeElement Leaf(const char* name, const char* kind, int32_t offset, int32_t count = 1);
DataTypeElement Bits(const char* name, const char* kind, int32_t offset, int32_t width, int32_t bit);
DataTypeElement Record(const char* name, const char* type, int32_t offset, int32_t count = 1);
DataTypeElement VarArray(const char* name, const char* type, int32_t offset);

void RelocateNothing(Relocation& r, uint32_t at);  // the delocator of every type

template <class T>
bool RelocatorOf(Relocation& r, uint32_t at) {
  return RelocateRecord<T>(r, at);
}

template <class T, size_t N>
DataTypeInfo DefineDataType(const char* name, int32_t size, DataTypeElement (&rows)[N]) {
  DataTypeInfo info;
  info.Elements = rows;
  info.ElementCount = static_cast<uint32_t>(N);
  info.TypeName.text = name;
  info.Size = size;
  info.mfRelocator = &RelocatorOf<T>;
  info.mfDelocator = &RelocateNothing;
  info.compiledSize = sizeof(T);
  return info;
}

// Fills hashes and the hidden `ArrayCountOffset` values of a table.
void FinishElementTable(DataTypeElement* rows, uint32_t count);

// The position of a type in the registration sequence, or -1 when the name
// is not part of it.
int RegistrationIndex(uint32_t typeHash);
extern const char* const kRegistrationSequence[];
extern const size_t kRegistrationSequenceLength;

#pragma pack(push, 1)

struct DataTypeElementRecord {
  StoredString ElementName;
  StoredString TypeName;
  int32_t Offset;
  int32_t ArrayCount;
  int32_t ArrayCountOffset;
  uint32_t LeafFlag;
  uint32_t PointerFlag;
  uint32_t BitFieldFlag;
  int32_t BitFieldBitCount;
  int32_t BitOffset;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at + 0) && r.Text(at + 8); }
};

struct DataTypeInfoRecord {
  StoredArray<DataTypeElementRecord> Elements;
  StoredString TypeName;
  int32_t Size;
  int32_t mInstanceCount;
  uint32_t mfRelocator;
  uint32_t mfDelocator;
  uint32_t mfTweaker;
  uint32_t mpCallbacks;
  uint32_t mpTypeInfoNext;
  uint32_t mpDataObjects;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DataTypeElementRecord>(at + 0) && r.Text(at + 8);
  }
};

struct DataObjectRecord {
  StoredString InstanceName;
  StoredString TypeName;
  uint32_t mpData;  // container: relocated by the loader, not here
  uint32_t mpTypeNext;
  uint32_t mpClients;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at + 0) && r.Text(at + 8); }
};

struct DataResourceRecord {
  StoredArray<DataTypeInfoRecord> TypeInfo;
  StoredArray<DataObjectRecord> Objects;
  int32_t ID;
  int32_t Version;
  uint32_t mpObjectsClone;
  uint32_t mpDataResourceNext;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DataTypeInfoRecord>(at + 0) && r.Array<DataObjectRecord>(at + 8);
  }
};

struct PlatformFilterFlags {
  uint32_t mPS3;
  uint32_t PC;
  uint32_t Wii;
  uint32_t X360;
};

// Run-time slot of an asset; all plain words, set up by the program.
struct DobAssetClient {
  uint32_t mpVirtualFunctionTable;
  uint32_t mpAsset;
  uint32_t mpData;
  uint32_t mSize;
  uint32_t mpNext;
};

struct Vector_3D {
  float X;
  float Y;
  float Z;
};

struct ColourRGBA {
  int32_t R;
  int32_t G;
  int32_t B;
  int32_t A;
};

#pragma pack(pop)

static_assert(sizeof(DataTypeElementRecord) == 48, "stored DataTypeElement");
static_assert(sizeof(DataTypeInfoRecord) == 48, "stored DataTypeInfo");
static_assert(sizeof(DataObjectRecord) == 28, "stored DataObject");
static_assert(sizeof(DataResourceRecord) == 32, "stored DataResource");
static_assert(sizeof(PlatformFilterFlags) == 16, "stored PlatformFilterFlags");
static_assert(sizeof(DobAssetClient) == 20, "stored DobAssetClient");
static_assert(sizeof(Vector_3D) == 12, "stored Vector_3D");
static_assert(sizeof(ColourRGBA) == 16, "stored ColourRGBA");

constexpr int32_t kDareVersion = 4;

// The registered records of the schema's own and shared small types.
extern DataTypeInfo gDataTypeElementType;
extern DataTypeInfo gDataTypeInfoType;
extern DataTypeInfo gDataObjectType;
extern DataTypeInfo gDataResourceType;
extern DataTypeInfo gPlatformFilterFlagsType;
extern DataTypeInfo gDobAssetClientType;
extern DataTypeInfo gVector_3DType;
extern DataTypeInfo gColourRGBAType;

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_CORE_SCHEMA_H_
