// The keyword tables and named value lists of the particle, light and shape
// records.
#include "effects/orvi/orvi_keywords.h"

namespace {

// The hash is computed from the same literal as the stored name, so renaming an entry cannot leave
// a stale hash behind. The number is written out rather than taken from the position, so inserting
// an entry does not renumber its neighbours.
#define OEF_VALUE(value, name) \
  { value, name, OefHash(name) }
// The count comes from sizeof, so the argument must be the array itself; a pointer would compile
// and give a wrong count. For g_shapes this yields 11.
#define OEF_LIST(entries) \
  { static_cast<uint32_t>(sizeof(entries) / sizeof(entries[0])), entries }

// The numbers are what the SHAPE field of the particle descriptor holds. They run from 0 to 10
// without gaps, so each also equals the entry's index.
NameHashEntry g_shapes[] = {
    OEF_VALUE(0, "SPRITE"),       OEF_VALUE(1, "QUAD"),        OEF_VALUE(2, "BOX"),
    OEF_VALUE(3, "TILT"),         OEF_VALUE(4, "AXIS"),        OEF_VALUE(5, "RIBBON_QUAD"),
    OEF_VALUE(6, "RIBBON_TILT"),  OEF_VALUE(7, "RIBBON_AXIS"), OEF_VALUE(8, "MESH"),
    OEF_VALUE(9, "MESH_SPRITES"), OEF_VALUE(10, "TILT2"),
};
// These numbers are not interchangeable with those of the depth tests below, although many words
// are shared. LESS is 2 here and 5 there, GEQUAL is 5 here and 2 there; only NEVER and ALWAYS
// agree.
NameHashEntry g_alpha_tests[] = {
    OEF_VALUE(0, "NEVER"), OEF_VALUE(1, "ALWAYS"), OEF_VALUE(2, "LESS"),    OEF_VALUE(3, "LEQUAL"),
    OEF_VALUE(4, "EQUAL"), OEF_VALUE(5, "GEQUAL"), OEF_VALUE(6, "GREATER"), OEF_VALUE(7, "NOTEQUAL"),
};
// Has no EQUAL or NOTEQUAL, so those two words can be found for an alpha test but not for a depth
// test.
NameHashEntry g_depth_tests[] = {
    OEF_VALUE(0, "NEVER"),   OEF_VALUE(1, "ALWAYS"), OEF_VALUE(2, "GEQUAL"),
    OEF_VALUE(3, "GREATER"), OEF_VALUE(4, "LEQUAL"), OEF_VALUE(5, "LESS"),
};
// The chosen number is stored in a one-byte field (BLEND_MODE at offset 51 of the material), so
// values must stay within 0..255.
NameHashEntry g_blend_modes[] = {
    OEF_VALUE(0, "COPYRGB"),
    OEF_VALUE(1, "SRCALPHA"),
    OEF_VALUE(2, "SRCALPHA_KEEP"),
    OEF_VALUE(3, "COPYALPHA"),
    OEF_VALUE(4, "DESTALPHA"),
    OEF_VALUE(5, "DESTALPHA_KEEP"),
    OEF_VALUE(6, "SRCALPHA_ADD"),
    OEF_VALUE(7, "DESTALPHA_ADD"),
    OEF_VALUE(8, "SRCALPHA_SUB"),
    OEF_VALUE(9, "DESTALPHA_SUB"),
    OEF_VALUE(10, "SRCDEST_5050"),
    OEF_VALUE(11, "SRCALPHA_ADD_KEEP"),
    OEF_VALUE(12, "DESTALPHA_ADD_KEEP"),
    OEF_VALUE(13, "COPYRGB_KEEP"),
    OEF_VALUE(14, "SRCINVALPHA"),
    OEF_VALUE(15, "SRCINVALPHA_KEEP"),
    OEF_VALUE(16, "DESTINVALPHA"),
    OEF_VALUE(17, "DESTINVALPHA_KEEP"),
    OEF_VALUE(18, "SRCALPHA_LIGHTMAP"),
    OEF_VALUE(19, "SRCALPHA_LIGHTMAP_KEEP"),
    OEF_VALUE(20, "ADD_SRCALPHA"),
    OEF_VALUE(21, "ADD_SRCALPHA_KEEP"),
    OEF_VALUE(22, "ZWRITE_ONLY"),
    OEF_VALUE(23, "SRCMINUSDEST"),
    OEF_VALUE(24, "DESTMINUSSRC"),
    OEF_VALUE(25, "SRCADDDEST"),
};
// Value 0 is spelled "null" here and "NONE" in the light version further down; the numbers 1 to 7
// carry the same words in both. A word is matched by its hash, so the zero entry of one list is
// not found in the other.
NameHashEntry g_waveform_types[] = {
    OEF_VALUE(0, "null"), OEF_VALUE(1, "NOISE"),   OEF_VALUE(2, "NOISE_SMOOTH"), OEF_VALUE(3, "SQUARE"),
    OEF_VALUE(4, "SAW"),  OEF_VALUE(5, "SAW_INV"), OEF_VALUE(6, "SIN"),          OEF_VALUE(7, "TRIANGLE"),
};
NameHashEntry g_rgba_variance_modes[] = {OEF_VALUE(0, "NONE"), OEF_VALUE(1, "INDEPENDENT"),
                                         OEF_VALUE(2, "LINEAR")};
// Shared by the material's U_COORD_OPTION and V_COORD_OPTION, so a change to this list affects
// both directions.
NameHashEntry g_coord_options[] = {OEF_VALUE(0, "NORMAL"), OEF_VALUE(1, "FLIPPED"), OEF_VALUE(2, "RANDOM")};
// This numbering is separate from the top-level block list that follows, even where the words are
// equal: ORVI_FORCES is 3 here and 2 there, and BEHAVIOUR is 9 here and 8 there. A number from one
// list must not be looked up in the other.
NameHashEntry g_record_kinds[] = {
    OEF_VALUE(0, "unknown"),
    OEF_VALUE(1, "ORVI_EFFECT"),
    OEF_VALUE(2, "ORVI_GEOM"),
    OEF_VALUE(3, "ORVI_FORCES"),
    OEF_VALUE(4, "ORVI_PARTICLES"),
    OEF_VALUE(5, "ORVI_POSTPRO"),
    OEF_VALUE(6, "ORVI_LIGHTS"),
    OEF_VALUE(7, "ORVI_TRAILS"),
    OEF_VALUE(8, "DESCRIPTOR"),
    OEF_VALUE(9, "BEHAVIOUR"),
    OEF_VALUE(10, "MATERIAL"),
    OEF_VALUE(11, "WAVEFORM_ALPHA"),
    OEF_VALUE(12, "WAVEFORM_RGB"),
    OEF_VALUE(13, "WAVEFORM_X"),
    OEF_VALUE(14, "WAVEFORM_Y"),
    OEF_VALUE(15, "WAVEFORM_Z"),
    OEF_VALUE(16, "POSTPRO_BEHAVIOUR"),
    OEF_VALUE(17, "POSTPRO_DESCRIPTOR"),
    OEF_VALUE(18, "LIGHT_BEHAVIOUR"),
    OEF_VALUE(19, "LIGHT_DESCRIPTOR"),
    OEF_VALUE(20, "WISKEL"),
    OEF_VALUE(21, "WISKEL_PASS"),
    OEF_VALUE(22, "WISKEL_UV"),
    OEF_VALUE(23, "WISKEL_BINDGROUP"),
    OEF_VALUE(24, "WISKEL_BINDING"),
    OEF_VALUE(25, "WISKEL_STATE"),
    OEF_VALUE(26, "WISKEL_WAVEFORM_ALPHA"),
    OEF_VALUE(27, "WISKEL_WAVEFORM_ALPHATEST"),
    OEF_VALUE(28, "WISKEL_WAVEFORM_MIPMAPBIAS"),
    OEF_VALUE(29, "WISKEL_WAVEFORM_RGB"),
    OEF_VALUE(30, "WISKEL_WAVEFORM_UV"),
    OEF_VALUE(31, "GEOM_DESCRIPTOR"),
    OEF_VALUE(32, "GEOM_BEHAVIOUR"),
};
// Waveforms share the single word WAVEFORM here, while the record kinds above have one entry for
// each waveform target. The geometry, light and post-processing words also carry the suffix
// _EFFECT, so they hash differently from their record-kind counterparts.
NameHashEntry g_top_level_blocks[] = {
    OEF_VALUE(0, "NULL"),
    OEF_VALUE(1, "ORVI_EFFECT"),
    OEF_VALUE(2, "ORVI_FORCES"),
    OEF_VALUE(3, "ORVI_GEOM_EFFECT"),
    OEF_VALUE(4, "ORVI_LIGHT_EFFECT"),
    OEF_VALUE(5, "ORVI_PARTICLES"),
    OEF_VALUE(6, "ORVI_POSTPRO_EFFECT"),
    OEF_VALUE(7, "ORVI_EDITOR_METADATA"),
    OEF_VALUE(8, "BEHAVIOUR"),
    OEF_VALUE(9, "DESCRIPTOR"),
    OEF_VALUE(10, "MATERIAL"),
    OEF_VALUE(11, "WAVEFORM"),
};
// Differs from the next list in that 1 is DESCRIPTOR and 2 is BEHAVIOUR. MATERIAL and WAVEFORM
// have the same numbers in both.
NameHashEntry g_particle_blocks[] = {
    OEF_VALUE(0, "null"),     OEF_VALUE(1, "DESCRIPTOR"), OEF_VALUE(2, "BEHAVIOUR"),
    OEF_VALUE(3, "MATERIAL"), OEF_VALUE(4, "WAVEFORM"),
};
// BEHAVIOUR comes before DESCRIPTOR here, the reverse of the list above, and EFFECT is added as 5.
// Merging the two lists would swap the meaning of 1 and 2 for one set of users.
NameHashEntry g_particle_blocks_by_use[] = {
    OEF_VALUE(0, "null"),     OEF_VALUE(1, "BEHAVIOUR"), OEF_VALUE(2, "DESCRIPTOR"),
    OEF_VALUE(3, "MATERIAL"), OEF_VALUE(4, "WAVEFORM"),  OEF_VALUE(5, "EFFECT"),
};
// The order alpha, RGB, X, Y, Z is shared with the switch lines below: number 3 is WAVEFORM_Y here
// and the DO_Y line there. Reorder both lists together.
NameHashEntry g_waveform_slots[] = {
    OEF_VALUE(0, "WAVEFORM_ALPHA"), OEF_VALUE(1, "WAVEFORM_RGB"), OEF_VALUE(2, "WAVEFORM_X"),
    OEF_VALUE(3, "WAVEFORM_Y"),     OEF_VALUE(4, "WAVEFORM_Z"),
};
// Each entry is a whole line of text, with "=1" and the line end included in both the name and its
// hash. Looking up the bare word before the equals sign therefore finds nothing.
NameHashEntry g_waveform_switches[] = {
    OEF_VALUE(0, "DO_WAVEALPHA=1\n"), OEF_VALUE(1, "DO_RGB=1\n"), OEF_VALUE(2, "DO_X=1\n"),
    OEF_VALUE(3, "DO_Y=1\n"),         OEF_VALUE(4, "DO_Z=1\n"),
};
// The numbers are the OefType codes, and the words repeat those of the kTypes table that serves
// OefTypeName. A new type has to be added to the enum, to kTypes with its size, and here.
NameHashEntry g_type_names[] = {
    OEF_VALUE(0, "none"),     OEF_VALUE(1, "U8"),    OEF_VALUE(2, "S8"),      OEF_VALUE(3, "U16"),
    OEF_VALUE(4, "S16"),      OEF_VALUE(5, "U32"),   OEF_VALUE(6, "S32"),     OEF_VALUE(7, "FP32"),
    OEF_VALUE(8, "CALLBACK"), OEF_VALUE(9, "FLAG"),  OEF_VALUE(10, "HASH"),   OEF_VALUE(11, "RGBA"),
    OEF_VALUE(12, "MATRIX"),  OEF_VALUE(13, "QUAT"), OEF_VALUE(14, "STRING"), OEF_VALUE(15, "VECTOR"),
};

// Used for the TYPE of a light item. The TYPE of a light key is a waveform type and uses the next
// list instead.
NameHashEntry g_light_types[] = {
    OEF_VALUE(0, "NONE"),  OEF_VALUE(1, "AMBIENT"),   OEF_VALUE(2, "DIRECTIONAL"),
    OEF_VALUE(3, "POINT"), OEF_VALUE(4, "SPOTLIGHT"),
};
NameHashEntry g_light_waveform_types[] = {
    OEF_VALUE(0, "NONE"), OEF_VALUE(1, "NOISE"),   OEF_VALUE(2, "NOISE_SMOOTH"), OEF_VALUE(3, "SQUARE"),
    OEF_VALUE(4, "SAW"),  OEF_VALUE(5, "SAW_INV"), OEF_VALUE(6, "SIN"),          OEF_VALUE(7, "TRIANGLE"),
};

}  // namespace

