// Wiskels: animated materials. A material file ("WKR") describes named
// materials as lists of passes (textures, blend and depth state, colour,
// alpha and mip-bias curves, UV animations, timing); a bind-group file
// ("WKB") says, for one base material name, which materials may be shown on
// it and which Murlo variable picks among them. Renderer code asks for an
// instance by material name and gets a 16-bit handle (1..8191; 0 and any
// value of 8192 or more mean none). The instance owns the base render
// object and, once a bind group of its name is loaded, one render object per
// texture of every pass of every material the group can show. Evaluation
// turns an instance's bind record, at the current time, into the sequence of
// passes to draw (BeginEvaluate / NextDrawPass).
//
// The library never touches the renderer itself: render objects, textures,
// render-target bindings and Murlo readers come through the installed
// `WiskelHost`. Without a host, instances draw with their base object only.
//
// Files are used in place and never written: stored offsets stay offsets
// and the per-pass, per-binding and per-entry run-time values (colours as
// floats, loaded textures, hashes, resolved materials, readers) live in side
// records of the library. Every offset, count and name is checked before a
// block is registered (`RelocateMaterial`, `RelocateGroup`); a block that
// fails is refused with a message on the render print channel, one with
// another version word is accepted and ignored. Passes with more than 8
// textures are refused; materials with more than 62 textures get no pass
// objects. Bind records and pass-object arrays come from the partition
// "PartitionWiskelGeneral"; when it is missing or full the instance draws
// with its base object.
//
// Times: `WiskelState::time` and selection start times are ticks of 1/3000
// s; pass times are seconds. Main thread only; evaluation allocates nothing.
#ifndef ZANVIL_EFFECTS_WISKEL_WISKEL_H_
#define ZANVIL_EFFECTS_WISKEL_WISKEL_H_

#include <cstdint>

#include "effects/orvi/orvi_waveform.h"
#include "framework/math/vector_maths.h"

class MemoryPartition;

using WiskelHandle = uint16_t;
// Render objects as the shader core numbers them; 0 is the null object.
using WiskelObject = int16_t;
// Host-owned textures and Murlo readers, opaque to the library.
struct WiskelTexture;
struct WiskelReader;

constexpr uint32_t kWiskelMaxInstances = 8192;
constexpr uint32_t kWiskelMaterialVersion = 0x00010002;
constexpr uint32_t kWiskelGroupVersion = 0x00010000;

// The pass state handed to the host (pass record +164 to +203).
#pragma pack(push, 1)
struct WiskelPassState {
  enum : uint32_t {
    FLAG_ALPHATESTENABLE = 0x1,
    FLAG_ALPHAWRITEDISABLE = 0x2,
    FLAG_BIND = 0x4,
    FLAG_LAYERGROUP = 0x8,
    FLAG_RGBWRITEDISABLE = 0x10,
    FLAG_VERTEXMOD = 0x20,
    FLAG_WRAPU = 0x40,
    FLAG_WRAPV = 0x80,
    FLAG_ZWRITE = 0x100,
  };
  uint32_t stateFlags;
  int32_t LAYER;
  float MIPMAPBIAS;
  uint32_t SURFACE;
  int32_t ZBIAS;
  uint32_t RENDERREGIONNAME;  // stored offsets; the side record keeps the names
  uint32_t LAYERGROUPNAME;
  uint16_t BLENDMODE;
  uint8_t unused[2];
  uint16_t BINDWIDTH;
  uint16_t BINDHEIGHT;
  uint8_t TEXTUREMODE;
  uint8_t ALPHATESTMODE;
  uint8_t ALPHATESTVALUE;
  uint8_t ZTESTMODE;
};
static_assert(sizeof(WiskelPassState) == 40, "pass state is +164..+203");

// The stored pass record (208 bytes).
struct WiskelPassRecord {
  enum : uint32_t {
    FLAG_DISABLED = 0x1,
    FLAG_ANIM_PINGPONG = 0x2,
    FLAG_INFINITE = 0x4,
    FLAG_INTERFRAMEBLEND = 0x8,
    FLAG_LOOPING = 0x10,
    FLAG_FOG = 0x20,
    FLAG_INTERFRAMECROSS = 0x40,
    FLAG_HOLD = 0x80,
  };
  float colour0[4];  // run-time fields: never read from the file
  float colourDelta[4];
  uint32_t TEXTURE[8];
  uint32_t loadedTextures[8];
  uint32_t flags;
  uint32_t baseTextureFlags;
  float DURATION, FADEINTIME, FADEOUTTIME, LOOPTIME, PAUSETIME, ANIMSPEED;
  uint32_t alphaWave, alphaTestWave, mipBiasWave, rgbWave;
  uint32_t uvControllers;
  uint32_t RGBA0, RGBA1;
  uint8_t CULLTYPE, SHADERTYPE, TEXTURECOUNT, uvControllerCount;
  uint8_t RGBWISKEL, ALPHAWISKEL, MIPMAPBIASWISKEL, ALPHATESTWISKEL;
  WiskelPassState state;
  uint8_t unused[4];
};
static_assert(sizeof(WiskelPassRecord) == 208, "pass record is 208 bytes");

