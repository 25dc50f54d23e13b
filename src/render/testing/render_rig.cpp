/*
 * Runs frames through the real ShaderCore frame path on a device set up for tests, then judges the
 * pixels. The calls go in order: Start, then for each frame BeginFrame, drawing and EndFrame, and
 * finally Stop. BeginFrame stores the target in the view that modules draw into, and EndFrame
 * turns the queued primitives into a picture for PixelAt, CountNear or MatchesGolden. The rig
 * remembers the textures and render objects it makes so that Stop can release them before the
 * managers behind them shut down. Start resets ShaderCore's shared test state, so rigs are used
 * one after another, not side by side.
 */
#include "render/testing/render_rig.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framework/memory/memory_handler.h"
#include "framework/memory/zanvil_memory_map.h"
#include "framework/settings/registry_settings.h"
#include "platform/d3d9/device.h"
#include "platform/d3d9/gl_device.h"
#include "platform/win/desk_gl.h"
#include "render/framework/render_layers.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/textures/texture_manager.h"

namespace render_testing {

namespace d3d9 = platform::d3d9;

namespace {
int g_managerValue = 0;
// Lives as long as the process and is not cleared by Stop, so later rigs in the same test program
// do not run the startup hook again.
bool g_memoryMap = false;

// ZANVIL_TEST_DEVICE=gl draws the rig's frames on the card (the tests that
// run under a virtual X screen), to be compared with the rasteriser's goldens.
bool CardAsked() {
  const char* device = std::getenv("ZANVIL_TEST_DEVICE");
  return device != nullptr && std::string(device) == "gl";
}

// The card's picture is compared with the rasteriser's golden within
// rounding: at most kCardLevels apart on kCardShare of the pixels.
constexpr int kCardLevels = 2;
// On the default 640 x 480 picture, 307200 pixels, about 1536 may lie further apart than
// kCardLevels.
constexpr double kCardShare = 0.995;
}  // namespace

bool RenderRig::Start(std::uint32_t width, std::uint32_t height) {
  ShaderCore::test::Reset();
  d3d9::test::AdapterConfig adapter = d3d9::test::DefaultAdapter();
  // The adapter offers just one mode, of the requested size, and the desktop uses it too, so the
  // size passed to CreateDevice below is one the adapter lists.
  adapter.modes = {d3d9::DisplayMode{width, height, 60, d3d9::kFormatX8R8G8B8}};
  adapter.desktop = adapter.modes[0];
  d3d9::test::SetAdapters({adapter});
  d3d9::SetRasterising(true);
  if (CardAsked()) {
    std::string why;
    // The order matters: the short circuit starts the GL draws only once the off-screen context is
    // open, and whichever step fails leaves its reason in why.
    if (!platform::win::OpenOffscreenGl(&why) || !d3d9::StartGlDraws(&why)) {
      std::fprintf(stderr, "render rig: no OpenGL device: %s\n", why.c_str());
      return false;
    }
  }
  ShaderCore::SetMainWindow(1);
  SetResolutionOption(0);
  if (ShaderCore::CreateDevice(static_cast<int>(width), static_cast<int>(height), 0) != ShaderCore::kDeviceOk)
    return false;
  // A false result does not end the start: the manager is reset and the remaining parts are still
  // brought up.
  if (!ShaderCore::EngineTextureManager::Init(MemoryHandler::GetDefaultAllocator(), &g_managerValue)) {
    ShaderCore::EngineTextureManager::Reset();
  }
  ShaderCore::InitRenderObjects(nullptr);
  if (!ShaderCore::Start(4u << 20, MemoryHandler::GetDefaultTaggedAllocator())) return false;
  ShaderCore::StartFrameExecution();
  RFW::RenderLayers::Init();
  if (!g_memoryMap) {
    ZanvilMemoryStartupHook();
    g_memoryMap = true;
  }
  started_ = true;
  return true;
}

// Undoes Start roughly backwards: scene objects and textures go first, while the layers and the
// texture manager still exist, and the device goes after everything made on it. The started_ check
// lets a test call Stop itself and the destructor call it again.
void RenderRig::Stop() {
  if (!started_) return;
  for (int i = 0; i < sceneCount_; ++i) RFW::RenderLayers::ReleaseRenderObject(scene_[i]);
  sceneCount_ = 0;
  for (int i = 0; i < textureCount_; ++i) ShaderCore::EngineTextureManager::Release(&textures_[i]);
  textureCount_ = 0;
  ShaderCore::StopFrameExecution();
  ShaderCore::Shutdown();
  ShaderCore::ShutdownRenderObjects();
  ShaderCore::EngineTextureManager::FlushReleased();
  ShaderCore::EngineTextureManager::ReleaseAll();
  ShaderCore::EngineTextureManager::Shutdown();
  ShaderCore::DestroyDevice();
  ShaderCore::test::Reset();
  if (d3d9::GlDrawsInUse()) {
    d3d9::StopGlDraws();
    platform::win::CloseOffscreenGl();
  }
  started_ = false;
}

bool RenderRig::BeginFrame(int width, int height, std::uint32_t clear) {
  if (!ShaderCore::BeginFrame()) return false;
  const std::uint32_t flags =
      ShaderCore::kTargetBackBuffer | ShaderCore::kTargetClearColour | ShaderCore::kTargetClearDepth;
  const int target = ShaderCore::CreateRenderTarget("fullscreen", 0, 0, width, height, flags, 0, 21, 0, 0, 0);
  if (target < 0) return false;
  ShaderCore::GetRenderTarget(target)->clearColour = clear;
  ShaderCore::SetRenderTarget(target);
  // The view is rebuilt for each frame, so changes a test made to it do not carry over and its
  // target is the one just created.
  view_ = RFW::View();
  view_.target = target;
  view_.viewFlags = 1;
  view_.cameraIndex = 0;
  return true;
}

bool RenderRig::EndFrame(ShaderCore::Picture* picture) {
  // The draw order has to be built after the test has queued its objects and before the frame is
  // executed. A null picture skips the read-back, for frames run only for their side effects.
  RFW::RenderLayers::BuildDrawOrder();
  if (!ShaderCore::EndFrame()) return false;
  return picture == nullptr || ShaderCore::ReadBackBufferPicture(picture);
}

ShaderCore::EngineTexture* RenderRig::MakeTexture(const char* name, std::uint32_t argb, std::uint32_t checker,
                                                  std::uint32_t size) {
  std::vector<std::uint32_t> pixels(size * size);
  for (std::uint32_t y = 0; y < size; ++y) {
    // Cells are 2 x 2 texels: at y = 0, x = 0 and 1 take argb and x = 2 and 3 take checker, while
    // (2, 2) sums to 2 and is argb again.
    for (std::uint32_t x = 0; x < size; ++x) pixels[y * size + x] = ((x / 2 + y / 2) & 1) ? checker : argb;
  }
  ShaderCore::EngineTexture* t =
      ShaderCore::EngineTextureManager::CreateFromMemory(21, name, size, size, pixels.data(), nullptr, 0, 0);
  if (textureCount_ < 16) textures_[textureCount_++] = t;
  return t;
}

// Call between BeginFrame and EndFrame. Each call makes a new render object that lives until Stop,
// not just until the end of the frame.
void RenderRig::DrawSceneQuad(ShaderCore::EngineTexture* texture, float x, float y, float w, float h) {
  RFW::RenderLayer* layer = RFW::RenderLayers::FindOrCreate("WORLD", -1);
  const std::uint16_t slot = RFW::RenderLayers::GetSlot(layer, 0, 2);
  const ShaderCore::RenderObjectHandle handle =
      ShaderCore::CreateRenderObject(texture, slot, ShaderCore::kRenderObjectOrdered, nullptr);
  ShaderCore::SetRenderObjectShaderMode(handle, 1);
  if (ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(handle)) o->depthWord &= ~(1u << 16);
  if (sceneCount_ < 16) scene_[sceneCount_++] = handle;
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, 0x10a)) return;
  ShaderCore::Vertex v[4] = {};
  // Corners run from the top left through top right and bottom right to bottom left. A quad at 10,
  // 10 of 100 x 90 gives (10,10), (110,10), (110,100), (10,100), so each cell of an 8-texel
  // checker covers 25 x 22.5 pixels.
  const float xs[4] = {x, x + w, x + w, x}, ys[4] = {y, y, y + h, y + h};
  const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    v[i].x = xs[i];
    v[i].y = ys[i];
    v[i].z = 0.5f;
    v[i].set0U = us[i];
    v[i].set0V = vs[i];
    // This vertex colour leaves the texture's colours as they are: the idle-pass test expects red
    // 0xe0 from the texel 0xFFE0C040.
    v[i].colour = 0x80808080u;
  }
  ShaderCore::AddQuadArray(v, &builder);
  if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder)) {
    ShaderCore::SubmitPrimitive(0, handle, p);
  }
}

