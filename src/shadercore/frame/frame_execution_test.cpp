#include "shadercore/frame/frame_execution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/d3d9/device.h"
#include "platform/d3d9/gl_device.h"
#include "platform/d3d9/shader_programs.h"
#include "platform/win/desk_gl.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/back_buffer_picture.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/frame_testutil.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/shaders/shader_table.h"
#include "shadercore/textures/texture_manager.h"

namespace d3d9 = platform::d3d9;
using namespace ShaderCore;

namespace {

constexpr std::uint32_t kFullFlags = kTargetBackBuffer | kTargetClearColour | kTargetClearDepth;

int DeclareTargets() {
  const int full = CreateRenderTarget("fullscreen", 0, 0, 320, 240, kFullFlags, 0, 21, 0, 0, 0);
  GetRenderTarget(full)->clearColour = 0x80603020u;  // stored: red 0x20, green 0x30, blue 0x60, opaque
  return CreateRenderTarget("panel", 200, 20, 100, 100, kTargetChild, full, 21, 0, 0, 0);
}

void Submit(RenderObjectHandle h, int target, const Primitive* p, std::uint32_t flags = 0) {
  SetRenderTarget(target);
  SubmitPrimitive(flags, h, p);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string LogText() {
  std::string text;
  for (const std::string& line : d3d9::test::CallLog()) text += line + "\n";
  return text;
}

class FrameExecutionTest : public FrameTest {};

// ZANVIL_TEST_DEVICE=gl (ctest gl.frame, under a virtual X screen) draws
// the frame on the card; its picture is then held to the rasteriser's golden
// within rounding, the pixels further off listed. On Mesa's llvmpipe one
// pixel is 3 levels off: (133, 56), in the half-transparent blue quad (the
// frame's pixel program, blended by source alpha) over the green, where the
// linear filter mixes two texels of the checker. The card weighs the texels
// in the driver's steps (llvmpipe: 1/256) and rounds the blend, where the
// rasteriser weighs in floats and keeps the floor.
class CardFrame {
 public:
  CardFrame() {
    const char* device = std::getenv("ZANVIL_TEST_DEVICE");
    if (device == nullptr || std::string(device) != "gl") return;
    asked_ = true;
    std::string why;
    on_ = platform::win::OpenOffscreenGl(&why) && d3d9::StartGlDraws(&why);
    if (!on_) problem_ = why;
  }
  ~CardFrame() {
    if (!asked_) return;
    d3d9::StopGlDraws();
    platform::win::CloseOffscreenGl();
  }
  CardFrame(const CardFrame&) = delete;
  CardFrame& operator=(const CardFrame&) = delete;
  bool asked() const { return asked_; }
  bool on() const { return on_; }
  const std::string& problem() const { return problem_; }

 private:
  bool asked_ = false, on_ = false;
  std::string problem_;
};

// At most 2 levels apart on 99.5 % of the pixels; the message gives the
// figures and the first pixels further off.
testing::AssertionResult WithinRounding(const Picture& card, const Picture& golden) {
  if (card.bgra.size() != golden.bgra.size()) return testing::AssertionFailure() << "sizes differ";
  std::size_t beyond = 0;
  int worst = 0;
  std::string listed;
  for (std::size_t i = 0; i + 3 < card.bgra.size(); i += 4) {
    int most = 0;
    for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(card.bgra[i + k] - golden.bgra[i + k]));
    worst = std::max(worst, most);
    if (most <= 2) continue;
    if (++beyond <= 12) {
      char line[64];
      std::snprintf(line, sizeof line, " (%zu,%zu) %02x%02x%02x vs %02x%02x%02x", i / 4 % card.width,
                    i / 4 / card.width, card.bgra[i + 2], card.bgra[i + 1], card.bgra[i], golden.bgra[i + 2],
                    golden.bgra[i + 1], golden.bgra[i]);
      listed += line;
    }
  }
  const std::size_t total = card.bgra.size() / 4;
  std::printf("golden_frame on the card: %zu of %zu pixels beyond 2 levels, worst %d%s\n", beyond, total,
              worst, listed.c_str());
  if (static_cast<double>(total - beyond) >= 0.995 * static_cast<double>(total))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << beyond << " of " << total << " pixels beyond 2 levels, worst "
                                     << worst << ":" << listed;
}

// A frame with batched and ordered objects over two targets: the call log
// shows slot order, texture groups, target order and state sent once, and
// the back buffer is the picture those calls describe.
TEST_F(FrameExecutionTest, GoldenFrame) {
  const CardFrame card;
  if (card.asked() && !card.on()) FAIL() << "no OpenGL device: " << card.problem();
  StartShaderCore();
  EngineTexture* red = MakeTexture("red", 0xFFE02020u, 0xFF802020u);
  EngineTexture* green = MakeTexture("green", 0xFF20C040u, 0xFF106020u);
  EngineTexture* blue = MakeTexture("blue", 0x802040F0u, 0x80204080u);
  const RenderObjectHandle a = CreateRenderObject(red, 10, 2, nullptr);
  const RenderObjectHandle b = CreateRenderObject(red, 10, 2, nullptr);
  const RenderObjectHandle c = CreateRenderObject(green, 10, 2, nullptr);
  const RenderObjectHandle d = CreateRenderObject(blue, 20, 1, nullptr);
  const RenderObjectHandle e = CreateRenderObject(green, 20, 1, nullptr);
  SetRenderObjectShaderMode(a, 1);
  SetRenderObjectShaderMode(b, 1);
  SetRenderObjectShaderMode(c, 1);
  // Blended over what the batched objects drew.
  SetRenderObjectShaderMode(d, 2);
  SetRenderObjectShaderMode(e, 1);
  for (RenderObjectHandle h : {a, b, c, d, e}) GetRenderObject(h)->depthWord &= ~(1u << 16);

  ASSERT_TRUE(BeginFrame());
  const int panel = DeclareTargets();
  ASSERT_EQ(panel, 1);
  d3d9::test::SetLogging(true);
  d3d9::test::ClearCallLog();
  Submit(a, 0, Quad(10, 10, 100, 60, 0x80808080u));
  Submit(a, panel, Quad(0, 0, 50, 50, 0x80808080u));
  Submit(b, 0, Quad(10, 80, 100, 60, 0x80404080u));
  Submit(c, 0, Quad(120, 10, 60, 130, 0x80808080u));
  Submit(d, 0, Quad(40, 40, 180, 60, 0x80808080u));
  Submit(e, panel, Quad(50, 50, 50, 50, 0x80808080u));
  Submit(d, 0, Quad(60, 150, 200, 60, 0x80808080u));
  ASSERT_TRUE(EndFrame());
  d3d9::test::SetLogging(false);

  const std::string log = LogText();
  Picture picture;
  ASSERT_TRUE(ReadBackBufferPicture(&picture));
  if (UpdateGoldens() && !card.on()) {
    std::ofstream(FrameTestData("golden_frame_calls.txt")) << log;
    ASSERT_TRUE(WriteTga(FrameTestData("golden_frame.tga"), picture));
  }
  EXPECT_EQ(log, ReadFile(FrameTestData("golden_frame_calls.txt")));
  Picture golden;
  ASSERT_TRUE(ReadTga(FrameTestData("golden_frame.tga"), &golden));
  EXPECT_EQ(picture.width, golden.width);
  EXPECT_EQ(picture.height, golden.height);
  if (card.on()) {
    EXPECT_TRUE(WithinRounding(picture, golden));
    WriteTga("gl_golden_frame.tga", picture);
  } else {
    EXPECT_TRUE(picture.bgra == golden.bgra) << "the back buffer differs from golden_frame.tga";
  }
  // Facts of the picture itself: each quad in its place and colour, the
  // darker red of b, the half-transparent blue over the clear colour and
  // over the red, the panel target's quads where the panel is shown.
  auto rgb = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) * 4;
    return std::uint32_t{picture.bgra[at]} | std::uint32_t{picture.bgra[at + 1]} << 8 |
           std::uint32_t{picture.bgra[at + 2]} << 16;
  };
  auto R = [](std::uint32_t c) { return c >> 16; };
  auto G = [](std::uint32_t c) { return (c >> 8) & 0xff; };
  auto B = [](std::uint32_t c) { return c & 0xff; };
  ASSERT_EQ(picture.width, 640u);
  const std::uint32_t clear = rgb(300, 300);
  EXPECT_EQ(rgb(20, 20), 0xe02020u);
  EXPECT_GT(R(rgb(20, 120)), 0x40u);
  EXPECT_LT(R(rgb(20, 120)), R(rgb(20, 20)));
  EXPECT_GT(G(rgb(150, 130)), R(rgb(150, 130)) + 0x40);
  const std::uint32_t overClear = rgb(150, 180), overRed = rgb(80, 50);
  EXPECT_GT(B(overClear), B(clear));
  EXPECT_NE(overClear, 0x2040f0u) << "blended, not opaque";
  EXPECT_GT(R(overRed), 0x40u);
  EXPECT_GT(B(overRed), 0x40u);
  EXPECT_GT(R(rgb(210, 30)), 0x80u);
  EXPECT_GT(G(rgb(260, 80)), 0x80u);
  EXPECT_EQ(rgb(630, 470), clear);
  // Each quad is two triangles: none of a's pixels above the blue quad, the
  // run of its diagonal included, shows the clear colour through them.
  int holes = 0;
  for (int y = 11; y < 40; ++y) {
    for (int x = 11; x < 109; ++x) holes += rgb(x, y) == clear;
  }
  EXPECT_EQ(holes, 0);
  for (RenderObjectHandle h : {a, b, c, d, e}) {
    RenderObjectHandle copy = h;
    ReleaseRenderObject(&copy);
  }
}

