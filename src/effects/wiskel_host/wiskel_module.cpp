/*
 * Turns the passes that the effect library evaluates into ShaderCore draw commands, and gives that
 * library its render objects, textures and Murlo readers. Resource blocks enter through two type
 * handlers, which check them and pass them on. A draw call starts an evaluation for a handle,
 * builds a command for each pass and submits it through a replaceable sink, fogged where that
 * applies. The host, the handlers and the draws share one Globals record. Init sets the host, and
 * the draws read the camera that RenderView stored before them.
 */
#include "effects/wiskel_host/wiskel_module.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "effects/orvi/orvi_colour_ramp.h"
#include "framework/memory/memory_map.h"
#include "render/framework/render_layers.h"
#include "render/murlo/murlo.h"
#include "services/core/print.h"
#include "services/streaming/pomkart.h"
#include "services/streaming/resource_table.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/render_target_textures.h"
#include "shadercore/shaders/shader_table.h"
#include "shadercore/textures/texture_manager.h"

using ShaderCore::DrawCommand;
using ShaderCore::RenderObject;
using ShaderCore::RenderObjectHandle;

namespace {

// These bits ask the draw methods for extra data. They are stripped from the flags that go into a
// command, where the word has bits of its own.
constexpr std::uint32_t kRequestBits = kWiskelDrawFog | kWiskelDrawEnvironment | kWiskelDrawCameraBlock |
                                       kWiskelDrawViewMatrices | kWiskelDrawSkinned;
constexpr std::uint32_t kCullBits = 0x420;
constexpr std::uint32_t kSurfaceEnvMap = 1;
constexpr std::uint32_t kNoShadowTile = 0xffff;

// Render-object bit fields the pass state maps onto.
constexpr std::uint32_t kBlendAlpha = 1u << 6;
constexpr std::uint32_t kDepthAlphaTest = 1u << 0;
constexpr std::uint32_t kDepthWrite = 1u << 20;
constexpr std::uint8_t kClampU = 0x40;
constexpr std::uint8_t kClampV = 0x80;

// Tells which DrawCommand fields are filled. Some bits share a field: the UV, projected UV,
// environment and camera blocks go into blockB, and the skin palette and the view matrices both
// use blockC. A command should carry one bit of each such set at most, because a later block
// replaces the earlier one but leaves its bit standing.
enum CommandBit : std::uint32_t {
  kSkinned = 0x1,
  kViewBlock = 0x2,
  kLit = 0x4,
  kColour = 0x8,
  kCameraBlock = 0x80,
  kUVBlock = 0x100,
  kEnvBlock = 0x200,
  kColour2 = 0x800,
  kLightSetB = 0x1000,
  kShadow = 0x4000,
  kProjectedUV = 0x400000,
};

WiskelCommandSink g_defaultSink;

struct Globals {
  WiskelModule* module = nullptr;
  WiskelCommandSink* sink = &g_defaultSink;
  WiskelModule::ResourceFunction request = &Pomkart::RequestResource;
  WiskelModule::ResourceFunction release = &Pomkart::ReleaseResource;
  WiskelModule::OwnerNodeFunction ownerNode = nullptr;
  const OrviColourRamp* ramp = nullptr;
  WiskelModule::Counts counts;
};

// Built at first use, so a module constructed during static initialisation already finds it ready.
Globals& G() {
  static Globals g;
  return g;
}

std::int32_t MurloStamp() { return G().module != nullptr ? G().module->MurloTime() : 0; }

RenderObject* Object(WiskelObject handle) { return ShaderCore::GetRenderObject(handle); }

ShaderCore::EngineTexture* Engine(WiskelTexture* t) {
  return reinterpret_cast<ShaderCore::EngineTexture*>(t);
}
WiskelTexture* AsWiskel(ShaderCore::EngineTexture* t) { return reinterpret_cast<WiskelTexture*>(t); }
Murlo::Reader* Reader(WiskelReader* r) { return reinterpret_cast<Murlo::Reader*>(r); }
const Murlo::Reader* Reader(const WiskelReader* r) { return reinterpret_cast<const Murlo::Reader*>(r); }
WiskelReader* AsWiskel(Murlo::Reader* r) { return reinterpret_cast<WiskelReader*>(r); }

cMatrix FromFloats(const float* f) {
  cMatrix m;
  std::memcpy(&m.m[0][0], f, sizeof(m.m));
  return m;
}

cMatrix Mul(const cMatrix& a, const cMatrix& b) {
  cMatrix out;
  cMatrix::Multiply(out, a, b);
  return out;
}

// Treats the point as a row vector, with the translation in row 3. The fourth column is not used
// and w is set to 1, so this suits affine matrices only.
cVector TransformPoint(const cVector& p, const cMatrix& m) {
  cVector out;
  out.x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0];
  out.y = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1];
  out.z = p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2];
  out.w = 1.0f;
  return out;
}

const RFW::ViewCamera& Camera() {
  static const RFW::ViewCamera kNone;
  return G().module != nullptr ? G().module->DrawCamera() : kNone;
}

// LoadTexture and ReleaseTexture both come through here, so a request and its release build their
// key in the same way and use the same partition. Without the partition neither is sent.
void RequestTexture(const char* name, bool request) {
  MemoryPartition* partition = MemoryMap::FindPartitionOrReport("PartitionTexture");
  if (partition == nullptr) return;
  SAS::ResourceKey key;
  SAS::MakeResourceKey(&key, name, "TGA");
  WiskelModule::ResourceFunction f = request ? G().request : G().release;
  if (f != nullptr) f(&key, partition);
}

// How many per-matrix blocks a draw has, and whether they carry their own
// matrix (a skinned draw has one block without).
std::uint32_t BlockCount(const RFW::MeshDrawParams& p, bool* withMatrix) {
  *withMatrix = p.palette == nullptr && p.viewMatrices != nullptr && p.matrixCount > 0;
  // A matrixCount of 0 still gives one block, so the callers' loops run once with the camera
  // alone. Three view matrices without a palette give 3.
  return *withMatrix ? p.matrixCount : 1;
}

