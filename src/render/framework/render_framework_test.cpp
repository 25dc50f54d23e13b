#include "render/framework/render_framework.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/time/time_manager.h"

namespace {

using Log = std::vector<std::string>;
Log gLog;

class LoggingModule : public Module {
 public:
  LoggingModule(const char* name, int32_t pass) : mName(name) { SetUpdatePass(pass); }
  const char* GetName() const override { return mName; }
  ModuleResult Init(void*) override { return Note("Init", -1); }
  ModuleResult Start() override { return Note("Start", -1); }
  ModuleResult Stop() override { return Note("Stop", -1); }
  ModuleResult Shutdown() override { return Note("Shutdown", -1); }
  ModuleResult Update(const int32_t* t) override { return Note("Update", *t); }
  ModuleResult LateUpdate(const int32_t* t) override { return Note("LateUpdate", *t); }
  ModuleResult RenderFrame(RFW::FrameData* frame, const int32_t* t) override {
    frames.push_back(frame);
    return Note("RenderFrame", *t);
  }
  ModuleResult RenderView(RFW::View* view, const int32_t* t) override {
    views.push_back(view);
    return Note("RenderView", *t);
  }
  std::vector<RFW::FrameData*> frames;
  std::vector<RFW::View*> views;

 private:
  ModuleResult Note(const char* what, int32_t t) {
    std::string entry = std::string(mName) + "." + what;
    if (t >= 0) entry += "@" + std::to_string(t);
    gLog.push_back(entry);
    return ModuleResult::Done;
  }
  const char* mName;
};

class RenderFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    TimeManager::ClearTimes();
    TimeManager::Reset(60.0f);
    TimeManager::Instance();
    // Game clock 120, unpaused clock 240: one running and one paused step.
    int32_t t = 120;
    TimeManager::AdvanceTimes(&t);
    TimeManager::SetCurrentState(TimeManager::kGamePaused);
    t = 240;
    TimeManager::AdvanceTimes(&t);
    TimeManager::SetCurrentState(TimeManager::kRunning);
    RFW::RenderFramework::Get().Init(0, 0);
    gLog.clear();
  }
  void TearDown() override {
    RFW::RenderFramework& rf = RFW::RenderFramework::Get();
    rf.SetUpdateCallback(nullptr);
    rf.SetPostUpdateCallback(nullptr);
    rf.ClearViews();
    TimeManager::Destroy();
    RFW::HeapManager::SetPostHeapHook(nullptr);
  }
  LoggingModule always{"Always", 1};
  LoggingModule game{"Game", 0};
};

TEST_F(RenderFrameworkTest, UpdateRunsBothPassesThenLateUpdate) {
  RFW::RenderFramework& rf = RFW::RenderFramework::Get();
  rf.SetUpdateCallback([] { gLog.push_back("update callback"); });
  rf.SetPostUpdateCallback([] { gLog.push_back("post-update callback"); });
  rf.Update();
  EXPECT_EQ(GetCurrentUpdatePass(), 0);
  rf.PostUpdate();
  EXPECT_EQ(gLog, (Log{"update callback", "Always.Update@240", "Game.Update@120", "post-update callback",
                       "Always.LateUpdate@120", "Game.LateUpdate@120"}));

  // While the game is paused only the pass-1 module updates.
  gLog.clear();
  TimeManager::SetCurrentState(TimeManager::kGamePaused);
  rf.Update();
  EXPECT_EQ(gLog, (Log{"update callback", "Always.Update@240"}));
}

TEST_F(RenderFrameworkTest, RenderFrameThenViewsFromLastToFirst) {
  RFW::RenderFramework& rf = RFW::RenderFramework::Get();
  for (int i = 0; i < RFW::kMaxViews; ++i) EXPECT_TRUE(rf.AddView(RFW::View{}));
  EXPECT_FALSE(rf.AddView(RFW::View{}));
  rf.ClearViews();
  for (int i = 0; i < 3; ++i) rf.AddView(RFW::View{});
  // One more running step: game clock 240 stamped 360, after 120 stamped 240.
  int32_t t = 360;
  TimeManager::AdvanceTimes(&t);
  const int32_t renderTime = 300;
  TimeManager::Interpolate(&renderTime);
  rf.RenderFrame();

  RFW::FrameData& frame = rf.GetFrameData();
  EXPECT_EQ(game.frames, (std::vector<RFW::FrameData*>{&frame}));
  EXPECT_EQ(game.views, (std::vector<RFW::View*>{&frame.views[2], &frame.views[1], &frame.views[0]}));
  EXPECT_EQ(gLog.front(), "Always.RenderFrame@180");
  EXPECT_EQ(gLog.back(), "Game.RenderView@180");
  EXPECT_EQ(rf.GetRenderTime(), 300);
  EXPECT_EQ(rf.GetInterpolatedGameClock(), 180);
}

TEST_F(RenderFrameworkTest, LifecyclePhasesAndPostHeapHook) {
  RFW::RenderFramework& rf = RFW::RenderFramework::Get();
  rf.Start();
  rf.Stop();
  rf.Shutdown();
  EXPECT_EQ(gLog, (Log{"Always.Start", "Game.Start", "Always.Stop", "Game.Stop", "Always.Shutdown",
                       "Game.Shutdown"}));

  static int hookCalls = 0;
  RFW::HeapManager::Init();  // no hook: nothing to call
  RFW::HeapManager::SetPostHeapHook([](void*) { ++hookCalls; });
  RFW::HeapManager::Init();
  RFW::HeapManager::Shutdown();
  EXPECT_EQ(hookCalls, 1);
  EXPECT_TRUE(RFW::PendingBindings::IsEmpty());
}

}  // namespace
