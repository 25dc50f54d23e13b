/*
 * Describes the stored content, save and effect records to the data type registry, field by field.
 * Each record has a table of element rows built by the CONTENT_ macros, and a DataTypeInfo that
 * joins the table to the record's name, C++ struct and byte size. Rows refer to other records by
 * type name, so tables can nest in whatever order they are written. kContentTypes gathers the
 * infos, and AddContentDataTypes registers them after the object schema types. A change to a
 * stored struct has to be carried through its rows, its size and the size of each record that
 * embeds it.
 */
#include "datamodel/schema_content/content_records.h"

#include <type_traits>

// Element rows as registered: names, kinds, offsets, counts and bit fields
// are a file format (stored element tables are matched against them). Names,
// kinds and bit positions stand here in registered order; offsets and fixed
// counts come from the stored structs, so a row cannot drift from its field.
// A row's name is its field's name, except for bit fields, which share the
// word named after the group's offset.

namespace datamodel {

namespace {

// 1 for a single value, the item count for a fixed array held in place.
template <class M>
constexpr int32_t ItemsIn() {
  // float[8] gives 8 and a plain float gives 1. extent_v reads the outermost dimension only, so
  // int[2][3] would give 2, not 6.
  if constexpr (std::is_array_v<M>) {
    return static_cast<int32_t>(std::extent_v<M>);
  } else {
    return 1;
  }
}

// Tells a variable array field from other fields at compile time. The general template answers
// false and the specialisation below answers true for StoredArray of any item type; the item type
// itself is not looked at.
template <class M>
struct IsStoredArray : std::false_type {};
template <class T>
struct IsStoredArray<StoredArray<T>> : std::true_type {};

}  // namespace

// The offset is narrowed from size_t to the signed 32-bit form the row builders are given here; it
// is counted from the start of S, not from the start of an enclosing record.
#define CONTENT_OFFSET(S, m) static_cast<int32_t>(offsetof(S, m))
// The field name is turned into the row's name by #m, so renaming a struct field also renames the
// stored element and breaks the match with existing tables. The kind is passed on as plain text
// and is not compared with the C++ type here; keep the two in step by hand.
#define CONTENT_LEAF(S, m, kind) Leaf(#m, kind, CONTENT_OFFSET(S, m), ItemsIn<decltype(S::m)>())
// For records held in place, whether one or a fixed array of them. The type is the registered name
// of the embedded record, not its C++ name, though the two agree in these tables.
#define CONTENT_RECORD(S, m, type) Record(#m, type, CONTENT_OFFSET(S, m), ItemsIn<decltype(S::m)>())
// For a field that is a StoredArray, whose item count varies and therefore is not part of the row.
// A static_assert is a declaration and cannot stand inside an initialiser list, so it is wrapped
// in a lambda that is called at once and returns the row. A wrong field stops the build with a
// text such as "SaveMagnet.ChildData is no variable array".
#define CONTENT_ARRAY(S, m, type)                                                           \
  ([] {                                                                                     \
    static_assert(IsStoredArray<decltype(S::m)>::value, #S "." #m " is no variable array"); \
    return VarArray(#m, type, CONTENT_OFFSET(S, m));                                        \
  }())
// Here the name is given as text because several rows share one word and no field carries their
// names. Mind the order of the last two arguments: width comes first, then the starting bit, so 5,
// 10 means five bits from bit 10 to bit 14.
#define CONTENT_BITS(S, word, name, kind, width, bit) Bits(name, kind, CONTENT_OFFSET(S, word), width, bit)

namespace {

// The registered size shows the slot each kind takes. Nine fields of 8 bytes (the variable array,
// the embedded category entry, the string, three filenames and three events) make 72, and seven of
// 4 bytes, the bool among them, make 28: 100 in all.
DataTypeElement kAcetateDescriptorRows[] = {
    CONTENT_ARRAY(AcetateDescriptor, FilterCategories, "FilterCategoryDescriptorEntry"),
    CONTENT_RECORD(AcetateDescriptor, ThemeForUnlockingOverride, "FilterCategoryDescriptorEntry"),
    CONTENT_LEAF(AcetateDescriptor, ToolTipName, "string"),
    CONTENT_LEAF(AcetateDescriptor, UnlockThreshold, "int"),
    CONTENT_LEAF(AcetateDescriptor, DefaultColour, "colour"),
    CONTENT_LEAF(AcetateDescriptor, WiskelBindingName, "filename"),
    CONTENT_LEAF(AcetateDescriptor, WiskelName, "filename"),
    CONTENT_LEAF(AcetateDescriptor, TextureName, "filename"),
    CONTENT_LEAF(AcetateDescriptor, Width, "int"),
    CONTENT_LEAF(AcetateDescriptor, Height, "int"),
    CONTENT_LEAF(AcetateDescriptor, BlownByFans, "bool"),
    CONTENT_LEAF(AcetateDescriptor, AcetatePlacedSound, "WwiseEvent"),
    CONTENT_LEAF(AcetateDescriptor, AudioLoopStartEvent, "WwiseEvent"),
    CONTENT_LEAF(AcetateDescriptor, AudioLoopEndEvent, "WwiseEvent"),
    CONTENT_LEAF(AcetateDescriptor, WiskelHandle, "U32"),
    CONTENT_LEAF(AcetateDescriptor, NumberOfInstancesActive, "S32"),
};
// One U32 and nothing else, so the record is 4 bytes and can be embedded in SaveCreation without
// padding.
DataTypeElement kSaveThemeRows[] = {
    CONTENT_LEAF(SaveTheme, ThemeHash, "U32"),
};
DataTypeElement kSaveWeatherRows[] = {
    CONTENT_LEAF(SaveWeather, WeatherHash, "U32"),
};
// A record of a single byte. It exists so that raw bytes can be held in a variable array of
// records: an array of n SaveImageData items is n bytes long.
DataTypeElement kSaveImageDataRows[] = {
    CONTENT_LEAF(SaveImageData, ImageData, "U8"),
};
// Two variable arrays at 8 bytes apiece give the registered 16. The image bytes themselves are
// outside the record, so its size does not depend on the picture.
DataTypeElement kSaveBackPlaneRows[] = {
    CONTENT_ARRAY(SaveBackPlane, BackPlaneRGB, "SaveImageData"),
    CONTENT_ARRAY(SaveBackPlane, BackPlaneAlpha, "SaveImageData"),
};
// The hash takes 4 of the 20 registered bytes; the other 16 are eight U16 items shared between
// PosAndScale and Orientation. Their split is read from the struct by ItemsIn, so resizing one
// array changes the row without an edit here.
DataTypeElement kSaveMagnetDataRows[] = {
    CONTENT_LEAF(SaveMagnetData, AttachedToHash, "U32"),
    CONTENT_LEAF(SaveMagnetData, PosAndScale, "U16"),
    CONTENT_LEAF(SaveMagnetData, Orientation, "U16"),
};
// The parent is held in place and the children in a variable array of the same record type, so one
// layout serves both: 20 bytes of parent, 8 for the array and three U32 make 40.
DataTypeElement kSaveMagnetRows[] = {
    CONTENT_RECORD(SaveMagnet, ParentData, "SaveMagnetData"),
    CONTENT_ARRAY(SaveMagnet, ChildData, "SaveMagnetData"),
    CONTENT_LEAF(SaveMagnet, IdHash, "U32"),
    CONTENT_LEAF(SaveMagnet, NameHash, "U32"),
    CONTENT_LEAF(SaveMagnet, Flags, "U32"),
};
// Two hashes use 8 of the 16 bytes, which leaves four U16 items for Position and TextureQuadrant
// together.
DataTypeElement kSaveDecorativeRows[] = {
    CONTENT_LEAF(SaveDecorative, SpriteHash, "U32"),
    CONTENT_LEAF(SaveDecorative, AttachedToHash, "U32"),
    CONTENT_LEAF(SaveDecorative, Position, "U16"),
    CONTENT_LEAF(SaveDecorative, TextureQuadrant, "U16"),
};
// The padding byte has a row of its own because it is a registered element too; leaving it out
// would make this table differ from a stored one. The names index, flipped and paddingByte1 keep
// their lower-case start for the same reason.
DataTypeElement kSaveStickyTagRows[] = {
    CONTENT_LEAF(SaveStickyTag, StickyHash, "U32"),  CONTENT_LEAF(SaveStickyTag, AttachedToHash, "U32"),
    CONTENT_LEAF(SaveStickyTag, Scale, "U16"),       CONTENT_LEAF(SaveStickyTag, Rotation, "U16"),
    CONTENT_LEAF(SaveStickyTag, Position, "U16"),    CONTENT_LEAF(SaveStickyTag, Normal, "U16"),
    CONTENT_LEAF(SaveStickyTag, index, "U16"),       CONTENT_LEAF(SaveStickyTag, flipped, "U8"),
    CONTENT_LEAF(SaveStickyTag, paddingByte1, "U8"),
};
// Two U32, six U16 and four U8 add up to 8 + 12 + 4 = 24 bytes. The three padding bytes round the
// tail up to a multiple of 4, so records in an array stay aligned for their U32 fields.
DataTypeElement kSaveAcetatesRows[] = {
    CONTENT_LEAF(SaveAcetates, AcetateHash, "U32"), CONTENT_LEAF(SaveAcetates, Colour, "U32"),
    CONTENT_LEAF(SaveAcetates, PositionX, "U16"),   CONTENT_LEAF(SaveAcetates, PositionY, "U16"),
    CONTENT_LEAF(SaveAcetates, Angle, "U16"),       CONTENT_LEAF(SaveAcetates, Scale, "U16"),
    CONTENT_LEAF(SaveAcetates, VelocityX, "U16"),   CONTENT_LEAF(SaveAcetates, VelocityY, "U16"),
    CONTENT_LEAF(SaveAcetates, flipped, "U8"),      CONTENT_LEAF(SaveAcetates, paddingByte1, "U8"),
    CONTENT_LEAF(SaveAcetates, paddingByte2, "U8"), CONTENT_LEAF(SaveAcetates, paddingByte3, "U8"),
};
// A single row that covers 128 bytes: MaterialHash is a fixed array, and 128 / 4 gives 32 hashes.
DataTypeElement kSaveSkinningDataRows[] = {
    CONTENT_LEAF(SaveSkinningData, MaterialHash, "U32"),
};
// The same parent and children shape as SaveMagnet: 128 bytes in place, 8 for the variable array
// and 4 for the hash give 140.
DataTypeElement kSaveSkinningRows[] = {
    CONTENT_RECORD(SaveSkinning, ParentData, "SaveSkinningData"),
    CONTENT_ARRAY(SaveSkinning, ChildData, "SaveSkinningData"),
    CONTENT_LEAF(SaveSkinning, NameHash, "U32"),
};
// The root of a saved creation. Three small records in place take 4 + 4 + 16 bytes, five variable
// arrays take 40 and three U32 take 12, which gives 76. The nested records are found by type name,
// so each name used here must be registered as well.
DataTypeElement kSaveCreationRows[] = {
    CONTENT_RECORD(SaveCreation, ThemeData, "SaveTheme"),
    CONTENT_RECORD(SaveCreation, WeatherData, "SaveWeather"),
    CONTENT_RECORD(SaveCreation, BackPlaneData, "SaveBackPlane"),
    CONTENT_ARRAY(SaveCreation, MagnetData, "SaveMagnet"),
    CONTENT_ARRAY(SaveCreation, DecorativeData, "SaveDecorative"),
    CONTENT_ARRAY(SaveCreation, StickyData, "SaveStickyTag"),
    CONTENT_ARRAY(SaveCreation, AcetatesData, "SaveAcetates"),
    CONTENT_ARRAY(SaveCreation, SkinningData, "SaveSkinning"),
    CONTENT_LEAF(SaveCreation, LevelHash, "U32"),
    CONTENT_LEAF(SaveCreation, LevelModified, "U32"),
    CONTENT_LEAF(SaveCreation, MusicHash, "U32"),
};
// A filename takes 8 bytes and the handle 4, giving 12.
DataTypeElement kDobBigLoadaItemRows[] = {
    CONTENT_LEAF(DobBigLoadaItem, BoxFile, "filename"),
    CONTENT_LEAF(DobBigLoadaItem, BigFileHandle, "U32"),
};
DataTypeElement kDobBigLoadaRows[] = {
    CONTENT_ARRAY(DobBigLoada, Files, "DobBigLoadaItem"),
};
// Holds two asset clients in place next to two filenames. Without them the fields add up to 28 of
// the 68 bytes, so a DobAssetClient takes 20; a change to that record moves the offsets of fields
// after it and the size given for this one.
DataTypeElement kDobClutRows[] = {
    CONTENT_RECORD(DobClut, mClutAssetClient0, "DobAssetClient"),
    CONTENT_RECORD(DobClut, mClutAssetClient1, "DobAssetClient"),
    CONTENT_LEAF(DobClut, ClutFile0, "filename"),
    CONTENT_LEAF(DobClut, ClutFile1, "filename"),
    CONTENT_LEAF(DobClut, ScreenBlend, "float"),
    CONTENT_LEAF(DobClut, ClutBlend, "float"),
    CONTENT_LEAF(DobClut, mClutHandle, "int"),
};
DataTypeElement kDobDareLoadaItemRows[] = {
    CONTENT_LEAF(DobDareLoadaItem, DogFile, "filename"),
};
DataTypeElement kDobDareLoadaRows[] = {
    CONTENT_ARRAY(DobDareLoada, Files, "DobDareLoadaItem"),
};
// Five 4-byte values, 20 bytes. The instrument descriptor embeds a fixed array of these, so a byte
// added here is multiplied by the length of that array.
DataTypeElement kDobDynamicMusicInstrumentNoteRows[] = {
    CONTENT_LEAF(DobDynamicMusicInstrumentNote, BirthTime, "FP32"),
    CONTENT_LEAF(DobDynamicMusicInstrumentNote, GameObjectID, "U32"),
    CONTENT_LEAF(DobDynamicMusicInstrumentNote, Rand, "U32"),
    CONTENT_LEAF(DobDynamicMusicInstrumentNote, NoteOriginal, "U32"),
    CONTENT_LEAF(DobDynamicMusicInstrumentNote, NoteCurrent, "U32"),
};
// Eleven 4-byte values, 44 bytes. The kind is written "FP32" here, while other tables say "F32" or
// "float"; kinds are part of the stored format, so the spellings must not be unified.
DataTypeElement kDobDynamicMusicWaveFormDescriptorRows[] = {
    CONTENT_LEAF(DobDynamicMusicWaveFormDescriptor, Type, "int"),
    CONTENT_LEAF(DobDynamicMusicWaveFormDescriptor, BaseBase, "FP32"),
    CONTENT_LEAF(DobDynamicMusicWaveFormDescriptor, BaseVar, "FP32"),
    CONTENT_LEAF(DobDynamicMusicWaveFormDescriptor, AmpBase, "FP32"),
    CONTENT_LEAF(DobDynamicMusicWaveFormDescriptor, AmpVar, "FP32"),
    CONTENT_LEAF(DobDynamicMusicWaveFormDescriptor, FreqBase, "FP32"),
    CONTENT_LEAF(DobDynamicMusicWaveFormDescriptor, FreqVar, "FP32"),
    CONTENT_LEAF(DobDynamicMusicWaveFormDescriptor, PhaseBase, "FP32"),
    CONTENT_LEAF(DobDynamicMusicWaveFormDescriptor, PhaseVar, "FP32"),
    CONTENT_LEAF(DobDynamicMusicWaveFormDescriptor, ClampMin, "FP32"),
    CONTENT_LEAF(DobDynamicMusicWaveFormDescriptor, ClampMax, "FP32"),
};
// Notes is a fixed array held in place, not a variable one, which explains the large record. The
// remaining fields take 76 of the 2636 bytes; 2560 are left, which is 128 notes of 20 bytes.
// CONTENT_RECORD picks the count up from the struct, so the row looks the same as one for a single
// record.
DataTypeElement kDobDynamicMusicInstrumentDescriptorRows[] = {
    CONTENT_ARRAY(DobDynamicMusicInstrumentDescriptor, PitchWaveForms, "DobDynamicMusicWaveFormDescriptor"),
    CONTENT_RECORD(DobDynamicMusicInstrumentDescriptor, Notes, "DobDynamicMusicInstrumentNote"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, Min, "int"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, Max, "int"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, PitchYAmpBase, "int"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, PitchYAmpVar, "int"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, NoteLimit, "int"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, ClampMin, "int"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, ClampMax, "int"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, LifeBase, "float"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, LifeVar, "float"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, BeatCount, "int"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, InstrumentEvent, "WwiseEvent"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, mEventID, "U32"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, mRand, "U32"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, mBeatIndex, "S32"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, mNoteActiveCount, "S32"),
    CONTENT_LEAF(DobDynamicMusicInstrumentDescriptor, mpNext, "reference"),
};
// Ten fields of 8 bytes and five of 4 give 100. The lights, effects and fog maps are variable
// arrays, so a change in the size of DobLight or DobOrviEffect does not affect the size of this
// record.
DataTypeElement kDobEnvironmentalThemeRows[] = {
    CONTENT_ARRAY(DobEnvironmentalTheme, Lights, "DobLight"),
    CONTENT_ARRAY(DobEnvironmentalTheme, OrviEffects, "DobOrviEffect"),
    CONTENT_ARRAY(DobEnvironmentalTheme, FogMaps, "DobFogMap"),
    CONTENT_ARRAY(DobEnvironmentalTheme, FilterCategories, "FilterCategoryDescriptorEntry"),
    CONTENT_LEAF(DobEnvironmentalTheme, ToolTipName, "string"),
    CONTENT_LEAF(DobEnvironmentalTheme, SkyTextureName, "filename"),
    CONTENT_LEAF(DobEnvironmentalTheme, ClutFile, "filename"),
    CONTENT_LEAF(DobEnvironmentalTheme, ClutScreenBlend, "float"),
    CONTENT_LEAF(DobEnvironmentalTheme, PlacedSound, "WwiseEvent"),
    CONTENT_LEAF(DobEnvironmentalTheme, UnlockThreshold, "int"),
    CONTENT_LEAF(DobEnvironmentalTheme, IsNightTime, "bool"),
    CONTENT_LEAF(DobEnvironmentalTheme, AmbienceStartEvent, "WwiseEvent"),
    CONTENT_LEAF(DobEnvironmentalTheme, AmbienceStopEvent, "WwiseEvent"),
    CONTENT_LEAF(DobEnvironmentalTheme, TextureHandle, "U32"),
    CONTENT_LEAF(DobEnvironmentalTheme, MaterialHandle, "U32"),
};
// The position takes 12 bytes, the filename 8 and the other nine fields 4 apiece, 56 in all. The
// reference fills a 4-byte slot, so the stored field cannot be a native pointer in a 64-bit build.
DataTypeElement kDobFogMapRows[] = {
    CONTENT_RECORD(DobFogMap, Position, "Vector_3D"),
    CONTENT_LEAF(DobFogMap, TextureName, "filename"),
    CONTENT_LEAF(DobFogMap, Colour, "colour"),
    CONTENT_LEAF(DobFogMap, Projection, "int"),
    CONTENT_LEAF(DobFogMap, Near, "float"),
    CONTENT_LEAF(DobFogMap, Far, "float"),
    CONTENT_LEAF(DobFogMap, Bottom, "float"),
    CONTENT_LEAF(DobFogMap, Top, "float"),
    CONTENT_LEAF(DobFogMap, Radius, "float"),
    CONTENT_LEAF(DobFogMap, FallOffStart, "float"),
    CONTENT_LEAF(DobFogMap, pFogMapInstance, "reference"),
};
// An 8-byte string, an 8-byte Rtpc value and four floats make 32 bytes.
DataTypeElement kDobAudioRtpcRows[] = {
    CONTENT_LEAF(DobAudioRtpc, Name, "string"),     CONTENT_LEAF(DobAudioRtpc, Rtpc, "WwiseRtpc"),
    CONTENT_LEAF(DobAudioRtpc, DecayRate, "float"), CONTENT_LEAF(DobAudioRtpc, Value, "float"),
    CONTENT_LEAF(DobAudioRtpc, Min, "float"),       CONTENT_LEAF(DobAudioRtpc, Max, "float"),
};
// The rtpc is present twice: by name as a string and as a 4-byte reference slot. The size of 32
// holds if the bool takes a full 4 bytes: 8 + 4 + 16 + 4.
DataTypeElement kDobAudioRtpcChangerRows[] = {
    CONTENT_LEAF(DobAudioRtpcChanger, RtpcName, "string"),
    CONTENT_LEAF(DobAudioRtpcChanger, AbsoluteFlag, "bool"),
    CONTENT_LEAF(DobAudioRtpcChanger, Value, "float"),
    CONTENT_LEAF(DobAudioRtpcChanger, Min, "float"),
    CONTENT_LEAF(DobAudioRtpcChanger, CoolDownTime, "float"),
    CONTENT_LEAF(DobAudioRtpcChanger, CoolDownCounter, "float"),
    CONTENT_LEAF(DobAudioRtpcChanger, mpRtpc, "reference"),
};
// The row for the variable array comes first, and the fields add up to 8 + 4 + 8 = 20 bytes, with
// the event kind taking 8 bytes as in the other tables.
DataTypeElement kDobAudioEventRows[] = {
    CONTENT_ARRAY(DobAudioEvent, RtpcChangers, "DobAudioRtpcChanger"),
    CONTENT_LEAF(DobAudioEvent, GameEvent, "int"),
    CONTENT_LEAF(DobAudioEvent, AudioEvent, "WwiseEvent"),
};
DataTypeElement kDobGameAudioEventsRows[] = {
    CONTENT_ARRAY(DobGameAudioEvents, Events, "DobAudioEvent"),
    CONTENT_ARRAY(DobGameAudioEvents, Rtpcs, "DobAudioRtpc"),
};
DataTypeElement kDobWiskelWithBindingRows[] = {
    CONTENT_LEAF(DobWiskelWithBinding, BindingFile, "filename"),
    CONTENT_LEAF(DobWiskelWithBinding, WiskelFile, "filename"),
};
DataTypeElement kDobWiskelAssetsRows[] = {
    CONTENT_ARRAY(DobWiskelAssets, Wiskels, "DobWiskelWithBinding"),
};
// Bools take 4 bytes apiece in these records, also when they follow one another: the four Light
// flags between FallOffStart and HorizontalOffset use 16 bytes, not 4. With 16 bytes for Platforms
// and 12 for Position the fields then reach 120. A one-byte C++ bool in the struct would shift the
// fields behind it.
DataTypeElement kDobLightRows[] = {
    CONTENT_RECORD(DobLight, Platforms, "PlatformFilterFlags"),
    CONTENT_RECORD(DobLight, Position, "Vector_3D"),
    CONTENT_LEAF(DobLight, LightName, "string"),
    CONTENT_LEAF(DobLight, Type, "int"),
    CONTENT_LEAF(DobLight, Colour, "colour"),
    CONTENT_LEAF(DobLight, LightSet, "int"),
    CONTENT_LEAF(DobLight, ShadowCast, "bool"),
    CONTENT_LEAF(DobLight, ShadowLevel, "float"),
    CONTENT_LEAF(DobLight, Modulation, "float"),
    CONTENT_LEAF(DobLight, Radius, "float"),
    CONTENT_LEAF(DobLight, FallOffStart, "float"),
    CONTENT_LEAF(DobLight, LightAll, "bool"),
    CONTENT_LEAF(DobLight, LightPeople, "bool"),
    CONTENT_LEAF(DobLight, LightCreature, "bool"),
    CONTENT_LEAF(DobLight, LightProp, "bool"),
    CONTENT_LEAF(DobLight, HorizontalOffset, "float"),
    CONTENT_LEAF(DobLight, VerticalOffset, "float"),
    CONTENT_LEAF(DobLight, RimAsKey, "bool"),
    CONTENT_LEAF(DobLight, Intensity, "float"),
    CONTENT_LEAF(DobLight, Local, "int"),
    CONTENT_LEAF(DobLight, MixGroup, "int"),
    CONTENT_LEAF(DobLight, DirectionPitch, "float"),
    CONTENT_LEAF(DobLight, DirectionYaw, "float"),
    CONTENT_LEAF(DobLight, LightHandle, "int"),
};
// The mp fields are registered as "int", not as "reference", unlike the links in other tables; the
// kind is matched against stored tables, so it has to stay so. The asset client takes 20 bytes,
// and six ints and two floats bring the record to 52.
DataTypeElement kDobOrviInstanceRows[] = {
    CONTENT_RECORD(DobOrviInstance, mGushAssetClient, "DobAssetClient"),
    CONTENT_LEAF(DobOrviInstance, mpEff, "int"),
    CONTENT_LEAF(DobOrviInstance, mpDef, "int"),
    CONTENT_LEAF(DobOrviInstance, mpLocator, "int"),
    CONTENT_LEAF(DobOrviInstance, mpTrigger, "int"),
    CONTENT_LEAF(DobOrviInstance, mpScaler, "int"),
    CONTENT_LEAF(DobOrviInstance, mFlags, "int"),
    CONTENT_LEAF(DobOrviInstance, mDuration, "float"),
    CONTENT_LEAF(DobOrviInstance, mParticleDuration, "float"),
};
// Embeds a whole DobOrviInstance of 52 bytes in place. Position adds 12, the filename 8 and three
// 4-byte fields 12; the 32 bytes left of 116 are the two tints at 16 apiece.
DataTypeElement kDobOrviEffectRows[] = {
    CONTENT_RECORD(DobOrviEffect, PostProTint, "ColourRGBA"),
    CONTENT_RECORD(DobOrviEffect, ParticleTint, "ColourRGBA"),
    CONTENT_RECORD(DobOrviEffect, Position, "Vector_3D"),
    CONTENT_RECORD(DobOrviEffect, mOrviInstance, "DobOrviInstance"),
    CONTENT_LEAF(DobOrviEffect, OefName, "filename"),
    CONTENT_LEAF(DobOrviEffect, BlendWeight, "float"),
    CONTENT_LEAF(DobOrviEffect, On, "bool"),
    CONTENT_LEAF(DobOrviEffect, Rotation, "float"),
};
// Eight separate floats rather than one array, so they are eight named elements. Turning them into
// float[8] would keep the 32 bytes but change the registered rows.
DataTypeElement kDobOrviControlRows[] = {
    CONTENT_LEAF(DobOrviControl, Lod0, "float"), CONTENT_LEAF(DobOrviControl, Lod1, "float"),
    CONTENT_LEAF(DobOrviControl, Lod2, "float"), CONTENT_LEAF(DobOrviControl, Lod3, "float"),
    CONTENT_LEAF(DobOrviControl, Lod4, "float"), CONTENT_LEAF(DobOrviControl, Lod5, "float"),
    CONTENT_LEAF(DobOrviControl, Lod6, "float"), CONTENT_LEAF(DobOrviControl, Lod7, "float"),
};
// Embedded in place by FlipBookDescriptor, SpriteBrushDescriptor and StickyTagDescriptor, so its
// layout is part of theirs. It holds seven 8-byte fields, making 56, and 27 fields of 4 bytes,
// making 108: 164 together. The field called Unused keeps its row because it occupies 4 of those
// bytes and is a registered element.
DataTypeElement kDobMaterialListEntryRows[] = {
    CONTENT_ARRAY(DobMaterialListEntry, FilterCategories, "FilterCategoryDescriptorEntry"),
    CONTENT_RECORD(DobMaterialListEntry, ThemeForUnlockingOverride, "FilterCategoryDescriptorEntry"),
    CONTENT_LEAF(DobMaterialListEntry, ToolTipName, "string"),
    CONTENT_LEAF(DobMaterialListEntry, TextureName, "filename"),
    CONTENT_LEAF(DobMaterialListEntry, NormalMapName, "filename"),
    CONTENT_LEAF(DobMaterialListEntry, SpecularMapName, "filename"),
    CONTENT_LEAF(DobMaterialListEntry, ReskinSound, "WwiseEvent"),
    CONTENT_LEAF(DobMaterialListEntry, UnlockThreshold, "int"),
    CONTENT_LEAF(DobMaterialListEntry, ConstantCount, "U32"),
    CONTENT_LEAF(DobMaterialListEntry, SpecularTintR, "float"),
    CONTENT_LEAF(DobMaterialListEntry, SpecularTintG, "float"),
    CONTENT_LEAF(DobMaterialListEntry, SpecularTintB, "float"),
    CONTENT_LEAF(DobMaterialListEntry, SpecularTintA, "float"),
    CONTENT_LEAF(DobMaterialListEntry, Shinyness, "float"),
    CONTENT_LEAF(DobMaterialListEntry, HighlightSize, "float"),
    CONTENT_LEAF(DobMaterialListEntry, DiffuseWrapScale, "float"),
    CONTENT_LEAF(DobMaterialListEntry, DiffuseWrapOffset, "float"),
    CONTENT_LEAF(DobMaterialListEntry, BlendSpecularTintR, "float"),
    CONTENT_LEAF(DobMaterialListEntry, BlendSpecularTintG, "float"),
    CONTENT_LEAF(DobMaterialListEntry, BlendSpecularTintB, "float"),
    CONTENT_LEAF(DobMaterialListEntry, BlendSpecularTintA, "float"),
    CONTENT_LEAF(DobMaterialListEntry, BlendShinyness, "float"),
    CONTENT_LEAF(DobMaterialListEntry, BlendHighlightSize, "float"),
    CONTENT_LEAF(DobMaterialListEntry, Unused, "float"),
    CONTENT_LEAF(DobMaterialListEntry, ParallaxMapStrength, "float"),
    CONTENT_LEAF(DobMaterialListEntry, FresnellFalloff, "float"),
    CONTENT_LEAF(DobMaterialListEntry, AlphaThreshold, "float"),
    CONTENT_LEAF(DobMaterialListEntry, SpecularModularity, "float"),
    CONTENT_LEAF(DobMaterialListEntry, EnvmapStrength, "float"),
    CONTENT_LEAF(DobMaterialListEntry, TextureHandle, "U32"),
    CONTENT_LEAF(DobMaterialListEntry, MaterialHandle, "U32"),
    CONTENT_LEAF(DobMaterialListEntry, NormalMapTextureHandle, "U32"),
    CONTENT_LEAF(DobMaterialListEntry, SpecularMapTextureHandle, "U32"),
    CONTENT_LEAF(DobMaterialListEntry, NumberOfInstancesActive, "S32"),
};
DataTypeElement kDobMaterialListRows[] = {
    CONTENT_ARRAY(DobMaterialList, Materials, "DobMaterialListEntry"),
};
// A key frame that carries a time and nothing more; the event to which it belongs stands once in
// the channel that owns the array.
DataTypeElement kDobMotionChannelKeyFrameWwiseEventRows[] = {
    CONTENT_LEAF(DobMotionChannelKeyFrameWwiseEvent, KeyFrameTime, "float"),
};
// One event with a variable array of times, 8 + 8 = 16 bytes.
DataTypeElement kDobMotionChannelWwiseEventRows[] = {
    CONTENT_ARRAY(DobMotionChannelWwiseEvent, KeyFrames, "DobMotionChannelKeyFrameWwiseEvent"),
    CONTENT_LEAF(DobMotionChannelWwiseEvent, EventName, "WwiseEvent"),
};
// Adds a bool to the time, so the record is 8 bytes: 4 for the float and 4 for the flag.
DataTypeElement kDobMotionChannelKeyFrameOrviRows[] = {
    CONTENT_LEAF(DobMotionChannelKeyFrameOrvi, KeyFrameTime, "float"),
    CONTENT_LEAF(DobMotionChannelKeyFrameOrvi, On, "bool"),
};
// Holds an instance in place, like DobOrviEffect, but takes its on and off states from key frames.
// 52 + 8 + 8 + 8 gives 76.
DataTypeElement kDobMotionChannelOrviRows[] = {
    CONTENT_RECORD(DobMotionChannelOrvi, mOrviInstance, "DobOrviInstance"),
    CONTENT_ARRAY(DobMotionChannelOrvi, KeyFrames, "DobMotionChannelKeyFrameOrvi"),
    CONTENT_LEAF(DobMotionChannelOrvi, BoneName, "string"),
    CONTENT_LEAF(DobMotionChannelOrvi, OefName, "filename"),
};
// Joins the two channel kinds through variable arrays. The sizes check out with 16 bytes for
// Platforms: 8 + 8 + 16 + 8 + 4 = 44, the same 16 that DobLight and DobVideoAudioEvent need.
DataTypeElement kDobMotionBankEntryRows[] = {
    CONTENT_ARRAY(DobMotionBankEntry, Orvi, "DobMotionChannelOrvi"),
    CONTENT_ARRAY(DobMotionBankEntry, Wwise, "DobMotionChannelWwiseEvent"),
    CONTENT_RECORD(DobMotionBankEntry, Platforms, "PlatformFilterFlags"),
    CONTENT_LEAF(DobMotionBankEntry, MotionFile, "filename"),
    CONTENT_LEAF(DobMotionBankEntry, HighQuality, "bool"),
};
// The link is a 4-byte reference slot behind the array and the name, which gives 20 bytes. It has
// a row like the authored fields, so it is part of the stored layout and cannot be dropped from
// the struct.
DataTypeElement kDobMotionBankContainerRows[] = {
    CONTENT_ARRAY(DobMotionBankContainer, Entries, "DobMotionBankEntry"),
    CONTENT_LEAF(DobMotionBankContainer, MotionName, "string"),
    CONTENT_LEAF(DobMotionBankContainer, mpHashNext, "reference"),
};
DataTypeElement kDobMotionBankRows[] = {
    CONTENT_ARRAY(DobMotionBank, Motions, "DobMotionBankContainer"),
    CONTENT_LEAF(DobMotionBank, ModelName, "filename"),
};
// NoteMap is a string, so the chord change names its map instead of embedding the 48 bytes of a
// DobNoteMap.
DataTypeElement kDobChordChangeRows[] = {
    CONTENT_LEAF(DobChordChange, Bar, "int"),
    CONTENT_LEAF(DobChordChange, Beat, "int"),
    CONTENT_LEAF(DobChordChange, NoteMap, "string"),
};
// Twenty-eight bytes: the array, the category entry and the event at 8 each and the threshold at
// 4.
DataTypeElement kDobMusicSequenceRows[] = {
    CONTENT_ARRAY(DobMusicSequence, ChordChanges, "DobChordChange"),
    CONTENT_RECORD(DobMusicSequence, ThemeForUnlockingOverride, "FilterCategoryDescriptorEntry"),
    CONTENT_LEAF(DobMusicSequence, MusicEventName, "WwiseEvent"),
    CONTENT_LEAF(DobMusicSequence, UnlockThreshold, "int"),
};
// The field names are the element names, so the note spellings, such as Db and Gb rather than the
// sharps, are fixed by the stored format. Twelve ints give 48 bytes.
DataTypeElement kDobNoteMapRows[] = {
    CONTENT_LEAF(DobNoteMap, C, "int"),  CONTENT_LEAF(DobNoteMap, Db, "int"),
    CONTENT_LEAF(DobNoteMap, D, "int"),  CONTENT_LEAF(DobNoteMap, Eb, "int"),
    CONTENT_LEAF(DobNoteMap, E, "int"),  CONTENT_LEAF(DobNoteMap, F, "int"),
    CONTENT_LEAF(DobNoteMap, Gb, "int"), CONTENT_LEAF(DobNoteMap, G, "int"),
    CONTENT_LEAF(DobNoteMap, Ab, "int"), CONTENT_LEAF(DobNoteMap, A, "int"),
    CONTENT_LEAF(DobNoteMap, Bb, "int"), CONTENT_LEAF(DobNoteMap, B, "int"),
};
// Four vectors of 12 bytes, eight floats, three ints and five bools add up to 48 + 32 + 12 + 20 =
// 112. The sum works with 4 bytes for each bool, which is why the stored flags cannot be packed
// together.
DataTypeElement kDobShadowRegionRows[] = {
    CONTENT_RECORD(DobShadowRegion, Position, "Vector_3D"),
    CONTENT_RECORD(DobShadowRegion, Extents, "Vector_3D"),
    CONTENT_RECORD(DobShadowRegion, NextGenPosition, "Vector_3D"),
    CONTENT_RECORD(DobShadowRegion, NextGenExtents, "Vector_3D"),
    CONTENT_LEAF(DobShadowRegion, LightCamHeight, "float"),
    CONTENT_LEAF(DobShadowRegion, LightCamNear, "float"),
    CONTENT_LEAF(DobShadowRegion, LightCamFar, "float"),
    CONTENT_LEAF(DobShadowRegion, NextGenLightCamHeight, "float"),
    CONTENT_LEAF(DobShadowRegion, NextGenLightCamNear, "float"),
    CONTENT_LEAF(DobShadowRegion, NextGenLightCamFar, "float"),
    CONTENT_LEAF(DobShadowRegion, RotationAngle, "float"),
    CONTENT_LEAF(DobShadowRegion, ShadowMapBiasPCF, "float"),
    CONTENT_LEAF(DobShadowRegion, ShadowTintRed, "int"),
    CONTENT_LEAF(DobShadowRegion, ShadowTintGreen, "int"),
    CONTENT_LEAF(DobShadowRegion, ShadowTintBlue, "int"),
    CONTENT_LEAF(DobShadowRegion, DisplayRegion, "bool"),
    CONTENT_LEAF(DobShadowRegion, DisplaySilhouette, "bool"),
    CONTENT_LEAF(DobShadowRegion, DisableShadow, "bool"),
    CONTENT_LEAF(DobShadowRegion, EnableRegionAdjust, "bool"),
    CONTENT_LEAF(DobShadowRegion, EnableSkinShadows, "bool"),
};
// A record with one string, 8 bytes. Wrapping the string in a record is what allows DobSku to hold
// a variable array of languages, since CONTENT_ARRAY takes a record type name.
DataTypeElement kDobSkuLanguageRows[] = {
    CONTENT_LEAF(DobSkuLanguage, Language, "string"),
};
DataTypeElement kDobSkuPlatformRows[] = {
    CONTENT_LEAF(DobSkuPlatform, Platform, "string"),
};
// Two variable arrays and four strings, six slots of 8 bytes, make 48.
DataTypeElement kDobSkuRows[] = {
    CONTENT_ARRAY(DobSku, Platform, "DobSkuPlatform"),
    CONTENT_ARRAY(DobSku, Languages, "DobSkuLanguage"),
    CONTENT_LEAF(DobSku, SkuKey, "string"),
    CONTENT_LEAF(DobSku, SkuCode, "string"),
    CONTENT_LEAF(DobSku, WbtsProjectID, "string"),
    CONTENT_LEAF(DobSku, SkuID, "string"),
};
DataTypeElement kDobSkuListRows[] = {
    CONTENT_ARRAY(DobSkuList, SkuList, "DobSku"),
};
// Platforms, the event, the frame and the flag take 16 + 8 + 4 + 4 = 32 bytes. TriggeredFlag is
// stored with the authored fields, so it is part of the record's layout.
DataTypeElement kDobVideoAudioEventRows[] = {
    CONTENT_RECORD(DobVideoAudioEvent, Platforms, "PlatformFilterFlags"),
    CONTENT_LEAF(DobVideoAudioEvent, Event, "WwiseEvent"),
    CONTENT_LEAF(DobVideoAudioEvent, FrameIndex, "int"),
    CONTENT_LEAF(DobVideoAudioEvent, TriggeredFlag, "bool"),
};
DataTypeElement kDobVideoRows[] = {
    CONTENT_ARRAY(DobVideo, AudioEvents, "DobVideoAudioEvent"),
    CONTENT_LEAF(DobVideo, MovieFile, "filename"),
};
// One effect is held in place, not in an array, so DobOrviEffect's 116 bytes count in full: 116 +
// 8 + 8 + 8 + 8 + 4 = 152.
DataTypeElement kDobWeatherRows[] = {
    CONTENT_RECORD(DobWeather, WeatherEffect, "DobOrviEffect"),
    CONTENT_RECORD(DobWeather, ThemeForUnlockingOverride, "FilterCategoryDescriptorEntry"),
    CONTENT_LEAF(DobWeather, ToolTipName, "string"),
    CONTENT_LEAF(DobWeather, AmbienceStartEvent, "WwiseEvent"),
    CONTENT_LEAF(DobWeather, AmbienceStopEvent, "WwiseEvent"),
    CONTENT_LEAF(DobWeather, UnlockThreshold, "int"),
};
DataTypeElement kDobWwiseSoundBankRows[] = {
    CONTENT_LEAF(DobWwiseSoundBank, SoundBankName, "filename"),
};
DataTypeElement kDobWwiseStreamPackagedRows[] = {
    CONTENT_LEAF(DobWwiseStreamPackaged, PackageName, "filename"),
};
// Holds the banks as a variable array of one-filename records, in the same way DobDareLoada holds
// its files.
DataTypeElement kDobWwiseSoundBankCollectionRows[] = {
    CONTENT_ARRAY(DobWwiseSoundBankCollection, SoundBanks, "DobWwiseSoundBank"),
};
// An event and an index, 8 + 4 = 12 bytes. The index is a plain int; nothing in the row ties it to
// the file name array of DobWwiseEventTable.
DataTypeElement kWwiseEventSoundBankEntryRows[] = {
    CONTENT_LEAF(WwiseEventSoundBankEntry, Event, "WwiseEvent"),
    CONTENT_LEAF(WwiseEventSoundBankEntry, SoundBankIndex, "int"),
};
// One chain of the hash table: a variable array, so a chain without entries still takes its 8
// bytes in the table.
DataTypeElement kWwiseHashTableHeadRows[] = {
    CONTENT_ARRAY(WwiseHashTableHead, Entries, "WwiseEventSoundBankEntry"),
};
DataTypeElement kWwiseSoundBankFileNameRows[] = {
    CONTENT_LEAF(WwiseSoundBankFileName, FileName, "string"),
};
// HashTable is a fixed array of heads. The file name array and the XML filename take 16 of 2064
// bytes; the remaining 2048 divided by 8 gives 256 heads. Changing that number alters the stored
// size and with it the place of SoundBanksXML.
DataTypeElement kDobWwiseEventTableRows[] = {
    CONTENT_ARRAY(DobWwiseEventTable, SoundBankFileNames, "WwiseSoundBankFileName"),
    CONTENT_RECORD(DobWwiseEventTable, HashTable, "WwiseHashTableHead"),
    CONTENT_LEAF(DobWwiseEventTable, SoundBanksXML, "filename"),
};
// Seven 8-byte fields (two names, one instrument string and four events) and five 4-byte fields
// make 56 + 20 = 76.
DataTypeElement kErasorDescriptorRows[] = {
    CONTENT_LEAF(ErasorDescriptor, ToolTipName, "string"),
    CONTENT_LEAF(ErasorDescriptor, TextureName, "filename"),
    CONTENT_LEAF(ErasorDescriptor, DynamicMusicInstrument, "string"),
    CONTENT_LEAF(ErasorDescriptor, StickerPlacedSound, "WwiseEvent"),
    CONTENT_LEAF(ErasorDescriptor, PaintStartEvent, "WwiseEvent"),
    CONTENT_LEAF(ErasorDescriptor, PaintStopEvent, "WwiseEvent"),
    CONTENT_LEAF(ErasorDescriptor, PaintChangeDirectionEvent, "WwiseEvent"),
    CONTENT_LEAF(ErasorDescriptor, TextureWidth, "int"),
    CONTENT_LEAF(ErasorDescriptor, TextureHeight, "int"),
    CONTENT_LEAF(ErasorDescriptor, TextureHandle, "U32"),
    CONTENT_LEAF(ErasorDescriptor, MaterialPass1, "U32"),
    CONTENT_LEAF(ErasorDescriptor, MaterialPass2, "U32"),
};
// Starts from a whole material entry in place: 164 bytes, then 8 + 8 for the array and the name,
// and three 4-byte fields, 192 in all.
DataTypeElement kFlipBookDescriptorRows[] = {
    CONTENT_RECORD(FlipBookDescriptor, Material, "DobMaterialListEntry"),
    CONTENT_ARRAY(FlipBookDescriptor, FilterCategories, "FilterCategoryDescriptorEntry"),
    CONTENT_LEAF(FlipBookDescriptor, Name, "string"),
    CONTENT_LEAF(FlipBookDescriptor, UnlockThreshold, "int"),
    CONTENT_LEAF(FlipBookDescriptor, Ground, "bool"),
    CONTENT_LEAF(FlipBookDescriptor, DefaultColour, "colour"),
};
// Fourteen 4-byte values, 56 bytes. Each of the six shape values from Base to ClampMax has a
// Variance row further down, in the same order; adding a parameter means adding both.
DataTypeElement kDobWaveFormRows[] = {
    CONTENT_LEAF(DobWaveForm, ID, "U32"),
    CONTENT_LEAF(DobWaveForm, Type, "int"),
    CONTENT_LEAF(DobWaveForm, Base, "F32"),
    CONTENT_LEAF(DobWaveForm, Phase, "F32"),
    CONTENT_LEAF(DobWaveForm, Freq, "F32"),
    CONTENT_LEAF(DobWaveForm, Amp, "F32"),
    CONTENT_LEAF(DobWaveForm, ClampMin, "F32"),
    CONTENT_LEAF(DobWaveForm, ClampMax, "F32"),
    CONTENT_LEAF(DobWaveForm, BaseVariance, "F32"),
    CONTENT_LEAF(DobWaveForm, PhaseVariance, "F32"),
    CONTENT_LEAF(DobWaveForm, FreqVariance, "F32"),
    CONTENT_LEAF(DobWaveForm, AmpVariance, "F32"),
    CONTENT_LEAF(DobWaveForm, ClampMinVariance, "F32"),
    CONTENT_LEAF(DobWaveForm, ClampMaxVariance, "F32"),
};
// Puts a Target behind an embedded wave form, so the size is 56 + 4 = 60. DobWiskelUV uses the
// bare DobWaveForm instead and does without the target.
DataTypeElement kDobWiskelWaveFormRows[] = {
    CONTENT_RECORD(DobWiskelWaveForm, WaveForm, "DobWaveForm"),
    CONTENT_LEAF(DobWiskelWaveForm, Target, "int"),
};
// Sixteen named elements rather than an array, in the order XX, XY, XZ, XW and so on, one group
// after another. As with DobOrviControl, the names are part of the format, so the rows cannot be
// folded into one.
DataTypeElement kDobWiskelMatrixRows[] = {
    CONTENT_LEAF(DobWiskelMatrix, XX, "F32"), CONTENT_LEAF(DobWiskelMatrix, XY, "F32"),
    CONTENT_LEAF(DobWiskelMatrix, XZ, "F32"), CONTENT_LEAF(DobWiskelMatrix, XW, "F32"),
    CONTENT_LEAF(DobWiskelMatrix, YX, "F32"), CONTENT_LEAF(DobWiskelMatrix, YY, "F32"),
    CONTENT_LEAF(DobWiskelMatrix, YZ, "F32"), CONTENT_LEAF(DobWiskelMatrix, YW, "F32"),
    CONTENT_LEAF(DobWiskelMatrix, ZX, "F32"), CONTENT_LEAF(DobWiskelMatrix, ZY, "F32"),
    CONTENT_LEAF(DobWiskelMatrix, ZZ, "F32"), CONTENT_LEAF(DobWiskelMatrix, ZW, "F32"),
    CONTENT_LEAF(DobWiskelMatrix, WX, "F32"), CONTENT_LEAF(DobWiskelMatrix, WY, "F32"),
    CONTENT_LEAF(DobWiskelMatrix, WZ, "F32"), CONTENT_LEAF(DobWiskelMatrix, WW, "F32"),
};
// The matrix comes first with 64 bytes, then 8 for the array and six floats, giving 96.
DataTypeElement kDobWiskelUVRows[] = {
    CONTENT_RECORD(DobWiskelUV, Matrix, "DobWiskelMatrix"),
    CONTENT_ARRAY(DobWiskelUV, WaveForm, "DobWaveForm"),
    CONTENT_LEAF(DobWiskelUV, BaseU, "F32"),
    CONTENT_LEAF(DobWiskelUV, BaseV, "F32"),
    CONTENT_LEAF(DobWiskelUV, SpeedU, "F32"),
    CONTENT_LEAF(DobWiskelUV, SpeedV, "F32"),
    CONTENT_LEAF(DobWiskelUV, QuantiseU, "F32"),
    CONTENT_LEAF(DobWiskelUV, QuantiseV, "F32"),
};
// Thirteen fields and 52 bytes, so each takes 4, including FlagPrepass and the two references.
DataTypeElement kDobWiskelMaterialRows[] = {
    CONTENT_LEAF(DobWiskelMaterial, RefCount, "S32"),
    CONTENT_LEAF(DobWiskelMaterial, TextureNameHash, "U32"),
    CONTENT_LEAF(DobWiskelMaterial, LayerGroup, "int"),
    CONTENT_LEAF(DobWiskelMaterial, mpInstanceID, "reference"),
    CONTENT_LEAF(DobWiskelMaterial, FlagPrepass, "bool"),
    CONTENT_LEAF(DobWiskelMaterial, Layer, "S32"),
    CONTENT_LEAF(DobWiskelMaterial, Type, "int"),
    CONTENT_LEAF(DobWiskelMaterial, BaseMaterialHandle, "U32"),
    CONTENT_LEAF(DobWiskelMaterial, BaseTextureHandle, "U32"),
    CONTENT_LEAF(DobWiskelMaterial, PrePassMaterialHandle, "U32"),
    CONTENT_LEAF(DobWiskelMaterial, ZBias, "S32"),
    CONTENT_LEAF(DobWiskelMaterial, MipMapBias, "F32"),
    CONTENT_LEAF(DobWiskelMaterial, pWiskelInstance, "reference"),
};
// The rows that name BitsAt0 share the 32-bit word at offset 0. Nine flags fill bits 0 to 8,
// Surface bit 9, LayerGroup 10 to 14, BlendMode 15 to 19, TextureMode 20 to 22, AlphaTestMode 23
// to 25 and ZTestMode 26 to 28, which leaves bits 29 to 31 free. The four rows of width 32 are
// registered as bit fields although each fills a word alone, so they use CONTENT_BITS and not
// CONTENT_LEAF.
DataTypeElement kDobWiskelMaterialSettingsRows[] = {
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "AlphaTestEnable", "bool", 1, 0),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "AlphaWriteDisable", "bool", 1, 1),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "Bind", "bool", 1, 2),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "UseLayerGroup", "bool", 1, 3),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "RGBWriteDisable", "bool", 1, 4),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "VertexMod", "bool", 1, 5),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "WrapU", "bool", 1, 6),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "WrapV", "bool", 1, 7),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "ZWrite", "bool", 1, 8),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "Surface", "int", 1, 9),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "LayerGroup", "int", 5, 10),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "BlendMode", "int", 5, 15),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "TextureMode", "int", 3, 20),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "AlphaTestMode", "int", 3, 23),
    CONTENT_BITS(DobWiskelMaterialSettings, BitsAt0, "ZTestMode", "int", 3, 26),
    CONTENT_BITS(DobWiskelMaterialSettings, AlphaTestValue, "AlphaTestValue", "int", 32, 0),
    CONTENT_BITS(DobWiskelMaterialSettings, BindWidth, "BindWidth", "int", 32, 0),
    CONTENT_BITS(DobWiskelMaterialSettings, BindHeight, "BindHeight", "int", 32, 0),
    CONTENT_BITS(DobWiskelMaterialSettings, LayerIndex, "LayerIndex", "int", 32, 0),
    CONTENT_LEAF(DobWiskelMaterialSettings, MipMapBias, "F32"),
    CONTENT_LEAF(DobWiskelMaterialSettings, ZBias, "S32"),
    CONTENT_LEAF(DobWiskelMaterialSettings, RenderRegionName, "string"),
};
// A string and two 4-byte fields give 16 bytes; BaseTextureFlag takes a full word.
DataTypeElement kDobWiskelTextureRows[] = {
    CONTENT_LEAF(DobWiskelTexture, TextureName, "string"),
    CONTENT_LEAF(DobWiskelTexture, TextureHandle, "U32"),
    CONTENT_LEAF(DobWiskelTexture, BaseTextureFlag, "bool"),
};
// Row order is not offset order: CullType and ShaderType use bits 8 to 11 of the word at 60, yet
// their rows come after the two colours, which lie behind that word. The name BitsAt60 follows
// from three arrays (24 bytes) and the material settings (36 bytes) in front of it. Two colours
// and six floats then bring the record from 64 to 96.
DataTypeElement kDobWiskelPassRows[] = {
    CONTENT_ARRAY(DobWiskelPass, Textures, "DobWiskelTexture"),
    CONTENT_ARRAY(DobWiskelPass, WaveForms, "DobWiskelWaveForm"),
    CONTENT_ARRAY(DobWiskelPass, UVTransforms, "DobWiskelUV"),
    CONTENT_RECORD(DobWiskelPass, MaterialSettings, "DobWiskelMaterialSettings"),
    CONTENT_BITS(DobWiskelPass, BitsAt60, "Disabled", "bool", 1, 0),
    CONTENT_BITS(DobWiskelPass, BitsAt60, "AnimationPingPong", "bool", 1, 1),
    CONTENT_BITS(DobWiskelPass, BitsAt60, "Infinite", "bool", 1, 2),
    CONTENT_BITS(DobWiskelPass, BitsAt60, "InterFrameBlend", "bool", 1, 3),
    CONTENT_BITS(DobWiskelPass, BitsAt60, "InterFrameCrossFade", "bool", 1, 4),
    CONTENT_BITS(DobWiskelPass, BitsAt60, "Looping", "bool", 1, 5),
    CONTENT_BITS(DobWiskelPass, BitsAt60, "Fog", "bool", 1, 6),
    CONTENT_BITS(DobWiskelPass, BitsAt60, "Hold", "bool", 1, 7),
    CONTENT_LEAF(DobWiskelPass, Colour0, "colour"),
    CONTENT_LEAF(DobWiskelPass, Colour1, "colour"),
    CONTENT_BITS(DobWiskelPass, BitsAt60, "CullType", "int", 2, 8),
    CONTENT_BITS(DobWiskelPass, BitsAt60, "ShaderType", "int", 2, 10),
    CONTENT_LEAF(DobWiskelPass, Duration, "float"),
    CONTENT_LEAF(DobWiskelPass, FadeInTime, "float"),
    CONTENT_LEAF(DobWiskelPass, FadeOutTime, "float"),
    CONTENT_LEAF(DobWiskelPass, LoopTime, "float"),
    CONTENT_LEAF(DobWiskelPass, PauseTime, "float"),
    CONTENT_LEAF(DobWiskelPass, AnimSpeed, "float"),
};
// An array, a name and a 4-byte link, 20 bytes; the passes are kept outside the record.
DataTypeElement kDobWiskelRows[] = {
    CONTENT_ARRAY(DobWiskel, Passes, "DobWiskelPass"),
    CONTENT_LEAF(DobWiskel, Name, "string"),
    CONTENT_LEAF(DobWiskel, mpNext, "reference"),
};
// Two 8-byte fields and two 4-byte fields make 24, and that number reappears in DobWiskelBindGroup
// as the offset of its bit word.
DataTypeElement kDobWiskelBindingRows[] = {
    CONTENT_ARRAY(DobWiskelBinding, Wiskels, "DobWiskel"),
    CONTENT_LEAF(DobWiskelBinding, CrossFade, "bool"),
    CONTENT_LEAF(DobWiskelBinding, CrossFadeTime, "F32"),
    CONTENT_LEAF(DobWiskelBinding, MurloVariableName, "string"),
};
// The binding is embedded in place, so the flag word lies at offset 24 and is named for it. If
// DobWiskelBinding grows, both the word's name and the registered 52 have to follow: 24 + 4 + 16 +
// 8.
DataTypeElement kDobWiskelBindGroupRows[] = {
    CONTENT_RECORD(DobWiskelBindGroup, Binding, "DobWiskelBinding"),
    CONTENT_BITS(DobWiskelBindGroup, BitsAt24, "UseBaseMaterial", "bool", 1, 0),
    CONTENT_BITS(DobWiskelBindGroup, BitsAt24, "Instancing", "bool", 1, 1),
    CONTENT_BITS(DobWiskelBindGroup, BitsAt24, "Global", "bool", 1, 2),
    CONTENT_LEAF(DobWiskelBindGroup, TextureName, "string"),
    CONTENT_LEAF(DobWiskelBindGroup, MurloNodeName, "string"),
    CONTENT_LEAF(DobWiskelBindGroup, mpInstanceTemplate, "reference"),
    CONTENT_LEAF(DobWiskelBindGroup, mpInstances, "reference"),
};
// Seven fields of 8 bytes before the sizes, counting the category entry, two filenames, one string
// and four events, would make eight with the entry: 64. Fourteen 4-byte fields add 56, which gives
// 120.
DataTypeElement kPaintBackdropDescriptorRows[] = {
    CONTENT_RECORD(PaintBackdropDescriptor, ThemeForUnlockingOverride, "FilterCategoryDescriptorEntry"),
    CONTENT_LEAF(PaintBackdropDescriptor, UnlockThreshold, "int"),
    CONTENT_LEAF(PaintBackdropDescriptor, DefaultColour, "colour"),
    CONTENT_LEAF(PaintBackdropDescriptor, Rate, "int"),
    CONTENT_LEAF(PaintBackdropDescriptor, Transparency, "float"),
    CONTENT_LEAF(PaintBackdropDescriptor, UScale, "float"),
    CONTENT_LEAF(PaintBackdropDescriptor, VScale, "float"),
    CONTENT_LEAF(PaintBackdropDescriptor, TextureName, "filename"),
    CONTENT_LEAF(PaintBackdropDescriptor, MaskName, "filename"),
    CONTENT_LEAF(PaintBackdropDescriptor, DynamicMusicInstrument, "string"),
    CONTENT_LEAF(PaintBackdropDescriptor, BackdropPlacedSound, "WwiseEvent"),
    CONTENT_LEAF(PaintBackdropDescriptor, PaintStartEvent, "WwiseEvent"),
    CONTENT_LEAF(PaintBackdropDescriptor, PaintStopEvent, "WwiseEvent"),
    CONTENT_LEAF(PaintBackdropDescriptor, PaintChangeDirectionEvent, "WwiseEvent"),
    CONTENT_LEAF(PaintBackdropDescriptor, TextureWidth, "int"),
    CONTENT_LEAF(PaintBackdropDescriptor, TextureHeight, "int"),
    CONTENT_LEAF(PaintBackdropDescriptor, MaskWidth, "int"),
    CONTENT_LEAF(PaintBackdropDescriptor, MaskHeight, "int"),
    CONTENT_LEAF(PaintBackdropDescriptor, DiffuseTexture, "U32"),
    CONTENT_LEAF(PaintBackdropDescriptor, MaskTexture, "U32"),
    CONTENT_LEAF(PaintBackdropDescriptor, MaterialPass1, "U32"),
    CONTENT_LEAF(PaintBackdropDescriptor, MaterialPass2, "U32"),
};
// Seven 8-byte fields, 56 bytes, and eighteen 4-byte fields, 72 bytes, give 128. Sticker and
// Additive are stored as separate words, not as bits of one.
DataTypeElement kPaintBrushDescriptorRows[] = {
    CONTENT_RECORD(PaintBrushDescriptor, ThemeForUnlockingOverride, "FilterCategoryDescriptorEntry"),
    CONTENT_LEAF(PaintBrushDescriptor, UnlockThreshold, "int"),
    CONTENT_LEAF(PaintBrushDescriptor, Sticker, "bool"),
    CONTENT_LEAF(PaintBrushDescriptor, Additive, "bool"),
    CONTENT_LEAF(PaintBrushDescriptor, DefaultColour, "colour"),
    CONTENT_LEAF(PaintBrushDescriptor, Scatter, "int"),
    CONTENT_LEAF(PaintBrushDescriptor, ScatterJitter, "float"),
    CONTENT_LEAF(PaintBrushDescriptor, ScatterAmount, "float"),
    CONTENT_LEAF(PaintBrushDescriptor, SizeJitter, "float"),
    CONTENT_LEAF(PaintBrushDescriptor, AngleJitter, "float"),
    CONTENT_LEAF(PaintBrushDescriptor, OpacityJitter, "float"),
    CONTENT_LEAF(PaintBrushDescriptor, HueJitter, "float"),
    CONTENT_LEAF(PaintBrushDescriptor, SaturationJitter, "float"),
    CONTENT_LEAF(PaintBrushDescriptor, BrightnessJitter, "float"),
    CONTENT_LEAF(PaintBrushDescriptor, TextureName, "filename"),
    CONTENT_LEAF(PaintBrushDescriptor, DynamicMusicInstrument, "string"),
    CONTENT_LEAF(PaintBrushDescriptor, StickerPlacedSound, "WwiseEvent"),
    CONTENT_LEAF(PaintBrushDescriptor, PaintStartEvent, "WwiseEvent"),
    CONTENT_LEAF(PaintBrushDescriptor, PaintStopEvent, "WwiseEvent"),
    CONTENT_LEAF(PaintBrushDescriptor, PaintChangeDirectionEvent, "WwiseEvent"),
    CONTENT_LEAF(PaintBrushDescriptor, TextureWidth, "int"),
    CONTENT_LEAF(PaintBrushDescriptor, TextureHeight, "int"),
    CONTENT_LEAF(PaintBrushDescriptor, TextureHandle, "U32"),
    CONTENT_LEAF(PaintBrushDescriptor, MaterialPass1, "U32"),
    CONTENT_LEAF(PaintBrushDescriptor, MaterialPass2, "U32"),
};
// Close to PaintBackdropDescriptor but not interchangeable with it: there are offsets instead of
// scales, no placed sound, and the rows stand in another order. Seven 8-byte fields and fourteen
// 4-byte fields make 56 + 56 = 112.
DataTypeElement kPaintTubeDescriptorRows[] = {
    CONTENT_RECORD(PaintTubeDescriptor, ThemeForUnlockingOverride, "FilterCategoryDescriptorEntry"),
    CONTENT_LEAF(PaintTubeDescriptor, UnlockThreshold, "int"),
    CONTENT_LEAF(PaintTubeDescriptor, DefaultColour, "colour"),
    CONTENT_LEAF(PaintTubeDescriptor, Rate, "int"),
    CONTENT_LEAF(PaintTubeDescriptor, Transparency, "float"),
    CONTENT_LEAF(PaintTubeDescriptor, TextureName, "filename"),
    CONTENT_LEAF(PaintTubeDescriptor, MaskName, "filename"),
    CONTENT_LEAF(PaintTubeDescriptor, DynamicMusicInstrument, "string"),
    CONTENT_LEAF(PaintTubeDescriptor, PaintStartEvent, "WwiseEvent"),
    CONTENT_LEAF(PaintTubeDescriptor, PaintStopEvent, "WwiseEvent"),
    CONTENT_LEAF(PaintTubeDescriptor, PaintChangeDirectionEvent, "WwiseEvent"),
    CONTENT_LEAF(PaintTubeDescriptor, TextureWidth, "int"),
    CONTENT_LEAF(PaintTubeDescriptor, TextureHeight, "int"),
    CONTENT_LEAF(PaintTubeDescriptor, MaskWidth, "int"),
    CONTENT_LEAF(PaintTubeDescriptor, MaskHeight, "int"),
    CONTENT_LEAF(PaintTubeDescriptor, XOffset, "float"),
    CONTENT_LEAF(PaintTubeDescriptor, YOffset, "float"),
    CONTENT_LEAF(PaintTubeDescriptor, DiffuseTexture, "U32"),
    CONTENT_LEAF(PaintTubeDescriptor, MaskTexture, "U32"),
    CONTENT_LEAF(PaintTubeDescriptor, MaterialPass1, "U32"),
    CONTENT_LEAF(PaintTubeDescriptor, MaterialPass2, "U32"),
};
// Position is stored as F32 here, whereas SaveDecorative and SaveStickyTag store theirs as U16.
// The two hashes take 8 of 20 bytes, and the other 12 are shared by Flags, Rotation and Position,
// with counts taken from the struct.
DataTypeElement kSavePhysicsDataRows[] = {
    CONTENT_LEAF(SavePhysicsData, NameHash, "U32"),    CONTENT_LEAF(SavePhysicsData, Flags, "U16"),
    CONTENT_LEAF(SavePhysicsData, Rotation, "U16"),    CONTENT_LEAF(SavePhysicsData, Position, "F32"),
    CONTENT_LEAF(SavePhysicsData, GluedToHash, "U32"),
};
// Parent in place and children in an array, as in SaveMagnet: 20 + 8 + 4 = 32.
DataTypeElement kSavePhysicsRows[] = {
    CONTENT_RECORD(SavePhysics, ParentData, "SavePhysicsData"),
    CONTENT_ARRAY(SavePhysics, ChildData, "SavePhysicsData"),
    CONTENT_LEAF(SavePhysics, NameHash, "U32"),
};
// A puzzle save holds its physics records in an array and two U32 values, 16 bytes; it does not
// embed a SaveCreation.
DataTypeElement kSavePuzzleRows[] = {
    CONTENT_ARRAY(SavePuzzle, PhysicsData, "SavePhysics"),
    CONTENT_LEAF(SavePuzzle, PuzzleHash, "U32"),
    CONTENT_LEAF(SavePuzzle, PuzzleMode, "U32"),
};
// Two signed values, 8 bytes, embedded at the head of SnapshotProfile's rows. The record type is
// called Content and the field there ContentId, which is also the name of a field in here.
DataTypeElement kContentRows[] = {
    CONTENT_LEAF(Content, CategoryType, "S32"),
    CONTENT_LEAF(Content, ContentId, "S32"),
};
// The three name fields are of kind U16, one item per unit, so their row counts are capacities in
// units and not in bytes. Counting the other fields once gives 60 bytes; of 1608 that leaves 1548,
// or 774 units, for the names. The hashes are registered as S32 here although the save records use
// U32.
DataTypeElement kSnapshotProfileRows[] = {
    CONTENT_RECORD(SnapshotProfile, ContentId, "Content"),
    CONTENT_ARRAY(SnapshotProfile, ThumbnailRGB, "SaveImageData"),
    CONTENT_LEAF(SnapshotProfile, ContentType, "S32"),
    CONTENT_LEAF(SnapshotProfile, Score, "S32"),
    CONTENT_LEAF(SnapshotProfile, Sparks, "S32"),
    CONTENT_LEAF(SnapshotProfile, PuzzleNameHash, "S32"),
    CONTENT_LEAF(SnapshotProfile, LevelNameHash, "S32"),
    CONTENT_LEAF(SnapshotProfile, HALNameIDHash, "S32"),
    CONTENT_LEAF(SnapshotProfile, InitialCreationDate, "S32"),
    CONTENT_LEAF(SnapshotProfile, OriginalAuthorName, "U16"),
    CONTENT_LEAF(SnapshotProfile, LastAuthorName, "U16"),
    CONTENT_LEAF(SnapshotProfile, Name, "U16"),
    CONTENT_LEAF(SnapshotProfile, DLCMask, "S32"),
    CONTENT_LEAF(SnapshotProfile, LocalSnapshot, "bool"),
    CONTENT_LEAF(SnapshotProfile, PuzzleIndex, "S32"),
    CONTENT_LEAF(SnapshotProfile, SparksAvailableFromPuzzle, "S32"),
};
// The material entry makes up 164 of the 244 bytes. The wobble fields start in lower case, and
// their rows must keep that spelling.
DataTypeElement kSpriteBrushDescriptorRows[] = {
    CONTENT_RECORD(SpriteBrushDescriptor, Material, "DobMaterialListEntry"),
    CONTENT_RECORD(SpriteBrushDescriptor, ThemeForUnlockingOverride, "FilterCategoryDescriptorEntry"),
    CONTENT_LEAF(SpriteBrushDescriptor, ToolTipName, "string"),
    CONTENT_LEAF(SpriteBrushDescriptor, UnlockThreshold, "int"),
    CONTENT_LEAF(SpriteBrushDescriptor, DefaultColour, "colour"),
    CONTENT_LEAF(SpriteBrushDescriptor, Radius, "float"),
    CONTENT_LEAF(SpriteBrushDescriptor, Proximity, "float"),
    CONTENT_LEAF(SpriteBrushDescriptor, wobbleCPS, "float"),
    CONTENT_LEAF(SpriteBrushDescriptor, wobbleMagnitude, "float"),
    CONTENT_LEAF(SpriteBrushDescriptor, IsQuartered, "bool"),
    CONTENT_LEAF(SpriteBrushDescriptor, Width, "float"),
    CONTENT_LEAF(SpriteBrushDescriptor, Height, "float"),
    CONTENT_LEAF(SpriteBrushDescriptor, PaintStartEvent, "WwiseEvent"),
    CONTENT_LEAF(SpriteBrushDescriptor, PaintStopEvent, "WwiseEvent"),
    CONTENT_LEAF(SpriteBrushDescriptor, CreationOefName, "filename"),
    CONTENT_LEAF(SpriteBrushDescriptor, NumberOfInstancesActive, "S32"),
};
// Material, one array, the category entry and five more 8-byte fields take 220 bytes, and seven
// 4-byte fields take 28, which gives 248. FilterCategories is the list, while
// ThemeForUnlockingOverride is one entry of the same record type held in place.
DataTypeElement kStickyTagDescriptorRows[] = {
    CONTENT_RECORD(StickyTagDescriptor, Material, "DobMaterialListEntry"),
    CONTENT_ARRAY(StickyTagDescriptor, FilterCategories, "FilterCategoryDescriptorEntry"),
    CONTENT_RECORD(StickyTagDescriptor, ThemeForUnlockingOverride, "FilterCategoryDescriptorEntry"),
    CONTENT_LEAF(StickyTagDescriptor, ToolTipName, "string"),
    CONTENT_LEAF(StickyTagDescriptor, UnlockThreshold, "int"),
    CONTENT_LEAF(StickyTagDescriptor, DefaultColour, "colour"),
    CONTENT_LEAF(StickyTagDescriptor, Width, "float"),
    CONTENT_LEAF(StickyTagDescriptor, Height, "float"),
    CONTENT_LEAF(StickyTagDescriptor, TwoStage, "bool"),
    CONTENT_LEAF(StickyTagDescriptor, PaintStartEvent, "WwiseEvent"),
    CONTENT_LEAF(StickyTagDescriptor, PaintStopEvent, "WwiseEvent"),
    CONTENT_LEAF(StickyTagDescriptor, WiskelBindingName, "filename"),
    CONTENT_LEAF(StickyTagDescriptor, WiskelName, "filename"),
    CONTENT_LEAF(StickyTagDescriptor, WiskelHandle, "U32"),
    CONTENT_LEAF(StickyTagDescriptor, NumberOfInstancesActive, "S32"),
};
// Twelve rows of 4-byte kinds would fill 48 bytes if each were one item. The record has 160, so 28
// further items lie in fixed arrays whose lengths come from the struct.
DataTypeElement kPlatformAwardStorageRows[] = {
    CONTENT_LEAF(PlatformAwardStorage, numQVPicksDownloaded, "U32"),
    CONTENT_LEAF(PlatformAwardStorage, favouritedUsers, "U32"),
    CONTENT_LEAF(PlatformAwardStorage, solvedUGPs, "S32"),
    CONTENT_LEAF(PlatformAwardStorage, balloonsBurst, "S32"),
    CONTENT_LEAF(PlatformAwardStorage, explosionsSetOff, "S32"),
    CONTENT_LEAF(PlatformAwardStorage, hooksAttached, "S32"),
    CONTENT_LEAF(PlatformAwardStorage, toastEaten, "S32"),
    CONTENT_LEAF(PlatformAwardStorage, brushTypesUsed, "U32"),
    CONTENT_LEAF(PlatformAwardStorage, rocketTypesUsed, "U32"),
    CONTENT_LEAF(PlatformAwardStorage, creatureTypesUsedA, "U32"),
    CONTENT_LEAF(PlatformAwardStorage, creatureTypesUsedB, "U32"),
    CONTENT_LEAF(PlatformAwardStorage, vehicleDistanceDriven, "FP32"),
};
// One item per row would need little more than 200 bytes, against a registered 17292, so nearly
// the whole record lies in fixed arrays. Those lengths are part of the saved layout: making one
// longer moves the fields behind it. The two Online fields are of kind U8, so their counts are
// buffer sizes in bytes.
DataTypeElement kSaveProfileSettingsRows[] = {
    CONTENT_RECORD(SaveProfileSettings, AwardStorage, "PlatformAwardStorage"),
    CONTENT_LEAF(SaveProfileSettings, SFXVolume, "U32"),
    CONTENT_LEAF(SaveProfileSettings, MusicVolume, "U32"),
    CONTENT_LEAF(SaveProfileSettings, MoveSensitivity, "F32"),
    CONTENT_LEAF(SaveProfileSettings, LeftHandedKeyboard, "U32"),
    CONTENT_LEAF(SaveProfileSettings, UnlockingData, "U32"),
    CONTENT_LEAF(SaveProfileSettings, ZanvilChainData, "U32"),
    CONTENT_LEAF(SaveProfileSettings, ZanvilChainProgress, "F32"),
    CONTENT_LEAF(SaveProfileSettings, TutorialCompletionState, "U32"),
    CONTENT_LEAF(SaveProfileSettings, HelixBars, "F32"),
    CONTENT_LEAF(SaveProfileSettings, HomeLevelDefaultCreationLoaded, "bool"),
    CONTENT_LEAF(SaveProfileSettings, OnlineUsername, "U8"),
    CONTENT_LEAF(SaveProfileSettings, OnlinePassword, "U8"),
};

}  // namespace

