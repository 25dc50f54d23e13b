/*
 * Sends external-interface calls by name to a FrontendCallHost and checks which of them it answers
 * itself. The fixture points the radial menu's hooks at variables of this file and puts an
 * InnerHost beneath the host, so a hook or a radial menu call handed down leaves a trace. Each
 * test sets the state the hooks report, dispatches calls as a movie would, then compares the
 * pending action and the heard list.
 */
#include "frontend/calls/frontend_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"

namespace mk = platform::moviekit;

namespace {

// One log for hooks and inner host, in call order. Tests compare it whole, so an extra, missing or
// reordered entry fails them.
std::vector<std::string> gHeard;

// Answers nothing itself; whatever reaches it was not the front end's.
class InnerHost : public GameplayCallHost {
 public:
  void RequestTogglePlayStop() override {}
  uint32_t& GameFlags() override { return flags; }
  void ShowToolTip(const ToolTipRequest&) override {}
  void HideToolTip(int32_t) override {}
  void HideAllToolTips(int32_t) override {}
  bool EditMode() override { return true; }
  void PlaySoundByName(const std::string&) override {}
  bool RunningUnderMacWrapper() override { return false; }
  bool MouseButtonsSwapped() override { return false; }
  bool LeftHandedKeyboard() override { return false; }
  std::string LanguageCode() override { return ""; }
  // Logged with its own prefix, so a sub-call that the front end lets through can't pass for one
  // of its hooks.
  bool RadialMenuCall(const std::string& sub, const MovieValue*, int32_t, MovieValue*) override {
    gHeard.push_back("inner " + sub);
    return false;
  }
  bool FilteringCall(const std::string&, const MovieValue*, int32_t, MovieValue*) override { return false; }
  void ChainEvent(const std::string&) override {}
  void SetCoverflowLoaded(bool) override {}
  bool MaterialModeCurrent() override { return false; }
  void CoverflowSelectName(const std::string&) override {}
  void CoverflowSelectIndex(int32_t) override {}
  void ReleaseThumbnail(const std::string&) override {}
  uint32_t PlayBlockFlags() override { return 0; }
  bool WideScreenClass() override { return true; }
  float AspectRatio() override { return 16.0f / 9.0f; }
  SafeZone GetSafeZone() override { return {}; }
  uint32_t flags = 0;
};

// The aspect source reads this when called, so a test changes the display's shape by assigning
// here.
float gAspect = 16.0f / 9.0f;
bool gValidated = false;
// The menu's state as the manager would keep it.
bool gContextMode = false;
// 0 means that no action was set; the hook overwrites it and only the tests clear it.
int32_t gPending = 0;
uint32_t gPlayBlock = 0;

class FrontendCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    strings.Start();
    gHeard.clear();
    gValidated = false;
    gContextMode = false;
    gPending = 0;
    gPlayBlock = 0;
    RadialMenuHooks hooks;
    hooks.contextMenuMode = [] { return gContextMode; };
    hooks.setPendingAction = [](int32_t action) { gPending = action; };
    hooks.opened = [] { gPlayBlock |= 2u; };
    hooks.close = [] { gHeard.push_back("close"); };
    hooks.contextItem = [](int32_t n) { gHeard.push_back("context " + std::to_string(n)); };
    hooks.playSelectionSound = [](int32_t s) { gHeard.push_back("sound " + std::to_string(s)); };
    hooks.handleSelection = [](const char* item) { gHeard.push_back(std::string("manager ") + item); };
    hooks.validatedUgp = [] { return gValidated; };
    host.SetHooks(hooks);
    host.SetAspectSource([] { return gAspect; });
    // The registration takes the address of a fixture member, so TearDown has to undo it before
    // the fixture is destroyed.
    RegisterGameplayCallbacks(&host);
  }
  void TearDown() override {
    UnregisterGameplayCallbacks();
    strings.Stop();
  }
  // Goes through the same dispatch by name as a movie's call. A reply that nobody fills in reads
  // as "undefined".
  static std::string Call(const char* name, std::vector<MovieValue> args) {
    MovieSlot movie;
    MovieValue reply;
    ExternalInterfaceCallback::Dispatch(name, &movie, args.data(), static_cast<int32_t>(args.size()), &reply);
    return reply.ToText();
  }
  static void Select(const char* item) {
    Call("RadialMenu", {MovieValue::String("Select"), MovieValue::String(item)});
  }
  StringManager::Manager strings;
  InnerHost inner;
  // Declared after `inner`, whose address it takes: members are built in order and destroyed in
  // reverse.
  FrontendCallHost host{&inner};
};

