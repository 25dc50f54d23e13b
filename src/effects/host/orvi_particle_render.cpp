// Turns the particle states the emitters hand over into quads and ribbon
// segments in the frame's primitive memory, queued on the material's render
// object (or the distortion target) with the view's world-to-view matrix,
// and into draws of the material's meshes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/host/orvi_module.h"
#include "effects/orvi/orvi_runtime.h"
#include "effects/particles/oef_records.h"
#include "effects/particles/particles.h"
#include "render/fog/fog_map_render.h"
#include "render/framework/views.h"
#include "render/lights/lights.h"
#include "render/models/model_instances.h"
#include "render/models/model_render.h"
#include "shadercore/frame/projections.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

namespace {

// Position, A8R8G8B8 colour and one packed texture set.
constexpr uint32_t kParticleFormat = 0x1a;
constexpr uint32_t kParticleCommandFlags = 0x8020;
// The distortion pass's quads and ribbons draw unclipped.
constexpr uint32_t kDistortionCommandFlags = 0x8030;

// Row-vector transform: row 3 of the matrix is the translation, and the fourth column is ignored,
// so this holds for affine matrices and has no perspective divide. The result's w is set to 1,
// marking it a point.
cVector Point(const cMatrix& m, float x, float y, float z) {
  return cVector{x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0],
                 x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1],
                 x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2], 1.0f};
}
cVector Point(const cMatrix& m, const cVector& p) { return Point(m, p.x, p.y, p.z); }

