// The records of an effect definition block ("OEF"), laid out byte for byte
// as they are stored: little-endian, 4-byte fields, references as 32-bit
// offsets. In a stored block a reference is relative to the record that
// holds it (0: none); while the block is loaded every reference holds the
// offset of its target from the start of the block instead, so that the
// block can be used in place on any word size and turned back into its
// stored bytes before it is released. `OefAt` resolves such a loaded
// reference.
//
// Vectors are four plain floats (no alignment beyond 4). Layout only: the
// code that reads and writes the records lives with the definition,
// particle and emitter code.
#ifndef ZANVIL_EFFECTS_PARTICLES_OEF_RECORDS_H_
#define ZANVIL_EFFECTS_PARTICLES_OEF_RECORDS_H_

#include <cstddef>
#include <cstdint>

constexpr uint32_t kOefVersion = 0x00010010u;

struct OefVec4 {
  float x, y, z, w;
};

struct OefHeader {
  uint32_t version;
  uint32_t reserved;
  uint32_t particles;
  uint32_t postPro;
  uint32_t geometry;
  uint32_t forces;
  uint32_t lights;
  uint32_t firstInstance;  // runtime word, 0 in the file
  uint32_t runtime;        // while registered: the definition's table index + 1
};
static_assert(sizeof(OefHeader) == 36, "header is 36 bytes");

struct OefParticlePart {
  uint32_t reserved;
  uint32_t firstDescriptor;
};

// Descriptor flag word.
enum : uint32_t {
  kDoLighting = 0x1,
  kDoRepeat = 0x4,
  kCellRenderFlag = 0x8,
  kDynamicPlacementFlag = 0x10,
  kDoUseMatrices = 0x20,
  kOrientToCameraFlag = 0x40,
  kDoWorldAcc = 0x80,
  kDoIgnoreRot = 0x100,
  kDoPreform = 0x2000,
  kDisabledFlag = 0x4000,
  kRibbonRuntimeFlag = 0x8000,
  kMeshChoiceRuntimeFlag = 0x10000,
  kCollideWithWorldFlag = 0x20000,
  kDoSimulateAlways = 0x40000,
  kLodDistanceOverride = 0x80000,
};

enum OrviShape : uint32_t {
  kShapeSprite = 0,
  kShapeQuad = 1,
  kShapeBox = 2,
  kShapeTilt = 3,
  kShapeAxis = 4,
  kShapeRibbonQuad = 5,
  kShapeRibbonTilt = 6,
  kShapeRibbonAxis = 7,
  kShapeMesh = 8,
  kShapeMeshSprites = 9,
  kShapeTilt2 = 10,
};

struct OrviParticleDescriptor {
  uint32_t drawTime;  // runtime: processor time spent drawing it last
  float PAUSE_TIME;
  float PAUSE_TIME_VARIANCE;
  float REPEAT_TIME;
  float REPEAT_TIME_VARIANCE;
  float EMITTER_LIFE_BASE;
  float EMITTER_LIFE_VARIANCE;
  uint32_t EMITTER_LIFE_INFINITE;
  uint32_t flags;
  uint32_t LODGROUP;
  uint32_t RENDERGROUP;
  uint32_t SHAPE;
  float lastScaler;  // runtime
  uint32_t behaviourCount;
  uint32_t behaviours;  // first behaviour record
  uint32_t scratch;     // behaviour record used for blends
  uint32_t current;     // runtime: the behaviour in use
  uint32_t material;
  uint32_t NAME;
  uint32_t reserved;
  uint32_t parent;
  uint32_t child;
  uint32_t sibling;
};
static_assert(sizeof(OrviParticleDescriptor) == 92, "descriptor is 92 bytes");

// Behaviour flag word.
enum : uint32_t {
  kDoRotate = 0x1,
  kDoReverse = 0x8,
  kDoRadial = 0x10,
  kDoOffsetRot = 0x20,
  kDoRotXyz = 0x40,
  kDoSizeXyz = 0x80,
  kDoDrag = 0x100,
  kDoBurst = 0x200,
  kDoInheritVel = 0x800,
  kDoClone = 0x1000,
  kDoWaveAlpha = 0x2000,
  kDoWaveRgb = 0x4000,
  kDoWaveX = 0x8000,
  kDoWaveY = 0x10000,
  kDoWaveZ = 0x20000,
  kDoColourStep0 = 0x40000,
  kDoEndOnSprite = 0x400000,
  kDoEndOnActive = 0x800000,
  kDoProportional = 0x1000000,
};

