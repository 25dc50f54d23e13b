// Stored records of the content families: sound banks and the event table,
// effects, Wiskel lists and motion banks, scene and palette items, saved
// creations, puzzle/snapshot/profile saves, loaders and product variants,
// music, game audio and movies, material animations, paint descriptors.
//
// Each record is the packed little-endian layout that data resources and the
// save image hold, with a static_assert on its stored size. The struct is the
// one statement of the layout: element rows and relocators take every offset
// and fixed count from it (CONTENT_AT, CONTENT_COUNT). Address words stay 32-bit offsets from the base
// of the block that holds the record (stored_offset.h); `Relocate` names the
// words the block check must validate. Run-time links (`reference` rows) are
// 32-bit handles that stay 0 on disk; handle slots that the program fills
// (texture, material, Wiskel, light handles) are plain words.
//
// Every type has a registered `DataTypeInfo` with its element rows;
// `AddContentDataTypes` hands them to the registry together with the object
// family's types that these records embed (call before `BindDataTypes`). Bit-field words carry one field per
// packed group, named after the group's offset; the element rows say which bits are which.
//
// Threading: registration runs once on the main thread; the records are
// plain data. Bad input: relocation refuses a block whose offsets, counts or
// texts leave it; nothing is written.
#ifndef ZANVIL_DATAMODEL_SCHEMA_CONTENT_CONTENT_RECORDS_H_
#define ZANVIL_DATAMODEL_SCHEMA_CONTENT_CONTENT_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "datamodel/core/data_types.h"
#include "datamodel/core/schema.h"
#include "datamodel/core/stored_offset.h"
#include "datamodel/schema_objects/schema_objects.h"

// Where field m of stored record S sits, and how many items a fixed array
// field holds, read from the struct so that no relocator restates the layout.
#define CONTENT_AT(S, m) static_cast<uint32_t>(offsetof(S, m))
// Gives the first dimension of an array field as a 32-bit count, so HashTable in
// DobWwiseEventTable yields 256. std::extent_v is 0 for a field that is not a built-in array, so
// use on a single record or a StoredArray compiles and quietly covers no items.
#define CONTENT_COUNT(S, m) static_cast<uint32_t>(std::extent_v<decltype(S::m)>)

namespace datamodel {

#pragma pack(push, 1)

// Sound banks, packaged streams and the event table that says which bank an event needs.

struct DobWwiseSoundBank {
  // A text reference takes 8 bytes inside the record, whatever the length of the text. That is why
  // this one-field record has a stored size of 8.
  StoredString SoundBankName;

  // Static because a record is named by its position in the block, not by a pointer: `at` is where
  // the record starts, and adding CONTENT_AT gives the position of one field. Being static and
  // non-virtual, it adds no bytes to the stored layout. The size assert does not tie this list to
  // the fields, so a new text or array field must be added here by hand.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobWwiseSoundBank, SoundBankName));
  }
};

// Same 8-byte shape as DobWwiseSoundBank but a separate type, so each keeps its own registered
// DataTypeInfo and element rows.
struct DobWwiseStreamPackaged {
  StoredString PackageName;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobWwiseStreamPackaged, PackageName));
  }
};

// The collection itself is only the 8-byte array reference; the bank records lie elsewhere in the
// block, 8 bytes apart.
struct DobWwiseSoundBankCollection {
  StoredArray<DobWwiseSoundBank> SoundBanks;

  // Array gets the element type because each element carries a text reference of its own,
  // described by DobWwiseSoundBank::Relocate.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobWwiseSoundBank>(at + CONTENT_AT(DobWwiseSoundBankCollection, SoundBanks));
  }
};

// With the text reference at 0 and the index at 8, entries are 12 bytes apart. The packing keeps
// that stride free of tail padding.
struct WwiseEventSoundBankEntry {
  StoredString Event;
  // A plain number that Relocate does not pass on, so a successful relocation says nothing about
  // its range. Code that indexes with it has to check it against the list it indexes.
  int32_t SoundBankIndex;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(WwiseEventSoundBankEntry, Event));
  }
};

// One bucket of the event table. It holds an array reference rather than a single entry, so events
// that fall into the same bucket sit side by side and a lookup has to compare the Event texts.
struct WwiseHashTableHead {
  StoredArray<WwiseEventSoundBankEntry> Entries;

  // Called for a bucket inside DobWwiseEventTable, `at` is the table's start plus 8 plus 8 times
  // the bucket number: bucket 3 sits 32 bytes into the table.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<WwiseEventSoundBankEntry>(at + CONTENT_AT(WwiseHashTableHead, Entries));
  }
};

// Wraps a single text so that the file names can form an array of a registered record type.
struct WwiseSoundBankFileName {
  StoredString FileName;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(WwiseSoundBankFileName, FileName));
  }
};

// The buckets are stored inline, not through a reference, so the table has a fixed size and
// SoundBanksXML always sits at 8 + 256 * 8 = 2056. Changing the bucket count moves that field and
// makes existing data unreadable.
struct DobWwiseEventTable {
  StoredArray<WwiseSoundBankFileName> SoundBankFileNames;
  // The dimension is part of the stored format. Relocate reads it through CONTENT_COUNT, so the
  // two cannot drift apart.
  WwiseHashTableHead HashTable[256];
  StoredString SoundBanksXML;

  // Uses all three main forms: Array for items reached through a reference, Records for a fixed
  // run of inline items, Text for a single string. The && chain stops at the first check that
  // fails, and that false is the result for the whole table.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<WwiseSoundBankFileName>(at + CONTENT_AT(DobWwiseEventTable, SoundBankFileNames)) &&
           r.Records<WwiseHashTableHead>(at + CONTENT_AT(DobWwiseEventTable, HashTable),
                                         CONTENT_COUNT(DobWwiseEventTable, HashTable)) &&
           r.Text(at + CONTENT_AT(DobWwiseEventTable, SoundBanksXML));
  }
};

// Effect handles and placed effects, Wiskel asset lists, and the motion banks of models.

struct DobWiskelWithBinding {
  StoredString BindingFile;
  StoredString WiskelFile;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobWiskelWithBinding, BindingFile)) &&
           r.Text(at + CONTENT_AT(DobWiskelWithBinding, WiskelFile));
  }
};

// A list of file pairs, 16 bytes each. Both texts of a pair are checked by the element type, so
// this level only has to name the array.
struct DobWiskelAssets {
  StoredArray<DobWiskelWithBinding> Wiskels;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobWiskelWithBinding>(at + CONTENT_AT(DobWiskelAssets, Wiskels));
  }
};

// Run-time state that is embedded whole in DobOrviEffect and DobMotionChannelOrvi. It has no
// Relocate and its owners do not name it in theirs, so its words get no block check even though
// several carry an mp prefix; do not read them as offsets into the block.
struct DobOrviInstance {
  // Takes the first 20 bytes of the record, which puts mpEff at 20 and brings the whole to 52.
  DobAssetClient mGushAssetClient;
  int32_t mpEff;
  int32_t mpDef;
  int32_t mpLocator;
  int32_t mpTrigger;
  int32_t mpScaler;
  int32_t mFlags;
  float mDuration;
  float mParticleDuration;
};

// A placed effect: two tints of 16 bytes, a 12-byte position and the 52-byte instance come first,
// so OefName sits at 96. The single text is the one address word pair that needs checking.
struct DobOrviEffect {
  ColourRGBA PostProTint;
  ColourRGBA ParticleTint;
  Vector_3D Position;
  // Stored inline, so a size change in DobOrviInstance shifts OefName here and also changes
  // DobWeather, which embeds this record.
  DobOrviInstance mOrviInstance;
  StoredString OefName;
  float BlendWeight;
  // A 32-bit word, not a C++ bool. Replacing it with bool would shrink the record by three bytes
  // and move Rotation.
  uint32_t On;
  float Rotation;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at + CONTENT_AT(DobOrviEffect, OefName)); }
};

// Eight separate floats instead of an array, so CONTENT_COUNT cannot be used on them. There is no
// reference of any kind in the record, hence no Relocate.
struct DobOrviControl {
  float Lod0;
  float Lod1;
  float Lod2;
  float Lod3;
  float Lod4;
  float Lod5;
  float Lod6;
  float Lod7;
};

// A key frame for sound needs only its time, since the event name is held once by the channel. It
// stays a struct so the array has a record type to register.
struct DobMotionChannelKeyFrameWwiseEvent {
  float KeyFrameTime;
};

// One event name shared by a whole list of trigger times: ten key frames cost 10 * 4 = 40 bytes
// beside the 16-byte channel, and the name is not repeated.
struct DobMotionChannelWwiseEvent {
  StoredArray<DobMotionChannelKeyFrameWwiseEvent> KeyFrames;
  StoredString EventName;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobMotionChannelKeyFrameWwiseEvent>(at +
                                                       CONTENT_AT(DobMotionChannelWwiseEvent, KeyFrames)) &&
           r.Text(at + CONTENT_AT(DobMotionChannelWwiseEvent, EventName));
  }
};

// Unlike the sound key frame this one carries a state as well as a time, so its stride is 8 bytes
// and not 4. The two key frame types cannot be swapped.
struct DobMotionChannelKeyFrameOrvi {
  float KeyFrameTime;
  uint32_t On;
};