// The template argument, the name, the size and the table must belong to the same record. The size
// is a written number and not sizeof, so that it states the stored layout independently of the
// struct. These infos stand below the tables because objects in one source file are initialised in
// order of definition.
DataTypeInfo gAcetateDescriptorType =
    DefineDataType<AcetateDescriptor>("AcetateDescriptor", 100, kAcetateDescriptorRows);
DataTypeInfo gSaveThemeType = DefineDataType<SaveTheme>("SaveTheme", 4, kSaveThemeRows);
DataTypeInfo gSaveWeatherType = DefineDataType<SaveWeather>("SaveWeather", 4, kSaveWeatherRows);
DataTypeInfo gSaveImageDataType = DefineDataType<SaveImageData>("SaveImageData", 1, kSaveImageDataRows);
DataTypeInfo gSaveBackPlaneType = DefineDataType<SaveBackPlane>("SaveBackPlane", 16, kSaveBackPlaneRows);
// These 20 bytes are also embedded in SaveMagnet, so its 40 has to change together with this
// number.
DataTypeInfo gSaveMagnetDataType = DefineDataType<SaveMagnetData>("SaveMagnetData", 20, kSaveMagnetDataRows);
DataTypeInfo gSaveMagnetType = DefineDataType<SaveMagnet>("SaveMagnet", 40, kSaveMagnetRows);
DataTypeInfo gSaveDecorativeType = DefineDataType<SaveDecorative>("SaveDecorative", 16, kSaveDecorativeRows);
DataTypeInfo gSaveStickyTagType = DefineDataType<SaveStickyTag>("SaveStickyTag", 28, kSaveStickyTagRows);
DataTypeInfo gSaveAcetatesType = DefineDataType<SaveAcetates>("SaveAcetates", 24, kSaveAcetatesRows);
// Embedded in place by SaveSkinning, where 128 bytes are the greater part of the 140.
DataTypeInfo gSaveSkinningDataType =
    DefineDataType<SaveSkinningData>("SaveSkinningData", 128, kSaveSkinningDataRows);