enum OrviWaveSlot : uint32_t { kWaveX = 0, kWaveY = 1, kWaveZ = 2, kWaveAlpha = 3, kWaveRgb = 4 };

struct OrviParticleBehaviour {
  OefVec4 ACC_BASE, ACC_VARIANCE, AXIS_BASE;
  OefVec4 OFFSETROTXYZ_BASE, OFFSETROTXYZ_VARIANCE, OFFSETROTXYZ_VEL_BASE, OFFSETROTXYZ_VEL_VARIANCE,
      OFFSETROTXYZ_ACC_BASE, OFFSETROTXYZ_ACC_VARIANCE;
  OefVec4 ROTXYZ_BASE, ROTXYZ_VARIANCE, ROTXYZ_VEL_BASE, ROTXYZ_VEL_VARIANCE, ROTXYZ_ACC_BASE,
      ROTXYZ_ACC_VARIANCE;
  OefVec4 PIVOT_POINT, POS_BASE, POS_VARIANCE, RING_RADIUS;
  OefVec4 SIZEXYZ_BASE, SIZEXYZ_VARIANCE, SIZEXYZ_VEL_BASE, SIZEXYZ_VEL_VARIANCE, SIZEXYZ_ACC_BASE,
      SIZEXYZ_ACC_VARIANCE;
  OefVec4 VEL_BASE, VEL_VARIANCE;
  float colourDiff[4];  // derived: RGBA1 - RGBA0 per channel
  uint32_t reserved448[20];
  uint32_t RGBA0, RGBA1;
  uint32_t colourMin, colourRange;  // derived
  uint32_t COLOUR[4];
  float COLOUR_TIME[4];
  uint32_t stepColour[4];  // derived colour steps
  float stepTime[4];
  uint32_t stepCount;
  uint32_t RGBA_VARIANCE_MODE;
  uint32_t reserved616[4];
  float ALPHA_FADEIN, ALPHA_FADEOUT, CELL_SIZE, CLONE_SCALEIN_TIME, DRAG_FACTOR, MASS;
  uint32_t reserved656[6];
  float EMISSION_RATE_BASE, EMISSION_RATE_VARIANCE, LIFE_BASE, LIFE_VARIANCE, RADIUS, SCALE;
  uint32_t EMISSION_COUNT_CLAMP;
  uint32_t flags;
  uint32_t waves[5];  // X, Y, Z, alpha, RGB
  uint32_t next;
  uint32_t reserved736[97];
  uint32_t EMISSION_CLAMP_VARIANCE;
  float END_ON_ALPHA_FADE, END_ON_SCALE, END_ON_START_ANGLE, END_ON_END_ANGLE;
  float TIME_SCALE, TIME_SCALE_VARIANCE, EMITTER_VEL_WEIGHT, PARTICLE_TINT_AMOUNT;
  uint32_t RIBBON_PARTICLE_COUNT;
  float dragInverse, dragInverseSquared;  // derived
};
static_assert(sizeof(OrviParticleBehaviour) == 1172, "behaviour is 1172 bytes");
static_assert(offsetof(OrviParticleBehaviour, RGBA0) == 528, "RGBA0 at 528");
static_assert(offsetof(OrviParticleBehaviour, ALPHA_FADEIN) == 632, "ALPHA_FADEIN at 632");
static_assert(offsetof(OrviParticleBehaviour, EMISSION_RATE_BASE) == 680, "EMISSION_RATE_BASE at 680");
static_assert(offsetof(OrviParticleBehaviour, waves) == 712, "waves at 712");
static_assert(offsetof(OrviParticleBehaviour, EMISSION_CLAMP_VARIANCE) == 1124, "clamp variance at 1124");