// These objects are const, which alone would make them local to this file; the extern declarations
// in the included header give them external linkage. Each list keeps a pointer to its array above,
// so extending an array is enough to extend the list.
const NameHashTable kOrviShapeNames = OEF_LIST(g_shapes);
const NameHashTable kOrviAlphaTestModeNames = OEF_LIST(g_alpha_tests);
const NameHashTable kOrviDepthTestModeNames = OEF_LIST(g_depth_tests);
const NameHashTable kOrviBlendModeNames = OEF_LIST(g_blend_modes);
const NameHashTable kOrviWaveformTypeNames = OEF_LIST(g_waveform_types);
const NameHashTable kOrviRgbaVarianceModeNames = OEF_LIST(g_rgba_variance_modes);
const NameHashTable kOrviCoordOptionNames = OEF_LIST(g_coord_options);
const NameHashTable kOrviRecordKindNames = OEF_LIST(g_record_kinds);
const NameHashTable kOrviTopLevelBlockNames = OEF_LIST(g_top_level_blocks);
const NameHashTable kOrviParticleBlockNames = OEF_LIST(g_particle_blocks);
const NameHashTable kOrviParticleBlockNamesByUse = OEF_LIST(g_particle_blocks_by_use);
const NameHashTable kOrviWaveformSlotNames = OEF_LIST(g_waveform_slots);
// The entries looked up through this list are text lines with their line ends, not bare keywords
// like those of the other lists.
const NameHashTable kOrviWaveformSwitchLines = OEF_LIST(g_waveform_switches);
const NameHashTable kOrviTypeNames = OEF_LIST(g_type_names);
const NameHashTable kOrviLightTypeNames = OEF_LIST(g_light_types);
const NameHashTable kOrviLightWaveformTypeNames = OEF_LIST(g_light_waveform_types);

