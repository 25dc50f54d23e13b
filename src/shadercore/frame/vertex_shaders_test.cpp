/*
 * Checks how draws get their vertex shader, light constants and blend-shaped vertices by reading
 * back what reaches the test device and the work area. StartShaderCore comes before anything that
 * binds, allocates or draws, and the tests that build light sets, draw or blend do so between
 * BeginFrame and EndFrame. The selection tests first compare the index or class worked out from a
 * format, then bind through SelectVertexShader. The lighting tests look at the constant block from
 * AllocLightSet and then at the pixels it produces, and the last test runs deltas over ten small
 * vertices.
 */
#include "shadercore/frame/vertex_shaders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d9/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_internal.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/frame_testutil.h"
#include "shadercore/frame/primitive_builder.h"

namespace d3d9 = platform::d3d9;
using namespace ShaderCore;

namespace {

class VertexShaderTest : public FrameTest {};

TEST_F(VertexShaderTest, PermutationsAndBooleansFollowFlagsAndFormat) {
  StartShaderCore();
  struct Case {
    std::uint32_t format, shaderFlag, flags;
    int index;
    std::int32_t bools[8];
    int sent;
  };
  // The first two rows differ in format bit 0x200 alone, and the index moves by 16, from 4 to 20.
  // The sums in the other rows spell out the parts an index is made of, such as 2 + 4 + 16 = 22.
  const Case cases[] = {
      {0x10a, 0, 0x4, 4, {1, 1, 1, 0, 1, 0, 0, 0}, 5},
      {0x30a, 0, 0x4, 20, {1, 1, 1, 0, 1, 0, 0, 0}, 5},
      {0x30a, 1, 0x2000 | 0x200, 2 + 4 + 16, {0, 0, 0, 0, 0, 0, 0, 0}, 8},
      {0x9102, 1, 0x4000, 1 + 8 + 128, {0, 0, 0, 0, 1, 0, 0, 0}, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PermutationIndex(c.format, c.shaderFlag, c.flags), c.index) << std::hex << c.format;
    // The first two rows expect the same booleans, so without forgetting the last ones the second
    // row would send nothing and the log check below would fail.
    ForgetVertexShaderState();
    d3d9::test::SetLogging(true);
    d3d9::test::ClearCallLog();
    ASSERT_TRUE(SelectVertexShader(c.format, 1, c.shaderFlag, false, c.flags));
    // Being at the front of the log also fixes the order: the booleans go out before any other
    // device call of the selection.
    EXPECT_EQ(d3d9::test::CallLog().front(), "SetVertexShaderConstantB(0," + std::to_string(c.sent) + ")");
    for (int i = 0; i < c.sent; ++i) EXPECT_EQ(d3d9::test::BoolConstant(i), c.bools[i]) << i;
    // The same booleans again are not sent.
    d3d9::test::ClearCallLog();
    SelectVertexShader(c.format, 1, c.shaderFlag, false, c.flags);
    for (const std::string& line : d3d9::test::CallLog())
      EXPECT_NE(line.rfind("SetVertexShaderConstantB", 0), 0u);
  }
  // A skinned draw picks the same index of the second set.
  EXPECT_EQ(PermutationIndex(0x10a, 0, 0x4 | 0x1), 4);
}

TEST_F(VertexShaderTest, FallbackFormatClasses) {
  // Starts at -1 so that the 0 expected below must have been written by FallbackClass.
  int set = -1;
  EXPECT_EQ(FallbackClass(0x30a, &set), 13);
  EXPECT_EQ(set, 0);
  EXPECT_EQ(FallbackClass(0x21102, &set), 7);  // skin data does not change the class
  EXPECT_EQ(set, 1);
  EXPECT_EQ(FallbackClass(0x2, &set), -1);
  EXPECT_EQ(FallbackClass(0x40a, &set), -2);
  StartShaderCore(2);
  // The refused format goes first, so the next line also shows that a supported format is accepted
  // after a refusal.
  EXPECT_FALSE(SelectVertexShader(0x40a, 0, 0, true, 0));
  EXPECT_TRUE(SelectVertexShader(0x30a, 0, 0, true, 0));
}

// Reads the block as rows of four floats: row 0 is the ambient colour, rows 1 to 4 the light
// colours, and rows 5 to 7 the x, y and z of the lights with one column per light.
TEST_F(VertexShaderTest, LightSetsLeaveMissingLightsZero) {
  StartShaderCore();
  ASSERT_TRUE(BeginFrame());
  LightList list{};
  list.count = 2;
  list.ambient[0] = 0.4f;
  list.ambient[3] = 7;
  // All four lights get non-zero values although the count is 2, so the zeros expected for lights
  // 2 and 3 prove that the count decides, not the contents. Light 1's red is 1 + 8 + 0 = 9 and its
  // x is 1 + 8 + 4 = 13.
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 8; ++k) list.lights[i][k] = static_cast<float>(1 + i * 8 + k);
  }
  list.trailing[1][0] = 42;
  const float* v = AllocLightSet(list);
  ASSERT_NE(v, nullptr);
  // Ambient red is halved, 0.4 to 0.2, while the fourth component passes through as 7. Light
  // colours are halved in the same way, so 9 arrives as 4.5.
  EXPECT_FLOAT_EQ(v[0], 0.2f);
  EXPECT_FLOAT_EQ(v[3], 7.0f);
  EXPECT_FLOAT_EQ(v[4 * 2 + 0], 9 * 0.5f);  // light 1's red
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(v[4 * 3 + k], 0.0f);
    EXPECT_EQ(v[4 * 4 + k], 0.0f);
  }
  for (int row = 5; row <= 7; ++row) {
    EXPECT_EQ(v[4 * row + 2], 0.0f);
    EXPECT_EQ(v[4 * row + 3], 0.0f);
  }
  EXPECT_FLOAT_EQ(v[4 * 5 + 1], 13.0f);  // light 1's x
  EXPECT_FLOAT_EQ(v[4 * 9 + 3], 42.0f);
  ASSERT_TRUE(EndFrame());
}