// Sub, Scale and Cross leave w at 0 (a direction) while Add sets it to 1 (a point); Dot ignores w,
// so the two kinds can be mixed in the maths below.
cVector Sub(const cVector& a, const cVector& b) { return cVector{a.x - b.x, a.y - b.y, a.z - b.z, 0}; }
cVector Add(const cVector& a, const cVector& b) { return cVector{a.x + b.x, a.y + b.y, a.z + b.z, 1}; }
cVector Scale(const cVector& a, float s) { return cVector{a.x * s, a.y * s, a.z * s, 0}; }
float Dot(const cVector& a, const cVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
cVector Cross(const cVector& a, const cVector& b) {
  return cVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
}
// A vector of zero length gives back `otherwise` as it stands, not normalised, so callers pass
// either a unit vector or one whose length they accept.
cVector Normalised(const cVector& v, const cVector& otherwise) {
  const float l = std::sqrt(Dot(v, v));
  return l > 0 ? Scale(v, 1.0f / l) : otherwise;
}
cVector Row(const cMatrix& m, int r) { return cVector{m.m[r][0], m.m[r][1], m.m[r][2], 0}; }

// The particle colour 0xAABBGGRR, 0x80 full, as a vertex colour 0xAARRGGBB.
// The device's modulating stage doubles every channel of a vertex colour,
// alpha too (0x80 is full there), so the alpha goes over as it is: doubled
// here as well it counted twice, a half-faded particle showing opaque.
uint32_t VertexColour(uint32_t colour, uint32_t alpha) {
  // Red and blue change places and the alpha is replaced by the argument: colour 0x80332211 with
  // alpha 0x80 gives 0x80112233. The clamp matters because the shift would drop the upper bits of
  // an alpha above 255.
  const uint32_t a = std::min<uint32_t>(alpha, 255u);
  return a << 24 | (colour & 0xff) << 16 | (colour & 0xff00) | ((colour >> 16) & 0xff);
}

// Pivot-relative extents of a particle: left, right, bottom, top.
void Extents(const OrviParticleBehaviour& b, const OrviParticleState& p, float out[4]) {
  // The pivot is a fraction of the size. A width of 4 with pivot 0.5 spans -2 to 2, with pivot 0
  // it spans 0 to 4; the distance from left to right stays the full size either way.
  out[0] = -p.size[0] * b.PIVOT_POINT.x;
  out[1] = p.size[0] * (1.0f - b.PIVOT_POINT.x);
  out[2] = -p.size[1] * b.PIVOT_POINT.y;
  out[3] = p.size[1] * (1.0f - b.PIVOT_POINT.y);
}

// Corners in the roles left-bottom, left-top, right-bottom, right-top, turned
// by the z angle as a sprite turns.
void TurnedCorners(const float e[4], float angle, float out[4][2]) {
  // A positive angle turns clockwise with y up: at a quarter turn the point (1, 0) goes to (0,
  // -1). An angle of exactly 0 takes the extents unchanged, free of rounding.
  const float xs[4] = {e[0], e[0], e[1], e[1]}, ys[4] = {e[2], e[3], e[2], e[3]};
  const float c = std::cos(angle), s = std::sin(angle);
  for (int k = 0; k < 4; ++k) {
    out[k][0] = angle != 0 ? xs[k] * c + ys[k] * s : xs[k];
    out[k][1] = angle != 0 ? ys[k] * c - xs[k] * s : ys[k];
  }
}

// A sprite's corners: the turned extents carried by the camera's axes to the
// world position.
void Billboard(const cMatrix& viewRotation, const float e[4], float angle, const cVector& at, cVector c[4]) {
  float turned[4][2];
  TurnedCorners(e, angle, turned);
  // The rotation is copied and its row 3 overwritten, so a translation held in the view rotation
  // has no effect on where the sprite stands.
  cMatrix billboard = viewRotation;
  billboard.m[3][0] = at.x;
  billboard.m[3][1] = at.y;
  billboard.m[3][2] = at.z;
  billboard.m[3][3] = 1;
  for (int k = 0; k < 4; ++k) c[k] = Point(billboard, turned[k][0], turned[k][1], 0);
}

// The squared cosine between a streak's axis and the line of sight to its
// middle.
float EndOnAngle(const cVector& head, const cVector& tail, const cVector& camera) {
  // The fallback axes keep the result finite when head and tail coincide or the camera sits at the
  // middle.
  const cVector dir = Normalised(Sub(tail, head), cVector{0, 1, 0, 0});
  const cVector middle = Add(head, Scale(Sub(tail, head), 0.5f));
  const float k = Dot(Normalised(Sub(camera, middle), cVector{0, 0, 1, 0}), dir);
  // Squaring makes looking up or down the streak count the same. The result runs from 0 (seen from
  // the side) to 1 (seen along the axis), with 0.5 at 45 degrees, so the end-on start and end
  // limits are compared with squared cosines and not with angles.
  return k * k;
}

// Scales the alpha the colour already has and keeps its other channels: 0x80 with f 0.5 becomes
// 0x40, rounded down. The factor must not be negative, since it is converted to an unsigned
// number.
uint32_t WithAlpha(uint32_t colour, float f) {
  const uint32_t alpha = static_cast<uint32_t>(f * static_cast<float>(colour >> 24));
  return (colour & 0x00ffffffu) | (std::min<uint32_t>(alpha, 255) << 24);
}

// A streak from the particle's head along its second point, in the roles
// left-bottom, left-top, right-bottom, right-top. With the end-on flag the
// width never falls below END_ON_SCALE and the colour fades as the axis
// turns towards the camera (down to END_ON_ALPHA_FADE).
void TiltedCorners(const OrviParticleBehaviour& b, OrviParticleState& p, const cMatrix& m, const cVector& camera,
                   const cVector& cameraRight, cVector c[4]) {
  // The second point gives the streak's direction but not its length, which is the particle's
  // second size. With pivot 0.5 and size 2 the streak starts 1 unit behind the head and ends 1
  // unit ahead of it.
  const cVector head = Point(m, p.position), tail = Point(m, p.second);
  const cVector dir = Normalised(Sub(tail, head), cVector{0, 1, 0, 0});
  const float py = b.PIVOT_POINT.y, sy = p.size[1];
  const cVector s = Add(head, Scale(dir, -py * sy));
  const cVector end = Add(s, Scale(dir, sy));
  const cVector toward = Add(head, Scale(Sub(tail, head), py));
  const cVector toCamera = Normalised(Sub(camera, toward), cVector{0, 0, 1, 0});
  // The two factors are unit vectors, so the length of `side` is the sine of the angle between
  // streak and line of sight. Without the end-on flag the streak therefore narrows to nothing as
  // it turns towards the camera.
  cVector side = Cross(dir, toCamera);
  const bool endOn = (b.flags & kDoEndOnActive) != 0;
  if (endOn) {
    const float length = std::sqrt(Dot(side, side));
    // When the streak points exactly at the camera the cross product has no direction, so the
    // camera's right axis stands in. A sine of 0.1 with an END_ON_SCALE of 0.3 draws at 0.3 of the
    // full width.
    side = Scale(Normalised(side, cameraRight), std::max(length, b.END_ON_SCALE));
  }
  const cVector w = Scale(side, p.size[0]);
  // The left edge is moved back by the pivot's share of the width and the right edge lies one full
  // width from it, so pivot 0.5 centres the streak on its axis.
  c[0] = Add(s, Scale(w, -b.PIVOT_POINT.x));
  c[1] = Add(end, Scale(w, -b.PIVOT_POINT.x));
  c[2] = Add(c[0], w);
  c[3] = Add(c[1], w);
  if (endOn) {
    const float k = EndOnAngle(s, end, camera);
    const float start = b.END_ON_START_ANGLE, last = b.END_ON_END_ANGLE;
    // With start 0.5 and end 0.9, an angle value of 0.7 gives 0.5. If start is not below end the
    // middle branch is never reached, so the division cannot be by zero and the fade becomes a
    // step.
    float f = k <= start ? 1.0f : (k < last ? 1.0f - (k - start) / (last - start) : 0.0f);
    if (f < b.END_ON_ALPHA_FADE) f = b.END_ON_ALPHA_FADE;
    // This writes into the particle state, so the caller must pass its own copy; DrawQuadShapes
    // does, which keeps the emitter's colour whole for a second pass.
    p.colour = WithAlpha(p.colour, f);
  }
}

// Zero, the shared null object and a handle with nothing behind it all count as no object, so
// callers can skip the draw with one test.
bool HasObject(ShaderCore::RenderObjectHandle h) {
  return h != 0 && h != ShaderCore::NullRenderObject() && ShaderCore::GetRenderObject(h) != nullptr;
}

ShaderCore::RenderObjectHandle ObjectOf(const OrviMaterial& material) {
  return static_cast<ShaderCore::RenderObjectHandle>(material.renderObject);
}

// The fog a batch of particles draws with: the fog render object and its
// variant, the fog matrix in frame memory and the fog colour.
struct ParticleFog {
  // A variant of -1 means no fog. FogFor sets it last, so each of its early returns leaves a value
  // that makes Submit draw without fog.
  int32_t variant = -1;
  ShaderCore::RenderObjectHandle object = 0;
  const float* matrix = nullptr;
  uint32_t colour = 0;
};

// Fog of the box (world space) for a material's batch, when the material
// asks for fog and the fog map is on; none otherwise.
ParticleFog FogFor(const OrviMaterial& material, ShaderCore::RenderObjectHandle object, const RFW::View& view,
                   const ShaderCore::Box& box) {
  ParticleFog fog;
  RFW::FogMapRender* module = RFW::FogMapRender::Instance();
  if ((material.flags & kFlagFog) == 0 || module == nullptr || !module->IsActive()) return fog;
  RFW::FogRecord record;
  if (!RFW::FogMapRender::ComputeObjectFog(module, view.camera, cMatrix::kIdentity, box, &record, false) ||
      record.fogData == nullptr) {
    return fog;
  }
  // The record is a local, so its matrix is placed in frame memory to outlive this call. With
  // frame memory full the batch is still drawn, without fog.
  fog.matrix = ShaderCore::AllocFrameMatrix(record.matrix);
  if (fog.matrix == nullptr) return fog;
  fog.colour = record.packedColour;
  fog.variant = RFW::FogMapRender::SelectVariant(object, *record.fogData, &fog.object);
  return fog;
}

// Queues a closed primitive with the world-to-view matrix, and with its fog
// pass when it has one; a builder that made nothing submits nothing.
void Submit(const ShaderCore::Primitive* primitive, ShaderCore::RenderObjectHandle object, uint32_t flags,
            const float* viewMatrix, const ParticleFog& fog = ParticleFog()) {
  // EndPrimitive's result can be passed straight in: a null or empty primitive, or an object that
  // is gone, ends here.
  if (primitive == nullptr || primitive->vertexCount == 0 || !HasObject(object)) return;
  ShaderCore::DrawCommand command;
  command.matrix = viewMatrix;
  command.flags = flags;
  command.primitive = primitive;
  // All three parts of the fog must be present. If one is missing the batch falls through to the
  // plain draw below and is not dropped.
  if (fog.variant >= 0 && fog.matrix != nullptr && HasObject(fog.object)) {
    ShaderCore::SubmitMeshDraw(fog.variant == 1 ? 0x8000u : 0x28u, &command, object, fog.object, primitive,
                               viewMatrix, nullptr, nullptr, fog.matrix, fog.colour);
    return;
  }
  ShaderCore::SubmitDrawCommand(object, &command);
}

}  // namespace

