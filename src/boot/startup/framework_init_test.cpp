/*
 * Runs the whole program through WinMain inside the test process and checks the order of start-up
 * and shutdown. An observing module samples the services, texts and game flow from within its own
 * Start, Update and Stop, because by the time WinMain returns those objects are gone. The
 * assertions then compare its samples, the startup trace and the service trace. Trace and
 * main-loop state outlive a run, so a test that calls WinMain repeatedly must reset them between
 * runs.
 */
#include "boot/startup/framework_init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/services/game_services.h"
#include "boot/services/string_tables.h"
#include "boot/startup/entry.h"
#include "boot/startup/main_loop.h"
#include "boot/startup/movie_player.h"
#include "boot/startup/startup_testutil.h"
#include "framework/locale/locale.h"
#include "framework/time/time_manager.h"
#include "frontend/presentation/presentation.h"
#include "platform/win/clock.h"
#include "platform/win/window.h"
#include "render/framework/render_framework.h"

namespace win = platform::win;

namespace {

// Shared by the whole test process, so SetUp empties it before each test.
std::vector<int> g_endCodes;
void RecordEnd(int code) { g_endCodes.push_back(code); }

// What the front end and the movie module would see of the run.
class ObservingModule : public Module {
 public:
  const char* GetName() const override { return "FrameworkInitTestModule"; }
  ModuleResult Stop() override {
    servicesAtStop = PresentationEventHandler::sInstance != nullptr;
    return ModuleResult::Done;
  }
  ModuleResult Update(const int32_t*) override {
    ++updates;
    // Without a controller the last sampled count stays, so the value survives until the
    // assertions.
    if (GameFlowStateController::sInstance != nullptr)
      flowUpdates = GameFlowStateController::sInstance->FrameUpdates();
    // Texts are read again on each update until the French greeting appears, since the global
    // table may answer first and the localised one overrides it later. After that, greeting, title
    // and language stay as they were in that update.
    if (greeting != u"Bonjour" && Locale::sInstance != nullptr) {
      if (const char16_t* text = FindGameText("GREETING")) greeting = text;
      if (const char16_t* text = FindGameText("TITLE")) title = text;
      language = Locale::sInstance->GetLanguageCode();
    }
    return ModuleResult::Done;
  }
  ModuleResult Start() override {
    servicesAtStart = PresentationEventHandler::sInstance != nullptr;
    return ModuleResult::Done;
  }
  // Both flags begin true, so the later EXPECT_FALSE checks also fail if Start or Stop never ran.
  bool servicesAtStart = true;
  bool servicesAtStop = true;
  std::u16string greeting;
  std::u16string title;
  std::string language;
  uint64_t updates = 0;
  uint64_t flowUpdates = 0;
};

class FrameworkInitTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    g_endCodes.clear();
    SetProcessEndFunction(&RecordEnd);
    win::test::SetClockAutoAdvance(1);
    // Runs end through QuitWhenStreamsSettle; this is only a backstop.
    win::test::SetQuitAfterMs(600000);
    ClearServiceTrace();
  }
  // Copies the steps into strings, so comparisons go by text and not by pointer.
  std::vector<std::string> Trace() {
    int count = 0;
    const char* const* steps = GetStartupTrace(&count);
    return std::vector<std::string>(steps, steps + count);
  }
};

TEST_F(FrameworkInitTest, NormalRunStartsAndStopsInOrder) {
  ObservingModule observer;
  QuitWhenStreamsSettle quit;
  MoviePlayerKVT movies;
  LocaleHost host;
  // 0x040C is the Windows language identifier for French (France): primary language 0x0C,
  // sublanguage 1 shifted left by 10.
  host.user_default_lang_id = [] { return static_cast<uint16_t>(0x040C); };
  SetLocaleHost(host);
  EXPECT_EQ(WinMain(), kExitNormalQuit);
  // Restores the default host so the French setting does not reach later tests.
  SetLocaleHost(LocaleHost());
  EXPECT_EQ(Trace(), (std::vector<std::string>{
                         "renderer", "runtime", "frames", "start", "archives", "services", "data",
                         "string tables", "boot flow", "global strings", "language", "localised strings",
                         "services destroyed", "framework stopped", "runtime shut down"}));
  // The user's French is in the variant; its table overrides the global one.
  EXPECT_EQ(observer.language, "FR-FR");
  EXPECT_EQ(observer.greeting, u"Bonjour");
  EXPECT_EQ(observer.title, u"Zanvil");
  EXPECT_TRUE(quit.settled);
  // The game flow's controller step ran once per fixed update.
  EXPECT_GT(observer.flowUpdates, 0u);
  // The count is sampled inside the observer's update, so equality also needs the controller to
  // step before the observer; stepping after it would leave the sample one behind.
  EXPECT_EQ(observer.flowUpdates, observer.updates);
  // Module Start ran before the services existed, Stop after they were gone.
  EXPECT_FALSE(observer.servicesAtStart);
  EXPECT_FALSE(observer.servicesAtStop);
  EXPECT_EQ(GetServiceTrace().front(), "create PresentationEventHandler");
  EXPECT_EQ(GetServiceTrace().back(), "destroy PresentationEventHandler");
  EXPECT_FALSE(movies.Jobs().IsInitialised());  // started at Start, shut down at the end
  EXPECT_EQ(Locale::sInstance, nullptr);
  EXPECT_EQ(TimeManager::Get(), nullptr);
  EXPECT_EQ(RFW::RenderFramework::Get().GetPreUpdateCallback(), nullptr);
}

TEST_F(FrameworkInitTest, GameConfigMustBeExactly259Bytes) {
  struct Case {
    const char* name;
    bool present;
    std::uint64_t bytes;
    int exitCode;
  };
  // 258 and 260 sit on either side of kGameConfigBytes, so a mere minimum or maximum size check
  // would fail one of them.
  const Case cases[] = {{"missing", false, 0, kExitStartFailed},
                        {"258 bytes", true, 258, kExitStartFailed},
                        {"260 bytes", true, 260, kExitStartFailed},
                        {"259 bytes", true, 259, kExitNormalQuit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDataArchive(c.bytes, c.present);
    // Otherwise the last entry of the previous run could satisfy the "runtime shut down" check
    // below.
    ClearStartupTrace();
    ResetMainLoopStateForTesting();
    win::test::ResetWindowing();
    // SetUp runs once for all four cases, so the backstop is set again for each run.
    win::test::SetQuitAfterMs(600000);
    QuitWhenStreamsSettle quit;
    EXPECT_EQ(WinMain(), c.exitCode);
    // Whatever the outcome, everything started is taken down again.
    EXPECT_EQ(Trace().back(), "runtime shut down");
    EXPECT_EQ(PresentationEventHandler::sInstance, nullptr);
  }
}

}  // namespace