DataTypeInfo gSaveSkinningType = DefineDataType<SaveSkinning>("SaveSkinning", 140, kSaveSkinningRows);
DataTypeInfo gSaveCreationType = DefineDataType<SaveCreation>("SaveCreation", 76, kSaveCreationRows);
DataTypeInfo gDobBigLoadaItemType =
    DefineDataType<DobBigLoadaItem>("DobBigLoadaItem", 12, kDobBigLoadaItemRows);
DataTypeInfo gDobBigLoadaType = DefineDataType<DobBigLoada>("DobBigLoada", 8, kDobBigLoadaRows);
DataTypeInfo gDobClutType = DefineDataType<DobClut>("DobClut", 68, kDobClutRows);
DataTypeInfo gDobDareLoadaItemType =
    DefineDataType<DobDareLoadaItem>("DobDareLoadaItem", 8, kDobDareLoadaItemRows);
DataTypeInfo gDobDareLoadaType = DefineDataType<DobDareLoada>("DobDareLoada", 8, kDobDareLoadaRows);
// The instrument descriptor holds 128 of these notes, so 4 bytes more here would add 512 to the
// 2636 given below.
DataTypeInfo gDobDynamicMusicInstrumentNoteType = DefineDataType<DobDynamicMusicInstrumentNote>(
    "DobDynamicMusicInstrumentNote", 20, kDobDynamicMusicInstrumentNoteRows);