// The execution order itself, independent of the log's details.
TEST_F(FrameExecutionTest, DrawOrderFollowsSlotsTexturesAndTargets) {
  StartShaderCore();
  EngineTexture* red = MakeTexture("red", 0xFFFF0000u, 0xFFFF0000u);
  EngineTexture* green = MakeTexture("green", 0xFF00FF00u, 0xFF00FF00u);
  const RenderObjectHandle a = CreateRenderObject(red, 10, 2, nullptr);
  const RenderObjectHandle c = CreateRenderObject(green, 10, 2, nullptr);
  const RenderObjectHandle b = CreateRenderObject(red, 10, 2, nullptr);
  const RenderObjectHandle d = CreateRenderObject(green, 20, 1, nullptr);
  ASSERT_TRUE(BeginFrame());
  const int panel = DeclareTargets();
  // Each draw has its own vertex count, so the draws can be told apart in the log.
  auto strip = [](int n) {
    PrimitiveBuilder builder;
    BeginPrimitive(&builder, 0x10a);
    std::vector<Vertex> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      v[i] = Vertex{};
      v[i].x = static_cast<float>(i);
      v[i].y = static_cast<float>(i % 2);
    }
    AddStrip(v.data(), &builder, static_cast<std::uint32_t>(n));
    return EndPrimitive(&builder);
  };
  Submit(d, 0, strip(3));
  Submit(a, panel, strip(4));
  Submit(a, 0, strip(5));
  Submit(b, 0, strip(6));
  Submit(c, 0, strip(7));
  Submit(d, panel, strip(8));
  d3d9::test::SetLogging(true);
  d3d9::test::ClearCallLog();
  ASSERT_TRUE(EndFrame());
  std::vector<int> order;
  for (const std::string& line : d3d9::test::CallLog()) {
    if (line.rfind("DrawIndexedPrimitive(", 0) != 0) continue;
    const std::size_t last = line.rfind(',');
    order.push_back(std::stoi(line.substr(last + 1)) + 2);
  }
  // b is slot 10's newest: the red group (b, then a's target 0 before its target 1),
  // then c alone; then d's ordered commands in submission order.
  EXPECT_EQ(order, (std::vector<int>{6, 5, 4, 7, 3, 8}));
  for (RenderObjectHandle h : {a, b, c, d}) {
    RenderObjectHandle copy = h;
    ReleaseRenderObject(&copy);
  }
}