// Bytes are stored blue first, so 40 C0 E0 becomes 0xE0C040. A position outside the picture gives
// 0, which looks the same as black.
std::uint32_t PixelAt(const ShaderCore::Picture& picture, int x, int y) {
  if (x < 0 || y < 0 || x >= static_cast<int>(picture.width) || y >= static_cast<int>(picture.height))
    return 0;
  const std::size_t at = (static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) * 4;
  return std::uint32_t{picture.bgra[at]} | std::uint32_t{picture.bgra[at + 1]} << 8 |
         std::uint32_t{picture.bgra[at + 2]} << 16;
}

int CountNear(const ShaderCore::Picture& picture, std::uint32_t rgb, int tolerance, int x0, int y0, int x1,
              int y1) {
  // A zero x1 replaces y1 as well, whatever was passed for it. The loops below clamp the rectangle
  // to the picture.
  if (x1 == 0) {
    x1 = static_cast<int>(picture.width);
    y1 = static_cast<int>(picture.height);
  }
  int count = 0;
  for (int y = std::max(0, y0); y < std::min(y1, static_cast<int>(picture.height)); ++y) {
    for (int x = std::max(0, x0); x < std::min(x1, static_cast<int>(picture.width)); ++x) {
      const std::uint32_t c = PixelAt(picture, x, y);
      bool near = true;
      for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((c >> shift) & 0xff), b = static_cast<int>((rgb >> shift) & 0xff);
        near = near && std::abs(a - b) <= tolerance;
      }
      count += near ? 1 : 0;
    }
  }
  return count;
}