// Starts with a full DobOrviInstance, so the first reference, KeyFrames, is at 52, followed by
// BoneName at 60 and OefName at 68.
struct DobMotionChannelOrvi {
  DobOrviInstance mOrviInstance;
  StoredArray<DobMotionChannelKeyFrameOrvi> KeyFrames;
  StoredString BoneName;
  StoredString OefName;

  // mOrviInstance is passed over on purpose: it holds run-time words, not block offsets. The
  // remaining three fields are all references and all are named.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobMotionChannelKeyFrameOrvi>(at + CONTENT_AT(DobMotionChannelOrvi, KeyFrames)) &&
           r.Text(at + CONTENT_AT(DobMotionChannelOrvi, BoneName)) &&
           r.Text(at + CONTENT_AT(DobMotionChannelOrvi, OefName));
  }
};

// One motion file together with the effect and sound channels that go with it. An entry without
// channels has empty arrays and is still a valid record in shape.
struct DobMotionBankEntry {
  StoredArray<DobMotionChannelOrvi> Orvi;
  StoredArray<DobMotionChannelWwiseEvent> Wwise;
  // The filter fills 16 bytes inline, from 16 to 32, and is not handed to the relocation.
  // MotionFile therefore starts at 32 and HighQuality at 40.
  PlatformFilterFlags Platforms;
  StoredString MotionFile;
  uint32_t HighQuality;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobMotionChannelOrvi>(at + CONTENT_AT(DobMotionBankEntry, Orvi)) &&
           r.Array<DobMotionChannelWwiseEvent>(at + CONTENT_AT(DobMotionBankEntry, Wwise)) &&
           r.Text(at + CONTENT_AT(DobMotionBankEntry, MotionFile));
  }
};

// Groups several entries under one motion name, so a user of the bank picks among Entries after
// finding the name.
struct DobMotionBankContainer {
  StoredArray<DobMotionBankEntry> Entries;
  StoredString MotionName;
  // A link set at run time, so it is absent from Relocate. Adding it there would treat a handle as
  // a block offset.
  Handle32 mpHashNext;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobMotionBankEntry>(at + CONTENT_AT(DobMotionBankContainer, Entries)) &&
           r.Text(at + CONTENT_AT(DobMotionBankContainer, MotionName));
  }
};

// Top of a five-level tree: bank, container, entry, channel, key frame. Each level names only its
// own references and leaves the next level to the element type's Relocate, so a new nested field
// is added at the level that owns it.
struct DobMotionBank {
  StoredArray<DobMotionBankContainer> Motions;
  StoredString ModelName;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobMotionBankContainer>(at + CONTENT_AT(DobMotionBank, Motions)) &&
           r.Text(at + CONTENT_AT(DobMotionBank, ModelName));
  }
};

// Scene dressing and palette items: colour grading, themes, fog maps, lights, materials, shadows, weather,
// acetates.

struct AcetateDescriptor {
  StoredArray<FilterCategoryDescriptorEntry> FilterCategories;
  // Inline and 8 bytes wide, not a reference to an entry elsewhere. That is why Relocate uses
  // Record with the field's own position here, and Array for the list above.
  FilterCategoryDescriptorEntry ThemeForUnlockingOverride;
  StoredString ToolTipName;
  int32_t UnlockThreshold;
  uint32_t DefaultColour;
  StoredString WiskelBindingName;
  StoredString WiskelName;
  StoredString TextureName;
  int32_t Width;
  int32_t Height;
  uint32_t BlownByFans;
  StoredString AcetatePlacedSound;
  StoredString AudioLoopStartEvent;
  StoredString AudioLoopEndEvent;
  // Filled by the program, like the instance counter after it. Both occupy space in the stored
  // record, so the stored size is 100 and not 92.
  uint32_t WiskelHandle;
  int32_t NumberOfInstancesActive;

  // Seven texts, one array and one inline entry are named; the skipped fields are plain numbers.
  // The order of the checks follows the field order, which makes it easy to compare the list with
  // the struct when a field is added.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<FilterCategoryDescriptorEntry>(at + CONTENT_AT(AcetateDescriptor, FilterCategories)) &&
           r.Record<FilterCategoryDescriptorEntry>(
               at + CONTENT_AT(AcetateDescriptor, ThemeForUnlockingOverride)) &&
           r.Text(at + CONTENT_AT(AcetateDescriptor, ToolTipName)) &&
           r.Text(at + CONTENT_AT(AcetateDescriptor, WiskelBindingName)) &&
           r.Text(at + CONTENT_AT(AcetateDescriptor, WiskelName)) &&
           r.Text(at + CONTENT_AT(AcetateDescriptor, TextureName)) &&
           r.Text(at + CONTENT_AT(AcetateDescriptor, AcetatePlacedSound)) &&
           r.Text(at + CONTENT_AT(AcetateDescriptor, AudioLoopStartEvent)) &&
           r.Text(at + CONTENT_AT(AcetateDescriptor, AudioLoopEndEvent));
  }
};

// Holds two table files and two asset clients, with separate blend values. The clients come first
// and take 40 bytes, so ClutFile0 is at 40 and ClutFile1 at 48.
struct DobClut {
  DobAssetClient mClutAssetClient0;
  DobAssetClient mClutAssetClient1;
  StoredString ClutFile0;
  StoredString ClutFile1;
  float ScreenBlend;
  float ClutBlend;
  // Signed, unlike the uint32_t handles in the theme and material records, so a comparison across
  // them mixes signedness.
  int32_t mClutHandle;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobClut, ClutFile0)) && r.Text(at + CONTENT_AT(DobClut, ClutFile1));
  }
};

// Elements of DobEnvironmentalTheme::Lights, 120 bytes apart. The 16-byte platform filter and the
// 12-byte position put LightName at 28; everything after it is a four-byte word.
struct DobLight {
  PlatformFilterFlags Platforms;
  Vector_3D Position;
  StoredString LightName;
  int32_t Type;
  uint32_t Colour;
  int32_t LightSet;
  uint32_t ShadowCast;
  float ShadowLevel;
  float Modulation;
  float Radius;
  float FallOffStart;
  // The four LightAll to LightProp switches are whole words, so each has its own offset and needs
  // no bit mask, unlike the packed flags of the Wiskel records.
  uint32_t LightAll;
  uint32_t LightPeople;
  uint32_t LightCreature;
  uint32_t LightProp;
  float HorizontalOffset;
  float VerticalOffset;
  uint32_t RimAsKey;
  float Intensity;
  int32_t Local;
  int32_t MixGroup;
  float DirectionPitch;
  float DirectionYaw;
  // The slot travels inside the stored record, so adding or removing it changes the distance
  // between lights in existing arrays.
  int32_t LightHandle;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at + CONTENT_AT(DobLight, LightName)); }
};

// One texture reference at 12, right behind the position, and otherwise plain values plus a
// run-time handle. pFogMapInstance is not given to the relocation.
struct DobFogMap {
  Vector_3D Position;
  StoredString TextureName;
  uint32_t Colour;
  int32_t Projection;
  float Near;
  float Far;
  float Bottom;
  float Top;
  float Radius;
  float FallOffStart;
  Handle32 pFogMapInstance;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at + CONTENT_AT(DobFogMap, TextureName)); }
};

// Gathers what a theme brings along: lights, effects and fog maps are arrays reached by reference,
// so the theme stays 100 bytes however many it has. Grading is given by a single file name and a
// blend value, not by an embedded DobClut.
struct DobEnvironmentalTheme {
  StoredArray<DobLight> Lights;
  StoredArray<DobOrviEffect> OrviEffects;
  StoredArray<DobFogMap> FogMaps;
  StoredArray<FilterCategoryDescriptorEntry> FilterCategories;
  StoredString ToolTipName;
  StoredString SkyTextureName;
  StoredString ClutFile;
  float ClutScreenBlend;
  StoredString PlacedSound;
  int32_t UnlockThreshold;
  uint32_t IsNightTime;
  StoredString AmbienceStartEvent;
  StoredString AmbienceStopEvent;
  uint32_t TextureHandle;
  uint32_t MaterialHandle;

  // Names four arrays and six texts. The two handle words at the end are left out because they
  // hold values set by the program, not offsets. One bad light, effect or fog map is enough to
  // refuse the whole theme.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobLight>(at + CONTENT_AT(DobEnvironmentalTheme, Lights)) &&
           r.Array<DobOrviEffect>(at + CONTENT_AT(DobEnvironmentalTheme, OrviEffects)) &&
           r.Array<DobFogMap>(at + CONTENT_AT(DobEnvironmentalTheme, FogMaps)) &&
           r.Array<FilterCategoryDescriptorEntry>(at + CONTENT_AT(DobEnvironmentalTheme, FilterCategories)) &&
           r.Text(at + CONTENT_AT(DobEnvironmentalTheme, ToolTipName)) &&
           r.Text(at + CONTENT_AT(DobEnvironmentalTheme, SkyTextureName)) &&
           r.Text(at + CONTENT_AT(DobEnvironmentalTheme, ClutFile)) &&
           r.Text(at + CONTENT_AT(DobEnvironmentalTheme, PlacedSound)) &&
           r.Text(at + CONTENT_AT(DobEnvironmentalTheme, AmbienceStartEvent)) &&
           r.Text(at + CONTENT_AT(DobEnvironmentalTheme, AmbienceStopEvent));
  }
};