struct WiskelUVController {
  enum : uint32_t { kNone = 0, ROTATE = 1, SCALE = 2, SCROLL = 3, STRETCH = 4, TRANSFORM = 5, PROJECTED = 6 };
  uint32_t waveform;  // offset from the pass start; 0 none
  uint8_t unused[12];
  float MATRIX[16];
  float BASEU, BASEV, SPEEDU, SPEEDV, QUANTISEU, QUANTISEV;
  uint32_t TYPE;
  uint32_t unused2;
};
static_assert(sizeof(WiskelUVController) == 112, "UV controller is 112 bytes");
#pragma pack(pop)

// A pass as registered: the stored record plus its run-time values.
struct WiskelPass {
  WiskelPassRecord rec;
  const char* textureNames[8] = {};
  WiskelTexture* textures[8] = {};
  const OrviWaveform* alphaWave = nullptr;
  const OrviWaveform* alphaTestWave = nullptr;
  const OrviWaveform* mipBiasWave = nullptr;
  const OrviWaveform* rgbWave = nullptr;
  WiskelUVController* uv = nullptr;  // the library's copies (TRANSFORM writes MATRIX)
  const OrviWaveform** uvWaves = nullptr;
  const char* renderRegionName = nullptr;
  const char* layerGroupName = nullptr;
};

struct WiskelMaterial {
  const uint8_t* block = nullptr;
  const char* name = nullptr;
  uint32_t nameHash = 0;
  uint32_t passCount = 0;
  WiskelPass* passes = nullptr;
  uint32_t textureCount = 0;  // over all passes
  WiskelMaterial* next = nullptr;
};

struct WiskelEntry {
  const char* name = nullptr;
  uint32_t hash = 0;
  WiskelMaterial* material = nullptr;
};

struct WiskelBinding {
  enum : uint32_t { FLAG_CROSSFADE = 0x1 };
  uint32_t flags = 0;
  float CROSSFADETIME = 0.0f;
  const char* variable = nullptr;  // "MURLO_VAR"
  uint32_t variableHash = 0;
  uint32_t entryCount = 0;
  WiskelEntry* entries = nullptr;
};

struct WiskelBindRecord;

struct WiskelGroup {
  enum : uint32_t { FLAG_GLOBAL = 0x1, FLAG_INSTANCING = 0x2, FLAG_BASEMATERIAL = 0x4 };
  const uint8_t* block = nullptr;
  const char* baseName = nullptr;  // "BASE_TEXTURE"
  const char* node = nullptr;      // "MURLO_NODE"
  uint32_t baseHash = 0, nodeHash = 0;
  uint32_t flags = 0;
  uint32_t bindingCount = 0;
  WiskelBinding* bindings = nullptr;
  WiskelReader* stateReader = nullptr;
  WiskelBindRecord* records = nullptr;
  WiskelGroup* next = nullptr;
};

// One render object per texture of every pass of a material, pass by pass.
struct WiskelPassObjects {
  uint32_t count;
  uint32_t objects[1];  // count of them
};

struct WiskelBindingState {
  uint32_t selection;
  uint32_t previousSelection;
  float crossFadeRemaining;  // seconds
  int32_t selectionStart;    // ticks
  int32_t previousStart;
  const WiskelBinding* binding;
  WiskelReader* reader;
  uint32_t unused[2];
  uint32_t serial;
  WiskelPassObjects** entries;  // one slot per entry of the binding
};

struct WiskelBindRecord {
  WiskelHandle instance;
  WiskelBindingState* states;
  WiskelGroup* group;
  WiskelBindRecord* next;
};

struct WiskelInstance {
  int32_t refCount;
  uint32_t nameHash;
  const char* layer;
  uint32_t owner;
  uint32_t flags;  // bit 0: depth pre-pass object; bit 1: ordered render objects
  uint32_t slotKey;
  uint32_t drawList;
  WiskelObject renderObject;
  WiskelTexture* baseTexture;
  WiskelObject depthObject;
  uint32_t unused[2];
  WiskelBindRecord* bindRecord;
};