TEST_F(FrameExecutionTest, StateIsSentOnlyOnChange) {
  StartShaderCore();
  EngineTexture* red = MakeTexture("red", 0xFFFF0000u, 0xFFFF0000u);
  const RenderObjectHandle a = CreateRenderObject(red, 10, 1, nullptr);
  ASSERT_TRUE(BeginFrame());
  DeclareTargets();
  const Primitive* p = Quad(0, 0, 10, 10, 0x80808080u);
  for (int i = 0; i < 3; ++i) Submit(a, 0, p);
  d3d9::test::SetLogging(true);
  d3d9::test::ClearCallLog();
  ASSERT_TRUE(EndFrame());
  int matrices = 0, clears = 0, draws = 0;
  for (const std::string& line : d3d9::test::CallLog()) {
    matrices += line == "SetVertexShaderConstantF(0,4)";
    clears += line.rfind("Clear(", 0) == 0;
    draws += line.rfind("DrawIndexedPrimitive(", 0) == 0;
  }
  // One screen-space matrix for three draws sharing it; the target cleared once.
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(matrices, 1);
  EXPECT_EQ(clears, 1);
  RenderObjectHandle copy = a;
  ReleaseRenderObject(&copy);
}

TEST_F(FrameExecutionTest, NotReadyTexturesAreSkippedAndResolvesMarkTextures) {
  StartShaderCore();
  EngineTexture* red = MakeTexture("red", 0xFFFF0000u, 0xFFFF0000u);
  EngineTexture* pending = MakeTexture("pending", 0xFF00FF00u, 0xFF00FF00u);
  pending->block.textureState = 0;  // not ready
  const RenderObjectHandle ready = CreateRenderObject(red, 20, 1, nullptr);
  const RenderObjectHandle waiting = CreateRenderObject(pending, 20, 1, nullptr);
  ASSERT_TRUE(BeginFrame());
  DeclareTargets();
  Submit(waiting, 0, Quad(0, 0, 10, 10, 0x80808080u));
  Submit(ready, 0, Quad(0, 0, 10, 10, 0x80808080u));
  SubmitTargetResolve(ready);
  const int before = GetExecutionStats().draws;
  ASSERT_TRUE(EndFrame());
  EXPECT_EQ(GetExecutionStats().draws - before, 1);
  EXPECT_EQ(red->block.textureState >> 14, 1u);  // waiting for the target's content
  for (RenderObjectHandle h : {ready, waiting}) {
    RenderObjectHandle copy = h;
    ReleaseRenderObject(&copy);
  }
}

