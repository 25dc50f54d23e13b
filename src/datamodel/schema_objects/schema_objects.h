// Stored records of the game's objects and levels, registered as data types.
//
// These are the records that object templates, placed objects, levels and
// puzzles are made of in data resources: two-dimensional vectors, filter
// categories and small name lists; the AI, animation, creature, physics,
// render and effects descriptors of one object part; object templates and
// placed objects; layouts, puzzles and chains. Each struct is the stored
// layout byte for byte (packed, little-endian, `bool` a 32-bit word), with
// the registered name in `kStoredName`; its `DataTypeInfo` is `g<Name>Type`.
//
// Stored addresses stay 32-bit offsets (`StoredString`, `StoredArray<T>`)
// resolved against the block that holds the record; a `reference` word is a
// `Handle32` that its owner sets, and stays 0 in stored data. Each type's
// relocator validates its address words against the block (stored_offset.h)
// and refuses a block whose words lie outside it.
//
// `AddObjectSchemaTypes` adds every type here for registration; call it
// before `BindDataTypes` (repeating it does nothing). Main thread only.
#ifndef ZANVIL_DATAMODEL_SCHEMA_OBJECTS_SCHEMA_OBJECTS_H_
#define ZANVIL_DATAMODEL_SCHEMA_OBJECTS_SCHEMA_OBJECTS_H_

#include <cstdint>

#include "datamodel/core/data_types.h"
#include "datamodel/core/schema.h"
#include "datamodel/core/stored_offset.h"

namespace datamodel {

void AddObjectSchemaTypes();

#pragma pack(push, 1)

// --- vectors, filter categories and name lists ---

// A palette filter category: where it is offered, and its display string id.
struct FilterCategoryDescriptor {
  static constexpr const char* kStoredName = "FilterCategoryDescriptor";
  uint32_t IsTheme;
  uint32_t InObjectPlacement;
  uint32_t InPaint;
  uint32_t InReskin;
  uint32_t InSprite;
  uint32_t InStickyTag;
  uint32_t InProps;
  uint32_t InCreatures;
  uint32_t InAcetates;
  uint32_t InFlipBooks;
  uint32_t InWeather;
  StoredString StringID;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at + 44); }
};

// A filter category named by its name.
struct FilterCategoryDescriptorEntry {
  static constexpr const char* kStoredName = "FilterCategoryDescriptorEntry";
  StoredString FilterCategory;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at); }
};

struct Vector2D {
  static constexpr const char* kStoredName = "Vector2D";
  float X;
  float Y;
};

// The only variable array of texts: its texts are not followed.
struct ShaderCoreGenesis {
  static constexpr const char* kStoredName = "ShaderCoreGenesis";
  StoredArray<StoredString> AnimationNames;

  static bool Relocate(Relocation& r, uint32_t at) { return r.LeafArray(at, 8); }
};

struct TextureDescriptor {
  static constexpr const char* kStoredName = "TextureDescriptor";
  DobAssetClient AssetClient;
  StoredString TextureName;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at + 20); }
};

struct DobThumbnailListEntry {
  static constexpr const char* kStoredName = "DobThumbnailListEntry";
  StoredString Filename;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at); }
};

struct DobThumbnailList {
  static constexpr const char* kStoredName = "DobThumbnailList";
  StoredArray<DobThumbnailListEntry> Thumbnails;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Array<DobThumbnailListEntry>(at); }
};

#pragma pack(pop)

static_assert(sizeof(FilterCategoryDescriptor) == 52, "stored FilterCategoryDescriptor");
static_assert(sizeof(FilterCategoryDescriptorEntry) == 8, "stored FilterCategoryDescriptorEntry");
static_assert(sizeof(Vector2D) == 8, "stored Vector2D");
static_assert(sizeof(ShaderCoreGenesis) == 8, "stored ShaderCoreGenesis");
static_assert(sizeof(TextureDescriptor) == 28, "stored TextureDescriptor");
static_assert(sizeof(DobThumbnailListEntry) == 8, "stored DobThumbnailListEntry");
static_assert(sizeof(DobThumbnailList) == 8, "stored DobThumbnailList");

extern DataTypeInfo gFilterCategoryDescriptorType;
extern DataTypeInfo gFilterCategoryDescriptorEntryType;
extern DataTypeInfo gVector2DType;
extern DataTypeInfo gShaderCoreGenesisType;
extern DataTypeInfo gTextureDescriptorType;
extern DataTypeInfo gDobThumbnailListEntryType;
extern DataTypeInfo gDobThumbnailListType;

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_SCHEMA_OBJECTS_SCHEMA_OBJECTS_H_
