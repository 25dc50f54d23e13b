#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "effects/host/orvi_module.h"
#include "effects/particles/oef_definition.h"
#include "effects/particles/oef_records.h"
#include "effects/particles/particles.h"
#include "render/lights/lights.h"
#include "render/models/model_instances.h"
#include "render/models/model_testutil.h"
#include "shadercore/frame/frame_memory.h"
#include "tools/fpm8_writer/fpm8_writer.h"
#include "tools/oef_writer/oef_writer.h"

namespace {

// A mesh effect as an effect file would bring it: two mesh slots showing
// the cube, and a frame grid of 0 columns.
std::vector<uint8_t> MeshEffect() {
  oef_writer::Effect e;
  oef_writer::Descriptor d = oef_writer::DefaultDescriptor("Meshes");
  oef_writer::Set(&d.record, kOrviParticleDescriptorKeywords, "SHAPE", kShapeMesh);
  oef_writer::Material m = oef_writer::DefaultMaterial("Orvi_TestSpark");
  m.meshes = {"cube", "cube", "", "", ""};
  const OefKeyword* t = kOrviMaterialKeywords;
  oef_writer::Set(&m.record, t, "DO_MESH0", 1);
  oef_writer::Set(&m.record, t, "DO_MESH1", 1);
  oef_writer::Set(&m.record, t, "FLAG_MULTIFRAME", 1);
  oef_writer::Set(&m.record, t, "XFRAMES", 0);
  d.material = m;
  e.descriptors.push_back(d);
  return oef_writer::Write(e);
}

OrviParticleState Mesh(float frame, float x, float y, float size, uint32_t colour, float turn) {
  OrviParticleState p{};
  p.position = cVector{x, y, 0, 1};
  p.size[0] = p.size[1] = p.size[2] = size;
  p.rotation[0] = turn;
  p.rotation[1] = turn * 1.5f;
  p.colour = colour;
  p.frame = frame;
  return p;
}

}  // namespace