// A texture whose last reference goes after the frame queued a draw with it
// is still drawn in that frame, and deleted at the next frame's flush.
TEST_F(FrameExecutionTest, ATextureReleasedMidFrameIsDrawnThenDeleted) {
  StartShaderCore();
  EngineTexture* red = MakeTexture("late", 0xFFE02020u, 0xFFE02020u);
  textures_.clear();  // this test lets go of it itself
  const RenderObjectHandle h = CreateRenderObject(red, 10, 2, nullptr);
  SetRenderObjectShaderMode(h, 1);
  GetRenderObject(h)->depthWord &= ~(1u << 16);
  ASSERT_TRUE(BeginFrame());
  DeclareTargets();
  Submit(h, 0, Quad(10, 10, 40, 40, 0x80808080u));
  EngineTexture* reference = red;
  ASSERT_TRUE(EngineTextureManager::Release(&reference));
  ASSERT_TRUE(EndFrame());
  Picture picture;
  ASSERT_TRUE(ReadBackBufferPicture(&picture));
  const std::size_t at = (20u * picture.width + 20u) * 4;
  EXPECT_GT(picture.bgra[at + 2], 0xC0u);  // red, from the texture
  EXPECT_LT(picture.bgra[at + 1], 0x40u);
  EXPECT_NE(red->block.tag, 0u);  // kept for the draw

  RenderObjectHandle copy = h;
  ReleaseRenderObject(&copy);
  ASSERT_TRUE(BeginFrame());
  DeclareTargets();
  ASSERT_TRUE(EndFrame());
  EXPECT_EQ(red->block.tag, 0u);  // nothing drew with it: gone
}

TEST_F(FrameExecutionTest, ColoursAndBlendTables) {
  struct Case {
    std::uint32_t stored, device;
  };
  for (const Case& c :
       {Case{0x40000000u, 0x80000000u}, Case{0x80000000u, 0xFF000000u}, Case{0xC8112233u, 0xFF332211u}}) {
    EXPECT_EQ(DeviceColour(c.stored), c.device) << std::hex << c.stored;
  }
  StartShaderCore(3, true);
  // Without destination alpha, destination-alpha modes leave the target as it is.
  EXPECT_EQ(GetBlendModeRecord(5).source, 1u);
  EXPECT_EQ(GetBlendModeRecord(5).destination, 2u);
  EXPECT_EQ(GetBlendModeRecord(2).source, 5u);
  EXPECT_EQ(GetBlendModeRecord(2).destination, 6u);
}