// The box's 16-bit positions to model space.
cMatrix Dequantise(const float* box) {
  cMatrix d = cMatrix::kIdentity;
  if (box == nullptr) return d;
  // The two corners are four floats apart, and box[3] and box[7] are not read. For a range from -1
  // to 1 the scale is 2/65535, so 0 maps to -1 and 65535 to 1.
  const float minV[3] = {box[0], box[1], box[2]};
  const float maxV[3] = {box[4], box[5], box[6]};
  for (int i = 0; i < 3; ++i) {
    // The negated comparison catches a NaN bound as well as a reversed one. One such axis gives
    // identity for all three.
    if (!(maxV[i] >= minV[i])) return cMatrix::kIdentity;
  }
  for (int i = 0; i < 3; ++i) {
    d.m[i][i] = (maxV[i] - minV[i]) * (1.0f / 65535.0f);
    d.m[3][i] = minV[i];
  }
  return d;
}

// A plain UV matrix goes into frame memory as it is. A projected one is first combined with the
// view matrix and, if given, the model matrix. Only the first view matrix counts here, however
// many the draw has.
const float* UVBlock(const WiskelState& s, const RFW::MeshDrawParams& p, bool projected) {
  if (!projected) return ShaderCore::AllocFrameMatrix(s.uvMatrix);
  const cMatrix view =
      p.viewMatrices != nullptr && p.matrixCount > 0 ? p.viewMatrices[0] : cMatrix::kIdentity;
  cMatrix m = Mul(view, s.uvMatrix);
  if (p.model != nullptr) m = Mul(FromFloats(p.model), m);
  return ShaderCore::AllocFrameMatrix(m);
}

// Returns the address of the first copy only. The command has no pointer to the later ones, so
// they have to follow it in frame memory, and no other allocation may come between them. One
// failed allocation gives up the whole block.
const float* ViewMatrixBlock(const RFW::MeshDrawParams& p) {
  if (p.viewMatrices == nullptr || p.matrixCount == 0) return nullptr;
  const float* first = nullptr;
  for (std::uint32_t i = 0; i < p.matrixCount; ++i) {
    const float* m = ShaderCore::AllocFrameMatrix(p.viewMatrices[i]);
    if (m == nullptr) return nullptr;
    if (first == nullptr) first = m;
  }
  return first;
}

// The reference sits in bits 4 to 11 of depthWord, and the bits around it are kept. Only the low 8
// bits of the value are used: 300 would be stored as 44, so it has to be limited beforehand.
void SetAlphaReference(RenderObjectHandle handle, std::uint32_t value) {
  if (RenderObject* o = Object(handle)) o->depthWord = (o->depthWord & ~(0xFFu << 4)) | ((value & 0xFF) << 4);
}

bool AlphaTestOn(RenderObjectHandle handle) {
  const RenderObject* o = Object(handle);
  return o != nullptr && (o->depthWord & kDepthAlphaTest) != 0;
}

// One draw's fixed parts and the command being filled.
struct Draw {
  const RFW::MeshDrawParams& p;
  const void* primitive;
  std::uint32_t request;  // the caller's flags
  std::uint32_t f;        // the caller's flags less the request bits
  // Kept across the passes of one mesh, so that no more than one of them is tried for fog.
  bool fogDone = false;

  // Each pass begins with a fresh command, so no light or block of the previous pass is carried
  // over.
  DrawCommand Start(std::uint32_t flags) const {
    DrawCommand c;
    c.matrix = p.worldMatrix;
    c.flags = flags;
    c.primitive = primitive;
    if (p.palette != nullptr) {
      c.flags |= kSkinned;
      c.blockC = p.palette;
      c.blockD = p.boneList;
    }
    return c;
  }
  bool Asked(std::uint32_t bit) const { return (request & bit) != 0; }

  // Raises the shadow bit even without a matrix and then sends the tile 0xffff. ShadowWhenSet
  // leaves the command untouched in that case.
  void ShadowAlways(DrawCommand& c) const {
    c.flags |= kShadow;
    c.blockE = p.shadowMatrix;
    c.blockEScalar = p.shadowMatrix != nullptr ? p.shadowTile : kNoShadowTile;
  }
  void ShadowWhenSet(DrawCommand& c) const {
    if (p.shadowMatrix != nullptr) ShadowAlways(c);
  }
  // A command has a single light-set field, so set B wins when both are given.
  void Lights(DrawCommand& c) const {
    if (p.lightSetB != nullptr) {
      c.lightSet = p.lightSetB;
      c.flags |= kLightSetB;
    } else if (p.lightSet != nullptr) {
      c.lightSet = p.lightSet;
      c.flags |= kLit;
    }
  }
  // The tinted draw's lights: the tint goes as second colour when no plain
  // light set carries it.
  void LightsAndTint(DrawCommand& c) const {
    // With both sets present, set B is sent and the tint stays out. Set B alone, or no set at all,
    // sends the tint as second colour; the plain set alone does not.
    if (p.lightSetB != nullptr) {
      c.lightSet = p.lightSetB;
      c.flags |= kLightSetB;
      if (p.lightSet == nullptr) {
        c.colour = p.colour;
        c.flags |= kColour2;
      }
    } else if (p.lightSet != nullptr) {
      c.lightSet = p.lightSet;
      c.flags |= kLit;
    } else {
      c.colour = p.colour;
      c.flags |= kColour2;
    }
  }
  // A null block, such as one from a failed frame allocation, leaves the command as it was, and
  // the draw goes out without it.
  bool Block(DrawCommand& c, const float* block, std::uint32_t bit) const {
    if (block == nullptr) return false;
    c.blockB = block;
    c.flags |= bit;
    return true;
  }
  void UV(DrawCommand& c, const WiskelState& s, bool projectedAllowed) const {
    const bool projected = projectedAllowed && (s.passFlags & WiskelState::kProjected) != 0;
    Block(c, UVBlock(s, p, projected), projected ? kProjectedUV : kUVBlock);
  }
  void Environment(DrawCommand& c) const { Block(c, WiskelModule::EnvironmentBlock(p), kEnvBlock); }
  void CameraBlock(DrawCommand& c) const { Block(c, WiskelModule::CameraBlock(p), kCameraBlock); }
  void ViewMatrices(DrawCommand& c) const {
    // blockC and blockD already hold the palette of a skinned draw and are overwritten here, so a
    // caller should not ask for view matrices together with a palette.
    if (!Asked(kWiskelDrawViewMatrices) || ShaderCore::FallbackPath()) return;
    if (const float* block = ViewMatrixBlock(p)) {
      c.flags |= kViewBlock;
      c.blockC = block;
      c.blockD = nullptr;
    }
  }