// Mesh particles of an effect loaded from a file draw the material's model
// instances; particles whose frame names no mesh of the material are
// skipped. The particle colour tints a mesh through the lights that reach
// it (the level's ambient and lights, times the colour), so the cube has
// normals and the level has lights.
TEST(OrviMeshParticles, GoldenMeshesAndBadIndicesSkipped) {
  model_testkit::ModelWorld world;
  ASSERT_TRUE(world.Start());
  world.MakeTexture("cube_diffuse", 0xFFFFFFFFu);
  world.MakeTexture("cube_normal");
  world.rig.MakeTexture("Orvi_TestSpark", 0xFFFFFFFFu, 0xFFFFFFFFu);
  fpm8::LitModel cube;
  cube.texture = "cube_diffuse";
  cube.shapes.Box({-1, -1, -1}, {1, 1, 1}, 0xFF808080u);
  world.Deliver("cube", fpm8::WriteLit(cube).bytes);
  // The level's lights: a white ambient and a white light from the camera's
  // side, so an untinted face would be grey to white.
  RFW::LightPool& pool = world.lights->GamePool();
  const int32_t ambient = RFW::Lights::CreateLight(pool);
  const int32_t front = RFW::Lights::CreateLight(pool);
  ASSERT_TRUE(ambient >= 0 && front >= 0);
  RFW::Lights::SetAmbientLight(ambient, cVector{0.5f, 0.5f, 0.5f, 1.0f}, pool);
  RFW::Lights::SetDirectionalLight(front, cVector{1, 1, 1, 1}, pool, cVector{0.3f, 0.4f, -0.866f, 0}, 0);
  for (int32_t l : {ambient, front}) {
    RFW::Lights::GetLight(pool, l)->groupMask = 0xffffffffu;
    RFW::Lights::GetLight(pool, l)->zoneMode = 0;  // in every zone
  }

  OrviHostServices host;
  OrviHost* previous = OrviHost::Current();
  OrviHost::SetCurrent(&host);
  const std::vector<uint8_t> bytes = MeshEffect();
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  auto* block = static_cast<uint8_t*>(std::aligned_alloc(16, (size + 15) & ~15u));
  std::memcpy(block, bytes.data(), size);
  ASSERT_TRUE(OrviDefinitions::Relocate(block, size));
  OrviDefinitions::Prepare(block);
  ASSERT_NE(OrviDefinitions::Register(block, size), nullptr);
  EXPECT_EQ(host.counts().meshes, 2u);

  OrviEmitter emitter{};
  emitter.block = block;
  OrviDefinitions::ForEachDescriptor(block, [&](OrviParticleDescriptor* d) { emitter.descriptor = d; });
  ASSERT_NE(emitter.descriptor, nullptr);
  const auto* material = OefAt<OrviMaterial>(block, emitter.descriptor->material);
  ASSERT_NE(host.MeshOf(material, 0), nullptr);
  ASSERT_NE(host.MeshOf(material, 1), nullptr);

  RFW::View& view = world.BeginFrame(cVector{0, 0, -8, 1}, 0x80402010u);
  view.frameViewMatrix = ShaderCore::AllocFrameMatrix(view.viewMatrix);
  world.RenderView(view);
  OrviViewInfo info;
  OrviModule::RenderViewSource(&view, 0, &info);
  host.SetView(&info);
  host.LoadViewCamera(&emitter);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const OrviParticleState particles[] = {
      Mesh(0, -2, 0, 0.7f, 0x80202080u, 0.4f),       // red
      Mesh(1.5f, 2, 0.5f, 0.9f, 0x80208020u, 0.8f),  // green
      Mesh(2, 0, 2, 1, 0x80808080u, 0),              // past the material's two meshes
      Mesh(7, 0, -2, 1, 0x80808080u, 0),             // past the five slots
      Mesh(-1, 0, 0, 1, 0x80808080u, 0),             // negative
      Mesh(nan, 0, 0, 1, 0x80808080u, 0),            // not a number
  };
  alignas(16) cMatrix frames[6];
  for (cMatrix& f : frames) f = cMatrix::kIdentity;
  host.RenderParticles(particles, frames, 6, 0, &emitter);
  EXPECT_EQ(host.counts().drawn, 2u);

  ShaderCore::Picture picture;
  ASSERT_TRUE(world.EndFrame(&picture));
  // Two whole cubes, one on each half: each one's outline is convex, so on
  // every row its pixels make one run, with no background through a face.
  const uint8_t* clear = &picture.bgra[0];
  for (uint32_t half = 0; half < 2; ++half) {
    int rows = 0;
    for (uint32_t y = 0; y < picture.height; ++y) {
      int first = -1, last = -1, covered = 0;
      for (uint32_t x = half * picture.width / 2; x < (half + 1) * picture.width / 2; ++x) {
        if (std::memcmp(&picture.bgra[(static_cast<size_t>(y) * picture.width + x) * 4], clear, 3) == 0)
          continue;
        if (first < 0) first = static_cast<int>(x);
        last = static_cast<int>(x);
        ++covered;
      }
      if (first < 0) continue;
      ++rows;
      EXPECT_EQ(covered, last - first + 1) << "half " << half << ", row " << y << " has a gap";
    }
    EXPECT_GT(rows, 100) << half;
  }
  // The particle colour tints the lights: the red particle's cube is red
  // on the left, the green one's green on the right, and neither shows the
  // other's colour.
  const auto at = [&](uint32_t x, uint32_t y) {
    return &picture.bgra[(static_cast<size_t>(y) * picture.width + x) * 4];
  };
  const auto dominant = [](const uint8_t* bgra, int channel) {
    const int c = bgra[2 - channel];
    return c >= 0x60 && c > 2 * bgra[2 - (channel + 1) % 3] && c > 2 * bgra[2 - (channel + 2) % 3];
  };
  EXPECT_TRUE(dominant(at(185, 240), 0)) << int{at(185, 240)[2]} << " " << int{at(185, 240)[1]};
  EXPECT_GE(at(185, 240)[2], 0xc0);
  EXPECT_TRUE(dominant(at(455, 200), 1)) << int{at(455, 200)[2]} << " " << int{at(455, 200)[1]};
  EXPECT_GE(at(455, 200)[1], 0xc0);
  for (uint32_t half = 0; half < 2; ++half) {
    int mine = 0, other = 0;
    for (uint32_t y = 0; y < picture.height; ++y) {
      for (uint32_t x = half * picture.width / 2; x < (half + 1) * picture.width / 2; ++x) {
        mine += dominant(at(x, y), static_cast<int>(half));
        other += dominant(at(x, y), static_cast<int>(1 - half));
      }
    }
    EXPECT_GT(mine, 10000) << half;
    EXPECT_EQ(other, 0) << half;
  }
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "mesh_particles.tga", &message))
      << message;

  OrviDefinitions::Unregister(block);
  EXPECT_EQ(host.counts().meshes, 0u);
  EXPECT_EQ(host.MeshOf(material, 0), nullptr);
  OrviDefinitions::Delocate(block);
  std::free(block);
  OrviHost::SetCurrent(previous);
}
