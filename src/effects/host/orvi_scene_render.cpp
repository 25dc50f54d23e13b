// The host's side of light and geometry effects: effect lights kept in the
// renderer's effect-light pool, the light reaching an effect's place, and
// geometry shapes built into the frame's primitive memory and queued on
// their material's render object.
#include <cmath>
#include <cstring>

#include "effects/host/orvi_module.h"
#include "effects/particles/oef_records.h"
#include "effects/scene/orvi_geom_effects.h"
#include "framework/module/module.h"
#include "render/framework/render_layers.h"
#include "render/framework/views.h"
#include "render/lights/lights.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/frame/vertex_shaders.h"
#include "shadercore/objects/render_objects.h"

namespace {

// Position, A8R8G8B8 colour and one packed texture set.
constexpr uint32_t kShapeFormat = 0x1a;
// The lit sphere: position, a normal of three floats and one packed texture
// set; no colour (the vertex program lights its neutral grey).
constexpr uint32_t kLitShapeFormat = 0x1012;
constexpr uint32_t kShapeCommandFlags = 0x8020;
constexpr uint32_t kShapeColour = 0xff808080u;
constexpr uint32_t kLightsTypeMask = 14;

// A byte of 128 becomes 1.0, so colours can run to almost twice full strength: 0x20 gives 0.25 and
// 0xff gives about 1.99. Red is taken from the low byte and alpha from the top one.
cVector Unpacked(uint32_t colour) {
  constexpr float k = 1.0f / 128.0f;
  return cVector{static_cast<float>(colour & 0xff) * k, static_cast<float>((colour >> 8) & 0xff) * k,
                 static_cast<float>((colour >> 16) & 0xff) * k, static_cast<float>(colour >> 24) * k};
}

// Points are row vectors, so the translation is in the matrix's fourth row. The point's own w is
// ignored and counts as 1: (1, 2, 3) under a move of 10 along x becomes (11, 2, 3, 1).
cVector Transformed(const cMatrix& m, const OefVec4& p) {
  return cVector{p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                 p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                 p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2], 1.0f};
}

// Goes the opposite way to Unpacked for one channel, dropping the fraction: 0.25 gives 32, while
// 2.0 would be 256 and is held at 255. Both limits are tested before the cast because converting
// an out-of-range float to an integer is undefined.
uint32_t Channel(float value) {
  const float scaled = value * 128.0f;
  if (!(scaled > 0.0f)) return 0u;  // NaN too
  return scaled >= 255.0f ? 255u : static_cast<uint32_t>(scaled);
}

}  // namespace

// A module handed over in lights_ wins over the registered one. The registry result is not kept,
// so the lookup runs again on the next call, and callers must handle null.
RFW::Lights* OrviHostServices::LightsModule() const {
  if (lights_ != nullptr) return lights_;
  Module* m = ModuleRegistry::Instance().FindByName("Lights");
  return m != nullptr ? static_cast<RFW::Lights*>(m) : nullptr;
}

// ---------------------------------------------------------------------------
// Lights

uint32_t OrviHostServices::GetLightingColour(const cMatrix& matrix) {
  RFW::Lights* lights = LightsModule();
  if (lights == nullptr || view_ == nullptr || view_->view == nullptr)
    return OrviHost::GetLightingColour(matrix);
  const RFW::View& view = *view_->view;
  RFW::LightView lightView;
  lightView.cameraPosition = view.camera.position;
  lightView.up = view.camera.up;
  lightView.viewMatrix = view.viewMatrix;
  const cVector box[2] = {{-1, -1, -1, 1}, {1, 1, 1, 1}};
  RFW::LightList list{};
  cVector direction{};
  float weight = 0;
  RFW::Lights::GatherLights(nullptr, *lights, lightView, &list, &direction, &weight, box, matrix, 0, nullptr,
                            1, 1, kLightsTypeMask, nullptr, 0);
  cVector sum = list.ambient;
  // Starting from the ambient, each light adds its colour times the y of its direction, so a
  // horizontal light adds nothing and a negative y takes away. The second bound holds whatever
  // count says.
  for (uint32_t i = 0; i < list.count && i < static_cast<uint32_t>(RFW::kMaxOutputLights); ++i) {
    const float y = list.lights[i].direction.y;
    sum.x += list.lights[i].colour.x * y;
    sum.y += list.lights[i].colour.y * y;
    sum.z += list.lights[i].colour.z * y;
  }
  // Alpha is fixed at 0xff, and sums below zero end as 0 in Channel. An ambient of (0.5, 0.25,
  // 1.0) with no other light gives 0xff802040.
  return 0xff000000u | Channel(sum.z) << 16 | Channel(sum.y) << 8 | Channel(sum.x);
}