// Used both as an element of DobMaterialList and inline at the start of the flip book, sprite
// brush and sticky tag descriptors. Any change of its 164 bytes therefore shifts every field
// behind it in those three records, and their size asserts have to be reconsidered together.
struct DobMaterialListEntry {
  StoredArray<FilterCategoryDescriptorEntry> FilterCategories;
  FilterCategoryDescriptorEntry ThemeForUnlockingOverride;
  StoredString ToolTipName;
  StoredString TextureName;
  StoredString NormalMapName;
  StoredString SpecularMapName;
  StoredString ReskinSound;
  int32_t UnlockThreshold;
  uint32_t ConstantCount;
  float SpecularTintR;
  float SpecularTintG;
  float SpecularTintB;
  float SpecularTintA;
  float Shinyness;
  float HighlightSize;
  float DiffuseWrapScale;
  float DiffuseWrapOffset;
  // The Blend group repeats the tint, shininess and highlight fields but has no counterpart for
  // the two DiffuseWrap values, so it is six floats long where the first group has eight. The
  // groups cannot be copied over each other as blocks.
  float BlendSpecularTintR;
  float BlendSpecularTintG;
  float BlendSpecularTintB;
  float BlendSpecularTintA;
  float BlendShinyness;
  float BlendHighlightSize;
  // This float fills offset 120. Taking it out would move ParallaxMapStrength from 124 and all
  // later fields with it, so stored materials would be read four bytes off.
  float Unused;
  float ParallaxMapStrength;
  float FresnellFalloff;
  float AlphaThreshold;
  float SpecularModularity;
  float EnvmapStrength;
  // Four handle slots from 144 to 160, set by the program. The texts they relate to are separate
  // fields near the start, and only those texts are checked.
  uint32_t TextureHandle;
  uint32_t MaterialHandle;
  uint32_t NormalMapTextureHandle;
  uint32_t SpecularMapTextureHandle;
  int32_t NumberOfInstancesActive;

  // Also runs for materials embedded in other descriptors. It works from `at` alone, so it makes
  // no difference whether the entry is an array element or an inline field.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<FilterCategoryDescriptorEntry>(at + CONTENT_AT(DobMaterialListEntry, FilterCategories)) &&
           r.Record<FilterCategoryDescriptorEntry>(
               at + CONTENT_AT(DobMaterialListEntry, ThemeForUnlockingOverride)) &&
           r.Text(at + CONTENT_AT(DobMaterialListEntry, ToolTipName)) &&
           r.Text(at + CONTENT_AT(DobMaterialListEntry, TextureName)) &&
           r.Text(at + CONTENT_AT(DobMaterialListEntry, NormalMapName)) &&
           r.Text(at + CONTENT_AT(DobMaterialListEntry, SpecularMapName)) &&
           r.Text(at + CONTENT_AT(DobMaterialListEntry, ReskinSound));
  }
};

// A wrapper around one array; element n starts 164 * n bytes after the first.
struct DobMaterialList {
  StoredArray<DobMaterialListEntry> Materials;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobMaterialListEntry>(at + CONTENT_AT(DobMaterialList, Materials));
  }
};

// Keeps two full sets of region and light camera values, the plain one and the NextGen one, in the
// same record. Vectors of both sets come first and the camera floats after them, so the sets are
// interleaved and neither is a contiguous block.
struct DobShadowRegion {
  Vector_3D Position;
  Vector_3D Extents;
  Vector_3D NextGenPosition;
  Vector_3D NextGenExtents;
  float LightCamHeight;
  float LightCamNear;
  float LightCamFar;
  float NextGenLightCamHeight;
  float NextGenLightCamNear;
  float NextGenLightCamFar;
  float RotationAngle;
  float ShadowMapBiasPCF;
  // The tint parts are three int32_t words, not the ColourRGBA type used by the effects, so they
  // cannot be passed where a ColourRGBA is expected.
  int32_t ShadowTintRed;
  int32_t ShadowTintGreen;
  int32_t ShadowTintBlue;
  uint32_t DisplayRegion;
  uint32_t DisplaySilhouette;
  uint32_t DisableShadow;
  uint32_t EnableRegionAdjust;
  uint32_t EnableSkinShadows;
};

// Embeds a complete placed effect at offset 0 instead of pointing to one, so the effect's OefName
// is also at 96 in this record and the theme entry begins at 116.
struct DobWeather {
  DobOrviEffect WeatherEffect;
  FilterCategoryDescriptorEntry ThemeForUnlockingOverride;
  StoredString ToolTipName;
  StoredString AmbienceStartEvent;
  StoredString AmbienceStopEvent;
  int32_t UnlockThreshold;

  // Record is used twice because both the effect and the theme entry are inline and contain
  // references of their own. Leaving out either call would leave those references unchecked
  // although they are inside this record.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Record<DobOrviEffect>(at + CONTENT_AT(DobWeather, WeatherEffect)) &&
           r.Record<FilterCategoryDescriptorEntry>(at + CONTENT_AT(DobWeather, ThemeForUnlockingOverride)) &&
           r.Text(at + CONTENT_AT(DobWeather, ToolTipName)) &&
           r.Text(at + CONTENT_AT(DobWeather, AmbienceStartEvent)) &&
           r.Text(at + CONTENT_AT(DobWeather, AmbienceStopEvent));
  }
};

// Saved creations: laid out by the level storage, stored byte for byte in save images and shared content.

struct SaveTheme {
  uint32_t ThemeHash;
};

struct SaveWeather {
  uint32_t WeatherHash;
};

// A single byte as a record. An image is then an ordinary StoredArray, and its element count
// equals its size in bytes.
struct SaveImageData {
  uint8_t ImageData;
};

// Colour and alpha are separate byte arrays, each with its own count. Nothing in the record forces
// the two counts to agree.
struct SaveBackPlane {
  StoredArray<SaveImageData> BackPlaneRGB;
  StoredArray<SaveImageData> BackPlaneAlpha;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<SaveImageData>(at + CONTENT_AT(SaveBackPlane, BackPlaneRGB)) &&
           r.Array<SaveImageData>(at + CONTENT_AT(SaveBackPlane, BackPlaneAlpha));
  }
};

// Position, scale and orientation are kept as 16-bit words, not floats. The record does not say
// how they are scaled, so reader and writer must use the same encoding.
struct SaveMagnetData {
  uint32_t AttachedToHash;
  // Four words for position and scale together, so the last item of the group is not another
  // coordinate.
  uint16_t PosAndScale[4];
  uint16_t Orientation[4];
};

// The parent part is inline and the children follow by reference: a magnet with three children
// takes 40 bytes plus 3 * 20 = 60 bytes for the child array. Code that visits all parts has to
// handle ParentData separately from the loop over ChildData.
struct SaveMagnet {
  SaveMagnetData ParentData;
  StoredArray<SaveMagnetData> ChildData;
  uint32_t IdHash;
  uint32_t NameHash;
  uint32_t Flags;

  // ParentData is skipped because SaveMagnetData consists of a hash and plain 16-bit words; only
  // the reference to the children can point outside the block.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<SaveMagnetData>(at + CONTENT_AT(SaveMagnet, ChildData));
  }
};

// Three position words and the quadrant make up 8 bytes, so the record is 16 bytes without a
// filler.
struct SaveDecorative {
  uint32_t SpriteHash;
  uint32_t AttachedToHash;
  uint16_t Position[3];
  uint16_t TextureQuadrant;
};

// Two hashes, nine 16-bit words and a flag byte come to 8 + 18 + 1 = 27 bytes; the filler byte
// makes it 28.
struct SaveStickyTag {
  uint32_t StickyHash;
  uint32_t AttachedToHash;
  uint16_t Scale;
  uint16_t Rotation;
  uint16_t Position[3];
  uint16_t Normal[3];
  uint16_t index;
  uint8_t flipped;
  // Written out by hand because the packing stops the compiler from adding it. Without this byte
  // the stride would be 27 and the hashes of the second tag would start at an odd offset.
  uint8_t paddingByte1;
};

// The fields up to `flipped` use 21 bytes, and three explicit filler bytes round the record up to
// 24. The images are kept byte for byte, so give the fillers a fixed value when writing; otherwise
// equal creations can differ in their bytes.
struct SaveAcetates {
  uint32_t AcetateHash;
  uint32_t Colour;
  uint16_t PositionX;
  uint16_t PositionY;
  uint16_t Angle;
  uint16_t Scale;
  uint16_t VelocityX;
  uint16_t VelocityY;
  uint8_t flipped;
  uint8_t paddingByte1;
  uint8_t paddingByte2;
  uint8_t paddingByte3;
};

// A fixed set of 32 material hashes per part. All 128 bytes are stored even when a part uses fewer
// materials.
struct SaveSkinningData {
  uint32_t MaterialHash[32];
};

// Same parent and children pattern as SaveMagnet, but with large parts: a parent and two children
// take 140 + 2 * 128 = 396 bytes.
struct SaveSkinning {
  SaveSkinningData ParentData;
  StoredArray<SaveSkinningData> ChildData;
  uint32_t NameHash;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<SaveSkinningData>(at + CONTENT_AT(SaveSkinning, ChildData));
  }
};

// Root of a saved level. The three small parts are inline and each kind of placed object has its
// own array, so the root is 76 bytes and the size of a save depends on the array contents.
struct SaveCreation {
  SaveTheme ThemeData;
  SaveWeather WeatherData;
  // Starts at 8, after the two hashes. It is inline yet contains two array references, which is
  // why it is the only one of the three inline parts that Relocate names.
  SaveBackPlane BackPlaneData;
  StoredArray<SaveMagnet> MagnetData;
  StoredArray<SaveDecorative> DecorativeData;
  StoredArray<SaveStickyTag> StickyData;
  StoredArray<SaveAcetates> AcetatesData;
  StoredArray<SaveSkinning> SkinningData;
  uint32_t LevelHash;
  uint32_t LevelModified;
  uint32_t MusicHash;