  // Sends the command either to fog or to the plain draw. Handles that name no real object are
  // dropped before anything is counted.
  void Submit(RenderObjectHandle handle, DrawCommand& c, bool depthPass) {
    if (handle == 0 || handle == ShaderCore::NullRenderObject() || Object(handle) == nullptr) return;
    Globals& g = G();
    // A depth pass gets no fog and does not use up the single try, so the first colour pass after
    // it still has its turn.
    if (!fogDone && !depthPass && Asked(kWiskelDrawFog) && p.fog != nullptr && p.fog->fogData != nullptr) {
      fogDone = true;
      // An unlit command gets the caller's lights before the fog variant is chosen. It keeps them
      // when no variant from 0 to 2 comes back and it goes to the plain draw below.
      if ((c.flags & (kLit | kLightSetB)) == 0) Lights(c);
      RenderObjectHandle fogObject = ShaderCore::NullRenderObject();
      const std::int32_t variant = RFW::FogMapRender::SelectVariant(handle, *p.fog->fogData, &fogObject);
      if (variant >= 0 && variant <= 2) {
        ++g.counts.commands;
        ++g.counts.fogged;
        // f still has the caller's cull bits, while the command carries those that PassFlags chose
        // for the pass.
        g.sink->FogDraw(f, &c, handle, fogObject, primitive, p.worldMatrix, p.palette, p.boneList,
                        p.fogMatrix, p.fog->packedColour);
        return;
      }
    }
    ++g.counts.commands;
    g.sink->Draw(handle, &c);
  }
};

// Both cull bits are cleared before one is set. From 0x420, type 1 gives 0x20, type 2 gives 0 and
// type 3 gives 0x400; other types keep the caller's culling.
std::uint32_t PassFlags(std::uint32_t f, const WiskelState& s) {
  switch (s.cullType) {
    case 1:  // DOUBLESIDED
      return (f & ~kCullBits) | 0x20;
    case 2:  // BACKFACED
      return f & ~kCullBits;
    case 3:  // FRONTFACED
      return (f & ~kCullBits) | 0x400;
    default:
      return f;
  }
}

bool Has(const WiskelState& s, std::uint32_t bit) { return (s.passFlags & bit) != 0; }
bool EnvMap(const WiskelState& s) { return s.surface == kSurfaceEnvMap; }

}  // namespace

// --- command sink -------------------------------------------------------

void WiskelCommandSink::Draw(RenderObjectHandle handle, DrawCommand* command) {
  ShaderCore::SubmitDrawCommand(handle, command);
}

void WiskelCommandSink::FogDraw(std::uint32_t flags, DrawCommand* command, RenderObjectHandle handle,
                                RenderObjectHandle fogHandle, const void* primitive, const float* matrix,
                                const float* bones, const void* palette, const float* fogMatrix,
                                std::uint32_t fogColour) {
  ShaderCore::SubmitMeshDraw(flags, command, handle, fogHandle,
                             static_cast<const ShaderCore::Primitive*>(primitive), matrix, bones, palette,
                             fogMatrix, fogColour);
}

// --- host ---------------------------------------------------------------

WiskelObject WiskelModuleHost::CreatePassObject(WiskelTexture* texture, const WiskelPassState* state,
                                                const char* layerGroupName, const char* layer,
                                                std::uint32_t slotKey, std::uint32_t drawList,
                                                std::uint32_t flags, float lodBias, const char* shaderName) {
  // The pass's LAYER is added to the instance's key, so key 10 and LAYER 3 give 13. The layer name
  // changes only when both the flag and a group name are present.
  std::uint32_t key = slotKey;
  if (state != nullptr) {
    key += static_cast<std::uint32_t>(state->LAYER);
    if ((state->stateFlags & WiskelPassState::FLAG_LAYERGROUP) && layerGroupName != nullptr)
      layer = layerGroupName;
  }
  const std::uint16_t slot =
      RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate(layer, -1), static_cast<std::int16_t>(key),
                                 static_cast<std::int32_t>(drawList));
  const RenderObjectHandle h =
      ShaderCore::CreateRenderObject(Engine(texture), slot, (flags & 2) ? 1 : 0, shaderName);
  RenderObject* o = Object(h);
  // Returns before the writes below when there is no object to set up. The null object is shared
  // and must not take on the state of one pass.
  if (o == nullptr || h == ShaderCore::NullRenderObject()) return h;
  o->stages[0].lodBias = lodBias;
  if (state != nullptr) {
    const std::uint32_t sf = state->stateFlags;
    // With bit 0 set, the pass's own blend mode and depth-write flag are passed over. Set bits in
    // writeMask switch channels off, so 0xff000000 keeps alpha from being written.
    if (flags & 1) {
      ShaderCore::SetRenderObjectShaderMode(h, 3);
      o->blendWord |= kBlendAlpha;
      o->writeMask = 0xff000000u;
      o->depthWord &= ~kDepthWrite;
    } else {
      ShaderCore::SetRenderObjectShaderMode(h, state->BLENDMODE + 1u);
      o->depthWord =
          (sf & WiskelPassState::FLAG_ZWRITE) ? (o->depthWord | kDepthWrite) : (o->depthWord & ~kDepthWrite);
    }
    // depthWord packs the alpha test in bit 0, its mode in bits 1 to 3, the reference in bits 4 to
    // 11, the depth test in bits 17 to 19 and depth write in bit 20. Each field is cleared before
    // it is set, so the object's default bits do not mix with the pass's.
    o->depthWord =
        (o->depthWord & ~kDepthAlphaTest) | ((sf & WiskelPassState::FLAG_ALPHATESTENABLE) ? 1u : 0u);
    o->depthWord = (o->depthWord & ~(7u << 1)) | ((state->ALPHATESTMODE & 7u) << 1);
    o->depthWord = (o->depthWord & ~(0xFFu << 4)) | (static_cast<std::uint32_t>(state->ALPHATESTVALUE) << 4);
    const bool noAlpha = (sf & WiskelPassState::FLAG_ALPHAWRITEDISABLE) != 0;
    const bool noColour = (sf & WiskelPassState::FLAG_RGBWRITEDISABLE) != 0;
    // Replaces the mask set above instead of adding to it, and leaves it alone when neither flag
    // is present.
    if (noAlpha || noColour) o->writeMask = (noAlpha ? 0xff000000u : 0u) | (noColour ? 0x00ffffffu : 0u);
    // Clamping is the default, and a pass has to ask for wrapping on each axis. The other bits of
    // the byte are kept.
    std::uint8_t address = o->stages[0].addressByte & ~(kClampU | kClampV);
    if (!(sf & WiskelPassState::FLAG_WRAPU)) address |= kClampU;
    if (!(sf & WiskelPassState::FLAG_WRAPV)) address |= kClampV;
    o->stages[0].addressByte = address;
    ShaderCore::SetRenderObjectStageParam(h, state->TEXTUREMODE);
    // Takes the place of the bias set earlier and adds the pass's own: 0.5 from the caller and -1
    // from the pass give -0.5.
    o->stages[0].lodBias = state->MIPMAPBIAS + lodBias;
    o->shareKey = static_cast<std::uint16_t>(state->ZBIAS);
    o->depthWord = (o->depthWord & ~(7u << 17)) | ((state->ZTESTMODE & 7u) << 17);
  } else if (flags & 1) {
    // The depth pre-pass object: alpha-tested depth, no colour.
    o->depthWord |= kDepthAlphaTest;
    ShaderCore::SetRenderObjectShaderMode(h, 23);
    o->blendWord |= kBlendAlpha;
    o->writeMask = 0xffffffffu;
    o->depthWord |= kDepthWrite;
  }
  return h;
}

