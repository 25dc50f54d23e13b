// Turns the particle states the emitters hand over into quads in the
// frame's primitive memory, queued on the material's render object with the
// view's world-to-view matrix.
#include <cmath>
#include <cstring>

#include "effects/host/orvi_module.h"
#include "effects/orvi/orvi_runtime.h"
#include "effects/particles/oef_records.h"
#include "effects/particles/particles.h"
#include "render/framework/views.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

namespace {

// Position, A8R8G8B8 colour and one packed texture set.
constexpr uint32_t kParticleFormat = 0x1a;
constexpr uint32_t kParticleCommandFlags = 0x8020;

cVector Point(const cMatrix& m, float x, float y, float z) {
  return cVector{x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0],
                 x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1],
                 x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2], 1.0f};
}
cVector Point(const cMatrix& m, const cVector& p) { return Point(m, p.x, p.y, p.z); }

cVector Sub(const cVector& a, const cVector& b) { return cVector{a.x - b.x, a.y - b.y, a.z - b.z, 0}; }
cVector Add(const cVector& a, const cVector& b) { return cVector{a.x + b.x, a.y + b.y, a.z + b.z, 1}; }
cVector Scale(const cVector& a, float s) { return cVector{a.x * s, a.y * s, a.z * s, 0}; }
float Dot(const cVector& a, const cVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
cVector Cross(const cVector& a, const cVector& b) {
  return cVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
}
cVector Normalised(const cVector& v, const cVector& otherwise) {
  const float l = std::sqrt(Dot(v, v));
  return l > 0 ? Scale(v, 1.0f / l) : otherwise;
}
cVector Row(const cMatrix& m, int r) { return cVector{m.m[r][0], m.m[r][1], m.m[r][2], 0}; }

// The particle colour 0xAABBGGRR, 0x80 full, as a vertex colour 0xAARRGGBB.
uint32_t VertexColour(uint32_t colour, uint32_t alpha) {
  const uint32_t a = alpha >= 128 ? 255u : alpha * 2;
  return a << 24 | (colour & 0xff) << 16 | (colour & 0xff00) | ((colour >> 16) & 0xff);
}

// Pivot-relative extents of a particle: left, right, bottom, top.
void Extents(const OrviParticleBehaviour& b, const OrviParticleState& p, float out[4]) {
  out[0] = -p.size[0] * b.PIVOT_POINT.x;
  out[1] = p.size[0] * (1.0f - b.PIVOT_POINT.x);
  out[2] = -p.size[1] * b.PIVOT_POINT.y;
  out[3] = p.size[1] * (1.0f - b.PIVOT_POINT.y);
}

// Corners in the roles left-bottom, left-top, right-bottom, right-top, turned
// by the z angle as a sprite turns.
void TurnedCorners(const float e[4], float angle, float out[4][2]) {
  const float xs[4] = {e[0], e[0], e[1], e[1]}, ys[4] = {e[2], e[3], e[2], e[3]};
  const float c = std::cos(angle), s = std::sin(angle);
  for (int k = 0; k < 4; ++k) {
    out[k][0] = angle != 0 ? xs[k] * c + ys[k] * s : xs[k];
    out[k][1] = angle != 0 ? ys[k] * c - xs[k] * s : ys[k];
  }
}

}  // namespace

ShaderCore::EngineTexture* OrviHostServices::TextureOf(const OrviMaterial* material) const {
  if (material == nullptr || material->texture == 0 || material->texture > textures_.size()) return nullptr;
  return textures_[material->texture - 1];
}

bool OrviHostServices::HasImage(const OrviMaterial* material) const {
  const ShaderCore::EngineTexture* t = TextureOf(material);
  if (t == nullptr || t == ShaderCore::ReleasedTexture() || t->block.width == 0) return false;
  // A record still showing the waiting placeholder has no image of its own.
  const ShaderCore::EngineTexture* waiting = ShaderCore::NullTexture();
  return waiting == nullptr || t == waiting || t->block.pixels != waiting->block.pixels;
}

