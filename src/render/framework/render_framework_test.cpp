/*
 * Tests the render framework end to end on the Direct3D 9 test adapter, with the real heaps,
 * shader core and module registry. The fixture builds that stack before each test and takes it
 * down in dependency order, because the framework object is a singleton whose state would
 * otherwise reach the next test. A logging module records each phase call as text in one shared
 * log, and most tests compare that log with the expected sequence. The two clocks are set to
 * different values, so a logged time shows which clock a module was given.
 */
#include "render/framework/render_framework.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/memory/memory_handler.h"
#include "framework/settings/registry_settings.h"
#include "framework/time/time_manager.h"
#include "platform/d3d9/device.h"
#include "render/framework/render_layers.h"
#include "render/iface/render_iface.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/vertex_shaders.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/shaders/shader_table.h"
#include "shadercore/textures/texture_manager.h"

namespace {

namespace d3d9 = platform::d3d9;
using Log = std::vector<std::string>;
Log gLog;

// Takes part in every phase and notes what it saw.
class LoggingModule : public Module {
 public:
  // Constructing the module is enough for a later InitAll to find it; no test registers it by
  // hand. The name pointer is kept as it is, so it has to outlive the module.
  LoggingModule(const char* name, int32_t pass) : name_(name) { SetUpdatePass(pass); }
  const char* GetName() const override { return name_; }
  ModuleResult Init(void* data) override {
    initData = data;
    return Note("Init");
  }
  ModuleResult Start() override { return Note("Start"); }
  ModuleResult Stop() override { return Note("Stop"); }
  ModuleResult Shutdown() override { return Note("Shutdown"); }
  ModuleResult Update(const int32_t* t) override { return Note("Update@" + std::to_string(*t)); }
  ModuleResult LateUpdate(const int32_t* t) override { return Note("LateUpdate@" + std::to_string(*t)); }
  ModuleResult RenderFrame(RFW::FrameData* frame, const int32_t*) override {
    return Note("RenderFrame views=" + std::to_string(frame->viewCount));
  }
  // Besides logging, checks that the view's target was selected before the phase ran. The logged
  // userValue tells which camera slot the view came from.
  ModuleResult RenderView(RFW::View* view, const int32_t*) override {
    EXPECT_GE(view->target, 0);
    EXPECT_EQ(ShaderCore::GetCurrentRenderTarget(), view->target);
    return Note("RenderView " + std::to_string(view->userValue));
  }
  void* initData = nullptr;