DataTypeInfo gDobDynamicMusicWaveFormDescriptorType = DefineDataType<DobDynamicMusicWaveFormDescriptor>(
    "DobDynamicMusicWaveFormDescriptor", 44, kDobDynamicMusicWaveFormDescriptorRows);
DataTypeInfo gDobDynamicMusicInstrumentDescriptorType = DefineDataType<DobDynamicMusicInstrumentDescriptor>(
    "DobDynamicMusicInstrumentDescriptor", 2636, kDobDynamicMusicInstrumentDescriptorRows);
DataTypeInfo gDobEnvironmentalThemeType =
    DefineDataType<DobEnvironmentalTheme>("DobEnvironmentalTheme", 100, kDobEnvironmentalThemeRows);
DataTypeInfo gDobFogMapType = DefineDataType<DobFogMap>("DobFogMap", 56, kDobFogMapRows);
DataTypeInfo gDobAudioRtpcType = DefineDataType<DobAudioRtpc>("DobAudioRtpc", 32, kDobAudioRtpcRows);
DataTypeInfo gDobAudioRtpcChangerType =
    DefineDataType<DobAudioRtpcChanger>("DobAudioRtpcChanger", 32, kDobAudioRtpcChangerRows);
DataTypeInfo gDobAudioEventType = DefineDataType<DobAudioEvent>("DobAudioEvent", 20, kDobAudioEventRows);
DataTypeInfo gDobGameAudioEventsType =
    DefineDataType<DobGameAudioEvents>("DobGameAudioEvents", 16, kDobGameAudioEventsRows);
