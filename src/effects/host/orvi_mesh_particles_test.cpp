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
// skipped. The particle colour tints a mesh through its lights, and this
// cube has no normals, so it shows its vertex colours untinted.
TEST(OrviMeshParticles, GoldenMeshesAndBadIndicesSkipped) {
  model_testkit::ModelWorld world;
  ASSERT_TRUE(world.Start());
  world.MakeTexture("cube_diffuse", 0xFFFFFFFFu);
  world.MakeTexture("cube_normal");
  world.rig.MakeTexture("Orvi_TestSpark", 0xFFFFFFFFu, 0xFFFFFFFFu);
  fpm8::ModelSpec spec = fpm8::Cube();
  spec.materialWord = 0;
  fpm8::File cube = fpm8::Write(spec);
  cube.bytes[cube.at["material0"] + 6] = 1;  // opaque
  cube.bytes[cube.at["material0"] + 7] = 1;  // "VLIT"
  world.Deliver("cube", cube.bytes);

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
      Mesh(0, -2, 0, 0.7f, 0x80202080u, 0.4f),    // red
      Mesh(1.5f, 2, 0.5f, 0.9f, 0x80208020u, 0.8f),  // green
      Mesh(2, 0, 2, 1, 0x80808080u, 0),     // past the material's two meshes
      Mesh(7, 0, -2, 1, 0x80808080u, 0),    // past the five slots
      Mesh(-1, 0, 0, 1, 0x80808080u, 0),    // negative
      Mesh(nan, 0, 0, 1, 0x80808080u, 0),   // not a number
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
        if (std::memcmp(&picture.bgra[(static_cast<size_t>(y) * picture.width + x) * 4], clear, 3) == 0) continue;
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