 private:
  ModuleResult Note(const std::string& what) {
    gLog.push_back(std::string(name_) + "." + what);
    return ModuleResult::Done;
  }
  const char* name_;
};

// Fields not set here are zero, including the focus distance, so focus is off. The camera stands
// at z -10 and looks along +z; fov is in degrees, and a projection of 0 asks for the orthographic
// matrix.
RFW::sCameraUpdate Looking(float fov, float nearClip, float farClip, std::uint32_t projection) {
  RFW::sCameraUpdate s{};
  s.Pos = cVector{0, 0, -10, 0};
  s.Up = cVector{0, 1, 0, 0};
  s.Dir = cVector{0, 0, 1, 0};
  s.Right = cVector{1, 0, 0, 0};
  s.FovV = fov;
  s.Near = nearClip;
  s.Far = farClip;
  s.ProjectionType = projection;
  return s;
}

class RenderFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    ShaderCore::test::Reset();
    d3d9::test::AdapterConfig adapter = d3d9::test::DefaultAdapter();
    // A single 640 by 480 mode makes the screen aspect 4:3, which the view and letterbox numbers
    // below build on.
    adapter.modes = {d3d9::DisplayMode{640, 480, 60, d3d9::kFormatX8R8G8B8}};
    d3d9::test::SetAdapters({adapter});
    ShaderCore::SetMainWindow(1);
    SetResolutionOption(0);
    // The device comes before the framework's Init, which reads the shader version, texture memory
    // and screen aspect.
    ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 0), ShaderCore::kDeviceOk);

    TimeManager::ClearTimes();
    TimeManager::Reset(60.0f);
    TimeManager::Instance();
    // Game clock 120, real-time clock 240: one running and one paused step.
    int32_t t = 120;
    TimeManager::AdvanceTimes(&t);
    TimeManager::SetCurrentState(TimeManager::kGamePaused);
    t = 240;
    TimeManager::AdvanceTimes(&t);
    TimeManager::SetCurrentState(TimeManager::kRunning);

    ASSERT_TRUE(RFW::HeapManager::Init());
    ASSERT_EQ(rfw().Init(), ModuleResult::Done);
    ShaderCore::StartFrameExecution();
    // The render phases run the camera in the default slot through row 0.
    camera_ = RFW::Cameras::Create();
    RFW::Cameras::GetBinding(0)->camera = RFW::Cameras::Get(camera_);
    // The default slot's camera row is 0 after its reset, so binding row 0 is what gives the
    // default view its camera.
    RFW::Cameras::GetBinding(0)->pass = 1;
    const RFW::sCameraUpdate state = Looking(90, 0.5f, 500, 1);
    RFW::Cameras::Update(camera_, &state, 240, true);
    // Drops the Init entry, so each test's log starts empty.
    gLog.clear();
  }

  // Undoes SetUp from the top down: modules and framework, then the shader core's objects, then
  // the heaps they may have used, and the device near the end. The last check fails if any
  // Direct3D object was left unreleased.
  void TearDown() override {
    rfw().Stop();
    // Starts at 1 because Shutdown frees the default slot itself. Slots claimed by a test would
    // stay in use for the next one, as the framework object is shared.
    for (int i = 1; i < RFW::kCameraSlots; ++i) rfw().cameraSlots[i].flags = 0;
    rfw().Shutdown();
    ShaderCore::StopFrameExecution();
    ShaderCore::ShutdownRenderObjects();
    ShaderCore::EngineTextureManager::FlushReleased();
    ShaderCore::EngineTextureManager::ReleaseAll();
    ShaderCore::EngineTextureManager::Shutdown();
    ShaderCore::ReleaseAllShaders();
    RFW::HeapManager::Shutdown();
    ShaderCore::DestroyDevice();
    ShaderCore::test::Reset();
    TimeManager::Destroy();
    EXPECT_EQ(d3d9::test::LiveObjects(), 0);
  }

  static RFW::RenderFramework& rfw() { return RFW::RenderFramework::Get(); }

  // One frame as the game loop draws it, into a 640 by 480 target.
  void DrawFrame() {
    // A failed assertion here returns from DrawFrame alone; the calling test goes on.
    ASSERT_TRUE(ShaderCore::BeginFrame());
    // The target must be current before RenderFrame, since the default slot draws into whichever
    // target is. Its render size, 800 by 450, differs from its 640 by 480 pixels.
    const int target = ShaderCore::CreateRenderTarget("fullscreen", 0, 0, 640, 480, 54, 0, 21, 48, 800, 450);
    ShaderCore::SetRenderTarget(target);
    RFW::RenderLayers::BuildDrawOrder();
    rfw().RenderFrame();
    ShaderCore::EndFrame(0);
  }

  // Needs a free slot, as the result of InitViews is used unchecked. The flags are or-ed in to
  // keep kSlotInUse. The aspect of 2 differs from the screen's, so a test can see which of the two
  // a view took.
  RFW::CameraSlot* AddSlot(std::int32_t user, std::uint32_t flags, const char* target, std::int32_t height) {
    RFW::CameraSlot* slot = rfw().InitViews();
    slot->userValue = user;
    slot->flags |= flags;
    slot->targetName = target;
    slot->height = height;
    slot->aspect = 2.0f;
    return slot;
  }

  std::uint16_t camera_ = RFW::kNoCamera;
  // A member, so it exists before SetUp calls the framework's Init and is initialised along with
  // the framework's own modules.
  LoggingModule logger_{"Logger", 1};
};