void WiskelModuleHost::ReleaseObject(WiskelObject object) {
  RenderObjectHandle h = object;
  RFW::RenderLayers::ReleaseRenderObject(h);
}

// Completes a pass object from the base object. Type 0 takes over the base's stages 1 to 7 and its
// shaders, type 1 sets only the VLIT shader, and type 2 also puts the base's first texture into
// stage 1. Stage 0 stays the pass's own. On the fallback path the shaders are left out and only
// the textures are copied.
void WiskelModuleHost::ApplyShaderType(WiskelObject base, WiskelObject pass, std::uint32_t shaderType) {
  const RenderObject* b = Object(base);
  RenderObject* p = Object(pass);
  if (b == nullptr || p == nullptr) return;
  const bool sm3 = !ShaderCore::FallbackPath();
  // Only the clamp bits follow the texture; the pass keeps its other address bits.
  auto copyStage = [&](int from, int to) {
    ShaderCore::SetRenderObjectTexture(pass, static_cast<std::uint32_t>(to), b->stages[from].texture);
    p->stages[to].addressByte =
        static_cast<std::uint8_t>((p->stages[to].addressByte & ~(kClampU | kClampV)) |
                                  (b->stages[from].addressByte & (kClampU | kClampV)));
  };
  switch (shaderType) {
    case 0:  // DEFAULT
      for (int s = 1; s < 8; ++s) {
        if (b->stages[s].texture != nullptr && b->stages[s].texture != ShaderCore::NoneTexture)
          copyStage(s, s);
      }
      if (sm3) {
        for (std::uint32_t slot = 0; slot < 4; ++slot) {
          // 0xFFFF marks an empty slot, and the pass then keeps what it has there.
          if (b->shaderSlots[slot] == 0xFFFF) continue;
          const char* name = ShaderCore::GetRenderObjectShaderName(slot, base);
          if (name == nullptr) continue;
          const ShaderCore::Shader* shader = ShaderCore::GetShaderEntry(b->shaderSlots[slot]);
          ShaderCore::SetRenderObjectShader(pass, slot, name, shader != nullptr ? shader->kind : 0);
        }
        p->pixelBlock = b->pixelBlock;
      }
      break;
    case 1:  // VLIT
      if (sm3) ShaderCore::SetRenderObjectShader(pass, 0, "VLIT", 0);
      break;
    case 2:  // MASK_VLIT
      copyStage(0, 1);
      if (sm3) ShaderCore::SetRenderObjectShader(pass, 0, "VLIT", 0);
      break;
    default:
      break;
  }
}

void WiskelModuleHost::SetLodBias(WiskelObject object, float bias) {
  if (RenderObject* o = Object(object)) o->stages[0].lodBias = bias;
}

void WiskelModuleHost::SetAlphaRef(WiskelObject object, std::uint32_t value) {
  SetAlphaReference(object, value);
}

// With a state, FLAG_BIND finds or creates the record by name, while the other passes load the
// texture. Without a state, ownerFlag decides whether the bit 0x8000000 joins the load flags.
WiskelTexture* WiskelModuleHost::LoadTexture(const char* name, const WiskelPassState* state, bool ownerFlag) {
  if (name == nullptr) return nullptr;
  ShaderCore::EngineTexture* t = nullptr;
  if (state != nullptr) {
    t = (state->stateFlags & WiskelPassState::FLAG_BIND)
            ? ShaderCore::EngineTextureManager::FindOrCreate(name)
            : ShaderCore::EngineTextureManager::Load(0xc0000, name);
  } else {
    t = ShaderCore::EngineTextureManager::Load(ownerFlag ? 0x80c0000u : 0xc0000u, name);
  }
  if (t != nullptr) RequestTexture(name, true);
  return AsWiskel(t);
}

