#include "datamodel/schema_content/content_records.h"

// Element rows as registered: names, kinds, offsets, counts and bit fields
// are a file format (stored element tables are matched against them), so
// they stand here exactly as the layouts were defined, in registered order.

namespace datamodel {

namespace {

DataTypeElement kAcetateDescriptorRows[] = {
    VarArray("FilterCategories", "FilterCategoryDescriptorEntry", 0),
    Record("ThemeForUnlockingOverride", "FilterCategoryDescriptorEntry", 8),
    Leaf("ToolTipName", "string", 16),
    Leaf("UnlockThreshold", "int", 24),
    Leaf("DefaultColour", "colour", 28),
    Leaf("WiskelBindingName", "filename", 32),
    Leaf("WiskelName", "filename", 40),
    Leaf("TextureName", "filename", 48),
    Leaf("Width", "int", 56),
    Leaf("Height", "int", 60),
    Leaf("BlownByFans", "bool", 64),
    Leaf("AcetatePlacedSound", "WwiseEvent", 68),
    Leaf("AudioLoopStartEvent", "WwiseEvent", 76),
    Leaf("AudioLoopEndEvent", "WwiseEvent", 84),
    Leaf("WiskelHandle", "U32", 92),
    Leaf("NumberOfInstancesActive", "S32", 96),
};
DataTypeElement kSaveThemeRows[] = {
    Leaf("ThemeHash", "U32", 0),
};
DataTypeElement kSaveWeatherRows[] = {
    Leaf("WeatherHash", "U32", 0),
};
DataTypeElement kSaveImageDataRows[] = {
    Leaf("ImageData", "U8", 0),
};
DataTypeElement kSaveBackPlaneRows[] = {
    VarArray("BackPlaneRGB", "SaveImageData", 0),
    VarArray("BackPlaneAlpha", "SaveImageData", 8),
};
DataTypeElement kSaveMagnetDataRows[] = {
    Leaf("AttachedToHash", "U32", 0),
    Leaf("PosAndScale", "U16", 4, 4),
    Leaf("Orientation", "U16", 12, 4),
};
DataTypeElement kSaveMagnetRows[] = {
    Record("ParentData", "SaveMagnetData", 0),
    VarArray("ChildData", "SaveMagnetData", 20),
    Leaf("IdHash", "U32", 28),
    Leaf("NameHash", "U32", 32),
    Leaf("Flags", "U32", 36),
};
DataTypeElement kSaveDecorativeRows[] = {
    Leaf("SpriteHash", "U32", 0),
    Leaf("AttachedToHash", "U32", 4),
    Leaf("Position", "U16", 8, 3),
    Leaf("TextureQuadrant", "U16", 14),
};
DataTypeElement kSaveStickyTagRows[] = {
    Leaf("StickyHash", "U32", 0), Leaf("AttachedToHash", "U32", 4), Leaf("Scale", "U16", 8),
    Leaf("Rotation", "U16", 10),  Leaf("Position", "U16", 12, 3),   Leaf("Normal", "U16", 18, 3),
    Leaf("index", "U16", 24),     Leaf("flipped", "U8", 26),        Leaf("paddingByte1", "U8", 27),
};
DataTypeElement kSaveAcetatesRows[] = {
    Leaf("AcetateHash", "U32", 0),  Leaf("Colour", "U32", 4),       Leaf("PositionX", "U16", 8),
    Leaf("PositionY", "U16", 10),   Leaf("Angle", "U16", 12),       Leaf("Scale", "U16", 14),
    Leaf("VelocityX", "U16", 16),   Leaf("VelocityY", "U16", 18),   Leaf("flipped", "U8", 20),
    Leaf("paddingByte1", "U8", 21), Leaf("paddingByte2", "U8", 22), Leaf("paddingByte3", "U8", 23),
};
DataTypeElement kSaveSkinningDataRows[] = {
    Leaf("MaterialHash", "U32", 0, 32),
};
DataTypeElement kSaveSkinningRows[] = {
    Record("ParentData", "SaveSkinningData", 0),
    VarArray("ChildData", "SaveSkinningData", 128),
    Leaf("NameHash", "U32", 136),
};
DataTypeElement kSaveCreationRows[] = {
    Record("ThemeData", "SaveTheme", 0),
    Record("WeatherData", "SaveWeather", 4),
    Record("BackPlaneData", "SaveBackPlane", 8),
    VarArray("MagnetData", "SaveMagnet", 24),
    VarArray("DecorativeData", "SaveDecorative", 32),
    VarArray("StickyData", "SaveStickyTag", 40),
    VarArray("AcetatesData", "SaveAcetates", 48),
    VarArray("SkinningData", "SaveSkinning", 56),
    Leaf("LevelHash", "U32", 64),
    Leaf("LevelModified", "U32", 68),
    Leaf("MusicHash", "U32", 72),
};
DataTypeElement kDobBigLoadaItemRows[] = {
    Leaf("BoxFile", "filename", 0),
    Leaf("BigFileHandle", "U32", 8),
};
DataTypeElement kDobBigLoadaRows[] = {
    VarArray("Files", "DobBigLoadaItem", 0),
};
DataTypeElement kDobClutRows[] = {
    Record("mClutAssetClient0", "DobAssetClient", 0),
    Record("mClutAssetClient1", "DobAssetClient", 20),
    Leaf("ClutFile0", "filename", 40),
    Leaf("ClutFile1", "filename", 48),
    Leaf("ScreenBlend", "float", 56),
    Leaf("ClutBlend", "float", 60),
    Leaf("mClutHandle", "int", 64),
};
DataTypeElement kDobDareLoadaItemRows[] = {
    Leaf("DogFile", "filename", 0),
};
DataTypeElement kDobDareLoadaRows[] = {
    VarArray("Files", "DobDareLoadaItem", 0),
};
DataTypeElement kDobDynamicMusicInstrumentNoteRows[] = {
    Leaf("BirthTime", "FP32", 0),    Leaf("GameObjectID", "U32", 4), Leaf("Rand", "U32", 8),
    Leaf("NoteOriginal", "U32", 12), Leaf("NoteCurrent", "U32", 16),
};
DataTypeElement kDobDynamicMusicWaveFormDescriptorRows[] = {
    Leaf("Type", "int", 0),       Leaf("BaseBase", "FP32", 4),   Leaf("BaseVar", "FP32", 8),
    Leaf("AmpBase", "FP32", 12),  Leaf("AmpVar", "FP32", 16),    Leaf("FreqBase", "FP32", 20),
    Leaf("FreqVar", "FP32", 24),  Leaf("PhaseBase", "FP32", 28), Leaf("PhaseVar", "FP32", 32),
    Leaf("ClampMin", "FP32", 36), Leaf("ClampMax", "FP32", 40),
};
DataTypeElement kDobDynamicMusicInstrumentDescriptorRows[] = {
    VarArray("PitchWaveForms", "DobDynamicMusicWaveFormDescriptor", 0),
    Record("Notes", "DobDynamicMusicInstrumentNote", 8, 128),
    Leaf("Min", "int", 2568),
    Leaf("Max", "int", 2572),
    Leaf("PitchYAmpBase", "int", 2576),
    Leaf("PitchYAmpVar", "int", 2580),
    Leaf("NoteLimit", "int", 2584),
    Leaf("ClampMin", "int", 2588),
    Leaf("ClampMax", "int", 2592),
    Leaf("LifeBase", "float", 2596),
    Leaf("LifeVar", "float", 2600),
    Leaf("BeatCount", "int", 2604),
    Leaf("InstrumentEvent", "WwiseEvent", 2608),
    Leaf("mEventID", "U32", 2616),
    Leaf("mRand", "U32", 2620),
    Leaf("mBeatIndex", "S32", 2624),
    Leaf("mNoteActiveCount", "S32", 2628),
    Leaf("mpNext", "reference", 2632),
};
DataTypeElement kDobEnvironmentalThemeRows[] = {
    VarArray("Lights", "DobLight", 0),
    VarArray("OrviEffects", "DobOrviEffect", 8),
    VarArray("FogMaps", "DobFogMap", 16),
    VarArray("FilterCategories", "FilterCategoryDescriptorEntry", 24),
    Leaf("ToolTipName", "string", 32),
    Leaf("SkyTextureName", "filename", 40),
    Leaf("ClutFile", "filename", 48),
    Leaf("ClutScreenBlend", "float", 56),
    Leaf("PlacedSound", "WwiseEvent", 60),
    Leaf("UnlockThreshold", "int", 68),
    Leaf("IsNightTime", "bool", 72),
    Leaf("AmbienceStartEvent", "WwiseEvent", 76),
    Leaf("AmbienceStopEvent", "WwiseEvent", 84),
    Leaf("TextureHandle", "U32", 92),
    Leaf("MaterialHandle", "U32", 96),
};
DataTypeElement kDobFogMapRows[] = {
    Record("Position", "Vector_3D", 0),
    Leaf("TextureName", "filename", 12),
    Leaf("Colour", "colour", 20),
    Leaf("Projection", "int", 24),
    Leaf("Near", "float", 28),
    Leaf("Far", "float", 32),
    Leaf("Bottom", "float", 36),
    Leaf("Top", "float", 40),
    Leaf("Radius", "float", 44),
    Leaf("FallOffStart", "float", 48),
    Leaf("pFogMapInstance", "reference", 52),
};
DataTypeElement kDobAudioRtpcRows[] = {
    Leaf("Name", "string", 0),  Leaf("Rtpc", "WwiseRtpc", 8), Leaf("DecayRate", "float", 16),
    Leaf("Value", "float", 20), Leaf("Min", "float", 24),     Leaf("Max", "float", 28),
};
DataTypeElement kDobAudioRtpcChangerRows[] = {
    Leaf("RtpcName", "string", 0),   Leaf("AbsoluteFlag", "bool", 8),   Leaf("Value", "float", 12),
    Leaf("Min", "float", 16),        Leaf("CoolDownTime", "float", 20), Leaf("CoolDownCounter", "float", 24),
    Leaf("mpRtpc", "reference", 28),
};
DataTypeElement kDobAudioEventRows[] = {
    VarArray("RtpcChangers", "DobAudioRtpcChanger", 0),
    Leaf("GameEvent", "int", 8),
    Leaf("AudioEvent", "WwiseEvent", 12),
};
DataTypeElement kDobGameAudioEventsRows[] = {
    VarArray("Events", "DobAudioEvent", 0),
    VarArray("Rtpcs", "DobAudioRtpc", 8),
};
DataTypeElement kDobWiskelWithBindingRows[] = {
    Leaf("BindingFile", "filename", 0),
    Leaf("WiskelFile", "filename", 8),
};
DataTypeElement kDobWiskelAssetsRows[] = {
    VarArray("Wiskels", "DobWiskelWithBinding", 0),
};
DataTypeElement kDobLightRows[] = {
    Record("Platforms", "PlatformFilterFlags", 0),
    Record("Position", "Vector_3D", 16),
    Leaf("LightName", "string", 28),
    Leaf("Type", "int", 36),
    Leaf("Colour", "colour", 40),
    Leaf("LightSet", "int", 44),
    Leaf("ShadowCast", "bool", 48),
    Leaf("ShadowLevel", "float", 52),
    Leaf("Modulation", "float", 56),
    Leaf("Radius", "float", 60),
    Leaf("FallOffStart", "float", 64),
    Leaf("LightAll", "bool", 68),
    Leaf("LightPeople", "bool", 72),
    Leaf("LightCreature", "bool", 76),
    Leaf("LightProp", "bool", 80),
    Leaf("HorizontalOffset", "float", 84),
    Leaf("VerticalOffset", "float", 88),
    Leaf("RimAsKey", "bool", 92),
    Leaf("Intensity", "float", 96),
    Leaf("Local", "int", 100),
    Leaf("MixGroup", "int", 104),
    Leaf("DirectionPitch", "float", 108),
    Leaf("DirectionYaw", "float", 112),
    Leaf("LightHandle", "int", 116),
};
DataTypeElement kDobOrviInstanceRows[] = {
    Record("mGushAssetClient", "DobAssetClient", 0),
    Leaf("mpEff", "int", 20),
    Leaf("mpDef", "int", 24),
    Leaf("mpLocator", "int", 28),
    Leaf("mpTrigger", "int", 32),
    Leaf("mpScaler", "int", 36),
    Leaf("mFlags", "int", 40),
    Leaf("mDuration", "float", 44),
    Leaf("mParticleDuration", "float", 48),
};
DataTypeElement kDobOrviEffectRows[] = {
    Record("PostProTint", "ColourRGBA", 0),
    Record("ParticleTint", "ColourRGBA", 16),
    Record("Position", "Vector_3D", 32),
    Record("mOrviInstance", "DobOrviInstance", 44),
    Leaf("OefName", "filename", 96),
    Leaf("BlendWeight", "float", 104),
    Leaf("On", "bool", 108),
    Leaf("Rotation", "float", 112),
};
DataTypeElement kDobOrviControlRows[] = {
    Leaf("Lod0", "float", 0),  Leaf("Lod1", "float", 4),  Leaf("Lod2", "float", 8),
    Leaf("Lod3", "float", 12), Leaf("Lod4", "float", 16), Leaf("Lod5", "float", 20),
    Leaf("Lod6", "float", 24), Leaf("Lod7", "float", 28),
};
DataTypeElement kDobMaterialListEntryRows[] = {
    VarArray("FilterCategories", "FilterCategoryDescriptorEntry", 0),
    Record("ThemeForUnlockingOverride", "FilterCategoryDescriptorEntry", 8),
    Leaf("ToolTipName", "string", 16),
    Leaf("TextureName", "filename", 24),
    Leaf("NormalMapName", "filename", 32),
    Leaf("SpecularMapName", "filename", 40),
    Leaf("ReskinSound", "WwiseEvent", 48),
    Leaf("UnlockThreshold", "int", 56),
    Leaf("ConstantCount", "U32", 60),
    Leaf("SpecularTintR", "float", 64),
    Leaf("SpecularTintG", "float", 68),
    Leaf("SpecularTintB", "float", 72),
    Leaf("SpecularTintA", "float", 76),
    Leaf("Shinyness", "float", 80),
    Leaf("HighlightSize", "float", 84),
    Leaf("DiffuseWrapScale", "float", 88),
    Leaf("DiffuseWrapOffset", "float", 92),
    Leaf("BlendSpecularTintR", "float", 96),
    Leaf("BlendSpecularTintG", "float", 100),
    Leaf("BlendSpecularTintB", "float", 104),
    Leaf("BlendSpecularTintA", "float", 108),
    Leaf("BlendShinyness", "float", 112),
    Leaf("BlendHighlightSize", "float", 116),
    Leaf("Unused", "float", 120),
    Leaf("ParallaxMapStrength", "float", 124),
    Leaf("FresnellFalloff", "float", 128),
    Leaf("AlphaThreshold", "float", 132),
    Leaf("SpecularModularity", "float", 136),
    Leaf("EnvmapStrength", "float", 140),
    Leaf("TextureHandle", "U32", 144),
    Leaf("MaterialHandle", "U32", 148),
    Leaf("NormalMapTextureHandle", "U32", 152),
    Leaf("SpecularMapTextureHandle", "U32", 156),
    Leaf("NumberOfInstancesActive", "S32", 160),
};
DataTypeElement kDobMaterialListRows[] = {
    VarArray("Materials", "DobMaterialListEntry", 0),
};
DataTypeElement kDobMotionChannelKeyFrameWwiseEventRows[] = {
    Leaf("KeyFrameTime", "float", 0),
};
DataTypeElement kDobMotionChannelWwiseEventRows[] = {
    VarArray("KeyFrames", "DobMotionChannelKeyFrameWwiseEvent", 0),
    Leaf("EventName", "WwiseEvent", 8),
};
DataTypeElement kDobMotionChannelKeyFrameOrviRows[] = {
    Leaf("KeyFrameTime", "float", 0),
    Leaf("On", "bool", 4),
};
DataTypeElement kDobMotionChannelOrviRows[] = {
    Record("mOrviInstance", "DobOrviInstance", 0),
    VarArray("KeyFrames", "DobMotionChannelKeyFrameOrvi", 52),
    Leaf("BoneName", "string", 60),
    Leaf("OefName", "filename", 68),
};
DataTypeElement kDobMotionBankEntryRows[] = {
    VarArray("Orvi", "DobMotionChannelOrvi", 0),
    VarArray("Wwise", "DobMotionChannelWwiseEvent", 8),
    Record("Platforms", "PlatformFilterFlags", 16),
    Leaf("MotionFile", "filename", 32),
    Leaf("HighQuality", "bool", 40),
};
DataTypeElement kDobMotionBankContainerRows[] = {
    VarArray("Entries", "DobMotionBankEntry", 0),
    Leaf("MotionName", "string", 8),
    Leaf("mpHashNext", "reference", 16),
};
DataTypeElement kDobMotionBankRows[] = {
    VarArray("Motions", "DobMotionBankContainer", 0),
    Leaf("ModelName", "filename", 8),
};
DataTypeElement kDobChordChangeRows[] = {
    Leaf("Bar", "int", 0),
    Leaf("Beat", "int", 4),
    Leaf("NoteMap", "string", 8),
};
DataTypeElement kDobMusicSequenceRows[] = {
    VarArray("ChordChanges", "DobChordChange", 0),
    Record("ThemeForUnlockingOverride", "FilterCategoryDescriptorEntry", 8),
    Leaf("MusicEventName", "WwiseEvent", 16),
    Leaf("UnlockThreshold", "int", 24),
};
DataTypeElement kDobNoteMapRows[] = {
    Leaf("C", "int", 0),   Leaf("Db", "int", 4), Leaf("D", "int", 8),   Leaf("Eb", "int", 12),
    Leaf("E", "int", 16),  Leaf("F", "int", 20), Leaf("Gb", "int", 24), Leaf("G", "int", 28),
    Leaf("Ab", "int", 32), Leaf("A", "int", 36), Leaf("Bb", "int", 40), Leaf("B", "int", 44),
};
DataTypeElement kDobShadowRegionRows[] = {
    Record("Position", "Vector_3D", 0),         Record("Extents", "Vector_3D", 12),
    Record("NextGenPosition", "Vector_3D", 24), Record("NextGenExtents", "Vector_3D", 36),
    Leaf("LightCamHeight", "float", 48),        Leaf("LightCamNear", "float", 52),
    Leaf("LightCamFar", "float", 56),           Leaf("NextGenLightCamHeight", "float", 60),
    Leaf("NextGenLightCamNear", "float", 64),   Leaf("NextGenLightCamFar", "float", 68),
    Leaf("RotationAngle", "float", 72),         Leaf("ShadowMapBiasPCF", "float", 76),
    Leaf("ShadowTintRed", "int", 80),           Leaf("ShadowTintGreen", "int", 84),
    Leaf("ShadowTintBlue", "int", 88),          Leaf("DisplayRegion", "bool", 92),
    Leaf("DisplaySilhouette", "bool", 96),      Leaf("DisableShadow", "bool", 100),
    Leaf("EnableRegionAdjust", "bool", 104),    Leaf("EnableSkinShadows", "bool", 108),
};
DataTypeElement kDobSkuLanguageRows[] = {
    Leaf("Language", "string", 0),
};
DataTypeElement kDobSkuPlatformRows[] = {
    Leaf("Platform", "string", 0),
};
DataTypeElement kDobSkuRows[] = {
    VarArray("Platform", "DobSkuPlatform", 0),
    VarArray("Languages", "DobSkuLanguage", 8),
    Leaf("SkuKey", "string", 16),
    Leaf("SkuCode", "string", 24),
    Leaf("WbtsProjectID", "string", 32),
    Leaf("SkuID", "string", 40),
};
DataTypeElement kDobSkuListRows[] = {
    VarArray("SkuList", "DobSku", 0),
};
DataTypeElement kDobVideoAudioEventRows[] = {
    Record("Platforms", "PlatformFilterFlags", 0),
    Leaf("Event", "WwiseEvent", 16),
    Leaf("FrameIndex", "int", 24),
    Leaf("TriggeredFlag", "bool", 28),
};
DataTypeElement kDobVideoRows[] = {
    VarArray("AudioEvents", "DobVideoAudioEvent", 0),
    Leaf("MovieFile", "filename", 8),
};
DataTypeElement kDobWeatherRows[] = {
    Record("WeatherEffect", "DobOrviEffect", 0),
    Record("ThemeForUnlockingOverride", "FilterCategoryDescriptorEntry", 116),
    Leaf("ToolTipName", "string", 124),
    Leaf("AmbienceStartEvent", "WwiseEvent", 132),
    Leaf("AmbienceStopEvent", "WwiseEvent", 140),
    Leaf("UnlockThreshold", "int", 148),
};
DataTypeElement kDobWwiseSoundBankRows[] = {
    Leaf("SoundBankName", "filename", 0),
};
DataTypeElement kDobWwiseStreamPackagedRows[] = {
    Leaf("PackageName", "filename", 0),
};
DataTypeElement kDobWwiseSoundBankCollectionRows[] = {
    VarArray("SoundBanks", "DobWwiseSoundBank", 0),
};
DataTypeElement kWwiseEventSoundBankEntryRows[] = {
    Leaf("Event", "WwiseEvent", 0),
    Leaf("SoundBankIndex", "int", 8),
};
DataTypeElement kWwiseHashTableHeadRows[] = {
    VarArray("Entries", "WwiseEventSoundBankEntry", 0),
};
DataTypeElement kWwiseSoundBankFileNameRows[] = {
    Leaf("FileName", "string", 0),
};
DataTypeElement kDobWwiseEventTableRows[] = {
    VarArray("SoundBankFileNames", "WwiseSoundBankFileName", 0),
    Record("HashTable", "WwiseHashTableHead", 8, 256),
    Leaf("SoundBanksXML", "filename", 2056),
};
DataTypeElement kErasorDescriptorRows[] = {
    Leaf("ToolTipName", "string", 0),
    Leaf("TextureName", "filename", 8),
    Leaf("DynamicMusicInstrument", "string", 16),
    Leaf("StickerPlacedSound", "WwiseEvent", 24),
    Leaf("PaintStartEvent", "WwiseEvent", 32),
    Leaf("PaintStopEvent", "WwiseEvent", 40),
    Leaf("PaintChangeDirectionEvent", "WwiseEvent", 48),
    Leaf("TextureWidth", "int", 56),
    Leaf("TextureHeight", "int", 60),
    Leaf("TextureHandle", "U32", 64),
    Leaf("MaterialPass1", "U32", 68),
    Leaf("MaterialPass2", "U32", 72),
};
DataTypeElement kFlipBookDescriptorRows[] = {
    Record("Material", "DobMaterialListEntry", 0),
    VarArray("FilterCategories", "FilterCategoryDescriptorEntry", 164),
    Leaf("Name", "string", 172),
    Leaf("UnlockThreshold", "int", 180),
    Leaf("Ground", "bool", 184),
    Leaf("DefaultColour", "colour", 188),
};
DataTypeElement kDobWaveFormRows[] = {
    Leaf("ID", "U32", 0),
    Leaf("Type", "int", 4),
    Leaf("Base", "F32", 8),
    Leaf("Phase", "F32", 12),
    Leaf("Freq", "F32", 16),
    Leaf("Amp", "F32", 20),
    Leaf("ClampMin", "F32", 24),
    Leaf("ClampMax", "F32", 28),
    Leaf("BaseVariance", "F32", 32),
    Leaf("PhaseVariance", "F32", 36),
    Leaf("FreqVariance", "F32", 40),
    Leaf("AmpVariance", "F32", 44),
    Leaf("ClampMinVariance", "F32", 48),
    Leaf("ClampMaxVariance", "F32", 52),
};
DataTypeElement kDobWiskelWaveFormRows[] = {
    Record("WaveForm", "DobWaveForm", 0),
    Leaf("Target", "int", 56),
};
DataTypeElement kDobWiskelMatrixRows[] = {
    Leaf("XX", "F32", 0),  Leaf("XY", "F32", 4),  Leaf("XZ", "F32", 8),  Leaf("XW", "F32", 12),
    Leaf("YX", "F32", 16), Leaf("YY", "F32", 20), Leaf("YZ", "F32", 24), Leaf("YW", "F32", 28),
    Leaf("ZX", "F32", 32), Leaf("ZY", "F32", 36), Leaf("ZZ", "F32", 40), Leaf("ZW", "F32", 44),
    Leaf("WX", "F32", 48), Leaf("WY", "F32", 52), Leaf("WZ", "F32", 56), Leaf("WW", "F32", 60),
};
DataTypeElement kDobWiskelUVRows[] = {
    Record("Matrix", "DobWiskelMatrix", 0),
    VarArray("WaveForm", "DobWaveForm", 64),
    Leaf("BaseU", "F32", 72),
    Leaf("BaseV", "F32", 76),
    Leaf("SpeedU", "F32", 80),
    Leaf("SpeedV", "F32", 84),
    Leaf("QuantiseU", "F32", 88),
    Leaf("QuantiseV", "F32", 92),
};
DataTypeElement kDobWiskelMaterialRows[] = {
    Leaf("RefCount", "S32", 0),
    Leaf("TextureNameHash", "U32", 4),
    Leaf("LayerGroup", "int", 8),
    Leaf("mpInstanceID", "reference", 12),
    Leaf("FlagPrepass", "bool", 16),
    Leaf("Layer", "S32", 20),
    Leaf("Type", "int", 24),
    Leaf("BaseMaterialHandle", "U32", 28),
    Leaf("BaseTextureHandle", "U32", 32),
    Leaf("PrePassMaterialHandle", "U32", 36),
    Leaf("ZBias", "S32", 40),
    Leaf("MipMapBias", "F32", 44),
    Leaf("pWiskelInstance", "reference", 48),
};
DataTypeElement kDobWiskelMaterialSettingsRows[] = {
    Bits("AlphaTestEnable", "bool", 0, 1, 0),
    Bits("AlphaWriteDisable", "bool", 0, 1, 1),
    Bits("Bind", "bool", 0, 1, 2),
    Bits("UseLayerGroup", "bool", 0, 1, 3),
    Bits("RGBWriteDisable", "bool", 0, 1, 4),
    Bits("VertexMod", "bool", 0, 1, 5),
    Bits("WrapU", "bool", 0, 1, 6),
    Bits("WrapV", "bool", 0, 1, 7),
    Bits("ZWrite", "bool", 0, 1, 8),
    Bits("Surface", "int", 0, 1, 9),
    Bits("LayerGroup", "int", 0, 5, 10),
    Bits("BlendMode", "int", 0, 5, 15),
    Bits("TextureMode", "int", 0, 3, 20),
    Bits("AlphaTestMode", "int", 0, 3, 23),
    Bits("ZTestMode", "int", 0, 3, 26),
    Bits("AlphaTestValue", "int", 4, 32, 0),
    Bits("BindWidth", "int", 8, 32, 0),
    Bits("BindHeight", "int", 12, 32, 0),
    Bits("LayerIndex", "int", 16, 32, 0),
    Leaf("MipMapBias", "F32", 20),
    Leaf("ZBias", "S32", 24),
    Leaf("RenderRegionName", "string", 28),
};
DataTypeElement kDobWiskelTextureRows[] = {
    Leaf("TextureName", "string", 0),
    Leaf("TextureHandle", "U32", 8),
    Leaf("BaseTextureFlag", "bool", 12),
};
DataTypeElement kDobWiskelPassRows[] = {
    VarArray("Textures", "DobWiskelTexture", 0),
    VarArray("WaveForms", "DobWiskelWaveForm", 8),
    VarArray("UVTransforms", "DobWiskelUV", 16),
    Record("MaterialSettings", "DobWiskelMaterialSettings", 24),
    Bits("Disabled", "bool", 60, 1, 0),
    Bits("AnimationPingPong", "bool", 60, 1, 1),
    Bits("Infinite", "bool", 60, 1, 2),
    Bits("InterFrameBlend", "bool", 60, 1, 3),
    Bits("InterFrameCrossFade", "bool", 60, 1, 4),
    Bits("Looping", "bool", 60, 1, 5),
    Bits("Fog", "bool", 60, 1, 6),
    Bits("Hold", "bool", 60, 1, 7),
    Leaf("Colour0", "colour", 64),
    Leaf("Colour1", "colour", 68),
    Bits("CullType", "int", 60, 2, 8),
    Bits("ShaderType", "int", 60, 2, 10),
    Leaf("Duration", "float", 72),
    Leaf("FadeInTime", "float", 76),
    Leaf("FadeOutTime", "float", 80),
    Leaf("LoopTime", "float", 84),
    Leaf("PauseTime", "float", 88),
    Leaf("AnimSpeed", "float", 92),
};
DataTypeElement kDobWiskelRows[] = {
    VarArray("Passes", "DobWiskelPass", 0),
    Leaf("Name", "string", 8),
    Leaf("mpNext", "reference", 16),
};
DataTypeElement kDobWiskelBindingRows[] = {
    VarArray("Wiskels", "DobWiskel", 0),
    Leaf("CrossFade", "bool", 8),
    Leaf("CrossFadeTime", "F32", 12),
    Leaf("MurloVariableName", "string", 16),
};
DataTypeElement kDobWiskelBindGroupRows[] = {
    Record("Binding", "DobWiskelBinding", 0),    Bits("UseBaseMaterial", "bool", 24, 1, 0),
    Bits("Instancing", "bool", 24, 1, 1),        Bits("Global", "bool", 24, 1, 2),
    Leaf("TextureName", "string", 28),           Leaf("MurloNodeName", "string", 36),
    Leaf("mpInstanceTemplate", "reference", 44), Leaf("mpInstances", "reference", 48),
};
DataTypeElement kPaintBackdropDescriptorRows[] = {
    Record("ThemeForUnlockingOverride", "FilterCategoryDescriptorEntry", 0),
    Leaf("UnlockThreshold", "int", 8),
    Leaf("DefaultColour", "colour", 12),
    Leaf("Rate", "int", 16),
    Leaf("Transparency", "float", 20),
    Leaf("UScale", "float", 24),
    Leaf("VScale", "float", 28),
    Leaf("TextureName", "filename", 32),
    Leaf("MaskName", "filename", 40),
    Leaf("DynamicMusicInstrument", "string", 48),
    Leaf("BackdropPlacedSound", "WwiseEvent", 56),
    Leaf("PaintStartEvent", "WwiseEvent", 64),
    Leaf("PaintStopEvent", "WwiseEvent", 72),
    Leaf("PaintChangeDirectionEvent", "WwiseEvent", 80),
    Leaf("TextureWidth", "int", 88),
    Leaf("TextureHeight", "int", 92),
    Leaf("MaskWidth", "int", 96),
    Leaf("MaskHeight", "int", 100),
    Leaf("DiffuseTexture", "U32", 104),
    Leaf("MaskTexture", "U32", 108),
    Leaf("MaterialPass1", "U32", 112),
    Leaf("MaterialPass2", "U32", 116),
};
DataTypeElement kPaintBrushDescriptorRows[] = {
    Record("ThemeForUnlockingOverride", "FilterCategoryDescriptorEntry", 0),
    Leaf("UnlockThreshold", "int", 8),
    Leaf("Sticker", "bool", 12),
    Leaf("Additive", "bool", 16),
    Leaf("DefaultColour", "colour", 20),
    Leaf("Scatter", "int", 24),
    Leaf("ScatterJitter", "float", 28),
    Leaf("ScatterAmount", "float", 32),
    Leaf("SizeJitter", "float", 36),
    Leaf("AngleJitter", "float", 40),
    Leaf("OpacityJitter", "float", 44),
    Leaf("HueJitter", "float", 48),
    Leaf("SaturationJitter", "float", 52),
    Leaf("BrightnessJitter", "float", 56),
    Leaf("TextureName", "filename", 60),
    Leaf("DynamicMusicInstrument", "string", 68),
    Leaf("StickerPlacedSound", "WwiseEvent", 76),
    Leaf("PaintStartEvent", "WwiseEvent", 84),
    Leaf("PaintStopEvent", "WwiseEvent", 92),
    Leaf("PaintChangeDirectionEvent", "WwiseEvent", 100),
    Leaf("TextureWidth", "int", 108),
    Leaf("TextureHeight", "int", 112),
    Leaf("TextureHandle", "U32", 116),
    Leaf("MaterialPass1", "U32", 120),
    Leaf("MaterialPass2", "U32", 124),
};
DataTypeElement kPaintTubeDescriptorRows[] = {
    Record("ThemeForUnlockingOverride", "FilterCategoryDescriptorEntry", 0),
    Leaf("UnlockThreshold", "int", 8),
    Leaf("DefaultColour", "colour", 12),
    Leaf("Rate", "int", 16),
    Leaf("Transparency", "float", 20),
    Leaf("TextureName", "filename", 24),
    Leaf("MaskName", "filename", 32),
    Leaf("DynamicMusicInstrument", "string", 40),
    Leaf("PaintStartEvent", "WwiseEvent", 48),
    Leaf("PaintStopEvent", "WwiseEvent", 56),
    Leaf("PaintChangeDirectionEvent", "WwiseEvent", 64),
    Leaf("TextureWidth", "int", 72),
    Leaf("TextureHeight", "int", 76),
    Leaf("MaskWidth", "int", 80),
    Leaf("MaskHeight", "int", 84),
    Leaf("XOffset", "float", 88),
    Leaf("YOffset", "float", 92),
    Leaf("DiffuseTexture", "U32", 96),
    Leaf("MaskTexture", "U32", 100),
    Leaf("MaterialPass1", "U32", 104),
    Leaf("MaterialPass2", "U32", 108),
};
DataTypeElement kSavePhysicsDataRows[] = {
    Leaf("NameHash", "U32", 0),    Leaf("Flags", "U16", 4),        Leaf("Rotation", "U16", 6),
    Leaf("Position", "F32", 8, 2), Leaf("GluedToHash", "U32", 16),
};
DataTypeElement kSavePhysicsRows[] = {
    Record("ParentData", "SavePhysicsData", 0),
    VarArray("ChildData", "SavePhysicsData", 20),
    Leaf("NameHash", "U32", 28),
};
DataTypeElement kSavePuzzleRows[] = {
    VarArray("PhysicsData", "SavePhysics", 0),
    Leaf("PuzzleHash", "U32", 8),
    Leaf("PuzzleMode", "U32", 12),
};
DataTypeElement kContentRows[] = {
    Leaf("CategoryType", "S32", 0),
    Leaf("ContentId", "S32", 4),
};
DataTypeElement kSnapshotProfileRows[] = {
    Record("ContentId", "Content", 0),
    VarArray("ThumbnailRGB", "SaveImageData", 8),
    Leaf("ContentType", "S32", 16),
    Leaf("Score", "S32", 20),
    Leaf("Sparks", "S32", 24),
    Leaf("PuzzleNameHash", "S32", 28),
    Leaf("LevelNameHash", "S32", 32),
    Leaf("HALNameIDHash", "S32", 36),
    Leaf("InitialCreationDate", "S32", 40),
    Leaf("OriginalAuthorName", "U16", 44, 256),
    Leaf("LastAuthorName", "U16", 556, 256),
    Leaf("Name", "U16", 1068, 256),
    Leaf("DLCMask", "S32", 1580, 4),
    Leaf("LocalSnapshot", "bool", 1596),
    Leaf("PuzzleIndex", "S32", 1600),
    Leaf("SparksAvailableFromPuzzle", "S32", 1604),
};
DataTypeElement kSpriteBrushDescriptorRows[] = {
    Record("Material", "DobMaterialListEntry", 0),
    Record("ThemeForUnlockingOverride", "FilterCategoryDescriptorEntry", 164),
    Leaf("ToolTipName", "string", 172),
    Leaf("UnlockThreshold", "int", 180),
    Leaf("DefaultColour", "colour", 184),
    Leaf("Radius", "float", 188),
    Leaf("Proximity", "float", 192),
    Leaf("wobbleCPS", "float", 196),
    Leaf("wobbleMagnitude", "float", 200),
    Leaf("IsQuartered", "bool", 204),
    Leaf("Width", "float", 208),
    Leaf("Height", "float", 212),
    Leaf("PaintStartEvent", "WwiseEvent", 216),
    Leaf("PaintStopEvent", "WwiseEvent", 224),
    Leaf("CreationOefName", "filename", 232),
    Leaf("NumberOfInstancesActive", "S32", 240),
};
DataTypeElement kStickyTagDescriptorRows[] = {
    Record("Material", "DobMaterialListEntry", 0),
    VarArray("FilterCategories", "FilterCategoryDescriptorEntry", 164),
    Record("ThemeForUnlockingOverride", "FilterCategoryDescriptorEntry", 172),
    Leaf("ToolTipName", "string", 180),
    Leaf("UnlockThreshold", "int", 188),
    Leaf("DefaultColour", "colour", 192),
    Leaf("Width", "float", 196),
    Leaf("Height", "float", 200),
    Leaf("TwoStage", "bool", 204),
    Leaf("PaintStartEvent", "WwiseEvent", 208),
    Leaf("PaintStopEvent", "WwiseEvent", 216),
    Leaf("WiskelBindingName", "filename", 224),
    Leaf("WiskelName", "filename", 232),
    Leaf("WiskelHandle", "U32", 240),
    Leaf("NumberOfInstancesActive", "S32", 244),
};
DataTypeElement kPlatformAwardStorageRows[] = {
    Leaf("numQVPicksDownloaded", "U32", 0), Leaf("favouritedUsers", "U32", 4, 10),
    Leaf("solvedUGPs", "S32", 44, 20),      Leaf("balloonsBurst", "S32", 124),
    Leaf("explosionsSetOff", "S32", 128),   Leaf("hooksAttached", "S32", 132),
    Leaf("toastEaten", "S32", 136),         Leaf("brushTypesUsed", "U32", 140),
    Leaf("rocketTypesUsed", "U32", 144),    Leaf("creatureTypesUsedA", "U32", 148),
    Leaf("creatureTypesUsedB", "U32", 152), Leaf("vehicleDistanceDriven", "FP32", 156),
};
DataTypeElement kSaveProfileSettingsRows[] = {
    Record("AwardStorage", "PlatformAwardStorage", 0),
    Leaf("SFXVolume", "U32", 160),
    Leaf("MusicVolume", "U32", 164),
    Leaf("MoveSensitivity", "F32", 168),
    Leaf("LeftHandedKeyboard", "U32", 172),
    Leaf("UnlockingData", "U32", 176, 4096),
    Leaf("ZanvilChainData", "U32", 16560, 64),
    Leaf("ZanvilChainProgress", "F32", 16816, 32),
    Leaf("TutorialCompletionState", "U32", 16944),
    Leaf("HelixBars", "F32", 16948, 5),
    Leaf("HomeLevelDefaultCreationLoaded", "bool", 16968),
    Leaf("OnlineUsername", "U8", 16972, 256),
    Leaf("OnlinePassword", "U8", 17228, 64),
};

// Every field of every packed record sits where its row says.
static_assert(offsetof(AcetateDescriptor, FilterCategories) == 0, "");
static_assert(offsetof(AcetateDescriptor, ThemeForUnlockingOverride) == 8, "");
static_assert(offsetof(AcetateDescriptor, ToolTipName) == 16, "");
static_assert(offsetof(AcetateDescriptor, UnlockThreshold) == 24, "");
static_assert(offsetof(AcetateDescriptor, DefaultColour) == 28, "");
static_assert(offsetof(AcetateDescriptor, WiskelBindingName) == 32, "");
static_assert(offsetof(AcetateDescriptor, WiskelName) == 40, "");
static_assert(offsetof(AcetateDescriptor, TextureName) == 48, "");
static_assert(offsetof(AcetateDescriptor, Width) == 56, "");
static_assert(offsetof(AcetateDescriptor, Height) == 60, "");
static_assert(offsetof(AcetateDescriptor, BlownByFans) == 64, "");
static_assert(offsetof(AcetateDescriptor, AcetatePlacedSound) == 68, "");
static_assert(offsetof(AcetateDescriptor, AudioLoopStartEvent) == 76, "");
static_assert(offsetof(AcetateDescriptor, AudioLoopEndEvent) == 84, "");
static_assert(offsetof(AcetateDescriptor, WiskelHandle) == 92, "");
static_assert(offsetof(AcetateDescriptor, NumberOfInstancesActive) == 96, "");
static_assert(offsetof(SaveTheme, ThemeHash) == 0, "");
static_assert(offsetof(SaveWeather, WeatherHash) == 0, "");
static_assert(offsetof(SaveImageData, ImageData) == 0, "");
static_assert(offsetof(SaveBackPlane, BackPlaneRGB) == 0, "");
static_assert(offsetof(SaveBackPlane, BackPlaneAlpha) == 8, "");
static_assert(offsetof(SaveMagnetData, AttachedToHash) == 0, "");
static_assert(offsetof(SaveMagnetData, PosAndScale) == 4, "");
static_assert(offsetof(SaveMagnetData, Orientation) == 12, "");
static_assert(offsetof(SaveMagnet, ParentData) == 0, "");
static_assert(offsetof(SaveMagnet, ChildData) == 20, "");
static_assert(offsetof(SaveMagnet, IdHash) == 28, "");
static_assert(offsetof(SaveMagnet, NameHash) == 32, "");
static_assert(offsetof(SaveMagnet, Flags) == 36, "");
static_assert(offsetof(SaveDecorative, SpriteHash) == 0, "");
static_assert(offsetof(SaveDecorative, AttachedToHash) == 4, "");
static_assert(offsetof(SaveDecorative, Position) == 8, "");
static_assert(offsetof(SaveDecorative, TextureQuadrant) == 14, "");
static_assert(offsetof(SaveStickyTag, StickyHash) == 0, "");
static_assert(offsetof(SaveStickyTag, AttachedToHash) == 4, "");
static_assert(offsetof(SaveStickyTag, Scale) == 8, "");
static_assert(offsetof(SaveStickyTag, Rotation) == 10, "");
static_assert(offsetof(SaveStickyTag, Position) == 12, "");
static_assert(offsetof(SaveStickyTag, Normal) == 18, "");
static_assert(offsetof(SaveStickyTag, index) == 24, "");
static_assert(offsetof(SaveStickyTag, flipped) == 26, "");
static_assert(offsetof(SaveStickyTag, paddingByte1) == 27, "");
static_assert(offsetof(SaveAcetates, AcetateHash) == 0, "");
static_assert(offsetof(SaveAcetates, Colour) == 4, "");
static_assert(offsetof(SaveAcetates, PositionX) == 8, "");
static_assert(offsetof(SaveAcetates, PositionY) == 10, "");
static_assert(offsetof(SaveAcetates, Angle) == 12, "");
static_assert(offsetof(SaveAcetates, Scale) == 14, "");
static_assert(offsetof(SaveAcetates, VelocityX) == 16, "");
static_assert(offsetof(SaveAcetates, VelocityY) == 18, "");
static_assert(offsetof(SaveAcetates, flipped) == 20, "");
static_assert(offsetof(SaveAcetates, paddingByte1) == 21, "");
static_assert(offsetof(SaveAcetates, paddingByte2) == 22, "");
static_assert(offsetof(SaveAcetates, paddingByte3) == 23, "");
static_assert(offsetof(SaveSkinningData, MaterialHash) == 0, "");
static_assert(offsetof(SaveSkinning, ParentData) == 0, "");
static_assert(offsetof(SaveSkinning, ChildData) == 128, "");
static_assert(offsetof(SaveSkinning, NameHash) == 136, "");
static_assert(offsetof(SaveCreation, ThemeData) == 0, "");
static_assert(offsetof(SaveCreation, WeatherData) == 4, "");
static_assert(offsetof(SaveCreation, BackPlaneData) == 8, "");
static_assert(offsetof(SaveCreation, MagnetData) == 24, "");
static_assert(offsetof(SaveCreation, DecorativeData) == 32, "");
static_assert(offsetof(SaveCreation, StickyData) == 40, "");
static_assert(offsetof(SaveCreation, AcetatesData) == 48, "");
static_assert(offsetof(SaveCreation, SkinningData) == 56, "");
static_assert(offsetof(SaveCreation, LevelHash) == 64, "");
static_assert(offsetof(SaveCreation, LevelModified) == 68, "");
static_assert(offsetof(SaveCreation, MusicHash) == 72, "");
static_assert(offsetof(DobBigLoadaItem, BoxFile) == 0, "");
static_assert(offsetof(DobBigLoadaItem, BigFileHandle) == 8, "");
static_assert(offsetof(DobBigLoada, Files) == 0, "");
static_assert(offsetof(DobClut, mClutAssetClient0) == 0, "");
static_assert(offsetof(DobClut, mClutAssetClient1) == 20, "");
static_assert(offsetof(DobClut, ClutFile0) == 40, "");
static_assert(offsetof(DobClut, ClutFile1) == 48, "");
static_assert(offsetof(DobClut, ScreenBlend) == 56, "");
static_assert(offsetof(DobClut, ClutBlend) == 60, "");
static_assert(offsetof(DobClut, mClutHandle) == 64, "");
static_assert(offsetof(DobDareLoadaItem, DogFile) == 0, "");
static_assert(offsetof(DobDareLoada, Files) == 0, "");
static_assert(offsetof(DobDynamicMusicInstrumentNote, BirthTime) == 0, "");
static_assert(offsetof(DobDynamicMusicInstrumentNote, GameObjectID) == 4, "");
static_assert(offsetof(DobDynamicMusicInstrumentNote, Rand) == 8, "");
static_assert(offsetof(DobDynamicMusicInstrumentNote, NoteOriginal) == 12, "");
static_assert(offsetof(DobDynamicMusicInstrumentNote, NoteCurrent) == 16, "");
static_assert(offsetof(DobDynamicMusicWaveFormDescriptor, Type) == 0, "");
static_assert(offsetof(DobDynamicMusicWaveFormDescriptor, BaseBase) == 4, "");
static_assert(offsetof(DobDynamicMusicWaveFormDescriptor, BaseVar) == 8, "");
static_assert(offsetof(DobDynamicMusicWaveFormDescriptor, AmpBase) == 12, "");
static_assert(offsetof(DobDynamicMusicWaveFormDescriptor, AmpVar) == 16, "");
static_assert(offsetof(DobDynamicMusicWaveFormDescriptor, FreqBase) == 20, "");
static_assert(offsetof(DobDynamicMusicWaveFormDescriptor, FreqVar) == 24, "");
static_assert(offsetof(DobDynamicMusicWaveFormDescriptor, PhaseBase) == 28, "");
static_assert(offsetof(DobDynamicMusicWaveFormDescriptor, PhaseVar) == 32, "");
static_assert(offsetof(DobDynamicMusicWaveFormDescriptor, ClampMin) == 36, "");
static_assert(offsetof(DobDynamicMusicWaveFormDescriptor, ClampMax) == 40, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, PitchWaveForms) == 0, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, Notes) == 8, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, Min) == 2568, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, Max) == 2572, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, PitchYAmpBase) == 2576, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, PitchYAmpVar) == 2580, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, NoteLimit) == 2584, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, ClampMin) == 2588, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, ClampMax) == 2592, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, LifeBase) == 2596, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, LifeVar) == 2600, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, BeatCount) == 2604, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, InstrumentEvent) == 2608, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, mEventID) == 2616, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, mRand) == 2620, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, mBeatIndex) == 2624, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, mNoteActiveCount) == 2628, "");
static_assert(offsetof(DobDynamicMusicInstrumentDescriptor, mpNext) == 2632, "");
static_assert(offsetof(DobLight, Platforms) == 0, "");
static_assert(offsetof(DobLight, Position) == 16, "");
static_assert(offsetof(DobLight, LightName) == 28, "");
static_assert(offsetof(DobLight, Type) == 36, "");
static_assert(offsetof(DobLight, Colour) == 40, "");
static_assert(offsetof(DobLight, LightSet) == 44, "");
static_assert(offsetof(DobLight, ShadowCast) == 48, "");
static_assert(offsetof(DobLight, ShadowLevel) == 52, "");
static_assert(offsetof(DobLight, Modulation) == 56, "");
static_assert(offsetof(DobLight, Radius) == 60, "");
static_assert(offsetof(DobLight, FallOffStart) == 64, "");
static_assert(offsetof(DobLight, LightAll) == 68, "");
static_assert(offsetof(DobLight, LightPeople) == 72, "");
static_assert(offsetof(DobLight, LightCreature) == 76, "");
static_assert(offsetof(DobLight, LightProp) == 80, "");
static_assert(offsetof(DobLight, HorizontalOffset) == 84, "");
static_assert(offsetof(DobLight, VerticalOffset) == 88, "");
static_assert(offsetof(DobLight, RimAsKey) == 92, "");
static_assert(offsetof(DobLight, Intensity) == 96, "");
static_assert(offsetof(DobLight, Local) == 100, "");
static_assert(offsetof(DobLight, MixGroup) == 104, "");
static_assert(offsetof(DobLight, DirectionPitch) == 108, "");
static_assert(offsetof(DobLight, DirectionYaw) == 112, "");
static_assert(offsetof(DobLight, LightHandle) == 116, "");
static_assert(offsetof(DobOrviInstance, mGushAssetClient) == 0, "");
static_assert(offsetof(DobOrviInstance, mpEff) == 20, "");
static_assert(offsetof(DobOrviInstance, mpDef) == 24, "");
static_assert(offsetof(DobOrviInstance, mpLocator) == 28, "");
static_assert(offsetof(DobOrviInstance, mpTrigger) == 32, "");
static_assert(offsetof(DobOrviInstance, mpScaler) == 36, "");
static_assert(offsetof(DobOrviInstance, mFlags) == 40, "");
static_assert(offsetof(DobOrviInstance, mDuration) == 44, "");
static_assert(offsetof(DobOrviInstance, mParticleDuration) == 48, "");
static_assert(offsetof(DobOrviEffect, PostProTint) == 0, "");
static_assert(offsetof(DobOrviEffect, ParticleTint) == 16, "");
static_assert(offsetof(DobOrviEffect, Position) == 32, "");
static_assert(offsetof(DobOrviEffect, mOrviInstance) == 44, "");
static_assert(offsetof(DobOrviEffect, OefName) == 96, "");
static_assert(offsetof(DobOrviEffect, BlendWeight) == 104, "");
static_assert(offsetof(DobOrviEffect, On) == 108, "");
static_assert(offsetof(DobOrviEffect, Rotation) == 112, "");
static_assert(offsetof(DobFogMap, Position) == 0, "");
static_assert(offsetof(DobFogMap, TextureName) == 12, "");
static_assert(offsetof(DobFogMap, Colour) == 20, "");
static_assert(offsetof(DobFogMap, Projection) == 24, "");
static_assert(offsetof(DobFogMap, Near) == 28, "");
static_assert(offsetof(DobFogMap, Far) == 32, "");
static_assert(offsetof(DobFogMap, Bottom) == 36, "");
static_assert(offsetof(DobFogMap, Top) == 40, "");
static_assert(offsetof(DobFogMap, Radius) == 44, "");
static_assert(offsetof(DobFogMap, FallOffStart) == 48, "");
static_assert(offsetof(DobFogMap, pFogMapInstance) == 52, "");
static_assert(offsetof(DobEnvironmentalTheme, Lights) == 0, "");
static_assert(offsetof(DobEnvironmentalTheme, OrviEffects) == 8, "");
static_assert(offsetof(DobEnvironmentalTheme, FogMaps) == 16, "");
static_assert(offsetof(DobEnvironmentalTheme, FilterCategories) == 24, "");
static_assert(offsetof(DobEnvironmentalTheme, ToolTipName) == 32, "");
static_assert(offsetof(DobEnvironmentalTheme, SkyTextureName) == 40, "");
static_assert(offsetof(DobEnvironmentalTheme, ClutFile) == 48, "");
static_assert(offsetof(DobEnvironmentalTheme, ClutScreenBlend) == 56, "");
static_assert(offsetof(DobEnvironmentalTheme, PlacedSound) == 60, "");
static_assert(offsetof(DobEnvironmentalTheme, UnlockThreshold) == 68, "");
static_assert(offsetof(DobEnvironmentalTheme, IsNightTime) == 72, "");
static_assert(offsetof(DobEnvironmentalTheme, AmbienceStartEvent) == 76, "");
static_assert(offsetof(DobEnvironmentalTheme, AmbienceStopEvent) == 84, "");
static_assert(offsetof(DobEnvironmentalTheme, TextureHandle) == 92, "");
static_assert(offsetof(DobEnvironmentalTheme, MaterialHandle) == 96, "");
static_assert(offsetof(DobAudioRtpc, Name) == 0, "");
static_assert(offsetof(DobAudioRtpc, Rtpc) == 8, "");
static_assert(offsetof(DobAudioRtpc, DecayRate) == 16, "");
static_assert(offsetof(DobAudioRtpc, Value) == 20, "");
static_assert(offsetof(DobAudioRtpc, Min) == 24, "");
static_assert(offsetof(DobAudioRtpc, Max) == 28, "");
static_assert(offsetof(DobAudioRtpcChanger, RtpcName) == 0, "");
static_assert(offsetof(DobAudioRtpcChanger, AbsoluteFlag) == 8, "");
static_assert(offsetof(DobAudioRtpcChanger, Value) == 12, "");
static_assert(offsetof(DobAudioRtpcChanger, Min) == 16, "");
static_assert(offsetof(DobAudioRtpcChanger, CoolDownTime) == 20, "");
static_assert(offsetof(DobAudioRtpcChanger, CoolDownCounter) == 24, "");
static_assert(offsetof(DobAudioRtpcChanger, mpRtpc) == 28, "");
static_assert(offsetof(DobAudioEvent, RtpcChangers) == 0, "");
static_assert(offsetof(DobAudioEvent, GameEvent) == 8, "");
static_assert(offsetof(DobAudioEvent, AudioEvent) == 12, "");
static_assert(offsetof(DobGameAudioEvents, Events) == 0, "");
static_assert(offsetof(DobGameAudioEvents, Rtpcs) == 8, "");
static_assert(offsetof(DobWiskelWithBinding, BindingFile) == 0, "");
static_assert(offsetof(DobWiskelWithBinding, WiskelFile) == 8, "");
static_assert(offsetof(DobWiskelAssets, Wiskels) == 0, "");
static_assert(offsetof(DobOrviControl, Lod0) == 0, "");
static_assert(offsetof(DobOrviControl, Lod1) == 4, "");
static_assert(offsetof(DobOrviControl, Lod2) == 8, "");
static_assert(offsetof(DobOrviControl, Lod3) == 12, "");
static_assert(offsetof(DobOrviControl, Lod4) == 16, "");
static_assert(offsetof(DobOrviControl, Lod5) == 20, "");
static_assert(offsetof(DobOrviControl, Lod6) == 24, "");
static_assert(offsetof(DobOrviControl, Lod7) == 28, "");
static_assert(offsetof(DobMaterialListEntry, FilterCategories) == 0, "");
static_assert(offsetof(DobMaterialListEntry, ThemeForUnlockingOverride) == 8, "");
static_assert(offsetof(DobMaterialListEntry, ToolTipName) == 16, "");
static_assert(offsetof(DobMaterialListEntry, TextureName) == 24, "");
static_assert(offsetof(DobMaterialListEntry, NormalMapName) == 32, "");
static_assert(offsetof(DobMaterialListEntry, SpecularMapName) == 40, "");
static_assert(offsetof(DobMaterialListEntry, ReskinSound) == 48, "");
static_assert(offsetof(DobMaterialListEntry, UnlockThreshold) == 56, "");
static_assert(offsetof(DobMaterialListEntry, ConstantCount) == 60, "");
static_assert(offsetof(DobMaterialListEntry, SpecularTintR) == 64, "");
static_assert(offsetof(DobMaterialListEntry, SpecularTintG) == 68, "");
static_assert(offsetof(DobMaterialListEntry, SpecularTintB) == 72, "");
static_assert(offsetof(DobMaterialListEntry, SpecularTintA) == 76, "");
static_assert(offsetof(DobMaterialListEntry, Shinyness) == 80, "");
static_assert(offsetof(DobMaterialListEntry, HighlightSize) == 84, "");
static_assert(offsetof(DobMaterialListEntry, DiffuseWrapScale) == 88, "");
static_assert(offsetof(DobMaterialListEntry, DiffuseWrapOffset) == 92, "");
static_assert(offsetof(DobMaterialListEntry, BlendSpecularTintR) == 96, "");
static_assert(offsetof(DobMaterialListEntry, BlendSpecularTintG) == 100, "");
static_assert(offsetof(DobMaterialListEntry, BlendSpecularTintB) == 104, "");
static_assert(offsetof(DobMaterialListEntry, BlendSpecularTintA) == 108, "");
static_assert(offsetof(DobMaterialListEntry, BlendShinyness) == 112, "");
static_assert(offsetof(DobMaterialListEntry, BlendHighlightSize) == 116, "");
static_assert(offsetof(DobMaterialListEntry, Unused) == 120, "");
static_assert(offsetof(DobMaterialListEntry, ParallaxMapStrength) == 124, "");
static_assert(offsetof(DobMaterialListEntry, FresnellFalloff) == 128, "");
static_assert(offsetof(DobMaterialListEntry, AlphaThreshold) == 132, "");
static_assert(offsetof(DobMaterialListEntry, SpecularModularity) == 136, "");
static_assert(offsetof(DobMaterialListEntry, EnvmapStrength) == 140, "");
static_assert(offsetof(DobMaterialListEntry, TextureHandle) == 144, "");
static_assert(offsetof(DobMaterialListEntry, MaterialHandle) == 148, "");
static_assert(offsetof(DobMaterialListEntry, NormalMapTextureHandle) == 152, "");
static_assert(offsetof(DobMaterialListEntry, SpecularMapTextureHandle) == 156, "");
static_assert(offsetof(DobMaterialListEntry, NumberOfInstancesActive) == 160, "");
static_assert(offsetof(DobMaterialList, Materials) == 0, "");
static_assert(offsetof(DobMotionChannelKeyFrameWwiseEvent, KeyFrameTime) == 0, "");
static_assert(offsetof(DobMotionChannelWwiseEvent, KeyFrames) == 0, "");
static_assert(offsetof(DobMotionChannelWwiseEvent, EventName) == 8, "");
static_assert(offsetof(DobMotionChannelKeyFrameOrvi, KeyFrameTime) == 0, "");
static_assert(offsetof(DobMotionChannelKeyFrameOrvi, On) == 4, "");
static_assert(offsetof(DobMotionChannelOrvi, mOrviInstance) == 0, "");
static_assert(offsetof(DobMotionChannelOrvi, KeyFrames) == 52, "");
static_assert(offsetof(DobMotionChannelOrvi, BoneName) == 60, "");
static_assert(offsetof(DobMotionChannelOrvi, OefName) == 68, "");
static_assert(offsetof(DobMotionBankEntry, Orvi) == 0, "");
static_assert(offsetof(DobMotionBankEntry, Wwise) == 8, "");
static_assert(offsetof(DobMotionBankEntry, Platforms) == 16, "");
static_assert(offsetof(DobMotionBankEntry, MotionFile) == 32, "");
static_assert(offsetof(DobMotionBankEntry, HighQuality) == 40, "");
static_assert(offsetof(DobMotionBankContainer, Entries) == 0, "");
static_assert(offsetof(DobMotionBankContainer, MotionName) == 8, "");
static_assert(offsetof(DobMotionBankContainer, mpHashNext) == 16, "");
static_assert(offsetof(DobMotionBank, Motions) == 0, "");
static_assert(offsetof(DobMotionBank, ModelName) == 8, "");
static_assert(offsetof(DobChordChange, Bar) == 0, "");
static_assert(offsetof(DobChordChange, Beat) == 4, "");
static_assert(offsetof(DobChordChange, NoteMap) == 8, "");
static_assert(offsetof(DobMusicSequence, ChordChanges) == 0, "");
static_assert(offsetof(DobMusicSequence, ThemeForUnlockingOverride) == 8, "");
static_assert(offsetof(DobMusicSequence, MusicEventName) == 16, "");
static_assert(offsetof(DobMusicSequence, UnlockThreshold) == 24, "");
static_assert(offsetof(DobNoteMap, C) == 0, "");
static_assert(offsetof(DobNoteMap, Db) == 4, "");
static_assert(offsetof(DobNoteMap, D) == 8, "");
static_assert(offsetof(DobNoteMap, Eb) == 12, "");
static_assert(offsetof(DobNoteMap, E) == 16, "");
static_assert(offsetof(DobNoteMap, F) == 20, "");
static_assert(offsetof(DobNoteMap, Gb) == 24, "");
static_assert(offsetof(DobNoteMap, G) == 28, "");
static_assert(offsetof(DobNoteMap, Ab) == 32, "");
static_assert(offsetof(DobNoteMap, A) == 36, "");
static_assert(offsetof(DobNoteMap, Bb) == 40, "");
static_assert(offsetof(DobNoteMap, B) == 44, "");
static_assert(offsetof(DobShadowRegion, Position) == 0, "");
static_assert(offsetof(DobShadowRegion, Extents) == 12, "");
static_assert(offsetof(DobShadowRegion, NextGenPosition) == 24, "");
static_assert(offsetof(DobShadowRegion, NextGenExtents) == 36, "");
static_assert(offsetof(DobShadowRegion, LightCamHeight) == 48, "");
static_assert(offsetof(DobShadowRegion, LightCamNear) == 52, "");
static_assert(offsetof(DobShadowRegion, LightCamFar) == 56, "");
static_assert(offsetof(DobShadowRegion, NextGenLightCamHeight) == 60, "");
static_assert(offsetof(DobShadowRegion, NextGenLightCamNear) == 64, "");
static_assert(offsetof(DobShadowRegion, NextGenLightCamFar) == 68, "");
static_assert(offsetof(DobShadowRegion, RotationAngle) == 72, "");
static_assert(offsetof(DobShadowRegion, ShadowMapBiasPCF) == 76, "");
static_assert(offsetof(DobShadowRegion, ShadowTintRed) == 80, "");
static_assert(offsetof(DobShadowRegion, ShadowTintGreen) == 84, "");
static_assert(offsetof(DobShadowRegion, ShadowTintBlue) == 88, "");
static_assert(offsetof(DobShadowRegion, DisplayRegion) == 92, "");
static_assert(offsetof(DobShadowRegion, DisplaySilhouette) == 96, "");
static_assert(offsetof(DobShadowRegion, DisableShadow) == 100, "");
static_assert(offsetof(DobShadowRegion, EnableRegionAdjust) == 104, "");
static_assert(offsetof(DobShadowRegion, EnableSkinShadows) == 108, "");
static_assert(offsetof(DobSkuLanguage, Language) == 0, "");
static_assert(offsetof(DobSkuPlatform, Platform) == 0, "");
static_assert(offsetof(DobSku, Platform) == 0, "");
static_assert(offsetof(DobSku, Languages) == 8, "");
static_assert(offsetof(DobSku, SkuKey) == 16, "");
static_assert(offsetof(DobSku, SkuCode) == 24, "");
static_assert(offsetof(DobSku, WbtsProjectID) == 32, "");
static_assert(offsetof(DobSku, SkuID) == 40, "");
static_assert(offsetof(DobSkuList, SkuList) == 0, "");
static_assert(offsetof(DobVideoAudioEvent, Platforms) == 0, "");
static_assert(offsetof(DobVideoAudioEvent, Event) == 16, "");
static_assert(offsetof(DobVideoAudioEvent, FrameIndex) == 24, "");
static_assert(offsetof(DobVideoAudioEvent, TriggeredFlag) == 28, "");
static_assert(offsetof(DobVideo, AudioEvents) == 0, "");
static_assert(offsetof(DobVideo, MovieFile) == 8, "");
static_assert(offsetof(DobWeather, WeatherEffect) == 0, "");
static_assert(offsetof(DobWeather, ThemeForUnlockingOverride) == 116, "");
static_assert(offsetof(DobWeather, ToolTipName) == 124, "");
static_assert(offsetof(DobWeather, AmbienceStartEvent) == 132, "");
static_assert(offsetof(DobWeather, AmbienceStopEvent) == 140, "");
static_assert(offsetof(DobWeather, UnlockThreshold) == 148, "");
static_assert(offsetof(DobWwiseSoundBank, SoundBankName) == 0, "");
static_assert(offsetof(DobWwiseStreamPackaged, PackageName) == 0, "");
static_assert(offsetof(DobWwiseSoundBankCollection, SoundBanks) == 0, "");
static_assert(offsetof(WwiseEventSoundBankEntry, Event) == 0, "");
static_assert(offsetof(WwiseEventSoundBankEntry, SoundBankIndex) == 8, "");
static_assert(offsetof(WwiseHashTableHead, Entries) == 0, "");
static_assert(offsetof(WwiseSoundBankFileName, FileName) == 0, "");
static_assert(offsetof(DobWwiseEventTable, SoundBankFileNames) == 0, "");
static_assert(offsetof(DobWwiseEventTable, HashTable) == 8, "");
static_assert(offsetof(DobWwiseEventTable, SoundBanksXML) == 2056, "");
static_assert(offsetof(ErasorDescriptor, ToolTipName) == 0, "");
static_assert(offsetof(ErasorDescriptor, TextureName) == 8, "");
static_assert(offsetof(ErasorDescriptor, DynamicMusicInstrument) == 16, "");
static_assert(offsetof(ErasorDescriptor, StickerPlacedSound) == 24, "");
static_assert(offsetof(ErasorDescriptor, PaintStartEvent) == 32, "");
static_assert(offsetof(ErasorDescriptor, PaintStopEvent) == 40, "");
static_assert(offsetof(ErasorDescriptor, PaintChangeDirectionEvent) == 48, "");
static_assert(offsetof(ErasorDescriptor, TextureWidth) == 56, "");
static_assert(offsetof(ErasorDescriptor, TextureHeight) == 60, "");
static_assert(offsetof(ErasorDescriptor, TextureHandle) == 64, "");
static_assert(offsetof(ErasorDescriptor, MaterialPass1) == 68, "");
static_assert(offsetof(ErasorDescriptor, MaterialPass2) == 72, "");
static_assert(offsetof(FlipBookDescriptor, Material) == 0, "");
static_assert(offsetof(FlipBookDescriptor, FilterCategories) == 164, "");
static_assert(offsetof(FlipBookDescriptor, Name) == 172, "");
static_assert(offsetof(FlipBookDescriptor, UnlockThreshold) == 180, "");
static_assert(offsetof(FlipBookDescriptor, Ground) == 184, "");
static_assert(offsetof(FlipBookDescriptor, DefaultColour) == 188, "");
static_assert(offsetof(DobWaveForm, ID) == 0, "");
static_assert(offsetof(DobWaveForm, Type) == 4, "");
static_assert(offsetof(DobWaveForm, Base) == 8, "");
static_assert(offsetof(DobWaveForm, Phase) == 12, "");
static_assert(offsetof(DobWaveForm, Freq) == 16, "");
static_assert(offsetof(DobWaveForm, Amp) == 20, "");
static_assert(offsetof(DobWaveForm, ClampMin) == 24, "");
static_assert(offsetof(DobWaveForm, ClampMax) == 28, "");
static_assert(offsetof(DobWaveForm, BaseVariance) == 32, "");
static_assert(offsetof(DobWaveForm, PhaseVariance) == 36, "");
static_assert(offsetof(DobWaveForm, FreqVariance) == 40, "");
static_assert(offsetof(DobWaveForm, AmpVariance) == 44, "");
static_assert(offsetof(DobWaveForm, ClampMinVariance) == 48, "");
static_assert(offsetof(DobWaveForm, ClampMaxVariance) == 52, "");
static_assert(offsetof(DobWiskelWaveForm, WaveForm) == 0, "");
static_assert(offsetof(DobWiskelWaveForm, Target) == 56, "");
static_assert(offsetof(DobWiskelMatrix, XX) == 0, "");
static_assert(offsetof(DobWiskelMatrix, XY) == 4, "");
static_assert(offsetof(DobWiskelMatrix, XZ) == 8, "");
static_assert(offsetof(DobWiskelMatrix, XW) == 12, "");
static_assert(offsetof(DobWiskelMatrix, YX) == 16, "");
static_assert(offsetof(DobWiskelMatrix, YY) == 20, "");
static_assert(offsetof(DobWiskelMatrix, YZ) == 24, "");
static_assert(offsetof(DobWiskelMatrix, YW) == 28, "");
static_assert(offsetof(DobWiskelMatrix, ZX) == 32, "");
static_assert(offsetof(DobWiskelMatrix, ZY) == 36, "");
static_assert(offsetof(DobWiskelMatrix, ZZ) == 40, "");
static_assert(offsetof(DobWiskelMatrix, ZW) == 44, "");
static_assert(offsetof(DobWiskelMatrix, WX) == 48, "");
static_assert(offsetof(DobWiskelMatrix, WY) == 52, "");
static_assert(offsetof(DobWiskelMatrix, WZ) == 56, "");
static_assert(offsetof(DobWiskelMatrix, WW) == 60, "");
static_assert(offsetof(DobWiskelUV, Matrix) == 0, "");
static_assert(offsetof(DobWiskelUV, WaveForm) == 64, "");
static_assert(offsetof(DobWiskelUV, BaseU) == 72, "");
static_assert(offsetof(DobWiskelUV, BaseV) == 76, "");
static_assert(offsetof(DobWiskelUV, SpeedU) == 80, "");
static_assert(offsetof(DobWiskelUV, SpeedV) == 84, "");
static_assert(offsetof(DobWiskelUV, QuantiseU) == 88, "");
static_assert(offsetof(DobWiskelUV, QuantiseV) == 92, "");
static_assert(offsetof(DobWiskelMaterial, RefCount) == 0, "");
static_assert(offsetof(DobWiskelMaterial, TextureNameHash) == 4, "");
static_assert(offsetof(DobWiskelMaterial, LayerGroup) == 8, "");
static_assert(offsetof(DobWiskelMaterial, mpInstanceID) == 12, "");
static_assert(offsetof(DobWiskelMaterial, FlagPrepass) == 16, "");
static_assert(offsetof(DobWiskelMaterial, Layer) == 20, "");
static_assert(offsetof(DobWiskelMaterial, Type) == 24, "");
static_assert(offsetof(DobWiskelMaterial, BaseMaterialHandle) == 28, "");
static_assert(offsetof(DobWiskelMaterial, BaseTextureHandle) == 32, "");
static_assert(offsetof(DobWiskelMaterial, PrePassMaterialHandle) == 36, "");
static_assert(offsetof(DobWiskelMaterial, ZBias) == 40, "");
static_assert(offsetof(DobWiskelMaterial, MipMapBias) == 44, "");
static_assert(offsetof(DobWiskelMaterial, pWiskelInstance) == 48, "");
static_assert(offsetof(DobWiskelMaterialSettings, BitsAt0) == 0, "");
static_assert(offsetof(DobWiskelMaterialSettings, AlphaTestValue) == 4, "");
static_assert(offsetof(DobWiskelMaterialSettings, BindWidth) == 8, "");
static_assert(offsetof(DobWiskelMaterialSettings, BindHeight) == 12, "");
static_assert(offsetof(DobWiskelMaterialSettings, LayerIndex) == 16, "");
static_assert(offsetof(DobWiskelMaterialSettings, MipMapBias) == 20, "");
static_assert(offsetof(DobWiskelMaterialSettings, ZBias) == 24, "");
static_assert(offsetof(DobWiskelMaterialSettings, RenderRegionName) == 28, "");
static_assert(offsetof(DobWiskelTexture, TextureName) == 0, "");
static_assert(offsetof(DobWiskelTexture, TextureHandle) == 8, "");
static_assert(offsetof(DobWiskelTexture, BaseTextureFlag) == 12, "");
static_assert(offsetof(DobWiskelPass, Textures) == 0, "");
static_assert(offsetof(DobWiskelPass, WaveForms) == 8, "");
static_assert(offsetof(DobWiskelPass, UVTransforms) == 16, "");
static_assert(offsetof(DobWiskelPass, MaterialSettings) == 24, "");
static_assert(offsetof(DobWiskelPass, BitsAt60) == 60, "");
static_assert(offsetof(DobWiskelPass, Colour0) == 64, "");
static_assert(offsetof(DobWiskelPass, Colour1) == 68, "");
static_assert(offsetof(DobWiskelPass, Duration) == 72, "");
static_assert(offsetof(DobWiskelPass, FadeInTime) == 76, "");
static_assert(offsetof(DobWiskelPass, FadeOutTime) == 80, "");
static_assert(offsetof(DobWiskelPass, LoopTime) == 84, "");
static_assert(offsetof(DobWiskelPass, PauseTime) == 88, "");
static_assert(offsetof(DobWiskelPass, AnimSpeed) == 92, "");
static_assert(offsetof(DobWiskel, Passes) == 0, "");
static_assert(offsetof(DobWiskel, Name) == 8, "");
static_assert(offsetof(DobWiskel, mpNext) == 16, "");
static_assert(offsetof(DobWiskelBinding, Wiskels) == 0, "");
static_assert(offsetof(DobWiskelBinding, CrossFade) == 8, "");
static_assert(offsetof(DobWiskelBinding, CrossFadeTime) == 12, "");
static_assert(offsetof(DobWiskelBinding, MurloVariableName) == 16, "");
static_assert(offsetof(DobWiskelBindGroup, Binding) == 0, "");
static_assert(offsetof(DobWiskelBindGroup, BitsAt24) == 24, "");
static_assert(offsetof(DobWiskelBindGroup, TextureName) == 28, "");
static_assert(offsetof(DobWiskelBindGroup, MurloNodeName) == 36, "");
static_assert(offsetof(DobWiskelBindGroup, mpInstanceTemplate) == 44, "");
static_assert(offsetof(DobWiskelBindGroup, mpInstances) == 48, "");
static_assert(offsetof(PaintBackdropDescriptor, ThemeForUnlockingOverride) == 0, "");
static_assert(offsetof(PaintBackdropDescriptor, UnlockThreshold) == 8, "");
static_assert(offsetof(PaintBackdropDescriptor, DefaultColour) == 12, "");
static_assert(offsetof(PaintBackdropDescriptor, Rate) == 16, "");
static_assert(offsetof(PaintBackdropDescriptor, Transparency) == 20, "");
static_assert(offsetof(PaintBackdropDescriptor, UScale) == 24, "");
static_assert(offsetof(PaintBackdropDescriptor, VScale) == 28, "");
static_assert(offsetof(PaintBackdropDescriptor, TextureName) == 32, "");
static_assert(offsetof(PaintBackdropDescriptor, MaskName) == 40, "");
static_assert(offsetof(PaintBackdropDescriptor, DynamicMusicInstrument) == 48, "");
static_assert(offsetof(PaintBackdropDescriptor, BackdropPlacedSound) == 56, "");
static_assert(offsetof(PaintBackdropDescriptor, PaintStartEvent) == 64, "");
static_assert(offsetof(PaintBackdropDescriptor, PaintStopEvent) == 72, "");
static_assert(offsetof(PaintBackdropDescriptor, PaintChangeDirectionEvent) == 80, "");
static_assert(offsetof(PaintBackdropDescriptor, TextureWidth) == 88, "");
static_assert(offsetof(PaintBackdropDescriptor, TextureHeight) == 92, "");
static_assert(offsetof(PaintBackdropDescriptor, MaskWidth) == 96, "");
static_assert(offsetof(PaintBackdropDescriptor, MaskHeight) == 100, "");
static_assert(offsetof(PaintBackdropDescriptor, DiffuseTexture) == 104, "");
static_assert(offsetof(PaintBackdropDescriptor, MaskTexture) == 108, "");
static_assert(offsetof(PaintBackdropDescriptor, MaterialPass1) == 112, "");
static_assert(offsetof(PaintBackdropDescriptor, MaterialPass2) == 116, "");
static_assert(offsetof(PaintBrushDescriptor, ThemeForUnlockingOverride) == 0, "");
static_assert(offsetof(PaintBrushDescriptor, UnlockThreshold) == 8, "");
static_assert(offsetof(PaintBrushDescriptor, Sticker) == 12, "");
static_assert(offsetof(PaintBrushDescriptor, Additive) == 16, "");
static_assert(offsetof(PaintBrushDescriptor, DefaultColour) == 20, "");
static_assert(offsetof(PaintBrushDescriptor, Scatter) == 24, "");
static_assert(offsetof(PaintBrushDescriptor, ScatterJitter) == 28, "");
static_assert(offsetof(PaintBrushDescriptor, ScatterAmount) == 32, "");
static_assert(offsetof(PaintBrushDescriptor, SizeJitter) == 36, "");
static_assert(offsetof(PaintBrushDescriptor, AngleJitter) == 40, "");
static_assert(offsetof(PaintBrushDescriptor, OpacityJitter) == 44, "");
static_assert(offsetof(PaintBrushDescriptor, HueJitter) == 48, "");
static_assert(offsetof(PaintBrushDescriptor, SaturationJitter) == 52, "");
static_assert(offsetof(PaintBrushDescriptor, BrightnessJitter) == 56, "");
static_assert(offsetof(PaintBrushDescriptor, TextureName) == 60, "");
static_assert(offsetof(PaintBrushDescriptor, DynamicMusicInstrument) == 68, "");
static_assert(offsetof(PaintBrushDescriptor, StickerPlacedSound) == 76, "");
static_assert(offsetof(PaintBrushDescriptor, PaintStartEvent) == 84, "");
static_assert(offsetof(PaintBrushDescriptor, PaintStopEvent) == 92, "");
static_assert(offsetof(PaintBrushDescriptor, PaintChangeDirectionEvent) == 100, "");
static_assert(offsetof(PaintBrushDescriptor, TextureWidth) == 108, "");
static_assert(offsetof(PaintBrushDescriptor, TextureHeight) == 112, "");
static_assert(offsetof(PaintBrushDescriptor, TextureHandle) == 116, "");
static_assert(offsetof(PaintBrushDescriptor, MaterialPass1) == 120, "");
static_assert(offsetof(PaintBrushDescriptor, MaterialPass2) == 124, "");
static_assert(offsetof(PaintTubeDescriptor, ThemeForUnlockingOverride) == 0, "");
static_assert(offsetof(PaintTubeDescriptor, UnlockThreshold) == 8, "");
static_assert(offsetof(PaintTubeDescriptor, DefaultColour) == 12, "");
static_assert(offsetof(PaintTubeDescriptor, Rate) == 16, "");
static_assert(offsetof(PaintTubeDescriptor, Transparency) == 20, "");
static_assert(offsetof(PaintTubeDescriptor, TextureName) == 24, "");
static_assert(offsetof(PaintTubeDescriptor, MaskName) == 32, "");
static_assert(offsetof(PaintTubeDescriptor, DynamicMusicInstrument) == 40, "");
static_assert(offsetof(PaintTubeDescriptor, PaintStartEvent) == 48, "");
static_assert(offsetof(PaintTubeDescriptor, PaintStopEvent) == 56, "");
static_assert(offsetof(PaintTubeDescriptor, PaintChangeDirectionEvent) == 64, "");
static_assert(offsetof(PaintTubeDescriptor, TextureWidth) == 72, "");
static_assert(offsetof(PaintTubeDescriptor, TextureHeight) == 76, "");
static_assert(offsetof(PaintTubeDescriptor, MaskWidth) == 80, "");
static_assert(offsetof(PaintTubeDescriptor, MaskHeight) == 84, "");
static_assert(offsetof(PaintTubeDescriptor, XOffset) == 88, "");
static_assert(offsetof(PaintTubeDescriptor, YOffset) == 92, "");
static_assert(offsetof(PaintTubeDescriptor, DiffuseTexture) == 96, "");
static_assert(offsetof(PaintTubeDescriptor, MaskTexture) == 100, "");
static_assert(offsetof(PaintTubeDescriptor, MaterialPass1) == 104, "");
static_assert(offsetof(PaintTubeDescriptor, MaterialPass2) == 108, "");
static_assert(offsetof(SavePhysicsData, NameHash) == 0, "");
static_assert(offsetof(SavePhysicsData, Flags) == 4, "");
static_assert(offsetof(SavePhysicsData, Rotation) == 6, "");
static_assert(offsetof(SavePhysicsData, Position) == 8, "");
static_assert(offsetof(SavePhysicsData, GluedToHash) == 16, "");
static_assert(offsetof(SavePhysics, ParentData) == 0, "");
static_assert(offsetof(SavePhysics, ChildData) == 20, "");
static_assert(offsetof(SavePhysics, NameHash) == 28, "");
static_assert(offsetof(SavePuzzle, PhysicsData) == 0, "");
static_assert(offsetof(SavePuzzle, PuzzleHash) == 8, "");
static_assert(offsetof(SavePuzzle, PuzzleMode) == 12, "");
static_assert(offsetof(Content, CategoryType) == 0, "");
static_assert(offsetof(Content, ContentId) == 4, "");
static_assert(offsetof(SnapshotProfile, ContentId) == 0, "");
static_assert(offsetof(SnapshotProfile, ThumbnailRGB) == 8, "");
static_assert(offsetof(SnapshotProfile, ContentType) == 16, "");
static_assert(offsetof(SnapshotProfile, Score) == 20, "");
static_assert(offsetof(SnapshotProfile, Sparks) == 24, "");
static_assert(offsetof(SnapshotProfile, PuzzleNameHash) == 28, "");
static_assert(offsetof(SnapshotProfile, LevelNameHash) == 32, "");
static_assert(offsetof(SnapshotProfile, HALNameIDHash) == 36, "");
static_assert(offsetof(SnapshotProfile, InitialCreationDate) == 40, "");
static_assert(offsetof(SnapshotProfile, OriginalAuthorName) == 44, "");
static_assert(offsetof(SnapshotProfile, LastAuthorName) == 556, "");
static_assert(offsetof(SnapshotProfile, Name) == 1068, "");
static_assert(offsetof(SnapshotProfile, DLCMask) == 1580, "");
static_assert(offsetof(SnapshotProfile, LocalSnapshot) == 1596, "");
static_assert(offsetof(SnapshotProfile, PuzzleIndex) == 1600, "");
static_assert(offsetof(SnapshotProfile, SparksAvailableFromPuzzle) == 1604, "");
static_assert(offsetof(SpriteBrushDescriptor, Material) == 0, "");
static_assert(offsetof(SpriteBrushDescriptor, ThemeForUnlockingOverride) == 164, "");
static_assert(offsetof(SpriteBrushDescriptor, ToolTipName) == 172, "");
static_assert(offsetof(SpriteBrushDescriptor, UnlockThreshold) == 180, "");
static_assert(offsetof(SpriteBrushDescriptor, DefaultColour) == 184, "");
static_assert(offsetof(SpriteBrushDescriptor, Radius) == 188, "");
static_assert(offsetof(SpriteBrushDescriptor, Proximity) == 192, "");
static_assert(offsetof(SpriteBrushDescriptor, wobbleCPS) == 196, "");
static_assert(offsetof(SpriteBrushDescriptor, wobbleMagnitude) == 200, "");
static_assert(offsetof(SpriteBrushDescriptor, IsQuartered) == 204, "");
static_assert(offsetof(SpriteBrushDescriptor, Width) == 208, "");
static_assert(offsetof(SpriteBrushDescriptor, Height) == 212, "");
static_assert(offsetof(SpriteBrushDescriptor, PaintStartEvent) == 216, "");
static_assert(offsetof(SpriteBrushDescriptor, PaintStopEvent) == 224, "");
static_assert(offsetof(SpriteBrushDescriptor, CreationOefName) == 232, "");
static_assert(offsetof(SpriteBrushDescriptor, NumberOfInstancesActive) == 240, "");
static_assert(offsetof(StickyTagDescriptor, Material) == 0, "");
static_assert(offsetof(StickyTagDescriptor, FilterCategories) == 164, "");
static_assert(offsetof(StickyTagDescriptor, ThemeForUnlockingOverride) == 172, "");
static_assert(offsetof(StickyTagDescriptor, ToolTipName) == 180, "");
static_assert(offsetof(StickyTagDescriptor, UnlockThreshold) == 188, "");
static_assert(offsetof(StickyTagDescriptor, DefaultColour) == 192, "");
static_assert(offsetof(StickyTagDescriptor, Width) == 196, "");
static_assert(offsetof(StickyTagDescriptor, Height) == 200, "");
static_assert(offsetof(StickyTagDescriptor, TwoStage) == 204, "");
static_assert(offsetof(StickyTagDescriptor, PaintStartEvent) == 208, "");
static_assert(offsetof(StickyTagDescriptor, PaintStopEvent) == 216, "");
static_assert(offsetof(StickyTagDescriptor, WiskelBindingName) == 224, "");
static_assert(offsetof(StickyTagDescriptor, WiskelName) == 232, "");
static_assert(offsetof(StickyTagDescriptor, WiskelHandle) == 240, "");
static_assert(offsetof(StickyTagDescriptor, NumberOfInstancesActive) == 244, "");
static_assert(offsetof(PlatformAwardStorage, numQVPicksDownloaded) == 0, "");
static_assert(offsetof(PlatformAwardStorage, favouritedUsers) == 4, "");
static_assert(offsetof(PlatformAwardStorage, solvedUGPs) == 44, "");
static_assert(offsetof(PlatformAwardStorage, balloonsBurst) == 124, "");
static_assert(offsetof(PlatformAwardStorage, explosionsSetOff) == 128, "");
static_assert(offsetof(PlatformAwardStorage, hooksAttached) == 132, "");
static_assert(offsetof(PlatformAwardStorage, toastEaten) == 136, "");
static_assert(offsetof(PlatformAwardStorage, brushTypesUsed) == 140, "");
static_assert(offsetof(PlatformAwardStorage, rocketTypesUsed) == 144, "");
static_assert(offsetof(PlatformAwardStorage, creatureTypesUsedA) == 148, "");
static_assert(offsetof(PlatformAwardStorage, creatureTypesUsedB) == 152, "");
static_assert(offsetof(PlatformAwardStorage, vehicleDistanceDriven) == 156, "");
static_assert(offsetof(SaveProfileSettings, AwardStorage) == 0, "");
static_assert(offsetof(SaveProfileSettings, SFXVolume) == 160, "");
static_assert(offsetof(SaveProfileSettings, MusicVolume) == 164, "");
static_assert(offsetof(SaveProfileSettings, MoveSensitivity) == 168, "");
static_assert(offsetof(SaveProfileSettings, LeftHandedKeyboard) == 172, "");
static_assert(offsetof(SaveProfileSettings, UnlockingData) == 176, "");
static_assert(offsetof(SaveProfileSettings, ZanvilChainData) == 16560, "");
static_assert(offsetof(SaveProfileSettings, ZanvilChainProgress) == 16816, "");
static_assert(offsetof(SaveProfileSettings, TutorialCompletionState) == 16944, "");
static_assert(offsetof(SaveProfileSettings, HelixBars) == 16948, "");
static_assert(offsetof(SaveProfileSettings, HomeLevelDefaultCreationLoaded) == 16968, "");
static_assert(offsetof(SaveProfileSettings, OnlineUsername) == 16972, "");
static_assert(offsetof(SaveProfileSettings, OnlinePassword) == 17228, "");
}  // namespace