// A plain value: the extra word is 0 and both pointers are null. The offset is a byte offset from
// the start of the record, written by hand, so it must be changed whenever the record's layout
// changes.
#define OEF_FIELD(type, offset, name) \
  { type, 0, offset, name, OefHash(name), nullptr, nullptr }
// The type still gives the width in which the number is stored; the list only adds the words. The
// field operations look at the type alone, so enumerated fields are blended as numbers: SHAPE
// values 2 and 8 at 0.5 give 5.
#define OEF_ENUM(type, offset, name, values) \
  { type, 0, offset, name, OefHash(name), &values, nullptr }
// The second argument is a mask, not a bit position: 0x20 selects bit 5. Several rows may share
// one offset, and since the type is four bytes wide, the field operations on any of them copy the
// whole flag word, including bits that have no keyword.
#define OEF_FLAG(offset, bit, name) \
  { kOefFlag, bit, offset, name, OefHash(name), nullptr, nullptr }
// Walks over a table have no count and stop only at this row's type 0. A table without it would be
// read past its end.
#define OEF_END \
  { kOefNone, 0, 0, nullptr, 0, nullptr, nullptr }

// The bytes at 0..3 and 48..71 have no row, so a record blend leaves them as they were in the
// output. The same holds after NAME, which ends at 76 in a record of 92 bytes. NAME is a four-byte
// STRING value; blending copies those four bytes from the first record.
const OefKeyword kOrviParticleDescriptorKeywords[] = {
    OEF_FIELD(kOefFP32, 4, "PAUSE_TIME"),
    OEF_FIELD(kOefFP32, 8, "PAUSE_TIME_VARIANCE"),
    OEF_FIELD(kOefFP32, 12, "REPEAT_TIME"),
    OEF_FIELD(kOefFP32, 16, "REPEAT_TIME_VARIANCE"),
    OEF_FIELD(kOefFP32, 20, "EMITTER_LIFE_BASE"),
    OEF_FIELD(kOefFP32, 24, "EMITTER_LIFE_VARIANCE"),
    OEF_FIELD(kOefU32, 28, "EMITTER_LIFE_INFINITE"),
    OEF_FLAG(32, 0x1, "DO_LIGHTING"),
    OEF_FLAG(32, 0x4, "DO_REPEAT"),
    OEF_FLAG(32, 0x8, "CELL_RENDER_FLAG"),
    OEF_FLAG(32, 0x10, "DYNAMIC_PLACEMENT_FLAG"),
    OEF_FLAG(32, 0x20, "DO_USE_MATRICES"),
    OEF_FLAG(32, 0x40, "ORIENT_TO_CAMERA_FLAG"),
    OEF_FLAG(32, 0x80, "DO_WORLD_ACC"),
    OEF_FLAG(32, 0x100, "DO_IGNORE_ROT"),
    OEF_FLAG(32, 0x2000, "DO_PREFORM"),
    OEF_FLAG(32, 0x4000, "DISABLED_FLAG"),
    OEF_FLAG(32, 0x20000, "COLLIDE_WITH_WORLD_FLAG"),
    OEF_FLAG(32, 0x40000, "DO_SIMULATE_ALWAYS"),
    OEF_FIELD(kOefU32, 36, "LODGROUP"),
    OEF_FIELD(kOefU32, 40, "RENDERGROUP"),
    OEF_ENUM(kOefU32, 44, "SHAPE", kOrviShapeNames),
    OEF_FIELD(kOefString, 72, "NAME"),
    OEF_END,
};