// Lit commands light their vertices through the light set the frame
// execution sends; the next unlit command is unlit again.
TEST_F(VertexShaderTest, LitCommandsLightTheirVerticesWithTheLightSet) {
  StartShaderCore();
  EngineTexture* white = MakeTexture("white", 0xFFFFFFFFu, 0xFFFFFFFFu);
  const RenderObjectHandle h = CreateRenderObject(white, 10, kRenderObjectOrdered, nullptr);
  SetRenderObjectShaderMode(h, 1);
  // Creation leaves bit 16 of the depth word set, and no setter clears it, so the test edits the
  // record directly.
  GetRenderObject(h)->depthWord &= ~(1u << 16);
  ASSERT_TRUE(BeginFrame());
  const int target = CreateRenderTarget("fullscreen", 0, 0, 320, 240, kTargetBackBuffer | kTargetClearColour,
                                        0, 21, 0, 0, 0);
  SetRenderTarget(target);
  // Ambient 0.2 and one white light of 0.6 shining along +z (toward the
  // viewer's side of a screen-space quad).
  LightList list{};
  list.count = 1;
  list.ambient[0] = list.ambient[1] = list.ambient[2] = 0.2f;
  list.ambient[3] = 1;
  list.lights[0][0] = list.lights[0][1] = list.lights[0][2] = 0.6f;
  list.lights[0][6] = 1;
  const float* lights = AllocLightSet(list);
  ASSERT_NE(lights, nullptr);
  // Grey (128/255) doubled on the white texture: 255 x 1.0039 x the light.
  const struct {
    std::uint32_t flags;
    const float* lightSet;
    float nz;
    std::uint8_t expected;
  } cases[] = {
      {kCommandLit, lights, 1, 204},       // 0.2 + 0.6
      {kCommandLightSet, lights, 1, 204},  // the one-set form lights alike
      {kCommandLit, lights, -1, 51},       // facing away: ambient only
      {kCommandLit, nullptr, 1, 255},      // no light set: unlit
      {0, nullptr, 1, 255},                // unlit after lit draws
  };
  for (int i = 0; i < 5; ++i) {
    PrimitiveBuilder builder;
    ASSERT_TRUE(BeginPrimitive(&builder, 0x1102));
    Vertex v[4] = {};
    // The quads stand 60 pixels apart and are 40 wide, so the five cases share one frame without
    // overlapping and the lit state has to change between neighbouring draws.
    const float x = 10.0f + 60.0f * i;
    const float xs[4] = {x, x + 40, x + 40, x}, ys[4] = {10, 10, 50, 50};
    for (int k = 0; k < 4; ++k) {
      v[k].x = xs[k];
      v[k].y = ys[k];
      v[k].z = 0.5f;
      v[k].nz = cases[i].nz;
    }
    AddQuadArray(v, &builder);
    DrawCommand c{};
    c.matrix = FrameIdentityMatrix();
    c.flags = kCommandScreenSpace | kCommandNoCull | cases[i].flags;
    c.primitive = EndPrimitive(&builder);
    c.lightSet = cases[i].lightSet;
    SubmitDrawCommand(h, &c);
  }
  ASSERT_TRUE(EndFrame());
  const d3d9::Surface* back = d3d9::test::BackBuffer();
  for (int i = 0; i < 5; ++i) {
    // Samples the middle of quad i: row 30 of 10 to 50, and column 30 + 60 * i, at 4 bytes a
    // pixel.
    const std::uint8_t* p = back->Bits() + 30 * back->Pitch() + 4 * (30 + 60 * i);
    EXPECT_EQ(p[0], cases[i].expected) << i;
    EXPECT_EQ(p[1], cases[i].expected) << i;
    EXPECT_EQ(p[2], cases[i].expected) << i;
  }
  // The release takes a pointer because it overwrites the handle with the null one on the last
  // reference, and h is const.
  RenderObjectHandle copy = h;
  ReleaseRenderObject(&copy);
}