  // Theme and weather are left out because they are a bare hash each. For the arrays of
  // decorative, sticky and acetate items the check is about the array staying inside the block,
  // since those elements hold no references.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Record<SaveBackPlane>(at + CONTENT_AT(SaveCreation, BackPlaneData)) &&
           r.Array<SaveMagnet>(at + CONTENT_AT(SaveCreation, MagnetData)) &&
           r.Array<SaveDecorative>(at + CONTENT_AT(SaveCreation, DecorativeData)) &&
           r.Array<SaveStickyTag>(at + CONTENT_AT(SaveCreation, StickyData)) &&
           r.Array<SaveAcetates>(at + CONTENT_AT(SaveCreation, AcetatesData)) &&
           r.Array<SaveSkinning>(at + CONTENT_AT(SaveCreation, SkinningData));
  }
};

// Saved puzzles, content snapshots and the player profile.

struct SavePhysicsData {
  uint32_t NameHash;
  uint16_t Flags;
  uint16_t Rotation;
  float Position[2];
  uint32_t GluedToHash;
};

// A physics object with an inline parent and an optional list of children. NameHash here belongs
// to the group, while each part has a NameHash of its own inside SavePhysicsData.
struct SavePhysics {
  SavePhysicsData ParentData;
  StoredArray<SavePhysicsData> ChildData;
  uint32_t NameHash;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<SavePhysicsData>(at + CONTENT_AT(SavePhysics, ChildData));
  }
};

// Holds only the physics objects, the puzzle's hash and its mode. Each object is 32 bytes, and its
// children are in a further array that SavePhysics::Relocate names.
struct SavePuzzle {
  StoredArray<SavePhysics> PhysicsData;
  uint32_t PuzzleHash;
  uint32_t PuzzleMode;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<SavePhysics>(at + CONTENT_AT(SavePuzzle, PhysicsData));
  }
};

// A pair of category and id. The second field has the same name as the field of this type in
// SnapshotProfile, so the id is reached there as ContentId.ContentId.
struct Content {
  int32_t CategoryType;
  int32_t ContentId;
};

// Everything but the thumbnail is stored inline. The three names alone take 3 * 512 = 1536 of the
// 1608 bytes, so the record has this size even when all names are empty.
struct SnapshotProfile {
  Content ContentId;
  StoredArray<SaveImageData> ThumbnailRGB;
  int32_t ContentType;
  int32_t Score;
  int32_t Sparks;
  // The name hashes are signed here, while SavePuzzle and SaveCreation keep theirs unsigned.
  // Compare them as 32-bit unsigned values: widened to 64 bits, a hash with its top bit set
  // becomes negative on this side and positive on the other.
  int32_t PuzzleNameHash;
  int32_t LevelNameHash;
  int32_t HALNameIDHash;
  int32_t InitialCreationDate;
  // Room for 256 units of 16 bits, counting a terminator if one is used. The three buffers touch,
  // so a longer text written here would run into LastAuthorName.
  uint16_t OriginalAuthorName[256];
  uint16_t LastAuthorName[256];
  uint16_t Name[256];
  int32_t DLCMask[4];
  uint32_t LocalSnapshot;
  int32_t PuzzleIndex;
  int32_t SparksAvailableFromPuzzle;

  // The names are inline arrays and not StoredString fields, so they have no offset to check. The
  // thumbnail at offset 8 is the only reference.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<SaveImageData>(at + CONTENT_AT(SnapshotProfile, ThumbnailRGB));
  }
};

// Award counters embedded at the start of the profile. The lists of users and puzzles have fixed
// room for 10 and 20 items, so code that adds an item has to stop at the limit or overwrite the
// fields behind the list.
struct PlatformAwardStorage {
  uint32_t numQVPicksDownloaded;
  uint32_t favouritedUsers[10];
  int32_t solvedUGPs[20];
  int32_t balloonsBurst;
  int32_t explosionsSetOff;
  int32_t hooksAttached;
  int32_t toastEaten;
  uint32_t brushTypesUsed;
  uint32_t rocketTypesUsed;
  uint32_t creatureTypesUsedA;
  uint32_t creatureTypesUsedB;
  float vehicleDistanceDriven;
};

// A flat record without references, which lets it be stored and read as one block of bytes with no
// relocation. All capacities are therefore fixed, and enlarging any array changes the offsets of
// all later fields in existing profiles.
struct SaveProfileSettings {
  PlatformAwardStorage AwardStorage;
  uint32_t SFXVolume;
  uint32_t MusicVolume;
  float MoveSensitivity;
  uint32_t LeftHandedKeyboard;
  // Takes 4096 * 4 = 16384 bytes, the bulk of the profile. It begins at 176, directly after the
  // award block and four settings words.
  uint32_t UnlockingData[4096];
  uint32_t ZanvilChainData[64];
  // Has 32 floats against the 64 words of ZanvilChainData, so one index range does not fit both
  // arrays.
  float ZanvilChainProgress[32];
  uint32_t TutorialCompletionState;
  float HelixBars[5];
  uint32_t HomeLevelDefaultCreationLoaded;
  // A byte buffer of fixed size and not a StoredString, so its length is not recorded. A writer
  // has to keep the text within 256 bytes.
  uint8_t OnlineUsername[256];
  uint8_t OnlinePassword[64];
};

// Archive and resource loaders, and the product variants a data set serves.

struct DobBigLoadaItem {
  StoredString BoxFile;
  uint32_t BigFileHandle;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobBigLoadaItem, BoxFile));
  }
};

// Relocating the list covers the BoxFile text of each item. BigFileHandle is not examined, as it
// is no offset.
struct DobBigLoada {
  StoredArray<DobBigLoadaItem> Files;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobBigLoadaItem>(at + CONTENT_AT(DobBigLoada, Files));
  }
};

// Has only the file name; there is no slot in which the program could keep a handle, unlike
// DobBigLoadaItem.
struct DobDareLoadaItem {
  StoredString DogFile;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobDareLoadaItem, DogFile));
  }
};

struct DobDareLoada {
  StoredArray<DobDareLoadaItem> Files;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobDareLoadaItem>(at + CONTENT_AT(DobDareLoada, Files));
  }
};

// Language and platform are both wrapped texts with the same layout. They are distinct types so
// that DobSku's two arrays cannot be mixed up by the compiler.
struct DobSkuLanguage {
  StoredString Language;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobSkuLanguage, Language));
  }
};

struct DobSkuPlatform {
  StoredString Platform;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobSkuPlatform, Platform));
  }
};

// One product variant. Platform is an array in spite of its singular name, so a variant may list
// several platforms as well as several languages.
struct DobSku {
  StoredArray<DobSkuPlatform> Platform;
  StoredArray<DobSkuLanguage> Languages;
  StoredString SkuKey;
  StoredString SkuCode;
  StoredString WbtsProjectID;
  StoredString SkuID;

  // All six fields are references, so all 48 bytes of the record are covered here. A new field of
  // a plain type would be the first one to be skipped.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobSkuPlatform>(at + CONTENT_AT(DobSku, Platform)) &&
           r.Array<DobSkuLanguage>(at + CONTENT_AT(DobSku, Languages)) &&
           r.Text(at + CONTENT_AT(DobSku, SkuKey)) && r.Text(at + CONTENT_AT(DobSku, SkuCode)) &&
           r.Text(at + CONTENT_AT(DobSku, WbtsProjectID)) && r.Text(at + CONTENT_AT(DobSku, SkuID));
  }
};

// Wraps the variants in one array; each variant then leads to its own platform and language
// arrays.
struct DobSkuList {
  StoredArray<DobSku> SkuList;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobSku>(at + CONTENT_AT(DobSkuList, SkuList));
  }
};

// Dynamic-music instruments, the game-audio table, music sequences and movies.

struct DobDynamicMusicInstrumentNote {
  float BirthTime;
  uint32_t GameObjectID;
  uint32_t Rand;
  uint32_t NoteOriginal;
  uint32_t NoteCurrent;
};

// Pairs each base value directly with its variance, and gives none for the clamps. DobWaveForm
// lists all base values first, so the two wave form layouts cannot be read through each other.
struct DobDynamicMusicWaveFormDescriptor {
  int32_t Type;
  float BaseBase;
  float BaseVar;
  float AmpBase;
  float AmpVar;
  float FreqBase;
  float FreqVar;
  float PhaseBase;
  float PhaseVar;
  float ClampMin;
  float ClampMax;
};

// Mixes stored settings with playing state in one fixed block of 2636 bytes, nearly all of it note
// slots.
struct DobDynamicMusicInstrumentDescriptor {
  StoredArray<DobDynamicMusicWaveFormDescriptor> PitchWaveForms;
  // The slots run from 8 to 2568. Slot numbers must stay below 128, since a write to slot 128
  // would land on Min and the fields after it.
  DobDynamicMusicInstrumentNote Notes[128];
  int32_t Min;
  int32_t Max;
  int32_t PitchYAmpBase;
  int32_t PitchYAmpVar;
  int32_t NoteLimit;
  int32_t ClampMin;
  int32_t ClampMax;
  float LifeBase;
  float LifeVar;
  int32_t BeatCount;
  StoredString InstrumentEvent;
  uint32_t mEventID;
  uint32_t mRand;
  int32_t mBeatIndex;
  int32_t mNoteActiveCount;
  // A run-time link, so it is not listed in Relocate next to the other references.
  Handle32 mpNext;