void OrviHostServices::ComputeFrameUV(const OrviMaterial& material, float frame, uint32_t randomBits,
                                      ShaderCore::Vertex vertices[4]) {
  int32_t uMin = 0, uMax = 4096, vMin = 0, vMax = 4096;
  if ((material.flags & kFlagMultiFrame) != 0 && material.XFRAMES != 0 && material.YFRAMES != 0) {
    const uint32_t x = material.XFRAMES, y = material.YFRAMES;
    uint32_t f = frame > 0 ? static_cast<uint32_t>(frame) : 0;
    if (f >= material.frameCount) f = 0;
    const uint32_t row = f / x, column = f - x * row;
    uMin = static_cast<int32_t>(static_cast<float>(column) / x * 4096.0f);
    uMax = static_cast<int32_t>((static_cast<float>(column) / x + 1.0f / x) * 4096.0f);
    vMin = static_cast<int32_t>(static_cast<float>(row) / y * 4096.0f);
    vMax = static_cast<int32_t>((static_cast<float>(row) / y + 1.0f / y) * 4096.0f);
  }
  const auto flips = [&](uint8_t option, uint32_t bit) { return option == 1 || (option == 2 && (randomBits & bit)); };
  if (flips(material.U_COORD_OPTION, 1)) std::swap(uMin, uMax);
  if (flips(material.V_COORD_OPTION, 2)) std::swap(vMin, vMax);
  const int32_t us[4] = {uMax, uMin, uMin, uMax}, vs[4] = {vMax, vMax, vMin, vMin};
  for (int i = 0; i < 4; ++i) ShaderCore::SetPackedTexCoords(&vertices[i], 0, us[i] / 4096.0f, vs[i] / 4096.0f);
}

void OrviHostServices::EmitParticleQuad(const OrviMaterial& material, const OrviParticleState& particle,
                                        const cVector corners[4], ShaderCore::PrimitiveBuilder* builder) {
  ShaderCore::Vertex v[4] = {};
  const cVector* order[4] = {&corners[2], &corners[0], &corners[1], &corners[3]};
  for (int i = 0; i < 4; ++i) {
    v[i].x = order[i]->x;
    v[i].y = order[i]->y;
    v[i].z = order[i]->z;
  }
  const uint32_t bits = static_cast<uint32_t>(particle.second.w);
  const uint32_t alpha = particle.colour >> 24;
  ComputeFrameUV(material, particle.frame, bits, v);
  if ((material.flags & kFlagInterFrameBlend) == 0) {
    for (ShaderCore::Vertex& x : v) x.colour = VertexColour(particle.colour, alpha);
    ShaderCore::AddQuadArray(v, builder);
  } else {
    // The next frame fades in over this one as the frame number runs on.
    const float whole = std::floor(particle.frame);
    const uint32_t next = static_cast<uint32_t>((particle.frame - whole) * static_cast<float>(alpha));
    for (ShaderCore::Vertex& x : v) x.colour = VertexColour(particle.colour, alpha - next);
    ShaderCore::AddQuadArray(v, builder);
    ComputeFrameUV(material, whole + 1.0f, bits, v);
    for (ShaderCore::Vertex& x : v) x.colour = VertexColour(particle.colour, next);
    ShaderCore::AddQuadArray(v, builder);
  }
  ++counts_.drawn;
}