TEST_F(RenderFrameworkTest, InitCarvesTheHeapsAndStartsTheShaderCore) {
  LocalAllocator* render = RFW::HeapManager::RenderHeap();
  LocalAllocator* scene = RFW::HeapManager::SceneHeap();
  ASSERT_NE(render, nullptr);
  ASSERT_NE(scene, nullptr);
  EXPECT_STREQ(render->name(), "RenderHeap");
  EXPECT_STREQ(scene->name(), "SceneHeap");
  EXPECT_EQ(render->alignment(), 16u);
  EXPECT_EQ(scene->alignment(), 128u);
  EXPECT_EQ(rfw().Allocator(), render);
  EXPECT_EQ(logger_.initData, static_cast<IAllocator*>(render));  // modules get the render heap

  // Frame memory comes out of the scene heap: its size less 1 KB, of which
  // the shader core keeps two alternating quarters.
  EXPECT_TRUE(ShaderCore::IsStarted());
  // (12582912 - 1024) / 4 = 3145472. The half may fall short of that by less than 4096 bytes.
  const std::size_t quarter = (RFW::HeapManager::kSceneHeapBytes - 1024) / 4;
  EXPECT_LE(ShaderCore::GetFrameMemoryStats().halfSize, quarter);
  EXPECT_GT(ShaderCore::GetFrameMemoryStats().halfSize, quarter - 4096);
  EXPECT_TRUE(ShaderCore::EngineTextureManager::IsInitialised());
  EXPECT_TRUE(ShaderCore::BuiltinShadersCreated());
  EXPECT_NE(ShaderCore::DefaultRenderObject(), ShaderCore::NullRenderObject());
  EXPECT_EQ(RFW::RenderLayers::LayerCount(), RFW::kStandardRenderLayers);

  EXPECT_EQ(rfw().defaultSlot, &rfw().cameraSlots[0]);
  EXPECT_EQ(rfw().defaultSlot->viewFlags, 1);
  EXPECT_FLOAT_EQ(rfw().screenAspect, 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(rfw().LodScale(), 1.35f);  // shader model 3 and more than 256 MB
}

TEST_F(RenderFrameworkTest, UpdateRunsTheGamePassOnlyWhileRunning) {
  LoggingModule gameOnly("GameOnly", 0);
  // Brings the module made in this test into the phases; what that logs is cleared on the next
  // line.
  ModuleRegistry::Instance().InitAll(nullptr);
  gLog.clear();
  rfw().Update();
  rfw().PostUpdate();
  // The real-time module sees 240 and the game module 120. LateUpdate gives 120 to both, because
  // Update ends in pass 0.
  EXPECT_EQ(gLog, (Log{"Logger.Update@240", "GameOnly.Update@120", "GameOnly.LateUpdate@120",
                       "Logger.LateUpdate@120"}));
  // Game code writing after the update stamps its Murlo values with game time.
  EXPECT_EQ(RFW::GetCurrentWriteStamp(), 120u);
  gLog.clear();
  TimeManager::SetCurrentState(TimeManager::kGamePaused);
  rfw().Update();
  rfw().PostUpdate();
  // Pausing removes the game pass of Update, but LateUpdate still runs for both modules with the
  // game clock.
  EXPECT_EQ(gLog, (Log{"Logger.Update@240", "GameOnly.LateUpdate@120", "Logger.LateUpdate@120"}));
  EXPECT_EQ(RFW::GetCurrentWriteStamp(), 120u);
}

// The first frame is drawn before Start has run, so RenderFrame returns before any module phase.
// After Start the same call gives one view, from the default slot with userValue 0.
TEST_F(RenderFrameworkTest, NothingRendersBeforeTheShadowRenderStarted) {
  DrawFrame();
  EXPECT_TRUE(gLog.empty());
  rfw().Start();
  gLog.clear();
  DrawFrame();
  EXPECT_EQ(gLog, (Log{"Logger.RenderFrame views=1", "Logger.RenderView 0"}));
}

TEST_F(RenderFrameworkTest, TheLightsChangedFlagLastsUntilAFrameIsRendered) {
  rfw().lightsChanged = true;
  DrawFrame();  // nothing rendered yet: the change is still to be seen
  EXPECT_TRUE(rfw().lightsChanged);
  rfw().Start();
  DrawFrame();
  EXPECT_FALSE(rfw().lightsChanged);
}

// Slots 0, 1 and 4 become views 0, 1 and 2, so drawing from last to first logs 4, 1, 0. The
// disabled slot and the one without a height give no view; slot 4 also has height 0, but a
// sub-target takes its size from its parent.
TEST_F(RenderFrameworkTest, ViewsComeFromActiveSlotsAndRenderLastToFirst) {
  rfw().Start();
  AddSlot(1, RFW::kSlotOwnTarget, "second", 128);
  AddSlot(2, RFW::kSlotOwnTarget | RFW::kSlotDisabled, "off", 128);
  AddSlot(3, RFW::kSlotOwnTarget, "no height", 0);  // no target: no view
  AddSlot(4, RFW::kSlotSubTarget, "inside", 0);
  gLog.clear();
  DrawFrame();
  EXPECT_EQ(gLog, (Log{"Logger.RenderFrame views=3", "Logger.RenderView 4", "Logger.RenderView 1",
                       "Logger.RenderView 0"}));
  const RFW::FrameData& frame = rfw().GetFrameData();
  EXPECT_EQ(frame.views[0].viewFlags, 1);
  EXPECT_FLOAT_EQ(frame.views[1].camera.aspect, 2.0f);                // its own target's
  EXPECT_FLOAT_EQ(frame.views[2].camera.aspect, rfw().screenAspect);  // the current target's
  EXPECT_NE(frame.views[0].target, frame.views[1].target);
}

TEST_F(RenderFrameworkTest, ViewSetUpFromTheCamera) {
  rfw().Start();
  DrawFrame();
  RFW::View& view = rfw().GetFrameData().views[0];
  // FovV 90 at 4:3: half angles pi/4 and atan(0.75), perspective of 73.74 degrees.
  EXPECT_FLOAT_EQ(view.camera.halfAngleH, 0.78539819f);
  EXPECT_NEAR(view.camera.halfAngleV, 0.6435011f, 1e-6f);
  // The matrix holds the inverse of the vertical half angle's tangent here, so inverting it gives
  // back 0.75.
  EXPECT_NEAR(1.0f / view.projection.m[1][1], 0.75f, 1e-5f);
  EXPECT_FLOAT_EQ(view.camera.near, 0.5f);
  EXPECT_FLOAT_EQ(view.camera.far, 500.0f);
  EXPECT_NE(view.frameViewMatrix, nullptr);

  // Invalid near is ignored, too far a far is limited.
  RFW::sCameraUpdate state = Looking(90, -1, 200000, 1);
  // Uses the view left by the drawn frame, whose target, aspect, near and far are still set. That
  // is why the rejected near shows up as 0.5.
  rfw().SetupView(view, state);
  EXPECT_FLOAT_EQ(view.camera.near, 0.5f);
  EXPECT_FLOAT_EQ(view.camera.far, 100000.0f);
  // Projection type 0 is the orthographic one: no perspective divide.
  state.ProjectionType = 0;
  rfw().SetupView(view, state);
  // These two entries together leave w at 1 for every point, whatever its depth.
  EXPECT_FLOAT_EQ(view.projection.m[2][3], 0.0f);
  EXPECT_FLOAT_EQ(view.projection.m[3][3], 1.0f);
}

TEST_F(RenderFrameworkTest, LetterboxAndSlotExhaustion) {
  // If the band followed screenAspect, the factor would be 16/9 * 0.5625 = 1 and the height 480
  // instead of 360.
  rfw().screenAspect = 16.0f / 9.0f;  // a display-mode change leaves the letterbox at 4:3
  ASSERT_TRUE(ShaderCore::BeginFrame());
  const int target = ShaderCore::CreateRenderTarget("fullscreen", 0, 0, 640, 480, 54, 0, 21, 48, 800, 450);
  std::int32_t y = 0, height = 0;
  const int band = rfw().SetLetterboxViewport(target, &y, &height);
  ASSERT_GE(band, 0);
  EXPECT_EQ(ShaderCore::GetRenderTarget(band)->height, 360);
  EXPECT_EQ(ShaderCore::GetRenderTarget(band)->y, 60);
  // Measured in the render height of 450: 337.5 rounds to 338, and (450 - 338) / 2 = 56.
  EXPECT_EQ(height, 338);
  EXPECT_EQ(y, 56);
  // An unknown target gives no band, and both out pointers may be null.
  EXPECT_EQ(rfw().SetLetterboxViewport(-1, nullptr, nullptr), -1);
  ShaderCore::EndFrame(0);

  // The default slot holds one of the 16, so 15 more can be claimed before InitViews returns null.
  for (int i = 1; i < RFW::kCameraSlots; ++i) EXPECT_NE(rfw().InitViews(), nullptr);
  EXPECT_EQ(rfw().InitViews(), nullptr);
}

}  // namespace