// Begins with 27 vectors placed 16 bytes apart, from 0 to 416. The four colour steps are parallel
// series: step n has its colour at 544 + 4n, its time at 560 + 4n and its switch at 0x40000 << n,
// so step 2 uses 552, 568 and 0x100000. Adding a step means extending all three. Bits 0x2, 0x4 and
// 0x400 of the word at 708 have no keyword but are still copied with the word. The gaps between
// offsets, such as 432..527, are not touched by a record blend.
const OefKeyword kOrviParticleBehaviourKeywords[] = {
    OEF_FIELD(kOefVector, 0, "ACC_BASE"),
    OEF_FIELD(kOefVector, 16, "ACC_VARIANCE"),
    OEF_FIELD(kOefVector, 32, "AXIS_BASE"),
    OEF_FIELD(kOefVector, 48, "OFFSETROTXYZ_BASE"),
    OEF_FIELD(kOefVector, 64, "OFFSETROTXYZ_VARIANCE"),
    OEF_FIELD(kOefVector, 80, "OFFSETROTXYZ_VEL_BASE"),
    OEF_FIELD(kOefVector, 96, "OFFSETROTXYZ_VEL_VARIANCE"),
    OEF_FIELD(kOefVector, 112, "OFFSETROTXYZ_ACC_BASE"),
    OEF_FIELD(kOefVector, 128, "OFFSETROTXYZ_ACC_VARIANCE"),
    OEF_FIELD(kOefVector, 144, "ROTXYZ_BASE"),
    OEF_FIELD(kOefVector, 160, "ROTXYZ_VARIANCE"),
    OEF_FIELD(kOefVector, 176, "ROTXYZ_VEL_BASE"),
    OEF_FIELD(kOefVector, 192, "ROTXYZ_VEL_VARIANCE"),
    OEF_FIELD(kOefVector, 208, "ROTXYZ_ACC_BASE"),
    OEF_FIELD(kOefVector, 224, "ROTXYZ_ACC_VARIANCE"),
    OEF_FIELD(kOefVector, 240, "PIVOT_POINT"),
    OEF_FIELD(kOefVector, 256, "POS_BASE"),
    OEF_FIELD(kOefVector, 272, "POS_VARIANCE"),
    OEF_FIELD(kOefVector, 288, "RING_RADIUS"),
    OEF_FIELD(kOefVector, 304, "SIZEXYZ_BASE"),
    OEF_FIELD(kOefVector, 320, "SIZEXYZ_VARIANCE"),
    OEF_FIELD(kOefVector, 336, "SIZEXYZ_VEL_BASE"),
    OEF_FIELD(kOefVector, 352, "SIZEXYZ_VEL_VARIANCE"),
    OEF_FIELD(kOefVector, 368, "SIZEXYZ_ACC_BASE"),
    OEF_FIELD(kOefVector, 384, "SIZEXYZ_ACC_VARIANCE"),
    OEF_FIELD(kOefVector, 400, "VEL_BASE"),
    OEF_FIELD(kOefVector, 416, "VEL_VARIANCE"),
    OEF_FIELD(kOefRgba, 528, "RGBA0"),
    OEF_FIELD(kOefRgba, 532, "RGBA1"),
    OEF_FIELD(kOefRgba, 544, "COLOUR0"),
    OEF_FIELD(kOefRgba, 548, "COLOUR1"),
    OEF_FIELD(kOefRgba, 552, "COLOUR2"),
    OEF_FIELD(kOefRgba, 556, "COLOUR3"),
    OEF_FIELD(kOefFP32, 560, "COLOUR_TIME0"),
    OEF_FIELD(kOefFP32, 564, "COLOUR_TIME1"),
    OEF_FIELD(kOefFP32, 568, "COLOUR_TIME2"),
    OEF_FIELD(kOefFP32, 572, "COLOUR_TIME3"),
    OEF_ENUM(kOefU32, 612, "RGBA_VARIANCE_MODE", kOrviRgbaVarianceModeNames),
    OEF_FIELD(kOefFP32, 632, "ALPHA_FADEIN"),
    OEF_FIELD(kOefFP32, 636, "ALPHA_FADEOUT"),
    OEF_FIELD(kOefFP32, 640, "CELL_SIZE"),
    OEF_FIELD(kOefFP32, 644, "CLONE_SCALEIN_TIME"),
    OEF_FIELD(kOefFP32, 648, "DRAG_FACTOR"),
    OEF_FIELD(kOefFP32, 652, "MASS"),
    OEF_FIELD(kOefFP32, 680, "EMISSION_RATE_BASE"),
    OEF_FIELD(kOefFP32, 684, "EMISSION_RATE_VARIANCE"),
    OEF_FIELD(kOefFP32, 688, "LIFE_BASE"),
    OEF_FIELD(kOefFP32, 692, "LIFE_VARIANCE"),
    OEF_FIELD(kOefFP32, 696, "RADIUS"),
    OEF_FIELD(kOefFP32, 700, "SCALE"),
    OEF_FIELD(kOefU32, 704, "EMISSION_COUNT_CLAMP"),
    OEF_FLAG(708, 0x1, "DO_ROTATE"),
    OEF_FLAG(708, 0x8, "DO_REVERSE"),
    OEF_FLAG(708, 0x10, "DO_RADIAL"),
    OEF_FLAG(708, 0x20, "DO_OFFSETROT"),
    OEF_FLAG(708, 0x40, "DO_ROTXYZ"),
    OEF_FLAG(708, 0x80, "DO_SIZEXYZ"),
    OEF_FLAG(708, 0x100, "DO_DRAG"),
    OEF_FLAG(708, 0x200, "DO_BURST"),
    OEF_FLAG(708, 0x800, "DO_INHERITVEL"),
    OEF_FLAG(708, 0x1000, "DO_CLONE"),
    OEF_FLAG(708, 0x2000, "DO_WAVEALPHA"),
    OEF_FLAG(708, 0x4000, "DO_WAVERGB"),
    OEF_FLAG(708, 0x8000, "DO_WAVEX"),
    OEF_FLAG(708, 0x10000, "DO_WAVEY"),
    OEF_FLAG(708, 0x20000, "DO_WAVEZ"),
    OEF_FLAG(708, 0x40000, "DO_COLOURSTEP0"),
    OEF_FLAG(708, 0x80000, "DO_COLOURSTEP1"),
    OEF_FLAG(708, 0x100000, "DO_COLOURSTEP2"),
    OEF_FLAG(708, 0x200000, "DO_COLOURSTEP3"),
    OEF_FLAG(708, 0x400000, "DO_ENDON_SPRITE"),
    OEF_FLAG(708, 0x800000, "DO_ENDON_ACTIVE"),
    OEF_FLAG(708, 0x1000000, "DO_PROPORTIONAL"),
    OEF_FIELD(kOefU32, 1124, "EMISSION_CLAMP_VARIANCE"),
    OEF_FIELD(kOefFP32, 1128, "END_ON_ALPHA_FADE"),
    OEF_FIELD(kOefFP32, 1132, "END_ON_SCALE"),
    OEF_FIELD(kOefFP32, 1136, "END_ON_START_ANGLE"),
    OEF_FIELD(kOefFP32, 1140, "END_ON_END_ANGLE"),
    OEF_FIELD(kOefFP32, 1144, "TIME_SCALE"),
    OEF_FIELD(kOefFP32, 1148, "TIME_SCALE_VARIANCE"),
    OEF_FIELD(kOefFP32, 1152, "EMITTER_VEL_WEIGHT"),
    OEF_FIELD(kOefFP32, 1156, "PARTICLE_TINT_AMOUNT"),
    OEF_FIELD(kOefU32, 1160, "RIBBON_PARTICLE_COUNT"),
    OEF_END,
};