ShaderCore::EngineTexture* OrviHostServices::TextureOf(const OrviMaterial* material) const {
  // Tokens are one-based, so 0 means no texture. The flat material's token lies past the end of
  // the table and gives null too, and a freed slot gives the null stored in it.
  if (material == nullptr || material->texture == 0 || material->texture > textures_.size()) return nullptr;
  return textures_[material->texture - 1];
}

bool OrviHostServices::HasImage(const OrviMaterial* material) const {
  const ShaderCore::EngineTexture* t = TextureOf(material);
  if (t == nullptr || t == ShaderCore::ReleasedTexture() || t->block.width == 0) return false;
  // A record still showing the waiting placeholder has no image of its own.
  const ShaderCore::EngineTexture* waiting = ShaderCore::NullTexture();
  // Comparing the pixels and not the records catches a texture that still borrows the
  // placeholder's image. The placeholder itself passes, as does a texture with a width when no
  // placeholder exists.
  return waiting == nullptr || t == waiting || t->block.pixels != waiting->block.pixels;
}

void OrviHostServices::ComputeFrameUV(const OrviMaterial& material, float frame, uint32_t randomBits,
                                      ShaderCore::Vertex vertices[4]) {
  // In 4.12 fixed point 4096 is 1.0, so without the multi-frame flag the quad shows the whole
  // texture.
  int32_t uMin = 0, uMax = 4096, vMin = 0, vMax = 4096;
  if ((material.flags & kFlagMultiFrame) != 0) {
    // A grid of 0 columns or rows from a file counts as one.
    const uint32_t x = std::max<uint32_t>(material.XFRAMES, 1), y = std::max<uint32_t>(material.YFRAMES, 1);
    // A negative frame, or one that is not a number, becomes frame 0 before the conversion to
    // unsigned.
    uint32_t f = frame > 0 ? static_cast<uint32_t>(frame) : 0;
    // A frame at or past the count wraps to 0. EmitParticleQuad relies on this when it asks for
    // the frame after the last one to blend into.
    if (f >= material.frameCount) f = 0;
    // Frames run along a row first, then down. In a grid of 4 by 2, frame 6 is row 1, column 2: u
    // runs from 2048 to 3072 and v from 2048 to 4096.
    const uint32_t row = f / x, column = f - x * row;
    uMin = static_cast<int32_t>(static_cast<float>(column) / x * 4096.0f);
    uMax = static_cast<int32_t>((static_cast<float>(column) / x + 1.0f / x) * 4096.0f);
    vMin = static_cast<int32_t>(static_cast<float>(row) / y * 4096.0f);
    vMax = static_cast<int32_t>((static_cast<float>(row) / y + 1.0f / y) * 4096.0f);
  }
  // Option 1 flips every time, option 2 by the particle's own random bit, other values not at all.
  // U and V test different bits, so the two directions flip independently.
  const auto flips = [&](uint8_t option, uint32_t bit) { return option == 1 || (option == 2 && (randomBits & bit)); };
  if (flips(material.U_COORD_OPTION, 1)) std::swap(uMin, uMax);
  if (flips(material.V_COORD_OPTION, 2)) std::swap(vMin, vMax);
  // The order is right-bottom, left-bottom, left-top, right-top, the same as the `ordered` corners
  // in EmitParticleQuad, and v grows downwards. Both places must change together.
  const int32_t us[4] = {uMax, uMin, uMin, uMax}, vs[4] = {vMax, vMax, vMin, vMin};
  for (int i = 0; i < 4; ++i) ShaderCore::SetPackedTexCoords(&vertices[i], 0, us[i] / 4096.0f, vs[i] / 4096.0f);
}