DataTypeInfo gAcetateDescriptorType =
    DefineDataType<AcetateDescriptor>("AcetateDescriptor", 100, kAcetateDescriptorRows);
DataTypeInfo gSaveThemeType = DefineDataType<SaveTheme>("SaveTheme", 4, kSaveThemeRows);
DataTypeInfo gSaveWeatherType = DefineDataType<SaveWeather>("SaveWeather", 4, kSaveWeatherRows);
DataTypeInfo gSaveImageDataType = DefineDataType<SaveImageData>("SaveImageData", 1, kSaveImageDataRows);
DataTypeInfo gSaveBackPlaneType = DefineDataType<SaveBackPlane>("SaveBackPlane", 16, kSaveBackPlaneRows);
DataTypeInfo gSaveMagnetDataType = DefineDataType<SaveMagnetData>("SaveMagnetData", 20, kSaveMagnetDataRows);
DataTypeInfo gSaveMagnetType = DefineDataType<SaveMagnet>("SaveMagnet", 40, kSaveMagnetRows);
DataTypeInfo gSaveDecorativeType = DefineDataType<SaveDecorative>("SaveDecorative", 16, kSaveDecorativeRows);
DataTypeInfo gSaveStickyTagType = DefineDataType<SaveStickyTag>("SaveStickyTag", 28, kSaveStickyTagRows);
DataTypeInfo gSaveAcetatesType = DefineDataType<SaveAcetates>("SaveAcetates", 24, kSaveAcetatesRows);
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
DataTypeInfo gDobOrviInstanceType =
    DefineDataType<DobOrviInstance>("DobOrviInstance", 52, kDobOrviInstanceRows);