DataTypeInfo gDobWiskelWithBindingType =
    DefineDataType<DobWiskelWithBinding>("DobWiskelWithBinding", 16, kDobWiskelWithBindingRows);
DataTypeInfo gDobWiskelAssetsType =
    DefineDataType<DobWiskelAssets>("DobWiskelAssets", 8, kDobWiskelAssetsRows);
DataTypeInfo gDobLightType = DefineDataType<DobLight>("DobLight", 120, kDobLightRows);
// The 52 bytes are part of DobOrviEffect (116) and DobMotionChannelOrvi (76), and through the
// effect also of DobWeather (152). A new size here has to be carried into the three.
DataTypeInfo gDobOrviInstanceType =
    DefineDataType<DobOrviInstance>("DobOrviInstance", 52, kDobOrviInstanceRows);
DataTypeInfo gDobOrviEffectType = DefineDataType<DobOrviEffect>("DobOrviEffect", 116, kDobOrviEffectRows);
DataTypeInfo gDobOrviControlType = DefineDataType<DobOrviControl>("DobOrviControl", 32, kDobOrviControlRows);
// Three more sizes depend on this 164: FlipBookDescriptor at 192, SpriteBrushDescriptor at 244 and
// StickyTagDescriptor at 248.
DataTypeInfo gDobMaterialListEntryType =
    DefineDataType<DobMaterialListEntry>("DobMaterialListEntry", 164, kDobMaterialListEntryRows);