uint32_t OrviHostServices::ClipQuadToPlane(const cVector corners[4], const cVector& normal, float d, cVector out[8]) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const cVector& a = corners[i];
    const cVector& b = corners[(i + 1) & 3];
    // Distances are measured to the plane moved by 1, so a value of 0 or more is kept. Each edge
    // adds at most two points, which is why 8 places are enough.
    const float va = Dot(normal, a) + d - 1.0f, vb = Dot(normal, b) + d - 1.0f;
    if (va >= 0) out[n++] = a;
    // The crossing is added where the two ends lie on different sides, so the divisor cannot be 0.
    // With distances 3 and -1 the new point lies 0.75 of the way from a to b.
    if ((va >= 0) != (vb >= 0)) out[n++] = Add(a, Scale(Sub(b, a), va / (va - vb)));
  }
  return n;
}

void OrviHostServices::EmitDistortionPolygon(const OrviMaterial& material, const OrviParticleState& particle,
                                             const cVector* points, uint32_t count,
                                             ShaderCore::PrimitiveBuilder* builder) {
  // A polygon clipped away completely ends here and is not counted as drawn. The arrays below hold
  // 8 points, the most ClipQuadToPlane can give.
  if (count < 3) return;
  ShaderCore::Vertex v[8] = {};
  cVector screen[8];
  float cx = 0, cy = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ShaderCore::WorldToScreen(&screen[i], view_->view->viewProjection, points[i]);
    cx += screen[i].x;
    cy += screen[i].y;
  }
  // The centre is the average of the projected points, so it is taken from what is left after
  // clipping and not from the particle's position.
  cx /= static_cast<float>(count);
  cy /= static_cast<float>(count);
  const float factor = material.DISTORTION_FACTOR;
  const uint32_t colour = VertexColour(particle.colour, particle.colour >> 24);
  for (uint32_t i = 0; i < count; ++i) {
    v[i].x = points[i].x;
    v[i].y = points[i].y;
    v[i].z = points[i].z;
    v[i].colour = colour;
    // The sampling points are scaled about the centre on the screen. With centre 100 and a corner
    // at 140, factor 0.5 samples at 120 and so magnifies what lies behind; factor 1 samples
    // exactly the pixel covered.
    const float x = cx + (screen[i].x - cx) * factor, y = cy + (screen[i].y - cy) * factor;
    // The scale is 4096 divided by the target's width, so on a target 1280 wide pixel 640 gives
    // 640 x 3.2 / 4096 = 0.5.
    ShaderCore::SetPackedTexCoords(&v[i], 0, x * distortScaleU_ / 4096.0f, y * distortScaleV_ / 4096.0f);
  }
  // A fan from the first point, two triangles to a quad; a lone last
  // triangle repeats its last point.
  for (uint32_t k = 1; k + 1 < count; k += 2) {
    // Five points make two quads: (1, 0, 3, 2) and then (3, 0, 4, 4), the second being a single
    // triangle. Three points give just (1, 0, 2, 2).
    const uint32_t last = k + 2 < count ? k + 2 : k + 1;
    const ShaderCore::Vertex quad[4] = {v[k], v[0], v[last], v[k + 1]};
    ShaderCore::AddQuadArray(quad, builder);
  }
  ++counts_.drawn;
}

void OrviHostServices::EmitParticleQuad(const OrviMaterial& material, const OrviParticleState& particle,
                                        const cVector corners[4], ShaderCore::PrimitiveBuilder* builder, int mode) {
  // The corners arrive as left-bottom, left-top, right-bottom, right-top, which would cross over
  // if joined in that order; this puts them round the outline, as both the clipper and the texture
  // coordinates expect.
  const cVector ordered[4] = {corners[2], corners[0], corners[1], corners[3]};
  if (mode != 0) {
    cVector points[8];
    uint32_t n = 4;
    if (mode == 1) {
      const RFW::ClipPlane& nearPlane = view_->view->camera.planes[4];
      // The cut comes before the projection because a point behind the camera has no usable place
      // on the screen, and one such corner would spoil the centre and all the texture coordinates.
      n = ClipQuadToPlane(ordered, nearPlane.normal, nearPlane.d, points);
    } else {
      for (int i = 0; i < 4; ++i) points[i] = ordered[i];
    }
    EmitDistortionPolygon(material, particle, points, n, builder);
    return;
  }
  ShaderCore::Vertex v[4] = {};
  for (int i = 0; i < 4; ++i) {
    v[i].x = ordered[i].x;
    v[i].y = ordered[i].y;
    v[i].z = ordered[i].z;
  }
  // The w of the second point carries small flag bits stored as a float: 1 and 2 choose the
  // texture flips here, and 4 marks a released particle in EmitRibbonSegment.
  const uint32_t bits = static_cast<uint32_t>(particle.second.w);
  const uint32_t alpha = particle.colour >> 24;
  ComputeFrameUV(material, particle.frame, bits, v);
  if ((material.flags & kFlagInterFrameBlend) == 0) {
    for (ShaderCore::Vertex& x : v) x.colour = VertexColour(particle.colour, alpha);
    ShaderCore::AddQuadArray(v, builder);
  } else {
    // The next frame fades in over this one as the frame number runs on.
    const float whole = std::floor(particle.frame);
    // The two alphas add up to the particle's own. Frame 2.25 with alpha 128 gives 32 to the next
    // frame and 96 to this one; the fraction is below 1, so the subtraction cannot wrap.
    const uint32_t next = static_cast<uint32_t>((particle.frame - whole) * static_cast<float>(alpha));
    for (ShaderCore::Vertex& x : v) x.colour = VertexColour(particle.colour, alpha - next);
    ShaderCore::AddQuadArray(v, builder);
    ComputeFrameUV(material, whole + 1.0f, bits, v);
    for (ShaderCore::Vertex& x : v) x.colour = VertexColour(particle.colour, next);
    ShaderCore::AddQuadArray(v, builder);
  }
  // Counted once for the particle, even when blending queued two quads.
  ++counts_.drawn;
}