// Gathers lights as GetLightingColour does, but keeps the whole list for the draw instead of
// reducing it to one colour. DrawShape drops the shape if the result is null.
const float* OrviHostServices::LightSetAt(const cVector& place) {
  RFW::Lights* lights = LightsModule();
  RFW::LightList list{};
  if (lights != nullptr && view_ != nullptr && view_->view != nullptr) {
    const RFW::View& view = *view_->view;
    RFW::LightView lightView;
    lightView.cameraPosition = view.camera.position;
    lightView.up = view.camera.up;
    lightView.viewMatrix = view.viewMatrix;
    const cVector box[2] = {{-1, -1, -1, 1}, {1, 1, 1, 1}};
    cMatrix at = cMatrix::kIdentity;
    at.m[3][0] = place.x;
    at.m[3][1] = place.y;
    at.m[3][2] = place.z;
    cVector direction{};
    float weight = 0;
    // The sphere's vertices are in the world: so are its lights.
    RFW::Lights::GatherLights(nullptr, *lights, lightView, &list, &direction, &weight, box, at,
                              RFW::kLightFrameWorld, nullptr, 1, 1, kLightsTypeMask, nullptr, 0);
  } else {
    // No lights to gather: the neutral ambient alone, as an unlit draw shows.
    list.ambient = cVector{0.5f, 0.5f, 0.5f, 1.0f};
  }
  // The assert compares sizes only. The bytes are copied as they stand, so a field moved or
  // retyped in one struct has to change the same way in the other.
  static_assert(sizeof(RFW::LightList) == sizeof(ShaderCore::LightList), "the two light lists share one layout");
  ShaderCore::LightList copy;
  std::memcpy(&copy, &list, sizeof(copy));
  return ShaderCore::AllocLightSet(copy);
}

// The index returned is the handle that UpdateLight and DestroyLight expect, with -1 for a refused
// type, a missing module or a full pool. Both of those ignore -1, so a caller can pass it on
// unchecked.
int32_t OrviHostServices::CreateLight(uint32_t type, const OrviLightItem* item) {
  if (type < kLightTypeAmbient || type > kLightTypePoint) return -1;
  RFW::Lights* lights = LightsModule();
  if (lights == nullptr) return -1;
  RFW::LightPool& pool = lights->EffectPool();
  const int32_t index = RFW::Lights::CreateLight(pool);
  // A full pool: the item goes without a light and nothing is written.
  if (index < 0) return -1;
  const cVector zero{0, 0, 0, 0};
  // The colour starts at zero, leaving the light black until UpdateLight supplies a key. The range
  // test above lets the last branch stand for point.
  if (type == kLightTypeAmbient) {
    RFW::Lights::SetAmbientLight(index, zero, pool);
  } else if (type == kLightTypeDirectional) {
    RFW::Lights::SetDirectionalLight(index, zero, pool, zero, 0);
  } else {
    RFW::Lights::SetPointLight(index, zero, pool, cVector{0, 0, 0, 1}, 1.0f, 0.0f, 0);
  }
  // UpdateLight does not assign these two fields itself, so the item's sets are applied here. With
  // no item the mask is empty.
  if (RFW::Light* light = RFW::Lights::GetLight(pool, index)) {
    light->groupMask = item != nullptr ? item->lightSets : 0;
    light->zoneMode = 0;
  }
  RFW::Lights::SetLightsChanged(true);
  return index;
}

void OrviHostServices::DestroyLight(int32_t index, uint32_t type) {
  if (index < 0 || type < kLightTypeAmbient || type > kLightTypePoint) return;
  RFW::Lights* lights = LightsModule();
  if (lights == nullptr) return;
  RFW::Lights::DestroyLight(lights->EffectPool(), index);
  RFW::Lights::SetLightsChanged(true);
}