DataTypeInfo gDobOrviEffectType = DefineDataType<DobOrviEffect>("DobOrviEffect", 116, kDobOrviEffectRows);
DataTypeInfo gDobOrviControlType = DefineDataType<DobOrviControl>("DobOrviControl", 32, kDobOrviControlRows);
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
DataTypeInfo gDobWaveFormType = DefineDataType<DobWaveForm>("DobWaveForm", 56, kDobWaveFormRows);
DataTypeInfo gDobWiskelWaveFormType =
    DefineDataType<DobWiskelWaveForm>("DobWiskelWaveForm", 60, kDobWiskelWaveFormRows);
DataTypeInfo gDobWiskelMatrixType =
    DefineDataType<DobWiskelMatrix>("DobWiskelMatrix", 64, kDobWiskelMatrixRows);
DataTypeInfo gDobWiskelUVType = DefineDataType<DobWiskelUV>("DobWiskelUV", 96, kDobWiskelUVRows);
DataTypeInfo gDobWiskelMaterialType =
    DefineDataType<DobWiskelMaterial>("DobWiskelMaterial", 52, kDobWiskelMaterialRows);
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
DataTypeInfo gPlatformAwardStorageType =
    DefineDataType<PlatformAwardStorage>("PlatformAwardStorage", 160, kPlatformAwardStorageRows);
DataTypeInfo gSaveProfileSettingsType =
    DefineDataType<SaveProfileSettings>("SaveProfileSettings", 17292, kSaveProfileSettingsRows);

namespace {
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

DataTypeInfo* const* ContentDataTypes(size_t* count) {
  *count = sizeof(kContentTypes) / sizeof(kContentTypes[0]);
  return kContentTypes;
}

void AddContentDataTypes() {
  // The palette records embed the object family's category entry.
  AddObjectSchemaTypes();
  AddDataTypes(kContentTypes, sizeof(kContentTypes) / sizeof(kContentTypes[0]));
}

}  // namespace datamodel