// The numbered meshes are three parallel series: mesh n has its name at 96 + 4n, its percentage at
// 116 + 4n and its switch at 0x800 << n, so mesh 3 uses 108, 128 and 0x4000. MESH at 20 is a field
// apart from MESH0. ALPHA_TEST_MODE and Z_TEST_MODE must keep their own value lists, because the
// same word has different numbers in them. The U8 fields from 48 on are packed byte by byte, so
// widening one would overlap the next.
const OefKeyword kOrviMaterialKeywords[] = {
    OEF_FIELD(kOefString, 16, "TEXTURE"),
    OEF_FIELD(kOefString, 20, "MESH"),
    OEF_FIELD(kOefString, 24, "LAYERGROUPNAME"),
    OEF_FLAG(28, 0x1, "FLAG_MULTIFRAME"),
    OEF_FLAG(28, 0x2, "FLAG_INTERFRAMEBLEND"),
    OEF_FLAG(28, 0x4, "ALPHA_TEST_ENABLE"),
    OEF_FLAG(28, 0x10, "Z_TEST_ENABLE"),
    OEF_FLAG(28, 0x20, "Z_WRITE_ENABLE"),
    OEF_FLAG(28, 0x80, "FLAG_LAYERGROUP"),
    OEF_FLAG(28, 0x100, "FLAG_WRAP_U"),
    OEF_FLAG(28, 0x200, "FLAG_WRAP_V"),
    OEF_FLAG(28, 0x400, "FLAG_DISTORTION"),
    OEF_FLAG(28, 0x800, "DO_MESH0"),
    OEF_FLAG(28, 0x1000, "DO_MESH1"),
    OEF_FLAG(28, 0x2000, "DO_MESH2"),
    OEF_FLAG(28, 0x4000, "DO_MESH3"),
    OEF_FLAG(28, 0x8000, "DO_MESH4"),
    OEF_FLAG(28, 0x10000, "FLAG_UVANIMNORMALISE"),
    OEF_FLAG(28, 0x20000, "FLAG_PLAYONCE"),
    OEF_FLAG(28, 0x40000, "FLAG_FOG"),
    OEF_FIELD(kOefS32, 36, "FRAME_BASE"),
    OEF_FIELD(kOefS32, 40, "FRAME_VARIANCE"),
    OEF_FIELD(kOefU8, 48, "XFRAMES"),
    OEF_FIELD(kOefU8, 49, "YFRAMES"),
    OEF_FIELD(kOefU8, 50, "FPS"),
    OEF_ENUM(kOefU8, 51, "BLEND_MODE", kOrviBlendModeNames),
    OEF_ENUM(kOefU8, 52, "ALPHA_TEST_MODE", kOrviAlphaTestModeNames),
    OEF_FIELD(kOefU8, 53, "ALPHA_TEST_VALUE"),
    OEF_ENUM(kOefU8, 54, "Z_TEST_MODE", kOrviDepthTestModeNames),
    OEF_ENUM(kOefU8, 56, "U_COORD_OPTION", kOrviCoordOptionNames),
    OEF_ENUM(kOefU8, 57, "V_COORD_OPTION", kOrviCoordOptionNames),
    OEF_FIELD(kOefFP32, 64, "RIBBON_TEX_STRETCH"),
    OEF_FIELD(kOefFP32, 68, "DISTORTION_FACTOR"),
    OEF_FIELD(kOefString, 96, "MESH0"),
    OEF_FIELD(kOefString, 100, "MESH1"),
    OEF_FIELD(kOefString, 104, "MESH2"),
    OEF_FIELD(kOefString, 108, "MESH3"),
    OEF_FIELD(kOefString, 112, "MESH4"),
    OEF_FIELD(kOefU32, 116, "MESH_PERCENT0"),
    OEF_FIELD(kOefU32, 120, "MESH_PERCENT1"),
    OEF_FIELD(kOefU32, 124, "MESH_PERCENT2"),
    OEF_FIELD(kOefU32, 128, "MESH_PERCENT3"),
    OEF_FIELD(kOefU32, 132, "MESH_PERCENT4"),
    OEF_END,
};