void OrviHostServices::EmitRibbonSegment(uint32_t fadeCount, const OrviParticleState& particle,
                                         const cVector edge[2], const OrviMaterial& material, uint32_t index,
                                         bool distortionPass) {
  uint32_t alpha = particle.colour >> 24;
  // The first particles of the ribbon fade in from nothing: with a fade count of 4 and alpha 128,
  // indices 0 to 3 get 0, 32, 64 and 96. A fade count of 0 never reaches the division.
  if (index < fadeCount) {
    alpha = static_cast<uint32_t>(static_cast<float>(index) / static_cast<float>(fadeCount) *
                                  static_cast<float>(alpha));
  }
  const uint32_t colour = VertexColour(particle.colour, alpha);
  const bool released = (static_cast<uint32_t>(particle.second.w) & 4) != 0;
  const float stretch = material.RIBBON_TEX_STRETCH;
  // A released particle's texture position follows from its own index. One not yet released starts
  // from the previous particle's index and adds its progress: previous index 3, progress 0.5 and
  // stretch 0.25 give 0.875.
  const float v = released ? static_cast<float>(index) * stretch
                           : (static_cast<float>(ribbonIndex) + particle.position.w) * stretch;
  // The first particle after a restart just records its edge, so a ribbon of n particles draws n -
  // 1 segments.
  if (ribbonRestart != 0) {
    ribbonEdge_[0] = edge[0];
    ribbonEdge_[1] = edge[1];
    ribbonRestart = 0;
  } else {
    // Both ends lose the same whole number, which keeps the packed coordinates small without
    // changing the length of texture shown: 7.75 to 8.0 becomes 0.75 to 1.0.
    const float whole = std::floor(ribbonV);
    const float uPrevious = ribbonV - whole, uNew = v - whole;
    cVector next[2] = {edge[0], edge[1]};
    if (!released) {
      // The emitter's newest particle slides from the last edge to its own.
      const float w = particle.position.w;
      // At progress 0 the segment has no length and lies on the last edge; at 1 it reaches the
      // particle's own edge. This lets the ribbon grow smoothly and not by whole segments.
      for (int k = 0; k < 2; ++k) next[k] = Add(ribbonEdge_[k], Scale(Sub(edge[k], ribbonEdge_[k]), w));
    }
    // The second edge is taken in reverse so that the four points go round the outline and the
    // quad does not cross itself.
    const cVector* points[4] = {&ribbonEdge_[0], &ribbonEdge_[1], &next[1], &next[0]};
    const float us[4] = {uPrevious, uPrevious, uNew, uNew}, vs[4] = {1, 0, 0, 1};
    ShaderCore::Vertex quad[4] = {};
    for (int k = 0; k < 4; ++k) {
      quad[k].x = points[k]->x;
      quad[k].y = points[k]->y;
      quad[k].z = points[k]->z;
      quad[k].colour = colour;
      ShaderCore::SetPackedTexCoords(&quad[k], 0, us[k], vs[k]);
    }
    // Each segment is a primitive of its own. If one cannot be begun that segment is missing, but
    // the state below still moves on, so the next one joins at the right place.
    ShaderCore::PrimitiveBuilder builder;
    if (ShaderCore::BeginPrimitive(&builder, kParticleFormat)) {
      ShaderCore::AddQuadArray(quad, &builder);
      Submit(ShaderCore::EndPrimitive(&builder), distortionPass ? distortObject_ : ObjectOf(material),
             distortionPass ? kDistortionCommandFlags : kParticleCommandFlags, view_->view->frameViewMatrix);
      ++counts_.drawn;
    }
    // The particle's full edge is kept, not the shortened one that may have been drawn.
    ribbonEdge_[0] = edge[0];
    ribbonEdge_[1] = edge[1];
  }
  ribbonV = v;
  ribbonIndex = index;
}
void OrviHostServices::BuildCameraFacingMatrix(const OrviEmitter* emitter, cMatrix& out) const {
  // An emitter without a context or locator gets the identity, leaving its particles in the
  // coordinates they carry.
  out = cMatrix::kIdentity;
  OrviLocator* locator = emitter->context != nullptr ? emitter->context->locator : nullptr;
  if (locator == nullptr) return;
  // The locator is evaluated for the current time before its matrix is read, otherwise the
  // position could be that of an earlier moment.
  OrviLocator::Evaluate(locator, OrviRuntime::Get().currentTime());
  const cVector p{locator->matrix.m[3][0], locator->matrix.m[3][1], locator->matrix.m[3][2], 1};
  const cVector t = Normalised(Sub(Row(cameraMatrix_, 3), p), Sub(Row(cameraMatrix_, 3), p));
  // This is the world's y axis crossed with the direction to the camera, so the right axis stays
  // level. With the camera along +z the rows come out as the plain x, y and z axes. Passing each
  // vector as its own fallback leaves a zero vector zero.
  const cVector right = Normalised(cVector{t.z, 0, -t.x, 0}, cVector{t.z, 0, -t.x, 0});
  const cVector up = Cross(t, right);
  const cVector rows[4] = {right, up, t, p};
  for (int r = 0; r < 4; ++r) {
    out.m[r][0] = rows[r].x;
    out.m[r][1] = rows[r].y;
    out.m[r][2] = rows[r].z;
    out.m[r][3] = r == 3 ? 1.0f : 0.0f;
  }
}