namespace {

// The card's picture against the golden: the pixels more than kCardLevels
// apart in a channel are listed (the first few), and the card's picture is
// left in the working folder as gl_<name> to be looked at.
bool MatchesWithinRounding(const ShaderCore::Picture& picture, const ShaderCore::Picture& golden,
                           const std::string& name, std::string* message) {
  std::size_t beyond = 0, exact = 0;
  int worst = 0;
  std::string listed;
  // Indexes both pictures alike, which relies on MatchesGolden having checked that their sizes
  // agree. Alpha is not compared.
  for (std::size_t i = 0; i + 3 < picture.bgra.size(); i += 4) {
    int most = 0;
    for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(picture.bgra[i + k] - golden.bgra[i + k]));
    worst = std::max(worst, most);
    exact += most == 0 ? 1 : 0;
    if (most <= kCardLevels) continue;
    // Every pixel beyond the limit is counted, but only the first 12 are written to the message.
    if (++beyond <= 12) {
      const std::size_t at = i / 4;
      char line[96];
      std::snprintf(line, sizeof line, " (%zu,%zu) %02x%02x%02x vs %02x%02x%02x", at % picture.width,
                    at / picture.width, picture.bgra[i + 2], picture.bgra[i + 1], picture.bgra[i],
                    golden.bgra[i + 2], golden.bgra[i + 1], golden.bgra[i]);
      listed += line;
    }
  }
  const std::size_t total = picture.bgra.size() / 4;
  ShaderCore::WriteTga("gl_" + name, picture);
  char figures[160];
  std::snprintf(figures, sizeof figures,
                "%s on the card: %zu of %zu pixels exact, %zu beyond %d levels (%.3f %%), "
                "worst %d",
                name.c_str(), exact, total, beyond, kCardLevels,
                100.0 * beyond / std::max<std::size_t>(total, 1), worst);
  std::printf("%s\n", figures);
  *message = figures + (beyond > 0 ? ":" + listed : std::string());
  // An empty picture never matches.
  return total > 0 && static_cast<double>(total - beyond) >= kCardShare * static_cast<double>(total);
}

}  // namespace

bool MatchesGolden(const ShaderCore::Picture& picture, const std::string& folder, const std::string& name,
                   std::string* message) {
  const std::string path = folder + "/testdata/" + name;
  const char* update = std::getenv("ZANVIL_UPDATE_GOLDENS");
  // Comes before the golden is read, so a golden that does not exist yet can be created this way.
  if (update != nullptr && update[0] == '1') return ShaderCore::WriteTga(path, picture);
  ShaderCore::Picture golden;
  if (!ShaderCore::ReadTga(path, &golden)) {
    *message = "no golden " + path;
    return false;
  }
  if (golden.width != picture.width || golden.height != picture.height) {
    *message = "golden " + name + " has another size";
    return false;
  }
  if (d3d9::GlDrawsInUse()) return MatchesWithinRounding(picture, golden, name, message);
  std::size_t differ = 0;
  // The rasteriser's picture must match exactly in blue, green and red; one differing pixel fails
  // it.
  for (std::size_t i = 0; i + 3 < picture.bgra.size(); i += 4) {
    differ += picture.bgra[i] != golden.bgra[i] || picture.bgra[i + 1] != golden.bgra[i + 1] ||
              picture.bgra[i + 2] != golden.bgra[i + 2];
  }
  *message = std::to_string(differ) + " pixels differ from " + name;
  return differ == 0;
}

}  // namespace render_testing