// Six parameters are followed by their six variances in the same order, so each variance lies 24
// bytes after its parameter: FREQ at 16, FREQ_VARIANCE at 40. The clamp variances are spelled
// without the inner underscore, and a lookup needs that exact spelling apart from case. These rows
// also describe the waveforms of animated materials.
const OefKeyword kOrviWaveformKeywords[] = {
    OEF_ENUM(kOefU32, 4, "TYPE", kOrviWaveformTypeNames),
    OEF_FIELD(kOefFP32, 8, "BASE"),
    OEF_FIELD(kOefFP32, 12, "PHASE"),
    OEF_FIELD(kOefFP32, 16, "FREQ"),
    OEF_FIELD(kOefFP32, 20, "AMP"),
    OEF_FIELD(kOefFP32, 24, "CLAMP_MIN"),
    OEF_FIELD(kOefFP32, 28, "CLAMP_MAX"),
    OEF_FIELD(kOefFP32, 32, "BASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 36, "PHASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 40, "FREQ_VARIANCE"),
    OEF_FIELD(kOefFP32, 44, "AMP_VARIANCE"),
    OEF_FIELD(kOefFP32, 48, "CLAMPMIN_VARIANCE"),
    OEF_FIELD(kOefFP32, 52, "CLAMPMAX_VARIANCE"),
    OEF_END,
};