  // The note slots are left out because they hold numbers only; going through them would cost 128
  // steps and check nothing.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobDynamicMusicWaveFormDescriptor>(
               at + CONTENT_AT(DobDynamicMusicInstrumentDescriptor, PitchWaveForms)) &&
           r.Text(at + CONTENT_AT(DobDynamicMusicInstrumentDescriptor, InstrumentEvent));
  }
};

// Two texts, Name and Rtpc, are stored side by side and are both checked. DobAudioRtpcChanger
// refers to a parameter by RtpcName and has a handle slot for the link.
struct DobAudioRtpc {
  StoredString Name;
  StoredString Rtpc;
  float DecayRate;
  float Value;
  float Min;
  float Max;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobAudioRtpc, Name)) && r.Text(at + CONTENT_AT(DobAudioRtpc, Rtpc));
  }
};

// Has a Min but no Max of its own, unlike DobAudioRtpc, so the upper limit is not to be found in
// this record.
struct DobAudioRtpcChanger {
  StoredString RtpcName;
  uint32_t AbsoluteFlag;
  float Value;
  float Min;
  float CoolDownTime;
  float CoolDownCounter;
  // Stands beside RtpcName: the text is the stored form of the connection and is checked, while
  // this handle is the run-time form and is not.
  Handle32 mpRtpc;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobAudioRtpcChanger, RtpcName));
  }
};

// Connects a numbered game event to one audio event text and to any number of parameter changes.
// The array comes first, so AudioEvent is at 12, behind GameEvent.
struct DobAudioEvent {
  StoredArray<DobAudioRtpcChanger> RtpcChangers;
  int32_t GameEvent;
  StoredString AudioEvent;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobAudioRtpcChanger>(at + CONTENT_AT(DobAudioEvent, RtpcChangers)) &&
           r.Text(at + CONTENT_AT(DobAudioEvent, AudioEvent));
  }
};

// Keeps the parameters in one list beside the events. Changers name a parameter by text, so
// relocation can succeed even if a name matches nothing in Rtpcs.
struct DobGameAudioEvents {
  StoredArray<DobAudioEvent> Events;
  StoredArray<DobAudioRtpc> Rtpcs;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobAudioEvent>(at + CONTENT_AT(DobGameAudioEvents, Events)) &&
           r.Array<DobAudioRtpc>(at + CONTENT_AT(DobGameAudioEvents, Rtpcs));
  }
};

// A position in bars and beats together with the name of a note map. The map is named by text and
// not embedded, so relocation does not reach DobNoteMap from here.
struct DobChordChange {
  int32_t Bar;
  int32_t Beat;
  StoredString NoteMap;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobChordChange, NoteMap));
  }
};

// The chord changes are kept in an array of 16-byte records. The type does not enforce an order by
// bar and beat, so code that relies on one has to make sure of it.
struct DobMusicSequence {
  StoredArray<DobChordChange> ChordChanges;
  FilterCategoryDescriptorEntry ThemeForUnlockingOverride;
  StoredString MusicEventName;
  int32_t UnlockThreshold;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobChordChange>(at + CONTENT_AT(DobMusicSequence, ChordChanges)) &&
           r.Record<FilterCategoryDescriptorEntry>(at +
                                                   CONTENT_AT(DobMusicSequence, ThemeForUnlockingOverride)) &&
           r.Text(at + CONTENT_AT(DobMusicSequence, MusicEventName));
  }
};

// Twelve words of equal type. Swapping two of them keeps the size at 48 and passes the assert, but
// changes which stored number each name reads.
struct DobNoteMap {
  int32_t C;
  int32_t Db;
  int32_t D;
  int32_t Eb;
  int32_t E;
  int32_t F;
  int32_t Gb;
  int32_t G;
  int32_t Ab;
  int32_t A;
  int32_t Bb;
  int32_t B;
};

// The 16-byte platform filter comes first, so Event is at 16. TriggeredFlag is a full word stored
// with each event.
struct DobVideoAudioEvent {
  PlatformFilterFlags Platforms;
  StoredString Event;
  int32_t FrameIndex;
  uint32_t TriggeredFlag;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobVideoAudioEvent, Event));
  }
};

// One movie file with the sound events tied to its frames; an event list of any length leaves this
// record at 16 bytes.
struct DobVideo {
  StoredArray<DobVideoAudioEvent> AudioEvents;
  StoredString MovieFile;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobVideoAudioEvent>(at + CONTENT_AT(DobVideo, AudioEvents)) &&
           r.Text(at + CONTENT_AT(DobVideo, MovieFile));
  }
};

// Wiskel material animations (two types carry bit fields).

struct DobWaveForm {
  uint32_t ID;
  int32_t Type;
  float Base;
  float Phase;
  float Freq;
  float Amp;
  float ClampMin;
  float ClampMax;
  float BaseVariance;
  float PhaseVariance;
  float FreqVariance;
  float AmpVariance;
  float ClampMinVariance;
  float ClampMaxVariance;
};

// Adds a Target word to the plain wave form, which gives a stride of 60. DobWiskelUV uses arrays
// of the plain form with a stride of 56, so the two arrays need different element types.
struct DobWiskelWaveForm {
  DobWaveForm WaveForm;
  int32_t Target;
};

// Sixteen floats stored inline, with no references. Reordering them is not caught by the size
// assert.
struct DobWiskelMatrix {
  float XX;
  float XY;
  float XZ;
  float XW;
  float YX;
  float YY;
  float YZ;
  float YW;
  float ZX;
  float ZY;
  float ZZ;
  float ZW;
  float WX;
  float WY;
  float WZ;
  float WW;
};

// The 64-byte matrix is first, so the WaveForm reference is at 64 and the six floats start at 72.
struct DobWiskelUV {
  DobWiskelMatrix Matrix;
  StoredArray<DobWaveForm> WaveForm;
  float BaseU;
  float BaseV;
  float SpeedU;
  float SpeedV;
  float QuantiseU;
  float QuantiseV;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobWaveForm>(at + CONTENT_AT(DobWiskelUV, WaveForm));
  }
};

// Handles, counters and hashes only. It refers to its texture by hash and has no text, and its two
// Handle32 fields are run-time links, so it has no Relocate.
struct DobWiskelMaterial {
  int32_t RefCount;
  uint32_t TextureNameHash;
  int32_t LayerGroup;
  Handle32 mpInstanceID;
  uint32_t FlagPrepass;
  int32_t Layer;
  int32_t Type;
  uint32_t BaseMaterialHandle;
  uint32_t BaseTextureHandle;
  uint32_t PrePassMaterialHandle;
  int32_t ZBias;
  float MipMapBias;
  Handle32 pWiskelInstance;
};

// Embedded inline in each pass. Fifteen settings share the first word, so changing one means a
// masked update that keeps the other fourteen.
struct DobWiskelMaterialSettings {
  // AlphaTestEnable, AlphaWriteDisable, Bind, UseLayerGroup, RGBWriteDisable, VertexMod, WrapU, WrapV,
  // ZWrite, Surface, LayerGroup, BlendMode, TextureMode, AlphaTestMode, ZTestMode
  uint32_t BitsAt0;
  // First field after the packed word, at offset 4. The test value is a separate word, while the
  // enable switch and the mode are bits in BitsAt0.
  uint32_t AlphaTestValue;
  uint32_t BindWidth;
  uint32_t BindHeight;
  uint32_t LayerIndex;
  float MipMapBias;
  int32_t ZBias;
  StoredString RenderRegionName;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobWiskelMaterialSettings, RenderRegionName));
  }
};

// A texture name with the slot for its handle. A pass has an array of these, so several textures
// can belong to one pass.
struct DobWiskelTexture {
  StoredString TextureName;
  uint32_t TextureHandle;
  uint32_t BaseTextureFlag;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(DobWiskelTexture, TextureName));
  }
};

// Three array references of 8 bytes and the 36-byte settings add up to 60, which is the number in
// the name BitsAt60. If something before that word grows, the name and the element rows that
// describe its bits have to follow.
struct DobWiskelPass {
  StoredArray<DobWiskelTexture> Textures;
  StoredArray<DobWiskelWaveForm> WaveForms;
  StoredArray<DobWiskelUV> UVTransforms;
  DobWiskelMaterialSettings MaterialSettings;
  // Disabled, AnimationPingPong, Infinite, InterFrameBlend, InterFrameCrossFade, Looping, Fog, Hold,
  // CullType, ShaderType
  uint32_t BitsAt60;
  uint32_t Colour0;
  uint32_t Colour1;
  float Duration;
  float FadeInTime;
  float FadeOutTime;
  float LoopTime;
  float PauseTime;
  float AnimSpeed;

  // MaterialSettings needs its own Record call because of the region name inside it. The colours
  // and times behind the packed word are plain values and are not named.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobWiskelTexture>(at + CONTENT_AT(DobWiskelPass, Textures)) &&
           r.Array<DobWiskelWaveForm>(at + CONTENT_AT(DobWiskelPass, WaveForms)) &&
           r.Array<DobWiskelUV>(at + CONTENT_AT(DobWiskelPass, UVTransforms)) &&
           r.Record<DobWiskelMaterialSettings>(at + CONTENT_AT(DobWiskelPass, MaterialSettings));
  }
};