DataTypeInfo gDobMaterialListType =
    DefineDataType<DobMaterialList>("DobMaterialList", 8, kDobMaterialListRows);
DataTypeInfo gDobMotionChannelKeyFrameWwiseEventType = DefineDataType<DobMotionChannelKeyFrameWwiseEvent>(
    "DobMotionChannelKeyFrameWwiseEvent", 4, kDobMotionChannelKeyFrameWwiseEventRows);
DataTypeInfo gDobMotionChannelWwiseEventType = DefineDataType<DobMotionChannelWwiseEvent>(
    "DobMotionChannelWwiseEvent", 16, kDobMotionChannelWwiseEventRows);
DataTypeInfo gDobMotionChannelKeyFrameOrviType = DefineDataType<DobMotionChannelKeyFrameOrvi>(
    "DobMotionChannelKeyFrameOrvi", 8, kDobMotionChannelKeyFrameOrviRows);
DataTypeInfo gDobMotionChannelOrviType =
    DefineDataType<DobMotionChannelOrvi>("DobMotionChannelOrvi", 76, kDobMotionChannelOrviRows);
DataTypeInfo gDobMotionBankEntryType =
    DefineDataType<DobMotionBankEntry>("DobMotionBankEntry", 44, kDobMotionBankEntryRows);