// The single row covers the whole 16-byte record, which lets a lone vector go through the same
// table-driven operations as larger records.
const OefKeyword kOrviVectorKeywords[] = {
    OEF_FIELD(kOefVector, 0, "VECTOR"),
    OEF_END,
};

// There are two separate flag words, at 12 and at 16, so mask 0x1 means DO_INFINITE in one and
// FLAG_LS_GLOBAL in the other. Masks are also specific to the record: DO_REPEAT is 0x2 here but
// 0x4 in the particle descriptor. The rows end at byte 28 of 168, and a record blend leaves the
// rest of the output alone.
const OefKeyword kOrviLightItemKeywords[] = {
    OEF_FIELD(kOefFP32, 0, "DURATION"),      OEF_FIELD(kOefFP32, 4, "FADE_IN_TIME"),
    OEF_FIELD(kOefFP32, 8, "FADE_OUT_TIME"), OEF_FLAG(12, 0x1, "DO_INFINITE"),
    OEF_FLAG(12, 0x2, "DO_REPEAT"),          OEF_FLAG(12, 0x4, "DO_CAST_SHADOWS"),
    OEF_FLAG(16, 0x1, "FLAG_LS_GLOBAL"),     OEF_FLAG(16, 0x2, "FLAG_LS_PEOPLE"),
    OEF_FLAG(16, 0x4, "FLAG_LS_CREATURE"),   OEF_FLAG(16, 0x8, "FLAG_LS_PROP"),
    OEF_FLAG(16, 0x10, "FLAG_LS_TARGET"),    OEF_ENUM(kOefU32, 20, "TYPE", kOrviLightTypeNames),
    OEF_FIELD(kOefS32, 24, "PRIORITY"),      OEF_END,
};

// Contains the waveform layout shifted by 32 bytes: TYPE moves from 4 to 36, BASE from 8 to 40 and
// CLAMPMAX_VARIANCE from 52 to 84. If the waveform record's layout changes, these offsets must
// follow. TYPE takes its words from the light waveform list, where 0 is "NONE".
const OefKeyword kOrviLightKeyKeywords[] = {
    OEF_FIELD(kOefVector, 0, "DIR"),
    OEF_FIELD(kOefVector, 16, "POS"),
    OEF_ENUM(kOefU32, 36, "TYPE", kOrviLightWaveformTypeNames),
    OEF_FIELD(kOefFP32, 40, "BASE"),
    OEF_FIELD(kOefFP32, 44, "PHASE"),
    OEF_FIELD(kOefFP32, 48, "FREQ"),
    OEF_FIELD(kOefFP32, 52, "AMP"),
    OEF_FIELD(kOefFP32, 56, "CLAMP_MIN"),
    OEF_FIELD(kOefFP32, 60, "CLAMP_MAX"),
    OEF_FIELD(kOefFP32, 64, "BASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 68, "PHASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 72, "FREQ_VARIANCE"),
    OEF_FIELD(kOefFP32, 76, "AMP_VARIANCE"),
    OEF_FIELD(kOefFP32, 80, "CLAMPMIN_VARIANCE"),
    OEF_FIELD(kOefFP32, 84, "CLAMPMAX_VARIANCE"),
    OEF_FIELD(kOefFP32, 88, "SIZE"),
    OEF_FIELD(kOefFP32, 92, "CONEANGLE"),
    OEF_FIELD(kOefRgba, 96, "RGBA0"),
    OEF_FIELD(kOefRgba, 100, "RGBA1"),
    OEF_END,
};