void OrviHostServices::BuildCameraFacingMatrix(const OrviEmitter* emitter, cMatrix& out) const {
  out = cMatrix::kIdentity;
  OrviLocator* locator = emitter->context != nullptr ? emitter->context->locator : nullptr;
  if (locator == nullptr) return;
  OrviLocator::Evaluate(locator, OrviRuntime::Get().currentTime());
  const cVector p{locator->matrix.m[3][0], locator->matrix.m[3][1], locator->matrix.m[3][2], 1};
  const cVector t = Normalised(Sub(Row(cameraMatrix_, 3), p), Sub(Row(cameraMatrix_, 3), p));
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

void OrviHostServices::RenderParticles(const OrviParticleState* particles, const cMatrix* frames, uint32_t count,
                                       uint32_t, OrviEmitter* emitter) {
  counts_.particles += count;
  ++counts_.submissions;
  if (count == 0 || particles == nullptr || frames == nullptr || emitter == nullptr || view_ == nullptr ||
      view_->view == nullptr || view_->view->frameViewMatrix == nullptr) {
    return;
  }
  const OrviParticleDescriptor* d = emitter->descriptor;
  const OrviMaterial* material = d != nullptr ? OefAt<OrviMaterial>(emitter->block, d->material) : nullptr;
  const OrviParticleBehaviour* b = d != nullptr ? OefAt<OrviParticleBehaviour>(emitter->block, d->current) : nullptr;
  if (material == nullptr || b == nullptr || !HasImage(material)) return;
  const ShaderCore::RenderObjectHandle object = static_cast<ShaderCore::RenderObjectHandle>(material->renderObject);
  if (ShaderCore::GetRenderObject(object) == nullptr || object == ShaderCore::NullRenderObject()) return;

  cMatrix facing;
  const bool oriented = (d->flags & kOrientToCameraFlag) != 0;
  if (oriented) BuildCameraFacingMatrix(emitter, facing);
  const cVector camera = Row(cameraMatrix_, 3);

  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, kParticleFormat)) return;
  for (uint32_t i = 0; i < count; ++i) {
    const OrviParticleState& p = particles[i];
    const cMatrix& m = oriented ? facing : frames[i];
    float e[4];
    Extents(*b, p, e);
    cVector c[4];
    switch (d->SHAPE) {
      case kShapeSprite: {
        float turned[4][2];
        TurnedCorners(e, p.rotation[2], turned);
        cMatrix billboard = viewRotation_;
        const cVector w = Point(m, p.position);
        billboard.m[3][0] = w.x;
        billboard.m[3][1] = w.y;
        billboard.m[3][2] = w.z;
        billboard.m[3][3] = 1;
        for (int k = 0; k < 4; ++k) c[k] = Point(billboard, turned[k][0], turned[k][1], 0);
        break;
      }
      case kShapeQuad: {
        const float depth = p.size[2] * b->PIVOT_POINT.z;
        float turned[4][2];
        const bool tilted = p.rotation[0] != 0 || p.rotation[1] != 0;
        TurnedCorners(e, tilted ? 0.0f : p.rotation[2], turned);
        cMatrix rotation = cMatrix::kIdentity;
        if (tilted) cMatrix::SetRotationFromAngles(rotation, cVector{p.rotation[0], p.rotation[1], p.rotation[2], 0});
        for (int k = 0; k < 4; ++k) {
          const cVector local = Point(rotation, turned[k][0], turned[k][1], depth);
          c[k] = Point(m, local.x + p.position.x, local.y + p.position.y, local.z + p.position.z);
        }
        break;
      }
      case kShapeTilt:
      case kShapeAxis: {
        const cVector head = Point(m, p.position), tail = Point(m, p.second);
        const cVector dir = Normalised(Sub(tail, head), cVector{0, 1, 0, 0});
        const float py = b->PIVOT_POINT.y, sy = p.size[1];
        const cVector s = Add(head, Scale(dir, -py * sy));
        const cVector end = Add(s, Scale(dir, sy));
        const cVector toward = Add(head, Scale(Sub(tail, head), py));
        const cVector toCamera = Normalised(Sub(camera, toward), cVector{0, 0, 1, 0});
        const cVector w = Scale(Cross(dir, toCamera), p.size[0]);
        c[0] = Add(s, Scale(w, -b->PIVOT_POINT.x));
        c[1] = Add(end, Scale(w, -b->PIVOT_POINT.x));
        c[2] = Add(c[0], w);
        c[3] = Add(c[1], w);
        break;
      }
      case kShapeTilt2: {
        const cVector head = Point(m, p.position), tail = Point(m, p.second);
        const cVector dir = Normalised(Sub(tail, head), cVector{0, 1, 0, 0});
        const float half = p.size[0] / 2, ratio = p.size[0] != 0 ? p.size[1] / p.size[0] : 1.0f;
        const cVector centre = Add(head, Scale(dir, (0.5f - b->PIVOT_POINT.y) * p.size[1]));
        const cVector r = Scale(Row(cameraMatrix_, 0), half), u = Scale(Row(cameraMatrix_, 1), half);
        const cVector o[4] = {Sub(Scale(r, -1), u), Sub(u, r), Sub(r, u), Add(r, u)};
        const cVector toCamera = Sub(camera, head);
        const cVector motion = Normalised(Cross(toCamera, Cross(dir, toCamera)), cVector{0, 0, 0, 0});
        for (int k = 0; k < 4; ++k) {
          c[k] = Add(Add(centre, o[k]), Scale(dir, Dot(o[k], motion) * (ratio - 1)));
        }
        break;
      }
      default:
        // Boxes draw nothing; ribbons and meshes are not drawn yet.
        continue;
    }
    EmitParticleQuad(*material, p, c, &builder);
  }
  const ShaderCore::Primitive* primitive = ShaderCore::EndPrimitive(&builder);
  if (primitive == nullptr || primitive->vertexCount == 0) return;
  ShaderCore::DrawCommand command;
  command.matrix = view_->view->frameViewMatrix;
  command.flags = kParticleCommandFlags;
  command.primitive = primitive;
  ShaderCore::SubmitDrawCommand(object, &command);
}