// Builds the quads of a whole batch in one primitive and submits it once at the end; ribbons go
// through EmitRibbonSegment, which submits each segment itself. RenderParticles calls this a
// second time for distortion materials.
void OrviHostServices::DrawQuadShapes(const OrviParticleState* particles, const cMatrix* frames, uint32_t count,
                                      uint32_t firstIndex, const OrviEmitter& emitter, const OrviMaterial& material,
                                      const OrviParticleBehaviour& b, bool distortionPass) {
  const OrviParticleDescriptor* d = emitter.descriptor;
  const uint32_t shape = d->SHAPE;
  const bool ribbon = shape == kShapeRibbonQuad || shape == kShapeRibbonTilt || shape == kShapeRibbonAxis;
  const int pass = distortionPass ? 1 : 0;
  cMatrix facing;
  const bool oriented = (d->flags & kOrientToCameraFlag) != 0;
  // One matrix made from the emitter's locator replaces the separate frame of each particle in the
  // batch.
  if (oriented) BuildCameraFacingMatrix(&emitter, facing);
  const cVector camera = Row(cameraMatrix_, 3);
  const bool endOnSprites = (b.flags & kDoEndOnSprite) != 0 && (b.flags & kDoEndOnActive) != 0;

  ShaderCore::PrimitiveBuilder builder;
  // Ribbons must not open the builder here, as each segment begins and ends its own primitive.
  if (!ribbon && !ShaderCore::BeginPrimitive(&builder, kParticleFormat)) return;
  for (uint32_t i = 0; i < count; ++i) {
    // A copy, because the end-on fades below change the colour and the input must stay as it was
    // for the other pass.
    OrviParticleState p = particles[i];
    const cMatrix& m = oriented ? facing : frames[i];
    float e[4];
    Extents(b, p, e);
    cVector c[4];
    int mode = pass;
    switch (shape) {
      case kShapeSprite: {
        Billboard(viewRotation_, e, p.rotation[2], Point(m, p.position), c);
        // Distorted sprites use mode 2 and skip the near plane clip; the other quad shapes use
        // mode 1.
        mode = 2 * pass;
        break;
      }
      case kShapeQuad: {
        const float depth = p.size[2] * b.PIVOT_POINT.z;
        float turned[4][2];
        const bool tilted = p.rotation[0] != 0 || p.rotation[1] != 0;
        // When x or y is turned, the rotation matrix below already includes the z angle, so the
        // corners are left unturned here; otherwise z would be applied twice.
        TurnedCorners(e, tilted ? 0.0f : p.rotation[2], turned);
        cMatrix rotation = cMatrix::kIdentity;
        if (tilted) cMatrix::SetRotationFromAngles(rotation, cVector{p.rotation[0], p.rotation[1], p.rotation[2], 0});
        for (int k = 0; k < 4; ++k) {
          const cVector local = Point(rotation, turned[k][0], turned[k][1], depth);
          // The position is added after the rotation, so the quad turns about its own pivot and
          // not about the emitter's origin.
          c[k] = Point(m, local.x + p.position.x, local.y + p.position.y, local.z + p.position.z);
        }
        break;
      }
      case kShapeTilt:
      case kShapeAxis: {
        if (endOnSprites) {
          // Seen along its axis the streak shows as a sprite that fades in.
          const cVector head = Point(m, p.position);
          const float k = EndOnAngle(head, Point(m, p.second), camera);
          const float start = b.END_ON_START_ANGLE, end = b.END_ON_END_ANGLE;
          // This is the reverse of the fade in TiltedCorners. With start 0.5 and end 0.9, a value
          // of 0.6 gives this sprite 0.25 where the streak would have 0.75 before its lower limit,
          // so the two can blend into each other.
          const float f = k <= start ? 0.0f : (k < end ? (k - start) / (end - start) : 1.0f);
          p.colour = WithAlpha(p.colour, f);
          Billboard(viewRotation_, e, p.rotation[2], head, c);
          break;
        }
        TiltedCorners(b, p, m, camera, Row(cameraMatrix_, 0), c);
        break;
      }
      case kShapeTilt2: {
        const cVector head = Point(m, p.position), tail = Point(m, p.second);
        const cVector dir = Normalised(Sub(tail, head), cVector{0, 1, 0, 0});
        // The shape starts as a square as wide as the particle and facing the camera, which is
        // then stretched along the motion by the ratio of length to width. A width of 0 uses ratio
        // 1 to avoid the division.
        const float half = p.size[0] / 2, ratio = p.size[0] != 0 ? p.size[1] / p.size[0] : 1.0f;
        // The pivot moves the centre along the direction of motion: 0.5 leaves it on the head, 0
        // puts it half a length ahead.
        const cVector centre = Add(head, Scale(dir, (0.5f - b.PIVOT_POINT.y) * p.size[1]));
        const cVector r = Scale(Row(cameraMatrix_, 0), half), u = Scale(Row(cameraMatrix_, 1), half);
        const cVector o[4] = {Sub(Scale(r, -1), u), Sub(u, r), Sub(r, u), Add(r, u)};
        const cVector toCamera = Sub(camera, head);
        // The double cross product leaves the part of the motion lying across the line of sight.
        // Seen straight along the motion it is zero, so nothing is stretched and the square
        // remains.
        const cVector motion = Normalised(Cross(toCamera, Cross(dir, toCamera)), cVector{0, 0, 0, 0});
        for (int k = 0; k < 4; ++k) {
          // Each corner moves along the motion by its own share. For size 1 by 3, a corner 0.5
          // ahead moves 0.5 x (3 - 1) = 1 further, to 1.5, which gives the full length of 3 when
          // seen from the side.
          c[k] = Add(Add(centre, o[k]), Scale(dir, Dot(o[k], motion) * (ratio - 1)));
        }
        break;
      }
      case kShapeRibbonQuad: {
        // The edge turns the other way from a sprite's corners.
        const float depth = p.size[2] * b.PIVOT_POINT.z, py = b.PIVOT_POINT.y;
        cVector edge[2];
        const float xs[2] = {e[0], e[1]};
        const bool tilted = p.rotation[0] != 0 || p.rotation[1] != 0;
        cMatrix rotation = cMatrix::kIdentity;
        if (tilted) cMatrix::SetRotationFromAngles(rotation, cVector{p.rotation[0], p.rotation[1], p.rotation[2], 0});
        const float a = p.rotation[2], ca = std::cos(a), sa = std::sin(a);
        for (int k = 0; k < 2; ++k) {
          cVector local{xs[k], py, depth, 1};
          if (tilted) {
            // The matrix contains the z angle as well, so the plain turn is kept to the other
            // branch.
            local = Point(rotation, local);
          } else if (a != 0) {
            local = cVector{xs[k] * ca - py * sa, xs[k] * sa + py * ca, depth, 1};
          }
          edge[k] = Point(m, local.x + p.position.x, local.y + p.position.y, local.z + p.position.z);
        }
        // The index counts from the batch's first particle, so the fade and the texture run on
        // correctly when an emitter's particles arrive in several batches.
        EmitRibbonSegment(b.RIBBON_PARTICLE_COUNT, p, edge, material, firstIndex + i, distortionPass);
        // The segment has already been submitted; going on to EmitParticleQuad would use a builder
        // that was never begun.
        continue;
      }
      case kShapeRibbonTilt:
      case kShapeRibbonAxis: {
        TiltedCorners(b, p, m, camera, Row(cameraMatrix_, 0), c);
        // The ribbon uses the two corners at the streak's start, one on each side, as its edge;
        // the far end of the streak is not drawn.
        const cVector edge[2] = {c[0], c[2]};
        EmitRibbonSegment(b.RIBBON_PARTICLE_COUNT, p, edge, material, firstIndex + i, distortionPass);
        continue;
      }
      default:
        // Boxes draw nothing.
        continue;
    }
    EmitParticleQuad(material, p, c, &builder, mode);
  }
  if (ribbon) return;
  const ShaderCore::RenderObjectHandle object = distortionPass ? distortObject_ : ObjectOf(material);
  // Sprites keep the ordinary flags in the distortion pass; they are also the shape that
  // EmitParticleQuad has not clipped against the near plane there.
  const uint32_t flags = distortionPass && shape != kShapeSprite ? kDistortionCommandFlags : kParticleCommandFlags;
  // Sprites are fogged as a point at the view (an empty box), streaks as a
  // box round the camera; end-on sprites and the distortion pass never.
  ParticleFog fog;
  const bool tilted = (shape == kShapeTilt || shape == kShapeAxis) && !endOnSprites;
  if (!distortionPass && (shape == kShapeSprite || tilted)) {
    constexpr float kHuge = 3.4028235e38f, kReach = 10000.0f;
    // The sprite box has its minimum above its maximum, which makes it empty. The streak box
    // reaches 10000 units from the camera each way and does not depend on where the particles are.
    const ShaderCore::Box box =
        tilted ? ShaderCore::Box{cVector{camera.x - kReach, camera.y - kReach, camera.z - kReach, 0},
                                 cVector{camera.x + kReach, camera.y + kReach, camera.z + kReach, 0}}
               : ShaderCore::Box{cVector{kHuge, kHuge, kHuge, 0}, cVector{-kHuge, -kHuge, -kHuge, 0}};
    fog = FogFor(material, object, *view_->view, box);
  }
  Submit(ShaderCore::EndPrimitive(&builder), object, flags, view_->view->frameViewMatrix, fog);
}