// A named sequence of passes. mpNext is a run-time link and so plays no part in the relocation.
struct DobWiskel {
  StoredArray<DobWiskelPass> Passes;
  StoredString Name;
  Handle32 mpNext;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobWiskelPass>(at + CONTENT_AT(DobWiskel, Passes)) &&
           r.Text(at + CONTENT_AT(DobWiskel, Name));
  }
};

// Holds the Wiskels themselves through an array, where DobWiskelWithBinding only names files. The
// record is 24 bytes, which fixes the offset of the flags in DobWiskelBindGroup.
struct DobWiskelBinding {
  StoredArray<DobWiskel> Wiskels;
  uint32_t CrossFade;
  float CrossFadeTime;
  StoredString MurloVariableName;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<DobWiskel>(at + CONTENT_AT(DobWiskelBinding, Wiskels)) &&
           r.Text(at + CONTENT_AT(DobWiskelBinding, MurloVariableName));
  }
};

// Outermost animation record: a group has an inline binding, the binding leads to Wiskels, each
// Wiskel to passes, and each pass to textures, wave forms and UV transforms. One Relocate call on
// the group starts that whole chain.
struct DobWiskelBindGroup {
  DobWiskelBinding Binding;
  uint32_t BitsAt24;  // UseBaseMaterial, Instancing, Global
  StoredString TextureName;
  StoredString MurloNodeName;
  Handle32 mpInstanceTemplate;
  Handle32 mpInstances;

  // Binding sits at offset 0, so its check gets the same position as the group itself. The offset
  // is still written with CONTENT_AT, so the call stays right if a field is ever placed before it.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Record<DobWiskelBinding>(at + CONTENT_AT(DobWiskelBindGroup, Binding)) &&
           r.Text(at + CONTENT_AT(DobWiskelBindGroup, TextureName)) &&
           r.Text(at + CONTENT_AT(DobWiskelBindGroup, MurloNodeName));
  }
};

// Paint and decoration tool descriptors.

struct ErasorDescriptor {
  StoredString ToolTipName;
  StoredString TextureName;
  StoredString DynamicMusicInstrument;
  StoredString StickerPlacedSound;
  StoredString PaintStartEvent;
  StoredString PaintStopEvent;
  StoredString PaintChangeDirectionEvent;
  int32_t TextureWidth;
  int32_t TextureHeight;
  uint32_t TextureHandle;
  // Two material handles, one per pass, stored as plain words behind the texture handle. They are
  // not offsets and are not checked.
  uint32_t MaterialPass1;
  uint32_t MaterialPass2;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + CONTENT_AT(ErasorDescriptor, ToolTipName)) &&
           r.Text(at + CONTENT_AT(ErasorDescriptor, TextureName)) &&
           r.Text(at + CONTENT_AT(ErasorDescriptor, DynamicMusicInstrument)) &&
           r.Text(at + CONTENT_AT(ErasorDescriptor, StickerPlacedSound)) &&
           r.Text(at + CONTENT_AT(ErasorDescriptor, PaintStartEvent)) &&
           r.Text(at + CONTENT_AT(ErasorDescriptor, PaintStopEvent)) &&
           r.Text(at + CONTENT_AT(ErasorDescriptor, PaintChangeDirectionEvent));
  }
};

// Starts with a complete material. There are thus two filter lists and two thresholds: the
// material's at 0 and 56, and the flip book's own at 164 and 180.
struct FlipBookDescriptor {
  DobMaterialListEntry Material;
  StoredArray<FilterCategoryDescriptorEntry> FilterCategories;
  StoredString Name;
  int32_t UnlockThreshold;
  uint32_t Ground;
  uint32_t DefaultColour;

  // The Record call covers the references inside Material, but not the flip book's own
  // FilterCategories, which needs the separate Array call.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Record<DobMaterialListEntry>(at + CONTENT_AT(FlipBookDescriptor, Material)) &&
           r.Array<FilterCategoryDescriptorEntry>(at + CONTENT_AT(FlipBookDescriptor, FilterCategories)) &&
           r.Text(at + CONTENT_AT(FlipBookDescriptor, Name));
  }
};

// Closely resembles PaintTubeDescriptor but has the two scale floats before the texts, so
// TextureName is at 32 here and at 24 there. Do not read one through the other.
struct PaintBackdropDescriptor {
  FilterCategoryDescriptorEntry ThemeForUnlockingOverride;
  int32_t UnlockThreshold;
  uint32_t DefaultColour;
  int32_t Rate;
  float Transparency;
  float UScale;
  float VScale;
  StoredString TextureName;
  StoredString MaskName;
  StoredString DynamicMusicInstrument;
  StoredString BackdropPlacedSound;
  StoredString PaintStartEvent;
  StoredString PaintStopEvent;
  StoredString PaintChangeDirectionEvent;
  int32_t TextureWidth;
  int32_t TextureHeight;
  int32_t MaskWidth;
  int32_t MaskHeight;
  // A texture and a mask are both needed, so there are two texture handles, matching the two names
  // and the two pairs of sizes above.
  uint32_t DiffuseTexture;
  uint32_t MaskTexture;
  uint32_t MaterialPass1;
  uint32_t MaterialPass2;

  // The theme entry is inline and goes through Record; the seven texts follow. The handles and
  // sizes at the end are not mentioned because no value in them can point out of the block.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Record<FilterCategoryDescriptorEntry>(
               at + CONTENT_AT(PaintBackdropDescriptor, ThemeForUnlockingOverride)) &&
           r.Text(at + CONTENT_AT(PaintBackdropDescriptor, TextureName)) &&
           r.Text(at + CONTENT_AT(PaintBackdropDescriptor, MaskName)) &&
           r.Text(at + CONTENT_AT(PaintBackdropDescriptor, DynamicMusicInstrument)) &&
           r.Text(at + CONTENT_AT(PaintBackdropDescriptor, BackdropPlacedSound)) &&
           r.Text(at + CONTENT_AT(PaintBackdropDescriptor, PaintStartEvent)) &&
           r.Text(at + CONTENT_AT(PaintBackdropDescriptor, PaintStopEvent)) &&
           r.Text(at + CONTENT_AT(PaintBackdropDescriptor, PaintChangeDirectionEvent));
  }
};

// Has no mask, so it keeps one texture name, one size and one handle. The scatter and jitter
// numbers come before the texts and push TextureName to 60.
struct PaintBrushDescriptor {
  FilterCategoryDescriptorEntry ThemeForUnlockingOverride;
  int32_t UnlockThreshold;
  uint32_t Sticker;
  uint32_t Additive;
  uint32_t DefaultColour;
  int32_t Scatter;
  float ScatterJitter;
  float ScatterAmount;
  float SizeJitter;
  float AngleJitter;
  float OpacityJitter;
  float HueJitter;
  float SaturationJitter;
  float BrightnessJitter;
  StoredString TextureName;
  StoredString DynamicMusicInstrument;
  StoredString StickerPlacedSound;
  StoredString PaintStartEvent;
  StoredString PaintStopEvent;
  StoredString PaintChangeDirectionEvent;
  int32_t TextureWidth;
  int32_t TextureHeight;
  uint32_t TextureHandle;
  uint32_t MaterialPass1;
  uint32_t MaterialPass2;

  // Covers the theme entry and six texts. The words between them are numbers, and a wrong number
  // there does not make the relocation fail.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Record<FilterCategoryDescriptorEntry>(
               at + CONTENT_AT(PaintBrushDescriptor, ThemeForUnlockingOverride)) &&
           r.Text(at + CONTENT_AT(PaintBrushDescriptor, TextureName)) &&
           r.Text(at + CONTENT_AT(PaintBrushDescriptor, DynamicMusicInstrument)) &&
           r.Text(at + CONTENT_AT(PaintBrushDescriptor, StickerPlacedSound)) &&
           r.Text(at + CONTENT_AT(PaintBrushDescriptor, PaintStartEvent)) &&
           r.Text(at + CONTENT_AT(PaintBrushDescriptor, PaintStopEvent)) &&
           r.Text(at + CONTENT_AT(PaintBrushDescriptor, PaintChangeDirectionEvent));
  }
};

// The offsets XOffset and YOffset stand between the mask size and the handles, and there is no
// placed sound. That makes six texts here against seven in PaintBackdropDescriptor.
struct PaintTubeDescriptor {
  FilterCategoryDescriptorEntry ThemeForUnlockingOverride;
  int32_t UnlockThreshold;
  uint32_t DefaultColour;
  int32_t Rate;
  float Transparency;
  StoredString TextureName;
  StoredString MaskName;
  StoredString DynamicMusicInstrument;
  StoredString PaintStartEvent;
  StoredString PaintStopEvent;
  StoredString PaintChangeDirectionEvent;
  int32_t TextureWidth;
  int32_t TextureHeight;
  int32_t MaskWidth;
  int32_t MaskHeight;
  float XOffset;
  float YOffset;
  uint32_t DiffuseTexture;
  uint32_t MaskTexture;
  uint32_t MaterialPass1;
  uint32_t MaterialPass2;

  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Record<FilterCategoryDescriptorEntry>(
               at + CONTENT_AT(PaintTubeDescriptor, ThemeForUnlockingOverride)) &&
           r.Text(at + CONTENT_AT(PaintTubeDescriptor, TextureName)) &&
           r.Text(at + CONTENT_AT(PaintTubeDescriptor, MaskName)) &&
           r.Text(at + CONTENT_AT(PaintTubeDescriptor, DynamicMusicInstrument)) &&
           r.Text(at + CONTENT_AT(PaintTubeDescriptor, PaintStartEvent)) &&
           r.Text(at + CONTENT_AT(PaintTubeDescriptor, PaintStopEvent)) &&
           r.Text(at + CONTENT_AT(PaintTubeDescriptor, PaintChangeDirectionEvent));
  }
};