void WiskelModuleHost::ReleaseTexture(WiskelTexture* texture) {
  ShaderCore::EngineTexture* t = Engine(texture);
  if (t == nullptr || t == ShaderCore::ReleasedTexture()) return;
  // The name is read from the record, so the resource has to be given back before the record
  // itself is released.
  RequestTexture(t->name, false);
  ShaderCore::EngineTextureManager::Release(&t);
}

bool WiskelModuleHost::TextureReady(WiskelTexture* texture) {
  const ShaderCore::EngineTexture* t = Engine(texture);
  if (t == nullptr || t->block.width == 0) return false;
  // A record that still shows the waiting placeholder has no data of its own.
  const ShaderCore::EngineTexture* waiting = ShaderCore::NullTexture();
  // A texture is waiting while its pixel pointer equals the placeholder's. The placeholder itself
  // passes as ready, and so does a record that has a width but no pixel pointer.
  return waiting == nullptr || t == waiting || t->block.pixels == nullptr ||
         t->block.pixels != waiting->block.pixels;
}

void WiskelModuleHost::BindRenderTarget(WiskelTexture* texture, const WiskelPassState*,
                                        const char* renderRegionName) {
  if (renderRegionName == nullptr) return;
  const int slot = ShaderCore::FindRenderTarget(renderRegionName);
  ShaderCore::EngineTexture* t = Engine(texture);
  if (slot < 0 || t == nullptr) return;
  ShaderCore::BindRenderTargetTexture(slot, 0, t);
}

// A null reader and a failed read both give 0, so the selection has a defined value in either
// case.
std::uint32_t WiskelModuleHost::ReadSelection(WiskelReader* reader, std::int32_t time) {
  std::uint32_t value = 0;
  if (reader == nullptr || !Murlo::Read(Reader(reader), &value, time)) return 0;
  return value;
}

WiskelReader* WiskelModuleHost::AttachSelectionReader(std::uint32_t owner, const WiskelGroup* group,
                                                      const WiskelBinding* binding) {
  if (binding == nullptr || binding->variable == nullptr) return nullptr;
  // The owner's node is asked first, so that each model can hold its own selection. If neither
  // node exists the result is null, which ReadSelection reads as 0.
  Murlo::Node* node = G().ownerNode != nullptr ? G().ownerNode(owner) : nullptr;
  if (node != nullptr)
    return AsWiskel(Murlo::AttachReader(nullptr, node, binding->variable, "U32", MurloStamp()));
  // Without a model owner (a global group) the group's own node holds the variable.
  if (group == nullptr || group->node == nullptr) return nullptr;
  return AsWiskel(Murlo::AttachReader(group->node, nullptr, binding->variable, "U32", MurloStamp()));
}

WiskelReader* WiskelModuleHost::AttachStateReader(const WiskelGroup* group) {
  if (group == nullptr || group->node == nullptr) return nullptr;
  return AsWiskel(Murlo::AttachReader(group->node, nullptr, "WISKEL_STATE", "U32", MurloStamp()));
}

void WiskelModuleHost::DetachReader(WiskelReader* reader) {
  if (reader != nullptr) Murlo::DetachReader(Reader(reader), MurloStamp());
}

// Changes the colour in place by the distance from the fog camera to the position in row 3 of the
// matrix: an offset of (3, 4, 0) gives 5. Without a ramp, a reader or a colour it returns false
// and changes nothing.
bool WiskelModuleHost::FogColour(WiskelReader* matrixReader, std::uint32_t* colour) {
  const OrviColourRamp* ramp = G().ramp;
  if (ramp == nullptr || matrixReader == nullptr || colour == nullptr) return false;
  cMatrix m = cMatrix::kIdentity;
  Murlo::Read(Reader(matrixReader), &m, MurloStamp());
  static const RFW::ViewCamera kNone;
  const cVector& eye = G().module != nullptr ? G().module->FogCamera().position : kNone.position;
  const float dx = m.m[3][0] - eye.x, dy = m.m[3][1] - eye.y, dz = m.m[3][2] - eye.z;
  *colour = OrviColourRamp::Apply(*colour, *ramp, std::sqrt(dx * dx + dy * dy + dz * dz));
  return true;
}

// Readers share a source when one is an ancestor of the other or when their variables belong to
// the same group. A null reader shares with nothing, not even with another null one.
bool WiskelModuleHost::SharesSource(const WiskelReader* a, const WiskelReader* b) {
  const Murlo::Reader* ra = Reader(a);
  const Murlo::Reader* rb = Reader(b);
  if (ra == nullptr || rb == nullptr) return false;
  if (Murlo::IsAncestorOf(ra, rb) || Murlo::IsAncestorOf(rb, ra)) return true;
  return ra->var != nullptr && rb->var != nullptr && ra->var->group == rb->var->group;
}

// Unlike the selection reader, this has no group node to fall back on. Without an owner node the
// result is null, and ReadMatrix turns that into identity.
WiskelReader* WiskelModuleHost::AttachUVMatrixReader(std::uint32_t owner) {
  Murlo::Node* node = G().ownerNode != nullptr ? G().ownerNode(owner) : nullptr;
  return node != nullptr ? AsWiskel(Murlo::AttachReader(nullptr, node, "UV_MATRIX", "cMatrix", MurloStamp()))
                         : nullptr;
}

void WiskelModuleHost::ReadMatrix(WiskelReader* reader, cMatrix* out) {
  if (out == nullptr) return;
  *out = cMatrix::kIdentity;
  if (reader != nullptr) Murlo::Read(Reader(reader), out, MurloStamp());
}

WiskelReader* WiskelModuleHost::AttachMatrixReader(std::uint32_t owner) {
  Murlo::Node* node = G().ownerNode != nullptr ? G().ownerNode(owner) : nullptr;
  return node != nullptr ? AsWiskel(Murlo::AttachReader(nullptr, node, "", "cMatrix", MurloStamp()))
                         : nullptr;
}

// --- resource types -----------------------------------------------------

namespace {
// The memcpy makes no demand on the block's alignment. Null data or a block under 4 bytes gives 0
// instead of a read past the end.
std::uint32_t VersionOf(const void* data, std::uint32_t size) {
  std::uint32_t v = 0;
  if (data != nullptr && size >= 4) std::memcpy(&v, data, 4);
  return v;
}
}  // namespace