void OrviHostServices::DrawMeshes(const OrviParticleState* particles, const cMatrix* frames, uint32_t count,
                                  const OrviEmitter& emitter, const OrviMaterial& material) {
  const OrviParticleDescriptor* d = emitter.descriptor;
  const RFW::View& view = *view_->view;
  cMatrix facing;
  const bool oriented = (d->flags & kOrientToCameraFlag) != 0;
  if (oriented) BuildCameraFacingMatrix(&emitter, facing);
  const bool spriteLike = d->SHAPE == kShapeMeshSprites;
  for (uint32_t i = 0; i < count; ++i) {
    const OrviParticleState& p = particles[i];
    // The frame picks the mesh; one past the material's meshes is skipped.
    const float frame = p.frame;
    // Written as a negated test so that a frame that is not a number is skipped as well. The
    // fraction is dropped below, so frame 2.7 draws mesh 2.
    if (!(frame >= 0) || frame >= 5.0f) continue;
    const uint32_t index = static_cast<uint32_t>(frame);
    if (index >= material.meshCount) continue;
    RFW::ModelInstance* instance = MeshOf(&material, index);
    // A mesh still loading or without all its materials skips this particle for the frame; the
    // others in the batch may use another mesh and go on.
    if (instance == nullptr || !instance->IsLoaded() || (instance->render.flags & RFW::kModelReady) == 0 ||
        RFW::ModelRender::ModelRecord(&instance->render) == nullptr ||
        !RFW::ModelRender::AllMaterialsReady(&instance->render)) {
      continue;
    }
    const cMatrix& m = oriented ? facing : frames[i];
    cMatrix world = cMatrix::kIdentity;
    cMatrix::SetRotationFromAngles(world, cVector{p.rotation[0], p.rotation[1], p.rotation[2], 0});
    for (int r = 0; r < 3; ++r) {
      // Scaling the rows applies the size along the mesh's own axes before the rotation, so an
      // uneven size does not shear a turned mesh.
      for (int k = 0; k < 3; ++k) world.m[r][k] *= p.size[r];
    }
    // Done before the position is written, since the multiplication would otherwise move the mesh
    // too; row 3 is overwritten just below.
    if (spriteLike) cMatrix::Multiply(world, world, viewRotation_);
    // The particle's frame places the mesh but does not turn it: the orientation comes from the
    // particle's angles and, for mesh sprites, the camera.
    const cVector at = Point(m, p.position);
    world.m[3][0] = at.x;
    world.m[3][1] = at.y;
    world.m[3][2] = at.z;
    world.m[0][3] = world.m[1][3] = world.m[2][3] = 0;
    world.m[3][3] = 1;
    cMatrix cameraSpace;
    cMatrix::Multiply(cameraSpace, world, view.viewMatrix);

    const cVector box[2] = {instance->render.boundsMin, instance->render.boundsMax};
    const RFW::LightList* gathered =
        ModelInstanceManager::ComputeLighting(instance, view, world, box, nullptr, nullptr, false, 0);
    // The tint is applied to a local copy, so the gathered list keeps its own colours. With
    // nothing gathered the list stays zeroed.
    RFW::LightList lights{};
    if (gathered != nullptr) RFW::Lights::CopyLightList(&lights, *gathered);
    // The particle's colour tints every light; its alpha is the mesh's.
    const float tint[3] = {static_cast<float>(p.colour & 0xff) / 128.0f,
                           static_cast<float>((p.colour >> 8) & 0xff) / 128.0f,
                           static_cast<float>((p.colour >> 16) & 0xff) / 128.0f};
    const auto tinted = [&](cVector& c) {
      c.x = std::min(c.x * tint[0], 1.0f);
      c.y = std::min(c.y * tint[1], 1.0f);
      c.z = std::min(c.z * tint[2], 1.0f);
    };
    tinted(lights.ambient);
    for (uint32_t l = 0; l < std::min<uint32_t>(lights.count, RFW::kMaxOutputLights); ++l) tinted(lights.lights[l].colour);
    // The alpha is divided by 255 and not by 128 as the colours are, so 0x80 gives about 0.5 here.
    lights.ambient.w = static_cast<float>(p.colour >> 24) / 255.0f;

    RFW::ModelDraw draw;
    draw.camera = &view.camera;
    draw.world = &world;
    draw.viewMatrices = &cameraSpace;
    draw.lights = &lights;
    // The colour channels stay at the neutral 0x80 because the tint is already in the lights;
    // using it here as well would apply it twice. The alpha is capped at 0x80, which is full.
    draw.colour = 0x00808080u | (std::min<uint32_t>(p.colour >> 24, 0x80) << 24);
    RFW::ModelRender* record = instance->fadeRecord != nullptr ? instance->fadeRecord : &instance->render;
    if (RFW::ModelRender::DrawMeshVariant(record, draw)) ++counts_.drawn;
  }
}