// The setter is chosen by the type passed in, not by looking at the light, so callers have to
// repeat the type they gave CreateLight. The matrix and castShadows matter to point lights only; a
// directional light keeps the key's direction unturned.
void OrviHostServices::UpdateLight(int32_t index, uint32_t type, const OrviLightKey* key,
                                   const cMatrix& matrix, bool castShadows) {
  if (index < 0 || index >= RFW::kLightsPerPool || key == nullptr) return;
  RFW::Lights* lights = LightsModule();
  if (lights == nullptr) return;
  RFW::LightPool& pool = lights->EffectPool();
  const cVector colour = Unpacked(key->colour);
  switch (type) {
    case kLightTypeAmbient:
      RFW::Lights::SetAmbientLight(index, colour, pool);
      break;
    case kLightTypeDirectional:
      RFW::Lights::SetDirectionalLight(index, colour, pool, cVector{key->DIR.x, key->DIR.y, key->DIR.z, 0},
                                       0);
      break;
    case kLightTypePoint:
      RFW::Lights::SetPointLight(index, colour, pool, Transformed(matrix, key->POS), key->SIZE, 0.0f,
                                 castShadows ? 1u : 0u);
      break;
    default:
      return;
  }
  ++counts_.lightUpdates;
  RFW::Lights::SetLightsChanged(true);
}

// ---------------------------------------------------------------------------
// Geometry

void OrviHostServices::CreateFlatMaterial(OrviMaterial* material) {
  const uint32_t slot = RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate("FX", -1),
                                                   static_cast<int16_t>(material->drawOrder), 1);
  ShaderCore::RenderObjectHandle h = ShaderCore::CreateRenderObject(nullptr, slot, 0, "VLIT");
  if (ShaderCore::GetRenderObject(h) == nullptr || h == ShaderCore::NullRenderObject()) return;
  const uint32_t f = material->flags;
  // Modes read from the material are held to fixed ranges: an alpha test mode above 7 or a depth
  // test mode above 5 becomes 0.
  ShaderCore::SetRenderObjectBlendState(h, (f & kAlphaTestEnable) != 0 ? 1u : 0u,
                                        material->ALPHA_TEST_MODE <= 7 ? material->ALPHA_TEST_MODE : 0u,
                                        material->ALPHA_TEST_VALUE, (f & kZTestEnable) != 0 ? 1u : 0u,
                                        material->Z_TEST_MODE <= 5 ? material->Z_TEST_MODE : 0u);
  // Modes are shifted up by one, which keeps 0 for blend modes out of range: 0 maps to 1, 25 to
  // 26, and 26 to 0.
  ShaderCore::SetRenderObjectShaderMode(h, material->BLEND_MODE <= 25 ? material->BLEND_MODE + 1u : 0u);
  material->renderObject = static_cast<uint16_t>(ShaderCore::ShareRenderObject(h));
  material->texture = kFlatMaterial;
}

// Clearing both fields means a second call releases nothing, and DrawShape refuses a material
// whose render object is 0.
void OrviHostServices::ReleaseFlatMaterial(OrviMaterial* material) {
  ShaderCore::RenderObjectHandle h = static_cast<ShaderCore::RenderObjectHandle>(material->renderObject);
  if (h != 0 && h != ShaderCore::NullRenderObject()) RFW::RenderLayers::ReleaseRenderObject(h);
  material->renderObject = 0;
  material->texture = 0;
}

