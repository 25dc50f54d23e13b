// The keyword tables and named value lists of the post-processing channel,
// part and plug-in parameter records.
#include "effects/orvi/orvi_postpro.h"

namespace {

// The hash is taken from the same literal as the name, so the two cannot drift apart; respelling a
// name also changes its hash.
#define OEF_VALUE(value, name) \
  { value, name, OefHash(name) }
// Divides sizes to get the entry count, so it must be given the array itself; a pointer would
// compile and yield a wrong count.
#define OEF_LIST(entries) \
  { static_cast<uint32_t>(sizeof(entries) / sizeof(entries[0])), entries }

// These numbers are what a record's TINTTYPE word stores, so renumbering an entry would change the
// meaning of records already stored.
NameHashEntry g_tint_types[] = {OEF_VALUE(0, "FULL"), OEF_VALUE(1, "QUADRANT"), OEF_VALUE(2, "PROCEDRUAL")};
// The values are bit masks rather than consecutive numbers: a flags word of 6 is DO_INFINITE and
// DO_LOOPING together and equals no single entry. The channel keywords list the same three bits
// one by one, so a new flag belongs in both places.
NameHashEntry g_channel_flags[] = {OEF_VALUE(kPostProDisabled, "DO_DISABLED"),
                                   OEF_VALUE(kPostProInfinite, "DO_INFINITE"),
                                   OEF_VALUE(kPostProLooping, "DO_LOOPING")};
// Stored in the TYPE word of all six camera-shake waveforms; the numbers are part of the record
// format.
NameHashEntry g_shake_wave_types[] = {
    OEF_VALUE(0, "NONE"), OEF_VALUE(1, "NOISE"),   OEF_VALUE(2, "NOISE_SMOOTH"), OEF_VALUE(3, "SQUARE"),
    OEF_VALUE(4, "SAW"),  OEF_VALUE(5, "SAW_INV"), OEF_VALUE(6, "SIN"),          OEF_VALUE(7, "TRIANGLE"),
};
const NameHashTable kOrviShakeWaveformTypeNames = OEF_LIST(g_shake_wave_types);

}  // namespace

// Defined outside the unnamed namespace because the header declares these two lists extern; inside
// it they would be separate objects and the declared ones would stay undefined. The entry arrays
// can stay private, since the lists reach them by pointer.
const NameHashTable kOrviTintTypeNames = OEF_LIST(g_tint_types);
const NameHashTable kOrviPostProChannelFlagNames = OEF_LIST(g_channel_flags);

// A plain value: no flag bit and no list of named values. The offset is a hand-written byte
// position in the record, so moving a struct member means editing its keyword too. The size
// asserts in the header do not notice two members of equal size changing places.
#define OEF_FIELD(type, offset, name) \
  { type, 0, offset, name, OefHash(name), nullptr, nullptr }
// A number that can also be given by name; type is still the stored type. The table keeps the
// address of the list, so values must be a named object that lives as long as the table.
#define OEF_ENUM(type, offset, name, values) \
  { type, 0, offset, name, OefHash(name), &values, nullptr }
// The second argument is a mask, not a bit number: kPostProLooping is passed as 0x4. Several flags
// can share one offset, each owning its own bit of that word.
#define OEF_FLAG(offset, bit, name) \
  { kOefFlag, bit, offset, name, OefHash(name), nullptr, nullptr }
// The tables are handed out as bare pointers without a length, so this entry with type kOefNone
// and no name marks the end. New keywords go before it.
#define OEF_END \
  { kOefNone, 0, 0, nullptr, 0, nullptr, nullptr }

// Covers only the words up to offset 40. The later ones, which are runtime state, the key and base
// references, the plug-in name and the chain link, have no keyword, and neither does the unused
// word at 4.
const OefKeyword kOrviPostProChannelKeywords[] = {
    OEF_FIELD(kOefFP32, 0, "DURATION"),
    OEF_FIELD(kOefFP32, 8, "FADE_IN_TIME"),
    OEF_FIELD(kOefFP32, 12, "FADE_OUT_TIME"),
    OEF_FLAG(16, kPostProDisabled, "DO_DISABLED"),
    OEF_FLAG(16, kPostProInfinite, "DO_INFINITE"),
    OEF_FLAG(16, kPostProLooping, "DO_LOOPING"),
    OEF_FIELD(kOefFP32, 20, "LOOP_TIME"),
    OEF_FIELD(kOefFP32, 24, "PAUSE_TIME"),
    OEF_FIELD(kOefS32, 28, "PRIORITY"),
    OEF_FIELD(kOefU32, 32, "RENDER_GROUP"),
    OEF_FIELD(kOefString, 36, "TEXTURENAME"),
    OEF_FIELD(kOefString, 40, "LAYERGROUPNAME"),
    OEF_END,
};