// The resolver is a plain function pointer and cannot capture, so the test's vertex data reaches
// it through this global.
const void* g_source = nullptr;
const void* Resolve(const Primitive*, bool) { return g_source; }

TEST_F(VertexShaderTest, BlendShapeRunsMoveVerticesAndRefuseBadRuns) {
  StartShaderCore();
  ASSERT_TRUE(BeginFrame());
  std::vector<float> vertices(10 * 3);
  for (std::size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<float>(i);
  g_source = vertices.data();
  SetSourceDataResolver(&Resolve);
  Primitive p{};
  p.tag0 = 'P';
  p.stride = 12;
  p.vertexCount = 10;
  p.format = p.batchFormat = 0x2;
  ASSERT_TRUE(BeginBlendShapes(&p, true, false));
  // Header 0x08c00060: offset 96, stride 12, count 2.
  const std::uint32_t header = 0x08c00060u;
  EXPECT_EQ(header & 0xFFFFF, 96u);
  EXPECT_EQ((header >> 20) & 63, 12u);
  EXPECT_EQ(header >> 26, 2u);
  float triples[6] = {1, 2, 3, 10, 20, 30};
  std::uint32_t delta[7] = {header};
  std::memcpy(delta + 1, triples, sizeof(triples));
  EXPECT_TRUE(ApplyBlendShape(delta, sizeof(delta), 0.5f));
  // A run reaching past the copied vertices, and one cut short, change nothing.
  std::uint32_t past[4] = {(1u << 26) | (0u << 20) | 112u};
  std::uint32_t shortRun[4] = {(2u << 26) | (12u << 20) | 0u};
  EXPECT_FALSE(ApplyBlendShape(past, sizeof(past), 1.0f));
  EXPECT_FALSE(ApplyBlendShape(shortRun, sizeof(shortRun), 1.0f));
  EXPECT_EQ(GetSkinningStats().refusedRuns, 2);
  // Vertices 8 and 9 moved by half their deltas; the others, and the
  // source, are as they were.
  std::vector<float> moved(vertices.size());
  std::memcpy(moved.data(), internal::WorkVertices(), moved.size() * sizeof(float));
  std::vector<float> expected = vertices;
  // Vertex 8 goes from 24, 25, 26 to 24.5, 26, 27.5. These values are exact in binary, so the
  // vectors can be compared without a tolerance.
  for (int k = 0; k < 6; ++k) expected[24 + k] += 0.5f * triples[k];
  EXPECT_EQ(moved, expected);
  EXPECT_EQ(vertices[24], 24.0f);
  Primitive* work = EndBlendShapes();
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->vertexBuffer, kWorkAreaHandle);
  // Primitives larger than the work area are refused.
  Primitive huge = p;
  // 255 * 4000 is 1020000 bytes, above the 786432 of kBlendShapeVertexBytes.
  huge.stride = 255;
  huge.vertexCount = 4000;
  EXPECT_FALSE(BeginBlendShapes(&huge, true, false));
  EXPECT_EQ(GetSkinningStats().refusedBlendShapes, 1);
  // The source vector dies with this test, so the resolver is removed before a later one could ask
  // for its data.
  SetSourceDataResolver(nullptr);
  ASSERT_TRUE(EndFrame());
}

}  // namespace