TEST_F(FrameExecutionTest, OversizeStripsAndPalettesDrawNothing) {
  StartShaderCore();
  std::uint32_t values[9 * 6] = {};
  EXPECT_FALSE(DrawImmediateStrip(values, 1 | 4 | 8, 9));
  EXPECT_FALSE(DrawImmediateStrip(values, 1 | 4 | 8, 1023));
  EXPECT_EQ(GetExecutionStats().refusedStrips, 2);

  EngineTexture* red = MakeTexture("red", 0xFFFF0000u, 0xFFFF0000u);
  const RenderObjectHandle a = CreateRenderObject(red, 20, 1, nullptr);
  ASSERT_TRUE(BeginFrame());
  DeclareTargets();
  std::vector<float> bones(16 * 256, 0.0f);
  std::uint8_t palette[1 + 200] = {200};
  DrawCommand command;
  command.matrix = FrameIdentityMatrix();
  command.flags = kCommandSkinned;
  command.primitive = Quad(0, 0, 10, 10, 0x80808080u);
  command.blockC = bones.data();
  command.blockD = palette;
  SubmitDrawCommand(a, &command);
  const int before = GetExecutionStats().draws;
  ASSERT_TRUE(EndFrame());
  EXPECT_EQ(GetExecutionStats().draws, before);
  EXPECT_EQ(GetExecutionStats().refusedPalettes, 1);
  RenderObjectHandle copy = a;
  ReleaseRenderObject(&copy);
}

// A dual-shader draw carries its positions into the shadow map through
// blockE and is darkened where the frame's shadow map holds a caster whose
// code is not its own (blockE's scalar).
TEST_F(FrameExecutionTest, DualShaderDrawsReceiveTheFramesShadowMap) {
  StartShaderCore();
  EngineTexture* white = MakeTexture("white", 0xFFFFFFFFu, 0xFFFFFFFFu);
  // The left half holds caster code 5 (red 2 x 5), the right half nothing.
  std::uint32_t texels[16];
  for (int i = 0; i < 16; ++i) texels[i] = (i % 4) < 2 ? 0xFF0A0000u : 0xFF000000u;
  EngineTexture* map = EngineTextureManager::CreateFromMemory(21, "shadowmap", 4, 4, texels, nullptr, 0, 0);
  textures_.push_back(map);
  // The receiving shader carries the shader flag; slot 1 is empty, so slot 0 draws.
  static const auto code = d3d9::MakeProgramCode(true, d3d9::kProgramModulate, 0);
  const std::uint16_t flagged = CreateShaderFromCode(code.data(), code.size(), true, 1);
  const RenderObjectHandle h = CreateRenderObject(white, 10, kRenderObjectOrdered, nullptr);
  RenderObject* o = GetRenderObject(h);
  o->shaderSlots[0] = flagged;
  SetRenderObjectShaderMode(h, 1);
  o->depthWord &= ~(1u << 16);
  ASSERT_TRUE(BeginFrame());
  SetRenderTarget(CreateRenderTarget("fullscreen", 0, 0, 320, 240, kFullFlags, 0, 21, 0, 0, 0));
  SetShadowMapTexture(map);
  // Pixels of the target onto the whole map.
  const float toMap[16] = {2 / 320.0f, 0, 0, 0, 0, -2 / 240.0f, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  const struct {
    std::uint32_t flags;
    std::uint16_t own;
    std::uint8_t left, right;
  } cases[] = {{0x4040, 10, 255, 255}, {0x4040, 6, 127, 255}, {0x4000, 6, 255, 255}};
  for (int i = 0; i < 3; ++i) {
    DrawCommand c{};
    c.matrix = FrameIdentityMatrix();
    c.flags = kCommandScreenSpace | kCommandNoCull | cases[i].flags;
    c.primitive = Quad(0, 10.0f + 60.0f * i, 320, 40, 0x80808080u);
    c.blockE = toMap;
    c.blockEScalar = cases[i].own;
    SubmitDrawCommand(h, &c);
  }
  ASSERT_TRUE(EndFrame());
  const d3d9::Surface* back = d3d9::test::BackBuffer();
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t* row = back->Bits() + (30 + 60 * i) * back->Pitch();
    EXPECT_EQ(row[4 * 40 + 2], cases[i].left) << i;
    EXPECT_EQ(row[4 * 280 + 2], cases[i].right) << i;
  }
  SetShadowMapTexture(nullptr);
  RenderObjectHandle copy = h;
  ReleaseRenderObject(&copy);
  ReleaseAllShaders();
}

TEST_F(FrameExecutionTest, FramesAlternateHalvesAndCountPresents) {
  StartShaderCore();
  EXPECT_EQ(FrameCount(), 0u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(BeginFrame());
    EXPECT_FALSE(BeginFrame());
    DeclareTargets();
    ASSERT_TRUE(EndFrame());
  }
  EXPECT_EQ(FrameCount(), 3u);
  EXPECT_EQ(GetOldestFrameInFlight(), 3u);
  EXPECT_FALSE(EndFrame());
}

}  // namespace