// Material and brush both have a theme entry, a threshold and an instance counter. The brush's own
// counter is at 240 and the material's at 160, so write Material.NumberOfInstancesActive when the
// inner one is meant.
struct SpriteBrushDescriptor {
  DobMaterialListEntry Material;
  FilterCategoryDescriptorEntry ThemeForUnlockingOverride;
  StoredString ToolTipName;
  int32_t UnlockThreshold;
  uint32_t DefaultColour;
  float Radius;
  float Proximity;
  float wobbleCPS;
  float wobbleMagnitude;
  uint32_t IsQuartered;
  float Width;
  float Height;
  StoredString PaintStartEvent;
  StoredString PaintStopEvent;
  StoredString CreationOefName;
  int32_t NumberOfInstancesActive;

  // Material is checked as a whole, including its ThemeForUnlockingOverride, and the brush's own
  // entry of the same name is checked after it. Both calls are needed.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Record<DobMaterialListEntry>(at + CONTENT_AT(SpriteBrushDescriptor, Material)) &&
           r.Record<FilterCategoryDescriptorEntry>(
               at + CONTENT_AT(SpriteBrushDescriptor, ThemeForUnlockingOverride)) &&
           r.Text(at + CONTENT_AT(SpriteBrushDescriptor, ToolTipName)) &&
           r.Text(at + CONTENT_AT(SpriteBrushDescriptor, PaintStartEvent)) &&
           r.Text(at + CONTENT_AT(SpriteBrushDescriptor, PaintStopEvent)) &&
           r.Text(at + CONTENT_AT(SpriteBrushDescriptor, CreationOefName));
  }
};

// Largest of the palette descriptors at 248 bytes. It adds to the embedded material its own filter
// list, theme entry and tooltip, and the names of a Wiskel and its binding.
struct StickyTagDescriptor {
  DobMaterialListEntry Material;
  StoredArray<FilterCategoryDescriptorEntry> FilterCategories;
  FilterCategoryDescriptorEntry ThemeForUnlockingOverride;
  StoredString ToolTipName;
  int32_t UnlockThreshold;
  uint32_t DefaultColour;
  float Width;
  float Height;
  uint32_t TwoStage;
  StoredString PaintStartEvent;
  StoredString PaintStopEvent;
  StoredString WiskelBindingName;
  StoredString WiskelName;
  uint32_t WiskelHandle;
  int32_t NumberOfInstancesActive;

  // Five texts belong to the tag itself; those of the material are covered by the first call.
  // WiskelHandle is skipped, while the two names beside it are checked.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Record<DobMaterialListEntry>(at + CONTENT_AT(StickyTagDescriptor, Material)) &&
           r.Array<FilterCategoryDescriptorEntry>(at + CONTENT_AT(StickyTagDescriptor, FilterCategories)) &&
           r.Record<FilterCategoryDescriptorEntry>(
               at + CONTENT_AT(StickyTagDescriptor, ThemeForUnlockingOverride)) &&
           r.Text(at + CONTENT_AT(StickyTagDescriptor, ToolTipName)) &&
           r.Text(at + CONTENT_AT(StickyTagDescriptor, PaintStartEvent)) &&
           r.Text(at + CONTENT_AT(StickyTagDescriptor, PaintStopEvent)) &&
           r.Text(at + CONTENT_AT(StickyTagDescriptor, WiskelBindingName)) &&
           r.Text(at + CONTENT_AT(StickyTagDescriptor, WiskelName));
  }
};

#pragma pack(pop)

// Sum for this record: one array, one inline entry and seven texts at 8 bytes each give 72, and
// seven four-byte words add 28. The asserts catch a changed size at compile time, but not two
// fields of equal size that have traded places.
static_assert(sizeof(AcetateDescriptor) == 100, "stored AcetateDescriptor");
static_assert(sizeof(SaveTheme) == 4, "stored SaveTheme");
static_assert(sizeof(SaveWeather) == 4, "stored SaveWeather");
// Must stay 1, or image byte counts and element counts would no longer be the same number.
static_assert(sizeof(SaveImageData) == 1, "stored SaveImageData");
static_assert(sizeof(SaveBackPlane) == 16, "stored SaveBackPlane");
static_assert(sizeof(SaveMagnetData) == 20, "stored SaveMagnetData");
static_assert(sizeof(SaveMagnet) == 40, "stored SaveMagnet");
static_assert(sizeof(SaveDecorative) == 16, "stored SaveDecorative");
static_assert(sizeof(SaveStickyTag) == 28, "stored SaveStickyTag");
static_assert(sizeof(SaveAcetates) == 24, "stored SaveAcetates");
static_assert(sizeof(SaveSkinningData) == 128, "stored SaveSkinningData");
static_assert(sizeof(SaveSkinning) == 140, "stored SaveSkinning");
// Two hashes (8), the back plane (16), five array references (40) and three words (12).
static_assert(sizeof(SaveCreation) == 76, "stored SaveCreation");
static_assert(sizeof(DobBigLoadaItem) == 12, "stored DobBigLoadaItem");
static_assert(sizeof(DobBigLoada) == 8, "stored DobBigLoada");
static_assert(sizeof(DobClut) == 68, "stored DobClut");
static_assert(sizeof(DobDareLoadaItem) == 8, "stored DobDareLoadaItem");
static_assert(sizeof(DobDareLoada) == 8, "stored DobDareLoada");
static_assert(sizeof(DobDynamicMusicInstrumentNote) == 20, "stored DobDynamicMusicInstrumentNote");
static_assert(sizeof(DobDynamicMusicWaveFormDescriptor) == 44, "stored DobDynamicMusicWaveFormDescriptor");
// 8 for the wave form reference, 128 * 20 = 2560 for the notes and 68 for the remaining fields.
static_assert(sizeof(DobDynamicMusicInstrumentDescriptor) == 2636,
              "stored DobDynamicMusicInstrumentDescriptor");