// What the renderer does for the library (the host module implements it).
class WiskelHost {
 public:
  virtual ~WiskelHost() = default;
  virtual WiskelObject CreatePassObject(WiskelTexture* texture, const WiskelPassState* state,
                                        const char* layerGroupName, const char* layer, uint32_t slotKey,
                                        uint32_t drawList, uint32_t flags, float lodBias,
                                        const char* shaderName) = 0;
  virtual void ReleaseObject(WiskelObject object) = 0;
  virtual void ApplyShaderType(WiskelObject base, WiskelObject pass, uint32_t shaderType) = 0;
  virtual void SetLodBias(WiskelObject object, float bias) = 0;
  virtual void SetAlphaRef(WiskelObject object, uint32_t value) = 0;
  virtual WiskelTexture* LoadTexture(const char* name, const WiskelPassState* state, bool ownerFlag) = 0;
  virtual void ReleaseTexture(WiskelTexture* texture) = 0;
  // True once the texture is loaded and has data.
  virtual bool TextureReady(WiskelTexture* texture) = 0;
  virtual void BindRenderTarget(WiskelTexture* texture, const WiskelPassState* state,
                                const char* renderRegionName) = 0;
  virtual uint32_t ReadSelection(WiskelReader* reader, int32_t time) = 0;
  virtual WiskelReader* AttachSelectionReader(uint32_t owner, const WiskelGroup* group,
                                              const WiskelBinding* binding) = 0;
  virtual WiskelReader* AttachStateReader(const WiskelGroup* group) = 0;
  virtual void DetachReader(WiskelReader* reader) = 0;
};

// The caller-owned state of one draw.
struct WiskelState {
  enum : uint32_t { kColour = 0x1, kUVMatrix = 0x2, kVertexMod = 0x4, kDepthPass = 0x8, kProjected = 0x10 };
  cMatrix uvMatrix;
  int32_t time;
  WiskelBindRecord* bindRecord;
  uint32_t colour;
  uint32_t textureBase;
  WiskelObject renderObject;
  WiskelObject baseObject, depthObject;
  uint32_t passFlags;
  bool baseDone;
  uint32_t stage;
  uint32_t cullType;
  uint32_t bindingIndex;
  uint32_t layerCount;
  uint32_t layerIndex, passIndex;
  uint32_t subStep;
  float frameWeight[2];
  uint32_t surface;
  float layerTime[2];
  uint32_t layerSelection[2];
  float layerWeight[2];
  const WiskelMaterial* layerMaterial[2];
};

namespace Wiskel {

// Keeps the partitions (found by name; missing ones are reported), empties
// the lists and the instance table. The host is kept.
void Init(MemoryPartition* effectsPartition);
void ClearHandles();
void SetHost(WiskelHost* host);
WiskelHost* Host();
// The clock of evaluation (ticks); set by the host module each frame.
void SetTime(int32_t time);
int32_t Time();

// Checks a WKR block and builds its side record; false (with a message)
// when anything lies outside it. A block of another version answers true
// and registers nothing.
bool RelocateMaterial(const uint8_t* block, uint32_t size);
void DelocateMaterial(const uint8_t* block);
void RegisterMaterial(const uint8_t* block);
void UnregisterMaterial(const uint8_t* block);
const WiskelMaterial* FindMaterial(const uint8_t* block);

bool RelocateGroup(const uint8_t* block, uint32_t size);
// Why the last material or bind group was refused (a fixed text), or "".
const char* LastRefusal();
void HashGroup(const uint8_t* block);
// Returns the previous list head.
WiskelGroup* BindGroup(const uint8_t* block);
// The removed group, or null.
WiskelGroup* UnbindGroup(const uint8_t* block);
// Unbinds (when bound) and drops the side record.
void DelocateGroup(const uint8_t* block);
const WiskelGroup* FindGroup(const uint8_t* block);

WiskelHandle CreateInstance(const char* materialName, const char* layer, uint32_t slotKey, uint32_t drawList,
                            uint32_t flags, uint32_t owner, bool ownerTextures, const char* shaderName);
void BindInstance(WiskelHandle handle);
void ReleaseInstance(WiskelHandle handle);
bool IsInstanceReady(WiskelHandle handle);
WiskelObject GetRenderObject(WiskelHandle handle);
// The record of a handle in use, or null.
const WiskelInstance* GetInstance(WiskelHandle handle);

// Evaluation.
bool BeginEvaluate(WiskelHandle handle, WiskelState& state);
bool NextDrawPass(WiskelState& state);
bool SelectBinding(WiskelState& state);
bool PassEnvelope(const WiskelPass& pass, float& time, float& weight);
bool PassColour(const WiskelPass& pass, float time, uint32_t& colour, OrviStream& stream);
bool PassUVMatrix(cMatrix& out, WiskelPass& pass, float time, OrviStream& stream, const cMatrix& source,
                  bool& projected);
void EvaluateUV(WiskelUVController& controller, const OrviWaveform* waveform, OrviStream& stream, float time,
                cMatrix& matrix, const cMatrix& source);

}  // namespace Wiskel

#endif  // ZANVIL_EFFECTS_WISKEL_WISKEL_H_