// The keyword is RENDER_GROUP with an underscore, while the particle descriptor uses RENDERGROUP.
// The two hash differently, so neither is found in the other's table.
const OefKeyword kOrviGeomDescriptorKeywords[] = {
    OEF_FIELD(kOefU32, 12, "RENDER_GROUP"),
    OEF_END,
};

// Like the other shape records below, the rows start at 4; the first four bytes have no keyword
// and a blend does not write them.
const OefKeyword kOrviCubeKeywords[] = {
    OEF_FIELD(kOefFP32, 4, "WIDTH"),
    OEF_FIELD(kOefFP32, 8, "HEIGHT"),
    OEF_FIELD(kOefFP32, 12, "DEPTH"),
    OEF_END,
};

// SUBDIVISIONS is an integer between floats, so blending truncates it: from 8 to 13 at 0.5 gives 8
// + 2 = 10, not 10.5.
const OefKeyword kOrviCylinderKeywords[] = {
    OEF_FIELD(kOefFP32, 4, "BOT_WIDTH"),
    OEF_FIELD(kOefFP32, 8, "TOP_WIDTH"),
    OEF_FIELD(kOefFP32, 12, "HEIGHT"),
    OEF_FIELD(kOefU32, 16, "SUBDIVISIONS"),
    OEF_END,
};

// WIDTH and HEIGHT lie where the cube has them, but offset 12 holds DOTPROD_BASE instead of DEPTH,
// so a record must be read with the table of its own shape.
const OefKeyword kOrviQuadKeywords[] = {
    OEF_FIELD(kOefFP32, 4, "WIDTH"),
    OEF_FIELD(kOefFP32, 8, "HEIGHT"),
    OEF_FIELD(kOefFP32, 12, "DOTPROD_BASE"),
    OEF_FIELD(kOefFP32, 16, "DOTPROD_SCALE"),
    OEF_END,
};

// HEIGHT is at 8 here and at 12 in the cylinder, so the rows of the two shapes cannot be exchanged
// even for fields of the same name.
const OefKeyword kOrviSphereKeywords[] = {
    OEF_FIELD(kOefFP32, 4, "RADIUS"),       OEF_FIELD(kOefFP32, 8, "HEIGHT"),
    OEF_FIELD(kOefFP32, 12, "U0"),          OEF_FIELD(kOefFP32, 16, "U1"),
    OEF_FIELD(kOefFP32, 20, "V0"),          OEF_FIELD(kOefFP32, 24, "V1"),
    OEF_FIELD(kOefU32, 28, "SUBDIVISIONS"), OEF_END,
};

// The count is a U32 and is blended like any other integer, so two records with different counts
// produce one in between for f between 0 and 1.
const OefKeyword kOrviControlPointKeywords[] = {
    OEF_FIELD(kOefU32, 4, "CONTROL_POINT_COUNT"),
    OEF_FIELD(kOefFP32, 8, "WIDTH"),
    OEF_FIELD(kOefFP32, 12, "WOBBLE"),
    OEF_END,
};

// Writes the number of tables, currently 21, through count, which must not be null. The result
// points to static storage: it stays valid for the whole run and is not to be freed.
const OefKeywordTable* OefKeywordTables(size_t* count) {
  // The sizes are typed in by hand and are not derived from the rows. They can exceed the end of
  // the last row, as with 92 against 76 for the particle descriptor, so a size cannot be checked
  // by looking at the rows alone. The waveform rows appear twice, under two record names.
  static const OefKeywordTable tables[] = {
      {"OrviParticleDescriptor", kOrviParticleDescriptorKeywords, 92},
      {"OrviParticleBehaviour", kOrviParticleBehaviourKeywords, 1172},
      {"OrviMaterial", kOrviMaterialKeywords, 160},
      {"OrviWaveform", kOrviWaveformKeywords, 56},
      {"Vector", kOrviVectorKeywords, 16},
      {"OrviLightItem", kOrviLightItemKeywords, 168},
      {"OrviLightKey", kOrviLightKeyKeywords, 112},
      {"GeomDescriptor", kOrviGeomDescriptorKeywords, 24},
      {"Cube", kOrviCubeKeywords, 16},
      {"Cylinder", kOrviCylinderKeywords, 20},
      {"Quad", kOrviQuadKeywords, 20},
      {"Sphere", kOrviSphereKeywords, 32},
      {"ControlPoints", kOrviControlPointKeywords, 16},
      {"OrviGeomItem", kOrviGeomItemKeywords, 948},
      {"WiskelMaterial", kWiskelMaterialKeywords, 24},
      {"WiskelBindGroup", kWiskelBindGroupKeywords, 44},
      {"WiskelCrossFade", kWiskelCrossFadeKeywords, 24},
      {"WiskelController", kWiskelControllerKeywords, 24},
      {"WiskelPass", kWiskelPassKeywords, 208},
      {"WiskelUv", kWiskelUvKeywords, 112},
      {"WiskelWaveform", kOrviWaveformKeywords, 56},
  };
  *count = sizeof(tables) / sizeof(tables[0]);
  return tables;
}