namespace {
// A damaged block is not drawn; the player hears which one and why.
void TellRefused(const char* kind, const SAS::ResourceEntry* entry, const char* why) {
  const char* name = "(unnamed)";
  if (entry != nullptr) name = entry->name != nullptr && entry->name[0] != '\0' ? entry->name : entry->baseName;
  Plim::PrintChannel(Plim::kPrintChAlert, "%s %s refused: %s; it is not drawn\n", kind, name, why);
}

std::string VersionText(const void* data, std::uint32_t size) {
  if (size < 4) return "the block has " + std::to_string(size) + " bytes";
  char text[64];
  std::snprintf(text, sizeof(text), "a block of version 0x%08X", VersionOf(data, size));
  return text;
}
}  // namespace

// Answers true for a refused block as well, so the refusal shows only in the alert, the unchanged
// counters and the block not being registered. The version is compared first because
// RelocateMaterial also returns true for another version, without making a material of it.
bool WiskelMaterialTypeHandler::Activate(void* data, std::uint32_t size, SAS::ResourceEntry* entry) {
  if (VersionOf(data, size) != kWiskelMaterialVersion) {
    TellRefused("material", entry, VersionText(data, size).c_str());
    return true;
  }
  const auto* block = static_cast<const std::uint8_t*>(data);
  // The library checks the block and computes the name hash from it.
  if (!Wiskel::RelocateMaterial(block, size)) {
    TellRefused("material", entry, Wiskel::LastRefusal());
    return true;
  }
  Wiskel::RegisterMaterial(block);
  ++G().counts.materials;
  ++G().counts.materialsLoaded;
  return true;
}

bool WiskelMaterialTypeHandler::Deactivate(void* data, std::uint32_t size, SAS::ResourceEntry*) {
  if (VersionOf(data, size) != kWiskelMaterialVersion) return true;
  const auto* block = static_cast<const std::uint8_t*>(data);
  // Has to come before UnregisterMaterial, while the record can still be found. A refused block
  // has no record and so does not lower the count.
  if (Wiskel::FindMaterial(block) != nullptr && G().counts.materials > 0) --G().counts.materials;
  Wiskel::UnregisterMaterial(block);
  Wiskel::DelocateMaterial(block);
  return true;
}

bool WiskelGroupTypeHandler::Activate(void* data, std::uint32_t size, SAS::ResourceEntry* entry) {
  if (VersionOf(data, size) != kWiskelGroupVersion) {
    TellRefused("material bind group", entry, VersionText(data, size).c_str());
    return true;
  }
  const auto* block = static_cast<const std::uint8_t*>(data);
  if (!Wiskel::RelocateGroup(block, size)) {
    TellRefused("material bind group", entry, Wiskel::LastRefusal());
    return true;
  }
  Wiskel::HashGroup(block);
  // Comes last, because from here on instances that already exist use the group.
  Wiskel::BindGroup(block);
  ++G().counts.groups;
  ++G().counts.groupsLoaded;
  return true;
}

bool WiskelGroupTypeHandler::Deactivate(void* data, std::uint32_t size, SAS::ResourceEntry*) {
  const auto* block = static_cast<const std::uint8_t*>(data);
  // A refused group has no record, so this lookup does the work of the version test in the
  // material handler.
  if (data == nullptr || Wiskel::FindGroup(block) == nullptr) return true;
  if (WiskelGroup* group = Wiskel::UnbindGroup(block)) {
    // The state reader is kept in the group's record, so it has to be detached before
    // DelocateGroup drops that record. The pointer is cleared even when no host is set.
    if (WiskelHost* host = Wiskel::Host(); host != nullptr && group->stateReader != nullptr)
      host->DetachReader(group->stateReader);
    group->stateReader = nullptr;
    if (G().counts.groups > 0) --G().counts.groups;
  }
  // The block goes after this; its side record must not outlive it.
  Wiskel::DelocateGroup(block);
  (void)size;
  return true;
}

// --- module -------------------------------------------------------------

WiskelModule::WiskelModule() { G().module = this; }

// The handlers and the host are members, so the resource table and the library must let go of
// their addresses before they are destroyed. The host and module pointers are cleared only while
// they still point here, which leaves those of another module in place.
WiskelModule::~WiskelModule() {
  if (registered_) {
    SAS::UnregisterTypeHandler(&materials_);
    SAS::UnregisterTypeHandler(&groups_);
  }
  if (Wiskel::Host() == &host_) Wiskel::SetHost(nullptr);
  if (G().module == this) G().module = nullptr;
}

WiskelModule* WiskelModule::Instance() { return G().module; }

// Puts the host in place before Start registers the handlers, so that blocks find a working host
// when they arrive. Start must therefore come after it.
ModuleResult WiskelModule::Init(void*) {
  partition_ = MemoryMap::FindPartitionOrReport("PartitionOrvi");
  Wiskel::Init(partition_);
  Wiskel::SetHost(&host_);
  return ModuleResult::Done;
}

// Removes the handlers first so that no further block arrives, then clears the handles.
// registered_ goes back to false, which keeps the destructor from unregistering again and lets a
// later Start register anew.
ModuleResult WiskelModule::Shutdown() {
  if (registered_) {
    SAS::UnregisterTypeHandler(&materials_);
    SAS::UnregisterTypeHandler(&groups_);
    registered_ = false;
  }
  Wiskel::ClearHandles();
  return ModuleResult::Done;
}

ModuleResult WiskelModule::Start() {
  // Stop leaves the handlers registered, so a second Start must not register them again.
  if (!registered_) {
    SAS::RegisterTypeHandler("WKR", &materials_);
    SAS::RegisterTypeHandler("WKB", &groups_);
    registered_ = true;
  }
  return ModuleResult::Done;
}

ModuleResult WiskelModule::Stop() { return ModuleResult::Done; }