// The channel count and first-channel reference have no keyword: they describe the chain, and the
// count has to agree with it for the part to be accepted.
const OefKeyword kOrviPostProPartKeywords[] = {
    OEF_FIELD(kOefU32, 12, "RENDER_GROUP"),
    OEF_END,
};

// Level n starts at 4 + 20 * n, after the link word: four floats, then the colour. So 2_V1 is at 4
// + 40 + 12 = 56. The two pass words at 88 and 92 are set at run time and have no keyword.
const OefKeyword kOrviBloomKeywords[] = {
    OEF_FIELD(kOefFP32, 4, "0_U0"),       OEF_FIELD(kOefFP32, 8, "0_U1"),
    OEF_FIELD(kOefFP32, 12, "0_V0"),      OEF_FIELD(kOefFP32, 16, "0_V1"),
    OEF_FIELD(kOefRgba, 20, "0_RGBA"),    OEF_FIELD(kOefFP32, 24, "1_U0"),
    OEF_FIELD(kOefFP32, 28, "1_U1"),      OEF_FIELD(kOefFP32, 32, "1_V0"),
    OEF_FIELD(kOefFP32, 36, "1_V1"),      OEF_FIELD(kOefRgba, 40, "1_RGBA"),
    OEF_FIELD(kOefFP32, 44, "2_U0"),      OEF_FIELD(kOefFP32, 48, "2_U1"),
    OEF_FIELD(kOefFP32, 52, "2_V0"),      OEF_FIELD(kOefFP32, 56, "2_V1"),
    OEF_FIELD(kOefRgba, 60, "2_RGBA"),    OEF_FIELD(kOefFP32, 64, "3_U0"),
    OEF_FIELD(kOefFP32, 68, "3_U1"),      OEF_FIELD(kOefFP32, 72, "3_V0"),
    OEF_FIELD(kOefFP32, 76, "3_V1"),      OEF_FIELD(kOefRgba, 80, "3_RGBA"),
    OEF_FIELD(kOefFP32, 84, "LUMINANCE"), OEF_END,
};

// Entry for entry the same as the BLOOM table, because both plug-ins use OrviBloomRecord; a change
// to that layout has to be made in both.
const OefKeyword kOrviGloomKeywords[] = {
    OEF_FIELD(kOefFP32, 4, "0_U0"),       OEF_FIELD(kOefFP32, 8, "0_U1"),
    OEF_FIELD(kOefFP32, 12, "0_V0"),      OEF_FIELD(kOefFP32, 16, "0_V1"),
    OEF_FIELD(kOefRgba, 20, "0_RGBA"),    OEF_FIELD(kOefFP32, 24, "1_U0"),
    OEF_FIELD(kOefFP32, 28, "1_U1"),      OEF_FIELD(kOefFP32, 32, "1_V0"),
    OEF_FIELD(kOefFP32, 36, "1_V1"),      OEF_FIELD(kOefRgba, 40, "1_RGBA"),
    OEF_FIELD(kOefFP32, 44, "2_U0"),      OEF_FIELD(kOefFP32, 48, "2_U1"),
    OEF_FIELD(kOefFP32, 52, "2_V0"),      OEF_FIELD(kOefFP32, 56, "2_V1"),
    OEF_FIELD(kOefRgba, 60, "2_RGBA"),    OEF_FIELD(kOefFP32, 64, "3_U0"),
    OEF_FIELD(kOefFP32, 68, "3_U1"),      OEF_FIELD(kOefFP32, 72, "3_V0"),
    OEF_FIELD(kOefFP32, 76, "3_V1"),      OEF_FIELD(kOefRgba, 80, "3_RGBA"),
    OEF_FIELD(kOefFP32, 84, "LUMINANCE"), OEF_END,
};