void OrviHostServices::RenderParticles(const OrviParticleState* particles, const cMatrix* frames, uint32_t count,
                                       uint32_t firstIndex, OrviEmitter* emitter) {
  // Counted before the checks, so these two numbers include batches that are then not drawn;
  // `drawn` shows what became geometry.
  counts_.particles += count;
  ++counts_.submissions;
  if (count == 0 || particles == nullptr || frames == nullptr || emitter == nullptr || view_ == nullptr ||
      view_->view == nullptr || view_->view->frameViewMatrix == nullptr) {
    return;
  }
  const OrviParticleDescriptor* d = emitter->descriptor;
  // The descriptor refers to its material and behaviour within the emitter's block, and both are
  // needed below. A missing descriptor leads to the same early return.
  const OrviMaterial* material = d != nullptr ? OefAt<OrviMaterial>(emitter->block, d->material) : nullptr;
  const OrviParticleBehaviour* b = d != nullptr ? OefAt<OrviParticleBehaviour>(emitter->block, d->current) : nullptr;
  if (material == nullptr || b == nullptr || !HasImage(material)) return;
  // Meshes branch off before the render object check, as they draw through their model instances
  // and not through the material's own object.
  if (d->SHAPE == kShapeMesh || d->SHAPE == kShapeMeshSprites) {
    // Meshes draw the same in both passes of a distortion material.
    const int passes = (material->flags & kFlagDistortion) != 0 && HasObject(distortObject_) ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) DrawMeshes(particles, frames, count, *emitter, *material);
    return;
  }
  if (!HasObject(ObjectOf(*material))) return;
  if ((material->flags & kFlagDistortion) != 0 && HasObject(distortObject_)) {
    // The ribbon goes over the same edges twice.
    const float v = ribbonV;
    const uint32_t index = ribbonIndex;
    const uint8_t restart = ribbonRestart;
    const cVector edge[2] = {ribbonEdge_[0], ribbonEdge_[1]};
    DrawQuadShapes(particles, frames, count, firstIndex, *emitter, *material, *b, true);
    ribbonV = v;
    ribbonIndex = index;
    ribbonRestart = restart;
    ribbonEdge_[0] = edge[0];
    ribbonEdge_[1] = edge[1];
  }
  // Runs last and its ribbon state is left in place, so the next batch of the same emitter
  // continues from it.
  DrawQuadShapes(particles, frames, count, firstIndex, *emitter, *material, *b, false);
}