void OrviHostServices::DrawShape(uint32_t shape, const void* block, const OrviGeomItem& item,
                                 const OrviGeomEvaluation& evaluation, OrviInstanceContext& instance) {
  if (view_ == nullptr || view_->view == nullptr || view_->view->frameViewMatrix == nullptr) return;
  // item.currentShape is the shape's offset in its loaded block, so subtracting it from the
  // shape's address finds the block's start, from which item.material is counted. For a cube at
  // 1200 this steps back 1200 bytes, then forward 1024 to a material there.
  const auto* base = static_cast<const uint8_t*>(block) - item.currentShape;
  const OrviMaterial* material = OefAt<OrviMaterial>(base, item.material);
  // Without a material the shape is not drawn; one whose texture has no
  // image yet waits for it.
  if (material == nullptr || (material->texture != kFlatMaterial && !HasImage(material))) return;
  const auto object = static_cast<ShaderCore::RenderObjectHandle>(material->renderObject);
  if (object == 0 || object == ShaderCore::NullRenderObject() ||
      ShaderCore::GetRenderObject(object) == nullptr)
    return;

  OrviGeomShapes::Placement placement;
  placement.camera = view_->camera;
  placement.locator = cMatrix::kIdentity;
  if (instance.locator != nullptr) {
    // Evaluate has to run first, because the matrix copied on the next line is the one it brings
    // up to the current time.
    OrviLocator::Evaluate(instance.locator, OrviRuntime::Get().currentTime());
    placement.locator = instance.locator->matrix;
  }
  OrviGeomMesh mesh;
  if (!OrviGeomShapes::Build(shape, block, item, evaluation, placement, &mesh) || mesh.vertices.empty())
    return;

  // Only the sphere has a lit variant; its normals are the unit
  // directions from its centre, 127 long as its poles' are.
  const bool lit = shape == kGeomSphere && (item.flags & kGeomFlagLit) != 0;
  const float* lightSet = nullptr;
  if (lit) {
    // The sphere stands at its position offset; the locator takes no part.
    lightSet = LightSetAt(evaluation.position);
    if (lightSet == nullptr) return;
  }
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, lit ? kLitShapeFormat : kShapeFormat)) return;
  std::vector<ShaderCore::Vertex> vertices(mesh.vertices.size());
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    const OrviGeomMesh::Vertex& in = mesh.vertices[i];
    ShaderCore::Vertex& v = vertices[i];
    v = ShaderCore::Vertex{};
    v.x = in.position.x;
    v.y = in.position.y;
    v.z = in.position.z;
    if (lit) {
      v.nx = in.normal.x * 127.0f;
      v.ny = in.normal.y * 127.0f;
      v.nz = in.normal.z * 127.0f;
    } else {
      v.colour = kShapeColour;
    }
    // Mesh texture coordinates are fixed point with 4096 as 1.0, so 2048 becomes 0.5.
    ShaderCore::SetPackedTexCoords(&v, 0, static_cast<float>(in.u) / 4096.0f,
                                   static_cast<float>(in.v) / 4096.0f);
  }
  // A strip length of 0 means separate quads, so 24 vertices give six; otherwise equal strips lie
  // back to back. Both loops leave out an incomplete last group, and adding to i avoids the
  // unsigned wrap that subtracting from a small size would cause.
  if (mesh.stripLength == 0) {
    for (size_t i = 0; i + 3 < vertices.size(); i += 4) ShaderCore::AddQuadArray(&vertices[i], &builder);
  } else {
    for (size_t i = 0; i + mesh.stripLength <= vertices.size(); i += mesh.stripLength)
      ShaderCore::AddStrip(&vertices[i], &builder, mesh.stripLength);
  }
  const ShaderCore::Primitive* primitive = ShaderCore::EndPrimitive(&builder);
  if (primitive == nullptr || primitive->vertexCount == 0) return;
  ShaderCore::DrawCommand command;
  // The view matrix is the only transform in the command, so the locator's placement must already
  // be in the vertices that Build made.
  command.matrix = view_->view->frameViewMatrix;
  command.flags = kShapeCommandFlags | (lit ? ShaderCore::kCommandLit : 0u);
  command.lightSet = lightSet;
  command.primitive = primitive;
  ShaderCore::SubmitDrawCommand(object, &command);
  ++counts_.shapes;
}

// The four entry points differ only in the kind passed to DrawShape, and of these just kGeomSphere
// can be drawn lit.
void OrviHostServices::DrawCube(const void* block, const OrviGeomItem& item,
                                const OrviGeomEvaluation& evaluation, OrviInstanceContext& instance) {
  DrawShape(kGeomCube, block, item, evaluation, instance);
}
void OrviHostServices::DrawCylinder(const void* block, const OrviGeomItem& item,
                                    const OrviGeomEvaluation& evaluation, OrviInstanceContext& instance) {
  DrawShape(kGeomCylinder, block, item, evaluation, instance);
}
void OrviHostServices::DrawQuad(const void* block, const OrviGeomItem& item,
                                const OrviGeomEvaluation& evaluation, OrviInstanceContext& instance) {
  DrawShape(kGeomQuad, block, item, evaluation, instance);
}
void OrviHostServices::DrawSphere(const void* block, const OrviGeomItem& item,
                                  const OrviGeomEvaluation& evaluation, OrviInstanceContext& instance) {
  DrawShape(kGeomSphere, block, item, evaluation, instance);
}