// The jump from 16 to 28 passes over rangeMin and rangeMax, which have no keyword. The step counts
// are signed here, while those of LENS are unsigned.
const OefKeyword kOrviBulgeKeywords[] = {
    OEF_FIELD(kOefFP32, 4, "BASE"),
    OEF_FIELD(kOefFP32, 8, "FREQ"),
    OEF_FIELD(kOefFP32, 12, "AMP"),
    OEF_FIELD(kOefFP32, 16, "SIZE"),
    OEF_FIELD(kOefS32, 28, "RADSTEPS"),
    OEF_FIELD(kOefS32, 32, "ARCSTEPS"),
    OEF_END,
};

// Waveform i starts at 60 + 56 * i, in the order position X, Y, Z, then rotation X, Y, Z. Its
// first word has no keyword, so TYPE is 4 bytes in, followed by six values and, 24 bytes after
// each value, its variance. For ROT_WAVEY, i is 4: the start is 284, TYPE is at 288, FREQ at 300
// and FREQ_VARIANCE at 324.
const OefKeyword kOrviCameraShakeKeywords[] = {
    OEF_FIELD(kOefVector, 16, "POS_BASE"),
    OEF_FIELD(kOefVector, 32, "ROT_BASE"),
    OEF_FIELD(kOefFP32, 48, "DECAY_RADIUS_MIN"),
    OEF_FIELD(kOefFP32, 52, "DECAY_RADIUS_MAX"),
    OEF_FLAG(56, kShakeDecay, "FLAG_DECAY"),
    OEF_ENUM(kOefU32, 64, "POS_WAVEX_TYPE", kOrviShakeWaveformTypeNames),
    OEF_FIELD(kOefFP32, 68, "POS_WAVEX_BASE"),
    OEF_FIELD(kOefFP32, 72, "POS_WAVEX_PHASE"),
    OEF_FIELD(kOefFP32, 76, "POS_WAVEX_FREQ"),
    OEF_FIELD(kOefFP32, 80, "POS_WAVEX_AMP"),
    OEF_FIELD(kOefFP32, 84, "POS_WAVEX_CLAMPMIN"),
    OEF_FIELD(kOefFP32, 88, "POS_WAVEX_CLAMPMAX"),
    OEF_FIELD(kOefFP32, 92, "POS_WAVEX_BASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 96, "POS_WAVEX_PHASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 100, "POS_WAVEX_FREQ_VARIANCE"),
    OEF_FIELD(kOefFP32, 104, "POS_WAVEX_AMP_VARIANCE"),
    OEF_FIELD(kOefFP32, 108, "POS_WAVEX_CLAMPMIN_VARIANCE"),
    OEF_FIELD(kOefFP32, 112, "POS_WAVEX_CLAMPMAX_VARIANCE"),
    OEF_ENUM(kOefU32, 120, "POS_WAVEY_TYPE", kOrviShakeWaveformTypeNames),
    OEF_FIELD(kOefFP32, 124, "POS_WAVEY_BASE"),
    OEF_FIELD(kOefFP32, 128, "POS_WAVEY_PHASE"),
    OEF_FIELD(kOefFP32, 132, "POS_WAVEY_FREQ"),
    OEF_FIELD(kOefFP32, 136, "POS_WAVEY_AMP"),
    OEF_FIELD(kOefFP32, 140, "POS_WAVEY_CLAMPMIN"),
    OEF_FIELD(kOefFP32, 144, "POS_WAVEY_CLAMPMAX"),
    OEF_FIELD(kOefFP32, 148, "POS_WAVEY_BASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 152, "POS_WAVEY_PHASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 156, "POS_WAVEY_FREQ_VARIANCE"),
    OEF_FIELD(kOefFP32, 160, "POS_WAVEY_AMP_VARIANCE"),
    OEF_FIELD(kOefFP32, 164, "POS_WAVEY_CLAMPMIN_VARIANCE"),
    OEF_FIELD(kOefFP32, 168, "POS_WAVEY_CLAMPMAX_VARIANCE"),
    OEF_ENUM(kOefU32, 176, "POS_WAVEZ_TYPE", kOrviShakeWaveformTypeNames),
    OEF_FIELD(kOefFP32, 180, "POS_WAVEZ_BASE"),
    OEF_FIELD(kOefFP32, 184, "POS_WAVEZ_PHASE"),
    OEF_FIELD(kOefFP32, 188, "POS_WAVEZ_FREQ"),
    OEF_FIELD(kOefFP32, 192, "POS_WAVEZ_AMP"),
    OEF_FIELD(kOefFP32, 196, "POS_WAVEZ_CLAMPMIN"),
    OEF_FIELD(kOefFP32, 200, "POS_WAVEZ_CLAMPMAX"),
    OEF_FIELD(kOefFP32, 204, "POS_WAVEZ_BASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 208, "POS_WAVEZ_PHASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 212, "POS_WAVEZ_FREQ_VARIANCE"),
    OEF_FIELD(kOefFP32, 216, "POS_WAVEZ_AMP_VARIANCE"),
    OEF_FIELD(kOefFP32, 220, "POS_WAVEZ_CLAMPMIN_VARIANCE"),
    OEF_FIELD(kOefFP32, 224, "POS_WAVEZ_CLAMPMAX_VARIANCE"),
    OEF_ENUM(kOefU32, 232, "ROT_WAVEX_TYPE", kOrviShakeWaveformTypeNames),
    OEF_FIELD(kOefFP32, 236, "ROT_WAVEX_BASE"),
    OEF_FIELD(kOefFP32, 240, "ROT_WAVEX_PHASE"),
    OEF_FIELD(kOefFP32, 244, "ROT_WAVEX_FREQ"),
    OEF_FIELD(kOefFP32, 248, "ROT_WAVEX_AMP"),
    OEF_FIELD(kOefFP32, 252, "ROT_WAVEX_CLAMPMIN"),
    OEF_FIELD(kOefFP32, 256, "ROT_WAVEX_CLAMPMAX"),
    OEF_FIELD(kOefFP32, 260, "ROT_WAVEX_BASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 264, "ROT_WAVEX_PHASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 268, "ROT_WAVEX_FREQ_VARIANCE"),
    OEF_FIELD(kOefFP32, 272, "ROT_WAVEX_AMP_VARIANCE"),
    OEF_FIELD(kOefFP32, 276, "ROT_WAVEX_CLAMPMIN_VARIANCE"),
    OEF_FIELD(kOefFP32, 280, "ROT_WAVEX_CLAMPMAX_VARIANCE"),
    OEF_ENUM(kOefU32, 288, "ROT_WAVEY_TYPE", kOrviShakeWaveformTypeNames),
    OEF_FIELD(kOefFP32, 292, "ROT_WAVEY_BASE"),
    OEF_FIELD(kOefFP32, 296, "ROT_WAVEY_PHASE"),
    OEF_FIELD(kOefFP32, 300, "ROT_WAVEY_FREQ"),
    OEF_FIELD(kOefFP32, 304, "ROT_WAVEY_AMP"),
    OEF_FIELD(kOefFP32, 308, "ROT_WAVEY_CLAMPMIN"),
    OEF_FIELD(kOefFP32, 312, "ROT_WAVEY_CLAMPMAX"),
    OEF_FIELD(kOefFP32, 316, "ROT_WAVEY_BASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 320, "ROT_WAVEY_PHASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 324, "ROT_WAVEY_FREQ_VARIANCE"),
    OEF_FIELD(kOefFP32, 328, "ROT_WAVEY_AMP_VARIANCE"),
    OEF_FIELD(kOefFP32, 332, "ROT_WAVEY_CLAMPMIN_VARIANCE"),
    OEF_FIELD(kOefFP32, 336, "ROT_WAVEY_CLAMPMAX_VARIANCE"),
    OEF_ENUM(kOefU32, 344, "ROT_WAVEZ_TYPE", kOrviShakeWaveformTypeNames),
    OEF_FIELD(kOefFP32, 348, "ROT_WAVEZ_BASE"),
    OEF_FIELD(kOefFP32, 352, "ROT_WAVEZ_PHASE"),
    OEF_FIELD(kOefFP32, 356, "ROT_WAVEZ_FREQ"),
    OEF_FIELD(kOefFP32, 360, "ROT_WAVEZ_AMP"),
    OEF_FIELD(kOefFP32, 364, "ROT_WAVEZ_CLAMPMIN"),
    OEF_FIELD(kOefFP32, 368, "ROT_WAVEZ_CLAMPMAX"),
    OEF_FIELD(kOefFP32, 372, "ROT_WAVEZ_BASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 376, "ROT_WAVEZ_PHASE_VARIANCE"),
    OEF_FIELD(kOefFP32, 380, "ROT_WAVEZ_FREQ_VARIANCE"),
    OEF_FIELD(kOefFP32, 384, "ROT_WAVEZ_AMP_VARIANCE"),
    OEF_FIELD(kOefFP32, 388, "ROT_WAVEZ_CLAMPMIN_VARIANCE"),
    OEF_FIELD(kOefFP32, 392, "ROT_WAVEZ_CLAMPMAX_VARIANCE"),
    OEF_END,
};

// The record has no pass words; the link at offset 0 is all that is left out.
const OefKeyword kOrviFastTintKeywords[] = {
    OEF_FIELD(kOefRgba, 4, "RGBA"),
    OEF_END,
};

// Unlike FASTTINT, this record carries a blend mode and, at 12 and 16, two pass words without
// keywords.
const OefKeyword kOrviFlexibleTintKeywords[] = {
    OEF_FIELD(kOefRgba, 4, "RGBA"),
    OEF_ENUM(kOefU32, 8, "BLENDMODE", kOrviBlendModeNames),
    OEF_END,
};

// Colour and blend mode sit where FLEXIBLETINT has them, but the words from 12 on differ: there
// the pass words begin, here they come last, at 32 and 36.
const OefKeyword kOrviTextureTintKeywords[] = {
    OEF_FIELD(kOefRgba, 4, "RGBA"),
    OEF_ENUM(kOefU32, 8, "BLENDMODE", kOrviBlendModeNames),
    OEF_ENUM(kOefU32, 12, "TINTTYPE", kOrviTintTypeNames),
    OEF_FIELD(kOefU32, 16, "DIVISIONS"),
    OEF_FIELD(kOefFP32, 20, "INNERRADIUS"),
    OEF_FIELD(kOefFP32, 24, "OUTERRADIUS"),
    OEF_FIELD(kOefU32, 28, "TEXREPEAT"),
    OEF_END,
};

// The pass words at 20 and 24 are left out.
const OefKeyword kOrviLensKeywords[] = {
    OEF_FIELD(kOefFP32, 4, "STRETCH"),
    OEF_FIELD(kOefFP32, 8, "ZOOM"),
    OEF_FIELD(kOefU32, 12, "STEPSX"),
    OEF_FIELD(kOefU32, 16, "STEPSY"),
    OEF_END,
};

const OefKeyword kOrviMotionBlurKeywords[] = {
    OEF_FIELD(kOefFP32, 4, "BLURRINESS"),
    OEF_END,
};

// Writes the number of tables through count, which must not be null. There are eleven: the
// channel, the part and the nine plug-ins. Their order is not that of OrviPostProKind (BULGE is
// kind 1 but entry 4 here), so look a table up by name, not by kind.
const OefKeywordTable* OrviPostProKeywordTables(size_t* count) {
  // The sizes are whole records, including words without a keyword. They repeat the figures
  // asserted in the header, and nothing here ties the two together, so a resized record needs both
  // changed.
  static const OefKeywordTable tables[] = {
      {"OrviPostProChannel", kOrviPostProChannelKeywords, 76},
      {"OrviPostProPart", kOrviPostProPartKeywords, 24},
      {"BLOOM", kOrviBloomKeywords, 96},
      {"GLOOM", kOrviGloomKeywords, 96},
      {"BULGE", kOrviBulgeKeywords, 44},
      {"CAMERASHAKE", kOrviCameraShakeKeywords, 400},
      {"FASTTINT", kOrviFastTintKeywords, 8},
      {"FLEXIBLETINT", kOrviFlexibleTintKeywords, 20},
      {"TEXTURETINT", kOrviTextureTintKeywords, 40},
      {"LENS", kOrviLensKeywords, 28},
      {"MOTIONBLUR", kOrviMotionBlurKeywords, 8},
  };
  *count = sizeof(tables) / sizeof(tables[0]);
  // Points at static storage shared by all callers: it stays valid for the life of the program and
  // is not to be freed.
  return tables;
}