// Material flag word.
enum : uint32_t {
  kFlagMultiFrame = 0x1,
  kFlagInterFrameBlend = 0x2,
  kAlphaTestEnable = 0x4,
  kZTestEnable = 0x10,
  kZWriteEnable = 0x20,
  kFlagLayerGroup = 0x80,
  kFlagWrapU = 0x100,
  kFlagWrapV = 0x200,
  kFlagDistortion = 0x400,
  kDoMesh0 = 0x800,
  kFlagUvAnimNormalise = 0x10000,
  kFlagPlayOnce = 0x20000,
  kFlagFog = 0x40000,
};

struct OrviMaterial {
  uint32_t reserved0;
  uint32_t texture;       // renderer binding: the host's texture token
  uint32_t renderObject;  // renderer binding: render object handle
  uint32_t reserved12;
  uint32_t TEXTURE, MESH, LAYERGROUPNAME;
  uint32_t flags;
  uint32_t reserved32;
  int32_t FRAME_BASE, FRAME_VARIANCE;
  uint32_t frameCount;  // derived
  uint8_t XFRAMES, YFRAMES, FPS, BLEND_MODE, ALPHA_TEST_MODE, ALPHA_TEST_VALUE, Z_TEST_MODE, pad55;
  uint8_t U_COORD_OPTION, V_COORD_OPTION, pad58, pad59;
  uint32_t drawOrder;
  float RIBBON_TEX_STRETCH, DISTORTION_FACTOR;
  uint32_t extraName;
  uint32_t meshInstance[5];  // renderer bindings
  uint32_t MESHES[5];
  uint32_t MESH_PERCENT[5];
  float meshShare[5];  // derived, cumulative
  uint32_t meshCount;  // derived
};
static_assert(sizeof(OrviMaterial) == 160, "material is 160 bytes");
static_assert(offsetof(OrviMaterial, MESHES) == 96, "meshes at 96");

struct OefForcesPart {
  uint32_t reserved;
  uint32_t count;
  uint32_t entries;  // count entries of 32 bytes, a force vector first
  uint32_t further;
  uint32_t link;  // runtime
};
static_assert(sizeof(OefForcesPart) == 20, "forces part is 20 bytes");
constexpr uint32_t kOefForceEntryBytes = 32;
constexpr uint32_t kOefWaveformBytes = 56;

// Light part and its records. An item's working key lives inside the item
// (at 48); its next reference is relative to the working key.
struct OefLightPart {
  uint32_t reserved[2];
  uint32_t count;
  uint32_t firstItem;
  uint32_t further;
  uint32_t link;  // runtime
};
static_assert(sizeof(OefLightPart) == 24, "light part is 24 bytes");

enum OrviLightType : uint32_t {
  kLightTypeNone = 0,
  kLightTypeAmbient = 1,
  kLightTypeDirectional = 2,
  kLightTypePoint = 3,
  kLightTypeSpot = 4,
};

// Light item flag word.
enum : uint32_t { kLightDoInfinite = 0x1, kLightDoRepeat = 0x2, kLightDoCastShadows = 0x4 };

struct OrviLightKey {
  OefVec4 DIR;
  OefVec4 POS;
  uint32_t unused32;
  uint32_t TYPE;  // colour waveform: TYPE .. CLAMPMAX_VARIANCE from here on lay out as a waveform
  float BASE, PHASE, FREQ, AMP, CLAMP_MIN, CLAMP_MAX;
  float BASE_VARIANCE, PHASE_VARIANCE, FREQ_VARIANCE, AMP_VARIANCE, CLAMPMIN_VARIANCE, CLAMPMAX_VARIANCE;
  float SIZE;
  float CONEANGLE;
  uint32_t RGBA0, RGBA1;
  uint32_t colour;  // runtime: the current colour
  uint32_t next;
};
static_assert(sizeof(OrviLightKey) == 112, "light key is 112 bytes");
static_assert(offsetof(OrviLightKey, SIZE) == 88, "SIZE at 88");

struct OrviLightItem {
  float DURATION, FADE_IN_TIME, FADE_OUT_TIME;
  uint32_t flags;
  uint32_t lightSets;
  uint32_t TYPE;
  int32_t PRIORITY;
  uint32_t current;  // runtime: the key in use (the working key once evaluated)
  uint32_t firstKey;
  uint32_t unused36[3];
  OrviLightKey working;
  uint32_t owner;  // carried
  uint32_t next;
};
static_assert(sizeof(OrviLightItem) == 168, "light item is 168 bytes");
static_assert(offsetof(OrviLightItem, working) == 48, "working key at 48");