static_assert(sizeof(DobLight) == 120, "stored DobLight");
static_assert(sizeof(DobOrviInstance) == 52, "stored DobOrviInstance");
static_assert(sizeof(DobOrviEffect) == 116, "stored DobOrviEffect");
static_assert(sizeof(DobFogMap) == 56, "stored DobFogMap");
static_assert(sizeof(DobEnvironmentalTheme) == 100, "stored DobEnvironmentalTheme");
static_assert(sizeof(DobAudioRtpc) == 32, "stored DobAudioRtpc");
static_assert(sizeof(DobAudioRtpcChanger) == 32, "stored DobAudioRtpcChanger");
static_assert(sizeof(DobAudioEvent) == 20, "stored DobAudioEvent");
static_assert(sizeof(DobGameAudioEvents) == 16, "stored DobGameAudioEvents");
static_assert(sizeof(DobWiskelWithBinding) == 16, "stored DobWiskelWithBinding");
static_assert(sizeof(DobWiskelAssets) == 8, "stored DobWiskelAssets");
static_assert(sizeof(DobOrviControl) == 32, "stored DobOrviControl");
// Three other asserts depend on this number: the flip book adds 28 to it, the sprite brush 80 and
// the sticky tag 84.
static_assert(sizeof(DobMaterialListEntry) == 164, "stored DobMaterialListEntry");
static_assert(sizeof(DobMaterialList) == 8, "stored DobMaterialList");
static_assert(sizeof(DobMotionChannelKeyFrameWwiseEvent) == 4, "stored DobMotionChannelKeyFrameWwiseEvent");
static_assert(sizeof(DobMotionChannelWwiseEvent) == 16, "stored DobMotionChannelWwiseEvent");
static_assert(sizeof(DobMotionChannelKeyFrameOrvi) == 8, "stored DobMotionChannelKeyFrameOrvi");
static_assert(sizeof(DobMotionChannelOrvi) == 76, "stored DobMotionChannelOrvi");
static_assert(sizeof(DobMotionBankEntry) == 44, "stored DobMotionBankEntry");
static_assert(sizeof(DobMotionBankContainer) == 20, "stored DobMotionBankContainer");
static_assert(sizeof(DobMotionBank) == 16, "stored DobMotionBank");
static_assert(sizeof(DobChordChange) == 16, "stored DobChordChange");
static_assert(sizeof(DobMusicSequence) == 28, "stored DobMusicSequence");
static_assert(sizeof(DobNoteMap) == 48, "stored DobNoteMap");
static_assert(sizeof(DobShadowRegion) == 112, "stored DobShadowRegion");
static_assert(sizeof(DobSkuLanguage) == 8, "stored DobSkuLanguage");
static_assert(sizeof(DobSkuPlatform) == 8, "stored DobSkuPlatform");
static_assert(sizeof(DobSku) == 48, "stored DobSku");
static_assert(sizeof(DobSkuList) == 8, "stored DobSkuList");
static_assert(sizeof(DobVideoAudioEvent) == 32, "stored DobVideoAudioEvent");
static_assert(sizeof(DobVideo) == 16, "stored DobVideo");
static_assert(sizeof(DobWeather) == 152, "stored DobWeather");
static_assert(sizeof(DobWwiseSoundBank) == 8, "stored DobWwiseSoundBank");
static_assert(sizeof(DobWwiseStreamPackaged) == 8, "stored DobWwiseStreamPackaged");
static_assert(sizeof(DobWwiseSoundBankCollection) == 8, "stored DobWwiseSoundBankCollection");
static_assert(sizeof(WwiseEventSoundBankEntry) == 12, "stored WwiseEventSoundBankEntry");
static_assert(sizeof(WwiseHashTableHead) == 8, "stored WwiseHashTableHead");
static_assert(sizeof(WwiseSoundBankFileName) == 8, "stored WwiseSoundBankFileName");
// 8 + 256 * 8 + 8. A difference of a multiple of 8 here can mean a changed bucket count or a new
// reference.
static_assert(sizeof(DobWwiseEventTable) == 2064, "stored DobWwiseEventTable");
static_assert(sizeof(ErasorDescriptor) == 76, "stored ErasorDescriptor");
static_assert(sizeof(FlipBookDescriptor) == 192, "stored FlipBookDescriptor");
static_assert(sizeof(DobWaveForm) == 56, "stored DobWaveForm");
static_assert(sizeof(DobWiskelWaveForm) == 60, "stored DobWiskelWaveForm");
static_assert(sizeof(DobWiskelMatrix) == 64, "stored DobWiskelMatrix");
static_assert(sizeof(DobWiskelUV) == 96, "stored DobWiskelUV");
static_assert(sizeof(DobWiskelMaterial) == 52, "stored DobWiskelMaterial");
static_assert(sizeof(DobWiskelMaterialSettings) == 36, "stored DobWiskelMaterialSettings");
static_assert(sizeof(DobWiskelTexture) == 16, "stored DobWiskelTexture");
static_assert(sizeof(DobWiskelPass) == 96, "stored DobWiskelPass");
static_assert(sizeof(DobWiskel) == 20, "stored DobWiskel");
static_assert(sizeof(DobWiskelBinding) == 24, "stored DobWiskelBinding");
// 24 for the binding, 4 for the flags, 16 for two texts and 8 for two handles.
static_assert(sizeof(DobWiskelBindGroup) == 52, "stored DobWiskelBindGroup");
static_assert(sizeof(PaintBackdropDescriptor) == 120, "stored PaintBackdropDescriptor");
static_assert(sizeof(PaintBrushDescriptor) == 128, "stored PaintBrushDescriptor");
static_assert(sizeof(PaintTubeDescriptor) == 112, "stored PaintTubeDescriptor");
static_assert(sizeof(SavePhysicsData) == 20, "stored SavePhysicsData");
static_assert(sizeof(SavePhysics) == 32, "stored SavePhysics");
static_assert(sizeof(SavePuzzle) == 16, "stored SavePuzzle");
static_assert(sizeof(Content) == 8, "stored Content");
static_assert(sizeof(SnapshotProfile) == 1608, "stored SnapshotProfile");
static_assert(sizeof(SpriteBrushDescriptor) == 244, "stored SpriteBrushDescriptor");
static_assert(sizeof(StickyTagDescriptor) == 248, "stored StickyTagDescriptor");
static_assert(sizeof(PlatformAwardStorage) == 160, "stored PlatformAwardStorage");
// The award block's 160 bytes are included, so a change in PlatformAwardStorage trips this assert
// as well as its own.
static_assert(sizeof(SaveProfileSettings) == 17292, "stored SaveProfileSettings");

// The registered types of these families, in registration order.
extern DataTypeInfo gAcetateDescriptorType;
// These are declarations only and are not const, so the objects can still be changed after their
// definition. A new record needs its declaration here as well as its place in the list that
// ContentDataTypes returns.
extern DataTypeInfo gSaveThemeType;
extern DataTypeInfo gSaveWeatherType;
extern DataTypeInfo gSaveImageDataType;
extern DataTypeInfo gSaveBackPlaneType;
extern DataTypeInfo gSaveMagnetDataType;
extern DataTypeInfo gSaveMagnetType;
extern DataTypeInfo gSaveDecorativeType;
extern DataTypeInfo gSaveStickyTagType;
extern DataTypeInfo gSaveAcetatesType;
extern DataTypeInfo gSaveSkinningDataType;
extern DataTypeInfo gSaveSkinningType;
extern DataTypeInfo gSaveCreationType;
extern DataTypeInfo gDobBigLoadaItemType;
extern DataTypeInfo gDobBigLoadaType;
extern DataTypeInfo gDobClutType;
extern DataTypeInfo gDobDareLoadaItemType;
extern DataTypeInfo gDobDareLoadaType;
extern DataTypeInfo gDobDynamicMusicInstrumentNoteType;
extern DataTypeInfo gDobDynamicMusicWaveFormDescriptorType;
extern DataTypeInfo gDobDynamicMusicInstrumentDescriptorType;
// The order is not one of dependency: this type comes before the fog map, light and effect types
// whose records its arrays hold. Do not assume that an element type has been handed over before
// its owner.
extern DataTypeInfo gDobEnvironmentalThemeType;
extern DataTypeInfo gDobFogMapType;
extern DataTypeInfo gDobAudioRtpcType;
extern DataTypeInfo gDobAudioRtpcChangerType;
extern DataTypeInfo gDobAudioEventType;
extern DataTypeInfo gDobGameAudioEventsType;
extern DataTypeInfo gDobWiskelWithBindingType;
extern DataTypeInfo gDobWiskelAssetsType;
extern DataTypeInfo gDobLightType;
extern DataTypeInfo gDobOrviInstanceType;
extern DataTypeInfo gDobOrviEffectType;
extern DataTypeInfo gDobOrviControlType;
extern DataTypeInfo gDobMaterialListEntryType;
extern DataTypeInfo gDobMaterialListType;
extern DataTypeInfo gDobMotionChannelKeyFrameWwiseEventType;
extern DataTypeInfo gDobMotionChannelWwiseEventType;
extern DataTypeInfo gDobMotionChannelKeyFrameOrviType;
extern DataTypeInfo gDobMotionChannelOrviType;
extern DataTypeInfo gDobMotionBankEntryType;
extern DataTypeInfo gDobMotionBankContainerType;
extern DataTypeInfo gDobMotionBankType;
extern DataTypeInfo gDobChordChangeType;
extern DataTypeInfo gDobMusicSequenceType;
extern DataTypeInfo gDobNoteMapType;
extern DataTypeInfo gDobShadowRegionType;
extern DataTypeInfo gDobSkuLanguageType;
extern DataTypeInfo gDobSkuPlatformType;
extern DataTypeInfo gDobSkuType;
extern DataTypeInfo gDobSkuListType;
extern DataTypeInfo gDobVideoAudioEventType;
extern DataTypeInfo gDobVideoType;
extern DataTypeInfo gDobWeatherType;
extern DataTypeInfo gDobWwiseSoundBankType;
extern DataTypeInfo gDobWwiseStreamPackagedType;
extern DataTypeInfo gDobWwiseSoundBankCollectionType;
extern DataTypeInfo gWwiseEventSoundBankEntryType;
extern DataTypeInfo gWwiseHashTableHeadType;
extern DataTypeInfo gWwiseSoundBankFileNameType;
extern DataTypeInfo gDobWwiseEventTableType;
extern DataTypeInfo gErasorDescriptorType;
extern DataTypeInfo gFlipBookDescriptorType;
// Here the element types do come before the records that use them, from the wave form up to the
// bind group.
extern DataTypeInfo gDobWaveFormType;
extern DataTypeInfo gDobWiskelWaveFormType;
extern DataTypeInfo gDobWiskelMatrixType;
extern DataTypeInfo gDobWiskelUVType;
extern DataTypeInfo gDobWiskelMaterialType;
extern DataTypeInfo gDobWiskelMaterialSettingsType;
extern DataTypeInfo gDobWiskelTextureType;
extern DataTypeInfo gDobWiskelPassType;
extern DataTypeInfo gDobWiskelType;
extern DataTypeInfo gDobWiskelBindingType;
extern DataTypeInfo gDobWiskelBindGroupType;
extern DataTypeInfo gPaintBackdropDescriptorType;
extern DataTypeInfo gPaintBrushDescriptorType;
extern DataTypeInfo gPaintTubeDescriptorType;
extern DataTypeInfo gSavePhysicsDataType;
extern DataTypeInfo gSavePhysicsType;
extern DataTypeInfo gSavePuzzleType;
// The variable follows the record name, so this is the type info of the record called Content and
// not of the content family as a whole.
extern DataTypeInfo gContentType;
extern DataTypeInfo gSnapshotProfileType;
extern DataTypeInfo gSpriteBrushDescriptorType;
extern DataTypeInfo gStickyTagDescriptorType;
extern DataTypeInfo gPlatformAwardStorageType;
extern DataTypeInfo gSaveProfileSettingsType;
// Hands every type above to the registry; idempotent.
void AddContentDataTypes();
// The same types as an array, in registration order.
DataTypeInfo* const* ContentDataTypes(size_t* count);

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_SCHEMA_CONTENT_CONTENT_RECORDS_H_