DataTypeInfo gDobMotionBankContainerType =
    DefineDataType<DobMotionBankContainer>("DobMotionBankContainer", 20, kDobMotionBankContainerRows);
DataTypeInfo gDobMotionBankType = DefineDataType<DobMotionBank>("DobMotionBank", 16, kDobMotionBankRows);
DataTypeInfo gDobChordChangeType = DefineDataType<DobChordChange>("DobChordChange", 16, kDobChordChangeRows);
DataTypeInfo gDobMusicSequenceType =
    DefineDataType<DobMusicSequence>("DobMusicSequence", 28, kDobMusicSequenceRows);
DataTypeInfo gDobNoteMapType = DefineDataType<DobNoteMap>("DobNoteMap", 48, kDobNoteMapRows);
DataTypeInfo gDobShadowRegionType =
    DefineDataType<DobShadowRegion>("DobShadowRegion", 112, kDobShadowRegionRows);
DataTypeInfo gDobSkuLanguageType = DefineDataType<DobSkuLanguage>("DobSkuLanguage", 8, kDobSkuLanguageRows);
DataTypeInfo gDobSkuPlatformType = DefineDataType<DobSkuPlatform>("DobSkuPlatform", 8, kDobSkuPlatformRows);
DataTypeInfo gDobSkuType = DefineDataType<DobSku>("DobSku", 48, kDobSkuRows);
DataTypeInfo gDobSkuListType = DefineDataType<DobSkuList>("DobSkuList", 8, kDobSkuListRows);
DataTypeInfo gDobVideoAudioEventType =
    DefineDataType<DobVideoAudioEvent>("DobVideoAudioEvent", 32, kDobVideoAudioEventRows);