// Geometry part and its records.
struct OefGeomPart {
  uint32_t reserved[2];
  uint32_t count;
  uint32_t RENDER_GROUP;
  uint32_t firstItem;
  uint32_t link;  // runtime
};
static_assert(sizeof(OefGeomPart) == 24, "geometry part is 24 bytes");

// Geometry item flag word.
enum : uint32_t {
  kGeomFlagInfinite = 0x1,
  kGeomFlagRepeat = 0x2,
  kGeomFlagTrajPos = 0x4,
  kGeomFlagTrajScale = 0x8,
  kGeomFlagTrajRot = 0x10,
  kGeomFlagPivot = 0x20,
  kGeomFlagAxis = 0x40,
  kGeomFlagDotProd = 0x80,
  kGeomFlagCamFace = 0x100,
  kGeomFlagDisabled = 0x200,
  kGeomFlagLit = 0x400,
};

// The channels are laid out as the effects' vector channel (272 bytes).
struct OrviGeomItem {
  uint8_t POS[272];
  uint8_t SCALE[272];
  uint8_t ROT[272];
  float pivot[3];
  uint32_t unused828[6];
  float DOTPROD_BASE, DOTPROD_ADD, DOTPROD_MAX, DOTPROD_MIN, DOTPROD_MUL;
  float DURATION;
  uint32_t unused876;
  float FADE_IN_TIME, FADE_OUT_TIME;
  uint32_t FRAME_LERP_MODE;
  uint32_t flags;
  float LOOP_TIME, PAUSE_TIME;
  uint32_t unused904;
  int32_t PRIORITY;
  uint32_t material;
  uint32_t currentShape;  // runtime: the shape block in use
  uint32_t firstShape;
  uint32_t further924;
  uint32_t shape;  // runtime: the shape's number + 1 (0: none)
  uint32_t shapeName;
  uint32_t owner;  // carried
  uint32_t next;
  uint32_t further944;
};
static_assert(sizeof(OrviGeomItem) == 948, "geometry item is 948 bytes");
static_assert(offsetof(OrviGeomItem, DURATION) == 872, "DURATION at 872");
static_assert(offsetof(OrviGeomItem, flags) == 892, "flags at 892");
static_assert(offsetof(OrviGeomItem, material) == 912, "material at 912");

// The geometry shapes, numbered as effect files name them; a shape block
// starts with the reference to the next block of the item.
enum OrviGeomShapeKind : uint32_t { kGeomCube = 0, kGeomCylinder = 1, kGeomQuad = 2, kGeomSphere = 3 };
constexpr uint32_t kGeomShapeCount = 4;
struct OrviGeomCube {
  uint32_t next;
  float WIDTH, HEIGHT, DEPTH;
};
struct OrviGeomCylinder {
  uint32_t next;
  float BOT_WIDTH, TOP_WIDTH, HEIGHT;
  uint32_t SUBDIVISIONS;
};
struct OrviGeomQuad {
  uint32_t next;
  float WIDTH, HEIGHT, DOTPROD_BASE, DOTPROD_SCALE;
};
struct OrviGeomSphere {
  uint32_t next;
  float RADIUS, HEIGHT, U0, U1, V0, V1;
  uint32_t SUBDIVISIONS;
};
static_assert(sizeof(OrviGeomCube) == 16 && sizeof(OrviGeomCylinder) == 20 && sizeof(OrviGeomQuad) == 20 &&
                  sizeof(OrviGeomSphere) == 32,
              "shape blocks are 16, 20, 20 and 32 bytes");

// A loaded reference resolved against its block; null for 0.
template <typename T>
inline T* OefAt(uint8_t* block, uint32_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<T*>(block + offset);
}
template <typename T>
inline const T* OefAt(const uint8_t* block, uint32_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<const T*>(block + offset);
}

#endif  // ZANVIL_EFFECTS_PARTICLES_OEF_RECORDS_H_