TEST_F(FrontendCallsTest, SelectItemsBecomeActionsWithTheirSounds) {
  struct Case {
    const char* item;
    int32_t action;
    bool sound;
  } cases[] = {{"Object", 1, true},
               {"paint", 2, true},
               {"ResetWorld", 21, true},
               {"Remix", 24, true},
               {"ReturnToChallenges", 40, true},
               {"TermsPrivacy", 42, true},
               {"HintsTips", 16, true},
               {"RM", 0, false},
               {"Nothing", 0, false}};
  // Both are cleared for each item: "HintsTips" leaves 16 behind, which the next item, "RM", would
  // otherwise seem to have set.
  for (const Case& c : cases) {
    gHeard.clear();
    gPending = 0;
    Select(c.item);
    EXPECT_EQ(gPending, c.action) << c.item;
    EXPECT_EQ(gHeard, c.sound ? std::vector<std::string>{"sound 5"} : std::vector<std::string>{}) << c.item;
  }
  gHeard.clear();
  Select("RM:Quit");
  // The item reaches the manager whole, prefix included, with neither a sound nor a call to the
  // inner host.
  EXPECT_EQ(gHeard, std::vector<std::string>{"manager RM:Quit"});
}

TEST_F(FrontendCallsTest, ContextItemsDecideWhetherTheMenuCloses) {
  gContextMode = true;
  // "Rotate" is the one item here that leaves the menu open. "Object", an action in the ordinary
  // menu, closes it with a sound, and an unknown item closes it silently.
  struct Case {
    const char* item;
    std::vector<std::string> heard;
  } cases[] = {{"Delete", {"context 4", "close", "sound 8"}},
               {"Rotate", {"context 1", "sound 7"}},
               {"ToggleKeyObject", {"context 7", "close", "sound 5"}},
               {"Object", {"close", "sound 5"}},
               {"Nothing", {"close"}}};
  for (const Case& c : cases) {
    gHeard.clear();
    Select(c.item);
    EXPECT_EQ(gHeard, c.heard) << c.item;
  }
}

TEST_F(FrontendCallsTest, SaveCreationTellsFirstAndSavesOnItsOk) {
  Select("SaveCreation");
  EXPECT_EQ(gPending, 23);
  // Cleared so that the 0 expected below proves that the second choice waits for the dialog.
  gPending = 0;
  gValidated = true;
  Select("SaveCreation");
  EXPECT_EQ(gPending, 0);
  // An assertion, since CurrentDialog() is null without a dialog and is dereferenced below.
  ASSERT_TRUE(IsDialogShown());
  // It only informs: one button, OK in every language, not a "Yes" to nothing asked.
  EXPECT_STREQ(DialogAnswerKey(0), "$GUI_OK");
  EXPECT_EQ(DialogAnswerKey(1), nullptr);
  // The press only starts the outro; the dialog finishes at "Event_OnOutroEnd". The checks below
  // need the test movie to send that within this call.
  mk::CallFunction(CurrentDialog()->GetMovieSlot()->slot, "Event_mcButtonResponse0", {});
  EXPECT_FALSE(IsDialogShown());
  EXPECT_EQ(gPending, 23);
}

TEST_F(FrontendCallsTest, SafeZoneFollowsTheDisplayShapeAndOtherCallsPassThrough) {
  // 1.6 lies between the two shapes and gets the wide zone, 585 - 55 = 530 across, not the 448 of
  // 4:3.
  for (auto [aspect, zone] : {std::pair{16.0f / 9.0f, "[55, 585, 0, 360]"},
                              {4.0f / 3.0f, "[96, 544, 0, 360]"},
                              {1.6f, "[55, 585, 0, 360]"}}) {
    gAspect = aspect;
    EXPECT_EQ(Call("GetSafeZone", {}), zone) << aspect;
  }
  EXPECT_EQ(Call("GetSafeZone", {MovieValue::Number(1)}), "undefined") << "wrong count: no answer";
  Call("RadialMenu", {MovieValue::String("Open")});
  EXPECT_EQ(gPlayBlock, 2u);
  Call("RadialMenu", {MovieValue::String("SetIsLoaded"), MovieValue::String("yes")});
  // Covers "Open" as well: neither call was handed to the inner host.
  EXPECT_TRUE(gHeard.empty()) << "a mistyped flag is refused";
}

}  // namespace