// Sets both clocks to the frame's time. RenderView can move them apart later in the frame.
ModuleResult WiskelModule::RenderFrame(RFW::FrameData*, const std::int32_t* time) {
  if (time != nullptr) {
    murloTime_ = wiskelTime_ = *time;
    Wiskel::SetTime(wiskelTime_);
  }
  return ModuleResult::Done;
}

// Only a view whose viewFlags is exactly 1 supplies the cameras and clocks; other views leave them
// as they are. Murlo reads then use the time passed in, while the effects run on view->time.
ModuleResult WiskelModule::RenderView(RFW::View* view, const std::int32_t* time) {
  if (view == nullptr || view->viewFlags != 1) return ModuleResult::Done;
  if (time != nullptr) murloTime_ = *time;
  CopyCamera(&fogCamera_, &view->camera);
  CopyCamera(&drawCamera_, &view->camera);
  wiskelTime_ = view->time;
  Wiskel::SetTime(wiskelTime_);
  return ModuleResult::Done;
}

void WiskelModule::CopyCamera(RFW::ViewCamera* destination, const RFW::ViewCamera* source) {
  if (destination == nullptr || source == nullptr || destination == source) return;
  *destination = *source;
}

// Builds one block for each matrix from the view rows and the camera position, carried through the
// inverse of that block's matrix. Only the first address is returned, so the blocks have to stay
// adjacent, as in ViewMatrixBlock.
const float* WiskelModule::EnvironmentBlock(const RFW::MeshDrawParams& p) {
  const RFW::ViewCamera& camera = Camera();
  bool withMatrix = false;
  const std::uint32_t n = BlockCount(p, &withMatrix);
  const cMatrix dequantise = Dequantise(p.rootTransform);
  const float* first = nullptr;
  for (std::uint32_t i = 0; i < n; ++i) {
    const cMatrix d = withMatrix ? Mul(dequantise, p.viewMatrices[i]) : dequantise;
    cMatrix inverse;
    cMatrix::InverseOrthogonal(inverse, d);
    const cVector eye = TransformPoint(camera.position, inverse);
    const cMatrix rows = withMatrix ? Mul(p.viewMatrices[i], camera.viewMatrix) : camera.viewMatrix;
    const float* block = ShaderCore::AllocFrameMatrixFromBasis(rows, eye, cVector{0, 0, 0, 0});
    if (block == nullptr) return nullptr;
    if (first == nullptr) first = block;
  }
  return first;
}

// Works like EnvironmentBlock, but with 3x4 matrices and no eye position. If the second of three
// allocations fails the result is null, since a draw cannot use part of the set.
const float* WiskelModule::CameraBlock(const RFW::MeshDrawParams& p) {
  const RFW::ViewCamera& camera = Camera();
  bool withMatrix = false;
  const std::uint32_t n = BlockCount(p, &withMatrix);
  const float* first = nullptr;
  for (std::uint32_t i = 0; i < n; ++i) {
    const cMatrix m = withMatrix ? Mul(p.viewMatrices[i], camera.viewMatrix) : camera.viewMatrix;
    const float* block = ShaderCore::AllocFrameMatrix3x4(m);
    if (block == nullptr) return nullptr;
    if (first == nullptr) first = block;
  }
  return first;
}

// The lit draw, and the only one of the three that keeps the fog request. Without an evaluation, s
// still names the base object, which is drawn once with whatever the caller asked for.
void WiskelModule::DrawPrimitive(const RFW::MeshDrawParams& params, WiskelHandle handle,
                                 const void* primitive, std::uint32_t flags) {
  WiskelState s;
  const bool evaluated = Wiskel::BeginEvaluate(handle, s);
  Draw d{params, primitive, flags, flags & ~kRequestBits};
  if (!evaluated) {
    DrawCommand c = d.Start(d.f);
    d.ShadowAlways(c);
    // Both blocks use blockB, so the environment is preferred and the camera block is sent only
    // when it was not asked for.
    if (d.Asked(kWiskelDrawEnvironment)) {
      d.Environment(c);
    } else if (d.Asked(kWiskelDrawCameraBlock)) {
      d.CameraBlock(c);
    }
    d.Lights(c);
    d.ViewMatrices(c);
    d.Submit(s.baseObject, c, false);
    return;
  }
  while (Wiskel::NextDrawPass(s)) {
    DrawCommand c = d.Start(PassFlags(d.f, s));
    if (Has(s, WiskelState::kColour)) {
      c.colour = s.colour;
      // With kVertexMod the colour goes out as second colour and the lights stay on. Otherwise it
      // is the main colour and the pass is sent without lights, unless Submit adds them for fog.
      if (Has(s, WiskelState::kVertexMod)) {
        if (params.lightSetB != nullptr) {
          c.lightSet = params.lightSetB;
          c.flags |= kLightSetB | kColour2;
        } else {
          c.flags |= kColour2;
          if (params.lightSet != nullptr) {
            c.lightSet = params.lightSet;
            c.flags |= kLit;
          }
        }
      } else {
        c.flags |= kColour;
      }
      // The UV and environment blocks compete for blockB, so the UV matrix is tried first. The
      // shadow is added to a coloured pass only when it has neither.
      if (Has(s, WiskelState::kUVMatrix)) {
        d.UV(c, s, true);
      } else if (EnvMap(s)) {
        d.Environment(c);
      } else {
        d.ShadowAlways(c);
      }
    } else if (Has(s, WiskelState::kUVMatrix)) {
      d.ShadowAlways(c);
      // Without a colour the projected form is not allowed, so even a projected matrix goes out as
      // a plain UV block.
      d.UV(c, s, false);
      d.Lights(c);
    } else {
      if (d.Asked(kWiskelDrawEnvironment) || EnvMap(s)) {
        d.Environment(c);
      } else if (d.Asked(kWiskelDrawCameraBlock)) {
        d.CameraBlock(c);
      }
      d.ShadowAlways(c);
      d.Lights(c);
    }
    d.Submit(s.renderObject, c, Has(s, WiskelState::kDepthPass));
  }
}