DataTypeInfo gDobVideoType = DefineDataType<DobVideo>("DobVideo", 16, kDobVideoRows);
DataTypeInfo gDobWeatherType = DefineDataType<DobWeather>("DobWeather", 152, kDobWeatherRows);
DataTypeInfo gDobWwiseSoundBankType =
    DefineDataType<DobWwiseSoundBank>("DobWwiseSoundBank", 8, kDobWwiseSoundBankRows);
DataTypeInfo gDobWwiseStreamPackagedType =
    DefineDataType<DobWwiseStreamPackaged>("DobWwiseStreamPackaged", 8, kDobWwiseStreamPackagedRows);
DataTypeInfo gDobWwiseSoundBankCollectionType = DefineDataType<DobWwiseSoundBankCollection>(
    "DobWwiseSoundBankCollection", 8, kDobWwiseSoundBankCollectionRows);
DataTypeInfo gWwiseEventSoundBankEntryType =
    DefineDataType<WwiseEventSoundBankEntry>("WwiseEventSoundBankEntry", 12, kWwiseEventSoundBankEntryRows);
// With 256 heads in DobWwiseEventTable, each byte added to this record adds 256 to the 2064 given
// there.
DataTypeInfo gWwiseHashTableHeadType =
    DefineDataType<WwiseHashTableHead>("WwiseHashTableHead", 8, kWwiseHashTableHeadRows);
DataTypeInfo gWwiseSoundBankFileNameType =
    DefineDataType<WwiseSoundBankFileName>("WwiseSoundBankFileName", 8, kWwiseSoundBankFileNameRows);
DataTypeInfo gDobWwiseEventTableType =
    DefineDataType<DobWwiseEventTable>("DobWwiseEventTable", 2064, kDobWwiseEventTableRows);
DataTypeInfo gErasorDescriptorType =
    DefineDataType<ErasorDescriptor>("ErasorDescriptor", 76, kErasorDescriptorRows);
DataTypeInfo gFlipBookDescriptorType =
    DefineDataType<FlipBookDescriptor>("FlipBookDescriptor", 192, kFlipBookDescriptorRows);
// Embedded in DobWiskelWaveForm, whose size is this one plus 4.
DataTypeInfo gDobWaveFormType = DefineDataType<DobWaveForm>("DobWaveForm", 56, kDobWaveFormRows);
DataTypeInfo gDobWiskelWaveFormType =
    DefineDataType<DobWiskelWaveForm>("DobWiskelWaveForm", 60, kDobWiskelWaveFormRows);
DataTypeInfo gDobWiskelMatrixType =
    DefineDataType<DobWiskelMatrix>("DobWiskelMatrix", 64, kDobWiskelMatrixRows);
DataTypeInfo gDobWiskelUVType = DefineDataType<DobWiskelUV>("DobWiskelUV", 96, kDobWiskelUVRows);
DataTypeInfo gDobWiskelMaterialType =
    DefineDataType<DobWiskelMaterial>("DobWiskelMaterial", 52, kDobWiskelMaterialRows);
// The 36 bytes place DobWiskelPass's flag word at offset 60; a different size would move that word
// and make its name BitsAt60 wrong.
DataTypeInfo gDobWiskelMaterialSettingsType = DefineDataType<DobWiskelMaterialSettings>(
    "DobWiskelMaterialSettings", 36, kDobWiskelMaterialSettingsRows);
DataTypeInfo gDobWiskelTextureType =
    DefineDataType<DobWiskelTexture>("DobWiskelTexture", 16, kDobWiskelTextureRows);
DataTypeInfo gDobWiskelPassType = DefineDataType<DobWiskelPass>("DobWiskelPass", 96, kDobWiskelPassRows);
DataTypeInfo gDobWiskelType = DefineDataType<DobWiskel>("DobWiskel", 20, kDobWiskelRows);
DataTypeInfo gDobWiskelBindingType =
    DefineDataType<DobWiskelBinding>("DobWiskelBinding", 24, kDobWiskelBindingRows);
DataTypeInfo gDobWiskelBindGroupType =
    DefineDataType<DobWiskelBindGroup>("DobWiskelBindGroup", 52, kDobWiskelBindGroupRows);
DataTypeInfo gPaintBackdropDescriptorType =
    DefineDataType<PaintBackdropDescriptor>("PaintBackdropDescriptor", 120, kPaintBackdropDescriptorRows);
DataTypeInfo gPaintBrushDescriptorType =
    DefineDataType<PaintBrushDescriptor>("PaintBrushDescriptor", 128, kPaintBrushDescriptorRows);
DataTypeInfo gPaintTubeDescriptorType =
    DefineDataType<PaintTubeDescriptor>("PaintTubeDescriptor", 112, kPaintTubeDescriptorRows);
DataTypeInfo gSavePhysicsDataType =
    DefineDataType<SavePhysicsData>("SavePhysicsData", 20, kSavePhysicsDataRows);
DataTypeInfo gSavePhysicsType = DefineDataType<SavePhysics>("SavePhysics", 32, kSavePhysicsRows);
DataTypeInfo gSavePuzzleType = DefineDataType<SavePuzzle>("SavePuzzle", 16, kSavePuzzleRows);
DataTypeInfo gContentType = DefineDataType<Content>("Content", 8, kContentRows);
DataTypeInfo gSnapshotProfileType =
    DefineDataType<SnapshotProfile>("SnapshotProfile", 1608, kSnapshotProfileRows);
DataTypeInfo gSpriteBrushDescriptorType =
    DefineDataType<SpriteBrushDescriptor>("SpriteBrushDescriptor", 244, kSpriteBrushDescriptorRows);
DataTypeInfo gStickyTagDescriptorType =
    DefineDataType<StickyTagDescriptor>("StickyTagDescriptor", 248, kStickyTagDescriptorRows);
// Lies in place inside SaveProfileSettings, so a change of these 160 bytes also alters the layout
// of the saved profile.
DataTypeInfo gPlatformAwardStorageType =
    DefineDataType<PlatformAwardStorage>("PlatformAwardStorage", 160, kPlatformAwardStorageRows);
DataTypeInfo gSaveProfileSettingsType =
    DefineDataType<SaveProfileSettings>("SaveProfileSettings", 17292, kSaveProfileSettingsRows);

namespace {
// The list that decides what gets registered: an info defined above but not entered here stays
// unknown to the registry. Just addresses are stored, so the list itself is ready before the infos
// are initialised. The pointers are const but the infos are not, which lets the registry write to
// them. A container may precede its parts, as DobEnvironmentalTheme does DobLight.
DataTypeInfo* const kContentTypes[] = {
    &gAcetateDescriptorType,
    &gSaveThemeType,
    &gSaveWeatherType,
    &gSaveImageDataType,
    &gSaveBackPlaneType,
    &gSaveMagnetDataType,
    &gSaveMagnetType,
    &gSaveDecorativeType,
    &gSaveStickyTagType,
    &gSaveAcetatesType,
    &gSaveSkinningDataType,
    &gSaveSkinningType,
    &gSaveCreationType,
    &gDobBigLoadaItemType,
    &gDobBigLoadaType,
    &gDobClutType,
    &gDobDareLoadaItemType,
    &gDobDareLoadaType,
    &gDobDynamicMusicInstrumentNoteType,
    &gDobDynamicMusicWaveFormDescriptorType,
    &gDobDynamicMusicInstrumentDescriptorType,
    &gDobEnvironmentalThemeType,
    &gDobFogMapType,
    &gDobAudioRtpcType,
    &gDobAudioRtpcChangerType,
    &gDobAudioEventType,
    &gDobGameAudioEventsType,
    &gDobWiskelWithBindingType,
    &gDobWiskelAssetsType,
    &gDobLightType,
    &gDobOrviInstanceType,
    &gDobOrviEffectType,
    &gDobOrviControlType,
    &gDobMaterialListEntryType,
    &gDobMaterialListType,
    &gDobMotionChannelKeyFrameWwiseEventType,
    &gDobMotionChannelWwiseEventType,
    &gDobMotionChannelKeyFrameOrviType,
    &gDobMotionChannelOrviType,
    &gDobMotionBankEntryType,
    &gDobMotionBankContainerType,
    &gDobMotionBankType,
    &gDobChordChangeType,
    &gDobMusicSequenceType,
    &gDobNoteMapType,
    &gDobShadowRegionType,
    &gDobSkuLanguageType,
    &gDobSkuPlatformType,
    &gDobSkuType,
    &gDobSkuListType,
    &gDobVideoAudioEventType,
    &gDobVideoType,
    &gDobWeatherType,
    &gDobWwiseSoundBankType,
    &gDobWwiseStreamPackagedType,
    &gDobWwiseSoundBankCollectionType,
    &gWwiseEventSoundBankEntryType,
    &gWwiseHashTableHeadType,
    &gWwiseSoundBankFileNameType,
    &gDobWwiseEventTableType,
    &gErasorDescriptorType,
    &gFlipBookDescriptorType,
    &gDobWaveFormType,
    &gDobWiskelWaveFormType,
    &gDobWiskelMatrixType,
    &gDobWiskelUVType,
    &gDobWiskelMaterialType,
    &gDobWiskelMaterialSettingsType,
    &gDobWiskelTextureType,
    &gDobWiskelPassType,
    &gDobWiskelType,
    &gDobWiskelBindingType,
    &gDobWiskelBindGroupType,
    &gPaintBackdropDescriptorType,
    &gPaintBrushDescriptorType,
    &gPaintTubeDescriptorType,
    &gSavePhysicsDataType,
    &gSavePhysicsType,
    &gSavePuzzleType,
    &gContentType,
    &gSnapshotProfileType,
    &gSpriteBrushDescriptorType,
    &gStickyTagDescriptorType,
    &gPlatformAwardStorageType,
    &gSaveProfileSettingsType,
};
}  // namespace

// Gives read access to the list without registering anything. count must point to a valid size_t,
// since it is written without a check.
DataTypeInfo* const* ContentDataTypes(size_t* count) {
  *count = sizeof(kContentTypes) / sizeof(kContentTypes[0]);
  // The array has static storage, so the pointer stays valid for the whole run and the caller must
  // not free it.
  return kContentTypes;
}

// Registers the object schema types and then this list. It reads the infos, so call it once static
// initialisation is done and before records of these types are looked up by name.
void AddContentDataTypes() {
  // The palette records embed the object family's category entry.
  AddObjectSchemaTypes();
  // The count is taken from the array's size at compile time, so a new entry in the list is
  // registered without a change here.
  AddDataTypes(kContentTypes, sizeof(kContentTypes) / sizeof(kContentTypes[0]));
}

}  // namespace datamodel
