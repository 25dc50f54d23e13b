/*
 * Holds the tables that describe stored record types: the element kinds, the fixed registration
 * order, and the rows of the schema's own and shared small records. Builder functions turn a name,
 * a kind and an offset into one row, looking up width and pointer flag in the kind table. They
 * leave the name hashes at 0, so FinishElementTable has to run over a table before its hashes are
 * compared; it also settles the count offsets, which depend on neighbouring rows. The type records
 * at the end tie each row table to its compiled struct and registered size.
 */
#include "datamodel/core/schema.h"

#include <array>
#include <cstring>

namespace datamodel {

namespace {

// The bit width is eight times the byte size before it, and the last field becomes a row's
// PointerFlag. A reference and a container are both 4 bytes wide, but the container is not flagged
// as a pointer.
const ElementKind kKinds[] = {
    {"bool", 4, 32, false},      {"int", 4, 32, false},      {"S32", 4, 32, false},
    {"U32", 4, 32, false},       {"U16", 2, 16, false},      {"U8", 1, 8, false},
    {"float", 4, 32, false},     {"F32", 4, 32, false},      {"FP32", 4, 32, false},
    {"colour", 4, 32, false},    {"string", 8, 64, true},    {"filename", 8, 64, true},
    {"WwiseEvent", 8, 64, true}, {"WwiseRtpc", 8, 64, true}, {"reference", 4, 32, true},
    {"container", 4, 32, false},
};

}  // namespace

// The position in this list is a type's registration index, and the registry is linked in this
// order with the newest at its head. Moving a name therefore changes the order of the registry,
// and adding one changes the length that the tests expect.
const char* const kRegistrationSequence[] = {
    "DataTypeElement",
    "DataTypeInfo",
    "DataObject",
    "DataResource",
    "PlatformFilterFlags",
    "AcetateDescriptor",
    "SaveTheme",
    "SaveWeather",
    "SaveImageData",
    "SaveBackPlane",
    "SaveMagnetData",
    "SaveMagnet",
    "SaveDecorative",
    "SaveStickyTag",
    "SaveAcetates",
    "SaveSkinningData",
    "SaveSkinning",
    "SaveCreation",
    "DobBigLoadaItem",
    "DobBigLoada",
    "DobClut",
    "DobDareLoadaItem",
    "DobDareLoada",
    "DobDynamicMusicInstrumentNote",
    "DobDynamicMusicWaveFormDescriptor",
    "DobDynamicMusicInstrumentDescriptor",
    "DobEnvironmentalTheme",
    "DobFogMap",
    "DobAudioRtpc",
    "DobAudioRtpcChanger",
    "DobAudioEvent",
    "DobGameAudioEvents",
    "DobWiskelWithBinding",
    "DobWiskelAssets",
    "DobAssetClient",
    "Vector_3D",
    "ColourRGBA",
    "DobLight",
    "DobOrviInstance",
    "DobOrviEffect",
    "DobOrviControl",
    "DobMaterialListEntry",
    "DobMaterialList",
    "DobMotionChannelKeyFrameWwiseEvent",
    "DobMotionChannelWwiseEvent",
    "DobMotionChannelKeyFrameOrvi",
    "DobMotionChannelOrvi",
    "DobMotionBankEntry",
    "DobMotionBankContainer",
    "DobMotionBank",
    "DobChordChange",
    "DobMusicSequence",
    "DobNoteMap",
    "DobShadowRegion",
    "DobSkuLanguage",
    "DobSkuPlatform",
    "DobSku",
    "DobSkuList",
    "DobVideoAudioEvent",
    "DobVideo",
    "DobWeather",
    "DobWwiseSoundBank",
    "DobWwiseStreamPackaged",
    "DobWwiseSoundBankCollection",
    "WwiseEventSoundBankEntry",
    "WwiseHashTableHead",
    "WwiseSoundBankFileName",
    "DobWwiseEventTable",
    "ErasorDescriptor",
    "FilterCategoryDescriptor",
    "FilterCategoryDescriptorEntry",
    "FlipBookDescriptor",
    "GameObjectDescriptor",
    "GameObjectDictionaryEntry",
    "GameObjectInstance",
    "PuzzleObjectName",
    "PuzzleObjective",
    "SolutionKitObject",
    "SolutionKit",
    "PlacementRegion",
    "PreviewCamera",
    "Puzzle",
    "ChainLink",
    "Chain",
    "LevelLoaderData",
    "Layout",
    "ThemeOfLevelIdentifier",
    "ThemeToLevelLinker",
    "GameObjectNatalCamera",
    "PluginAIDescriptor",
    "DobTrevoActorMotion",
    "DobTrevoActor",
    "AnimationState",
    "PluginAnimationDescriptor",
    "CreatureAnimation",
    "AnimatedModel",
    "PluginCreatureDescriptor",
    "Vector2D",
    "PluginPhysicsCircle",
    "PluginPhysicsShape",
    "PluginPhysicsJoint",
    "LauncherDef",
    "PluginPhysicsDescriptor_CentreOfMassOverride",
    "SpringPadData",
    "HookPointData",
    "PluginPhysicsDescriptor",
    "RenderPoint",
    "PluginRenderDescriptor",
    "GameObjectDescriptorOrviEffect",
    "PluginVFXDescriptor",
    "DobWaveForm",
    "DobWiskelWaveForm",
    "DobWiskelMatrix",
    "DobWiskelUV",
    "DobWiskelMaterial",
    "DobWiskelMaterialSettings",
    "DobWiskelTexture",
    "DobWiskelPass",
    "DobWiskel",
    "DobWiskelBinding",
    "DobWiskelBindGroup",
    "PaintBackdropDescriptor",
    "PaintBrushDescriptor",
    "PaintTubeDescriptor",
    "SavePhysicsData",
    "SavePhysics",
    "SavePuzzle",
    "SelectionEffectWiskel",
    "SelectionEffectDescriptor",
    "ShaderCoreGenesis",
    "Content",
    "SnapshotProfile",
    "SpriteBrushDescriptor",
    "StickyTagDescriptor",
    "TextureDescriptor",
    "DobThumbnailListEntry",
    "DobThumbnailList",
    "PlatformAwardStorage",
    "SaveProfileSettings",
};
const size_t kRegistrationSequenceLength = sizeof(kRegistrationSequence) / sizeof(kRegistrationSequence[0]);

// Hashes the kind names once, on the first call, so the row tables built during static
// initialisation can already use it. Returns null for a name that is not a kind, which is how
// VarArray tells records from leaves.
const ElementKind* FindElementKindByHash(uint32_t hash) {
  constexpr size_t kCount = sizeof(kKinds) / sizeof(kKinds[0]);
  static const auto hashes = [] {
    std::array<uint32_t, kCount> h{};
    for (size_t i = 0; i < kCount; ++i) h[i] = HashNameNoCase(kKinds[i].name);
    return h;
  }();
  for (size_t i = 0; i < kCount; ++i) {
    if (hashes[i] == hash) return &kKinds[i];
  }
  return nullptr;
}

const ElementKind* FindElementKind(const char* name) { return FindElementKindByHash(HashNameNoCase(name)); }

// An unknown kind still gives a leaf row, with 32 bits and no pointer flag. A "string" at offset 8
// gives PointerFlag 1 and 64 bits. ArrayCountOffset stays 0 here, because it depends on the rows
// before this one.
DataTypeElement Leaf(const char* name, const char* kind, int32_t offset, int32_t count) {
  const ElementKind* k = FindElementKind(kind);
  DataTypeElement e;
  e.ElementName.text = name;
  e.TypeName.text = kind;
  e.Offset = offset;
  e.ArrayCount = count;
  e.LeafFlag = 1;
  e.PointerFlag = (k != nullptr && k->pointer) ? 1 : 0;
  e.BitFieldBitCount = k != nullptr ? k->bits : 32;
  return e;
}

// Starts as a plain leaf, then replaces the kind's full width with the width of the field. The
// offset remains that of the storage word, and the position inside it goes to BitOffset.
DataTypeElement Bits(const char* name, const char* kind, int32_t offset, int32_t width, int32_t bit) {
  DataTypeElement e = Leaf(name, kind, offset);
  e.BitFieldFlag = 1;
  e.BitFieldBitCount = width;
  e.BitOffset = bit;
  return e;
}

// LeafFlag stays 0, which marks the row as an embedded record and ends a run of leaves in
// FinishElementTable.
DataTypeElement Record(const char* name, const char* type, int32_t offset, int32_t count) {
  DataTypeElement e;
  e.ElementName.text = name;
  e.TypeName.text = type;
  e.Offset = offset;
  e.ArrayCount = count;
  e.ArrayCountOffset = offset;
  return e;
}

// A variable array is an address word followed by its count word, hence the count at offset + 4;
// an array at 8 has its count at 12. ArrayCount 0 is the mark that FinishElementTable tests.
// LeafFlag says whether the elements are of a known kind; for records it is 0 and so is the bit
// count.
DataTypeElement VarArray(const char* name, const char* type, int32_t offset) {
  const ElementKind* k = FindElementKind(type);
  DataTypeElement e;
  e.ElementName.text = name;
  e.TypeName.text = type;
  e.Offset = offset;
  e.ArrayCount = 0;
  e.ArrayCountOffset = offset + 4;
  e.LeafFlag = k != nullptr ? 1 : 0;
  e.PointerFlag = 1;
  e.BitFieldBitCount = k != nullptr ? k->bits : 0;
  return e;
}

// Fits DelocatorFn but not RelocatorFn, which has to return a bool.
void RelocateNothing(Relocation& r, uint32_t at) {
  (void)r;
  (void)at;
}

// Works from Offset, ArrayCount and LeafFlag alone, so running it twice gives the same table. For
// DataResource the two arrays at 0 and 8 get 4 and 12, then ID opens a run at 16, and the three
// leaves after it also get 16.
void FinishElementTable(DataTypeElement* rows, uint32_t count) {
  // A leaf row carries the offset of the first row of its run; a run starts
  // after a record row or a variable array, and the leading run carries 0.
  int32_t runStart = 0;
  // The leading run counts as open from the start, so its leaves keep 0.
  bool runOpen = true;
  for (uint32_t i = 0; i < count; ++i) {
    DataTypeElement& e = rows[i];
    e.ElementName.hash = HashNameNoCase(e.ElementName.text);
    e.TypeName.hash = HashNameNoCase(e.TypeName.text);
    bool varArray = e.ArrayCount == 0;
    // Tested before LeafFlag, because an array of a known kind has that flag set too and would
    // otherwise join a run.
    if (varArray) {
      e.ArrayCountOffset = e.Offset + 4;
      runOpen = false;
    } else if (e.LeafFlag == 0) {
      e.ArrayCountOffset = e.Offset;
      runOpen = false;
    } else {
      if (!runOpen) {
        runStart = e.Offset;
        runOpen = true;
      }
      e.ArrayCountOffset = runStart;
    }
  }
}

// Goes by hash, so case does not matter: "vector_3d" gives 35. A type outside the sequence gives
// -1, which callers must handle before using the result as an index.
int RegistrationIndex(uint32_t typeHash) {
  for (size_t i = 0; i < kRegistrationSequenceLength; ++i) {
    if (HashNameNoCase(kRegistrationSequence[i]) == typeHash) return static_cast<int>(i);
  }
  return -1;
}

// --- the schema's own records ---

namespace {

DataTypeElement kDataTypeElementRows[] = {
    Leaf("ElementName", "string", 0),    Leaf("TypeName", "string", 8),
    Leaf("Offset", "int", 16),           Leaf("ArrayCount", "int", 20),
    Leaf("ArrayCountOffset", "int", 24), Leaf("LeafFlag", "bool", 28),
    Leaf("PointerFlag", "bool", 32),     Leaf("BitFieldFlag", "bool", 36),
    Leaf("BitFieldBitCount", "int", 40), Leaf("BitOffset", "int", 44),
};

// The array takes bytes 0 to 7, so the leaves from TypeName on form a run starting at 8. The
// function words are plain "int" rows without a pointer flag, unlike the three references that end
// the record at 48.
DataTypeElement kDataTypeInfoRows[] = {
    VarArray("Elements", "DataTypeElement", 0),
    Leaf("TypeName", "string", 8),
    Leaf("Size", "int", 16),
    Leaf("mInstanceCount", "int", 20),
    Leaf("mfRelocator", "int", 24),
    Leaf("mfDelocator", "int", 28),
    Leaf("mfTweaker", "int", 32),
    Leaf("mpCallbacks", "reference", 36),
    Leaf("mpTypeInfoNext", "reference", 40),
    Leaf("mpDataObjects", "reference", 44),
};

// mpData is a "container", so its PointerFlag is 0, while the two links after it are references
// with 1.
DataTypeElement kDataObjectRows[] = {
    Leaf("InstanceName", "string", 0),   Leaf("TypeName", "string", 8),      Leaf("mpData", "container", 16),
    Leaf("mpTypeNext", "reference", 20), Leaf("mpClients", "reference", 24),
};

DataTypeElement kDataResourceRows[] = {
    VarArray("TypeInfo", "DataTypeInfo", 0),
    VarArray("Objects", "DataObject", 8),
    Leaf("ID", "int", 16),
    Leaf("Version", "int", 20),
    Leaf("mpObjectsClone", "reference", 24),
    Leaf("mpDataResourceNext", "reference", 28),
};

DataTypeElement kPlatformFilterFlagsRows[] = {
    Leaf("mPS3", "bool", 0),
    Leaf("PC", "bool", 4),
    Leaf("Wii", "bool", 8),
    Leaf("X360", "bool", 12),
};

// All five words are "int", so no row of this table carries a pointer flag.
DataTypeElement kDobAssetClientRows[] = {
    Leaf("mpVirtualFunctionTable", "int", 0),
    Leaf("mpAsset", "int", 4),
    Leaf("mpData", "int", 8),
    Leaf("mSize", "int", 12),
    Leaf("mpNext", "int", 16),
};

DataTypeElement kVector_3DRows[] = {
    Leaf("X", "float", 0),
    Leaf("Y", "float", 4),
    Leaf("Z", "float", 8),
};

DataTypeElement kColourRGBARows[] = {
    Leaf("R", "int", 0),
    Leaf("G", "int", 4),
    Leaf("B", "int", 8),
    Leaf("A", "int", 12),
};

}  // namespace

// The template argument supplies the compiled size and the number is the registered one;
// RegisterDataTypes reports a mismatch between them. When a field is added, the struct, its rows
// and this number must change together.
DataTypeInfo gDataTypeElementType =
    DefineDataType<DataTypeElementRecord>("DataTypeElement", 48, kDataTypeElementRows);
DataTypeInfo gDataTypeInfoType = DefineDataType<DataTypeInfoRecord>("DataTypeInfo", 48, kDataTypeInfoRows);
DataTypeInfo gDataObjectType = DefineDataType<DataObjectRecord>("DataObject", 28, kDataObjectRows);
DataTypeInfo gDataResourceType = DefineDataType<DataResourceRecord>("DataResource", 32, kDataResourceRows);
DataTypeInfo gPlatformFilterFlagsType =
    DefineDataType<PlatformFilterFlags>("PlatformFilterFlags", 16, kPlatformFilterFlagsRows);
DataTypeInfo gDobAssetClientType = DefineDataType<DobAssetClient>("DobAssetClient", 20, kDobAssetClientRows);
DataTypeInfo gVector_3DType = DefineDataType<Vector_3D>("Vector_3D", 12, kVector_3DRows);
DataTypeInfo gColourRGBAType = DefineDataType<ColourRGBA>("ColourRGBA", 16, kColourRGBARows);

}  // namespace datamodel