// The unlit draw: each evaluated pass sends its colour and no light set is added. Without an
// evaluation, plainColour is used only when neither the environment nor the camera block was asked
// for.
void WiskelModule::DrawMesh(WiskelHandle handle, const RFW::MeshDrawParams& params, const void* primitive,
                            std::uint32_t flags) {
  WiskelState s;
  const bool evaluated = Wiskel::BeginEvaluate(handle, s);
  // The unlit draw is never fogged.
  Draw d{params, primitive, flags & ~kWiskelDrawFog, flags & ~kRequestBits};
  if (!evaluated) {
    DrawCommand c = d.Start(d.f);
    d.ShadowWhenSet(c);
    if (d.Asked(kWiskelDrawEnvironment)) {
      d.Environment(c);
    } else if (d.Asked(kWiskelDrawCameraBlock)) {
      d.CameraBlock(c);
    } else {
      c.colour = params.plainColour;
      c.flags |= kColour;
    }
    d.ViewMatrices(c);
    d.Submit(s.baseObject, c, false);
    return;
  }
  while (Wiskel::NextDrawPass(s)) {
    DrawCommand c = d.Start(PassFlags(d.f, s));
    c.colour = s.colour;
    c.flags |= Has(s, WiskelState::kVertexMod) ? kColour2 : kColour;
    if (Has(s, WiskelState::kUVMatrix)) {
      d.UV(c, s, true);
    } else if (d.Asked(kWiskelDrawEnvironment) || EnvMap(s)) {
      d.Environment(c);
    } else if (d.Asked(kWiskelDrawCameraBlock)) {
      d.CameraBlock(c);
    } else {
      // The shadow is sent only with a pass that has no UV, environment or camera block.
      d.ShadowWhenSet(c);
    }
    d.Submit(s.renderObject, c, Has(s, WiskelState::kDepthPass));
  }
}

void WiskelModule::DrawModelMesh(const RFW::MeshDrawParams& params, WiskelHandle handle,
                                 const void* primitive, std::uint32_t flags) {
  // The tinted draw has no fogged form.
  if ((flags & kWiskelDrawFog) && params.fog != nullptr) return;
  WiskelState s;
  const bool evaluated = Wiskel::BeginEvaluate(handle, s);
  Draw d{params, primitive, flags & ~kWiskelDrawFog, flags & ~kRequestBits};
  const std::uint32_t tintAlpha = params.colour >> 24;
  if (!evaluated) {
    const RenderObject* base = Object(s.baseObject);
    // This applies only to the mesh drawn without an evaluation; evaluated passes are not sorted
    // out by blend mode.
    if (base == nullptr || base->BlendMode() == 20) return;
    DrawCommand c = d.Start(d.f);
    d.ShadowWhenSet(c);
    if (d.Asked(kWiskelDrawEnvironment)) {
      d.Environment(c);
    } else if (d.Asked(kWiskelDrawCameraBlock)) {
      d.CameraBlock(c);
    }
    d.LightsAndTint(c);
    d.ViewMatrices(c);
    d.Submit(s.baseObject, c, false);
    return;
  }
  while (Wiskel::NextDrawPass(s)) {
    DrawCommand c = d.Start(PassFlags(d.f, s));
    const bool depthPass = Has(s, WiskelState::kDepthPass);
    if (Has(s, WiskelState::kColour) || depthPass) {
      // A depth pass without a colour starts from 0x80808080, where 0x80 counts as one. The shift
      // by 7 divides by 128, so a tint alpha of 0x40 times 0x80 gives 0x40 again.
      std::uint32_t e = Has(s, WiskelState::kColour) ? s.colour : 0x80808080u;
      if (depthPass) e = (e & 0x00FFFFFFu) | ((((tintAlpha * (e >> 24)) >> 7) & 0xFFu) << 24);
      // The reference follows the alpha at 96/128: alpha 128 gives 96 and 64 gives 48. With a
      // fixed reference, a mesh that fades could drop below it and vanish too early. The value is
      // written to the render object and stays there until the next write.
      if (s.depthObject != 0 && AlphaTestOn(s.renderObject))
        SetAlphaReference(s.renderObject, ((e >> 24) * 96) >> 7);
      c.colour = e;
      c.flags |= kColour;
      if (Has(s, WiskelState::kUVMatrix)) {
        d.UV(c, s, true);
        c.flags |= kColour2;
      } else if (EnvMap(s)) {
        d.Environment(c);
      }
    } else {
      // Uses the same scale, but takes the tint's alpha because this pass has no colour of its
      // own.
      if (s.depthObject != 0 && AlphaTestOn(s.renderObject))
        SetAlphaReference(s.renderObject, (tintAlpha * 96) >> 7);
      if (Has(s, WiskelState::kUVMatrix)) {
        d.UV(c, s, false);
      } else if (d.Asked(kWiskelDrawEnvironment) || EnvMap(s)) {
        d.Environment(c);
      } else if (d.Asked(kWiskelDrawCameraBlock)) {
        d.CameraBlock(c);
      }
      d.ShadowWhenSet(c);
      // A pass without a colour takes the tint and lights from here, while the coloured branch
      // sends its own colour and no lights.
      d.LightsAndTint(c);
    }
    d.Submit(s.renderObject, c, depthPass);
  }
}

// Null brings back the default sink, so Submit needs no null test. The sink is not owned and must
// stay alive until it is replaced.
void WiskelModule::SetCommandSink(WiskelCommandSink* sink) {
  G().sink = sink != nullptr ? sink : &g_defaultSink;
}

// Null restores the Pomkart function for each of the two separately. A change between a load and
// its release would send the two calls to different functions.
void WiskelModule::SetResourceFunctions(ResourceFunction request, ResourceFunction release) {
  G().request = request != nullptr ? request : &Pomkart::RequestResource;
  G().release = release != nullptr ? release : &Pomkart::ReleaseResource;
}

void WiskelModule::SetOwnerNodeFunction(OwnerNodeFunction function) { G().ownerNode = function; }
// Keeps the address and not a copy, so the ramp must stay alive while it is set. Null makes
// FogColour return false.
void WiskelModule::SetColourRamp(const OrviColourRamp* ramp) { G().ramp = ramp; }
const WiskelModule::Counts& WiskelModule::GetCounts() { return G().counts; }
