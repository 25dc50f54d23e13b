/*
 * Checks the movie call library from the called name through to what the host sees and the movie
 * gets back. A recording host stands in for the game: it logs actions as text and answers queries
 * from fields that the tests set. The fixture registers the library before each test and removes
 * it afterwards, since the callback list and host pointer are global. Further tests cover list
 * order and shadowing, the route through the movie kit, and the tooltip direction function, which
 * needs neither list nor host.
 */
#include "gameplay/script/external_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/text/name_hash.h"
#include "platform/moviekit/moviekit.h"

namespace {

using V = MovieValue;

// Only actions are logged; plain queries leave no entry. An empty log therefore shows that a call
// triggered none of the logged actions.
class RecordingHost : public GameplayCallHost {
 public:
  void RequestTogglePlayStop() override { log.push_back("toggle"); }
  // Hands out the field itself, so a handler's change to the bits can be read back from flags.
  uint32_t& GameFlags() override { return flags; }
  void ShowToolTip(const ToolTipRequest& r) override {
    log.push_back("tooltip " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + r.direction + " " +
                  r.textKey + " [" + r.secondText + "] " + std::to_string(r.flag));
  }
  void HideToolTip(int32_t n) override { log.push_back("hide " + std::to_string(n)); }
  void HideAllToolTips(int32_t f) override { log.push_back("hide all " + std::to_string(f)); }
  bool EditMode() override { return editMode; }
  void PlaySoundByName(const std::string& n) override { log.push_back("sound " + n); }
  bool RunningUnderMacWrapper() override { return mac; }
  bool MouseButtonsSwapped() override { return true; }
  bool LeftHandedKeyboard() override { return true; }
  std::string LanguageCode() override { return language; }
  // The logged count leaves out the sub-command: "Select" with one further argument is logged as
  // "radial Select 1".
  bool RadialMenuCall(const std::string& sub, const V*, int32_t count, V* reply) override {
    log.push_back("radial " + sub + " " + std::to_string(count));
    *reply = V::Bool(true);
    return true;
  }
  bool FilteringCall(const std::string& sub, const V*, int32_t count, V*) override {
    log.push_back("filter " + sub + " " + std::to_string(count));
    return true;
  }
  void ChainEvent(const std::string& e) override { log.push_back("chain " + e); }
  void SetCoverflowLoaded(bool l) override {
    log.push_back(std::string("coverflow loaded ") + (l ? "1" : "0"));
  }
  bool MaterialModeCurrent() override { return materialMode; }
  void CoverflowSelectName(const std::string& n) override { log.push_back("select name " + n); }
  void CoverflowSelectIndex(int32_t i) override { log.push_back("select index " + std::to_string(i)); }
  void ReleaseThumbnail(const std::string& n) override { log.push_back("release " + n); }
  uint32_t PlayBlockFlags() override { return playBlock; }
  bool WideScreenClass() override { return wide; }
  float AspectRatio() override { return aspect; }
  // The order is left, top, right, bottom. Four different values expose any mix-up: the movie must
  // receive [10, 30, 20, 40].
  SafeZone GetSafeZone() override { return {10, 20, 30, 40}; }

  std::vector<std::string> log;
  // The tests change these fields to steer the handlers; each test starts from the defaults
  // because the fixture, and the host with it, is built anew.
  uint32_t flags = 0, playBlock = 0;
  bool editMode = true, mac = false, materialMode = false, wide = false;
  float aspect = 4.0f / 3.0f;
  std::string language = "en-gb";
};

// The host is a member, so it still exists when TearDown destroys the callbacks that use it.
class ExternalCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterGameplayCallbacks(&host);
    RegisterChainCallback(&host);
  }
  void TearDown() override { UnregisterGameplayCallbacks(); }

  // Passes a real slot, so a known name runs its handler instead of giving kNameExists. An empty
  // vector gives a count of 0, for which Dispatch does not look at the argument pointer.
  DispatchResult Call(const char* name, std::vector<V> args, V* reply = nullptr) {
    return ExternalInterfaceCallback::Dispatch(name, &movie, args.data(), static_cast<int32_t>(args.size()),
                                               reply);
  }

  RecordingHost host;
  MovieSlot movie;
};

TEST_F(ExternalCallsTest, EveryNameDispatchesToItsHandler) {
  struct Case {
    const char* name;
    std::vector<V> args;
    std::string log;    // what the host saw ("" for nothing)
    std::string reply;  // what went back to the movie
  };
  // The two tooltip rows cover both argument forms. At (320, 180) the scaled height is 225 and
  // "North" stays; at (10, 10) it is 12.5, above the 108 limit, so "North" becomes "South".
  // ControlConfig gives 3 because this host reports both settings as true.
  const std::vector<Case> cases = {
      {"TogglePlayStop", {}, "toggle", "undefined"},
      {"ShowToolTip",
       {V::Number(320), V::Number(180), V::Number(50), V::Number(20), V::String("North"), V::String("$KEY"),
        V::Bool(true)},
       "tooltip 320 180 North $KEY [] 1",
       "undefined"},
      {"ShowToolTip",
       {V::Number(10), V::Number(10), V::Number(50), V::Number(20), V::String("North"), V::String("$KEY"),
        V::String("more"), V::Number(0)},
       "tooltip 10 10 South $KEY [more] 0",
       "undefined"},
      {"HideToolTip", {V::Number(3)}, "hide 3", "undefined"},
      {"HideAllToolTips", {V::Bool(true)}, "hide all 1", "undefined"},
      {"IsPlayModeActive", {}, "", "false"},
      {"PlaySoundEffect", {V::String("ui_click")}, "sound ui_click", "undefined"},
      {"GetPlatform", {}, "", "\"WIN32\""},
      {"GetPlatformWithMAC", {}, "", "\"WIN32\""},
      {"IsPointerPlatform", {}, "", "true"},
      {"ControlConfig", {}, "", "3"},
      {"GetLanguage", {}, "", "\"gb\""},
      {"RadialMenu", {V::String("Select"), V::String("Paint")}, "radial Select 1", "true"},
      {"RadialMenu", {V::String("Open")}, "radial Open 0", "true"},
      {"Coverflow", {V::String("SetIsLoaded"), V::Bool(true)}, "coverflow loaded 1", "undefined"},
      {"Coverflow", {V::String("Select"), V::Number(4)}, "select index 4", "undefined"},
      {"Coverflow",
       {V::String("RemoveThumbnail"), V::String("Thumb:Plank")},
       "release Thumb:Plank",
       "undefined"},
      {"Filtering", {V::String("NextPage")}, "filter NextPage 0", "undefined"},
      {"HUD", {V::String("GetPlayStopVisible")}, "", "true"},
      {"HUD", {V::String("IsAspectRadio43"), V::String("Coverflow")}, "", "true"},
      {"GetSafeZone", {}, "", "[10, 30, 20, 40]"},
      {"ZanvilChain", {V::String("ShowFinished")}, "chain ShowFinished", "undefined"},
  };
  for (const Case& c : cases) {
    host.log.clear();
    // A fresh value for each case, so "undefined" proves that the handler sent no answer rather
    // than showing one left from an earlier case.
    V reply;
    EXPECT_EQ(Call(c.name, c.args, &reply), DispatchResult::kHandled) << c.name;
    // The log is cleared for each case, and back() must not be called on an empty vector, hence
    // the check first.
    EXPECT_EQ(host.log.empty() ? "" : host.log.back(), c.log) << c.name;
    EXPECT_EQ(reply.ToText(), c.reply) << c.name;
  }
}

TEST_F(ExternalCallsTest, UnknownNamesBadCountsAndBadTypesChangeNothing) {
  struct Case {
    const char* name;
    std::vector<V> args;
    DispatchResult result;
  };
  // The rows cover missing, surplus and mistyped arguments as well as unknown sub-commands. 1e12
  // is a finite number but beyond 32 bits, and 0.0 / 0.0 is NaN, which is not accepted as a number
  // at all.
  const std::vector<Case> cases = {
      {"NoSuchCall", {}, DispatchResult::kUnknown},
      {"", {}, DispatchResult::kUnknown},
      {"TogglePlayStop", {V::Bool(true)}, DispatchResult::kRefused},
      {"OverTrashCan", {}, DispatchResult::kRefused},
      {"OverTrashCan", {V::String("yes")}, DispatchResult::kRefused},
      {"ShowToolTip", {V::Number(1), V::Number(2)}, DispatchResult::kRefused},
      {"ShowToolTip",
       {V::String("1"), V::Number(2), V::Number(3), V::Number(4), V::String("N"), V::String("K"),
        V::Bool(true)},
       DispatchResult::kRefused},
      {"ShowToolTip",
       {V::Number(1e12), V::Number(2), V::Number(3), V::Number(4), V::String("N"), V::String("K"),
        V::Bool(true)},
       DispatchResult::kRefused},
      {"HideToolTip", {V::Number(1), V::Number(2)}, DispatchResult::kRefused},
      {"HideToolTip", {V::Number(0.0 / 0.0)}, DispatchResult::kRefused},
      {"PlaySoundEffect", {V::Number(5)}, DispatchResult::kRefused},
      {"RadialMenu", {}, DispatchResult::kRefused},
      {"RadialMenu", {V::String("Explode")}, DispatchResult::kRefused},
      {"RadialMenu", {V::String("Select")}, DispatchResult::kRefused},
      {"Coverflow", {V::String("Select")}, DispatchResult::kRefused},
      {"Coverflow", {V::String("RemoveThumbnail"), V::String("Plank")}, DispatchResult::kRefused},
      {"Filtering", {V::Number(1)}, DispatchResult::kRefused},
      {"HUD", {V::String("Unknown")}, DispatchResult::kRefused},
      {"ZanvilChain", {V::String("Other")}, DispatchResult::kRefused},
  };
  // With bit 0 set, an OverTrashCan call wrongly accepted as true would turn the flags into 3.
  // Starting from 0, the same mistake would leave no trace.
  host.flags = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.name, c.args), c.result) << c.name;
  }
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(host.flags, 1u);
  // A known name without a movie is only a probe: it reports kNameExists, and the log must stay
  // empty because no handler runs.
  EXPECT_EQ(ExternalInterfaceCallback::Dispatch("TogglePlayStop", nullptr, nullptr, 0),
            DispatchResult::kNameExists);
  EXPECT_TRUE(host.log.empty());
}

TEST_F(ExternalCallsTest, TrashCanPlayModeAndCoverflowTextSelection) {
  EXPECT_EQ(Call("OverTrashCan", {V::Bool(true)}), DispatchResult::kHandled);
  EXPECT_EQ(host.flags, 0u);  // trash can not shown
  // Bit 0 is now set, so the same call adds bit 1 and gives 3; passing false then removes bit 1
  // alone and leaves 1.
  host.flags = 1;
  Call("OverTrashCan", {V::Bool(true)});
  EXPECT_EQ(host.flags, 3u);
  Call("OverTrashCan", {V::Bool(false)});
  EXPECT_EQ(host.flags, 1u);

  V reply;
  host.editMode = false;
  Call("IsPlayModeActive", {}, &reply);
  EXPECT_TRUE(reply.b);

  // Selecting by name outside material mode is handled, not refused, yet nothing reaches the host.
  // The same call is logged once materialMode is true.
  EXPECT_EQ(Call("Coverflow", {V::String("Select"), V::String("Red")}), DispatchResult::kHandled);
  EXPECT_TRUE(host.log.empty());
  host.materialMode = true;
  Call("Coverflow", {V::String("Select"), V::String("Red")});
  EXPECT_EQ(host.log, (std::vector<std::string>{"select name Red"}));

  // Two characters are no longer than the three-character prefix, so there is no remainder to
  // return.
  host.language = "en";
  Call("GetLanguage", {}, &reply);
  EXPECT_EQ(reply.text, "");
  host.wide = true;
  // The same expression as in the handler, so the two floats are equal and the strict comparison
  // gives false. The later 1.7 lies just below 1.778 and gives true.
  host.aspect = 16.0f / 9.0f;
  Call("HUD", {V::String("IsAspectRadio43")}, &reply);
  EXPECT_FALSE(reply.b);
  host.aspect = 1.7f;
  Call("HUD", {V::String("IsAspectRadio43")}, &reply);
  EXPECT_TRUE(reply.b);
  // Any non-zero value hides the control; which bit is set does not matter.
  host.playBlock = 4;
  Call("HUD", {V::String("GetPlayStopVisible")}, &reply);
  EXPECT_FALSE(reply.b);
  host.mac = true;
  Call("GetPlatformWithMAC", {}, &reply);
  EXPECT_EQ(reply.text, "MAC");
}

TEST_F(ExternalCallsTest, ListRunsFromLastRegisteredAndUnlinksOnDestruction) {
  int count = 0;
  for (ExternalInterfaceCallback* c = ExternalInterfaceCallback::Head(); c; c = c->Next()) ++count;
  // 17 library objects plus the chain object. This number must follow when a row is added to the
  // library's table.
  EXPECT_EQ(count, 18);
  // The fixture registers the chain callback last, which puts it at the head.
  EXPECT_EQ(ExternalInterfaceCallback::Head()->NameHash(), StringHashUntil("ZanvilChain", '\0'));
  RegisterGameplayCallbacks(&host);  // a second registration adds nothing
  count = 0;
  for (ExternalInterfaceCallback* c = ExternalInterfaceCallback::Head(); c; c = c->Next()) ++count;
  EXPECT_EQ(count, 18);
  {
    // A newer object with a known name shadows the older one while it lives.
    class Shadow : public ExternalInterfaceCallback {
     public:
      Shadow() : ExternalInterfaceCallback("GetPlatform") {}
      // Never calls Reply, so the reply stays Undefined. That also shows that the older
      // "GetPlatform" object, which would answer "WIN32", did not run.
      bool Invoke(const MovieValue*, int32_t) override {
        seenMethod = RunningMethod();
        return true;
      }
      // A copy of the text, because RunningMethod is null again once Dispatch returns.
      std::string seenMethod;
    } shadow;
    V reply;
    EXPECT_EQ(Call("GetPlatform", {}, &reply), DispatchResult::kHandled);
    EXPECT_EQ(reply.kind, V::Kind::Undefined);
    EXPECT_EQ(shadow.seenMethod, "GetPlatform");
    EXPECT_EQ(shadow.RunningMethod(), nullptr);
  }
  V reply;
  // The shadow left its scope and unlinked itself, so the search reaches the library's object
  // again.
  Call("GetPlatform", {}, &reply);
  EXPECT_EQ(reply.text, "WIN32");
  // TearDown calls this a second time; by then nothing is owned and only the flags and host
  // pointer are reset.
  UnregisterGameplayCallbacks();
  EXPECT_EQ(ExternalInterfaceCallback::Head(), nullptr);
}

TEST_F(ExternalCallsTest, MovieCallsArriveThroughTheKit) {
  platform::moviekit::ResetForTesting();
  ConnectExternalCallsToMovies();
  V reply;
  EXPECT_TRUE(platform::moviekit::FireExternalCall(0, "IsPointerPlatform", {}, &reply));
  EXPECT_TRUE(reply.b);
  // HideToolTip needs one number, so the call is refused, and the movie side sees that as false.
  EXPECT_FALSE(platform::moviekit::FireExternalCall(0, "HideToolTip", {}));
  EXPECT_TRUE(platform::moviekit::FireExternalCall(0, "TogglePlayStop", {}));
  EXPECT_EQ(host.log, (std::vector<std::string>{"toggle"}));
  // The fixture does not undo the connection, so the test removes it itself and later tests do not
  // inherit it.
  SetExternalCallEntry(nullptr);
}

TEST(ToolTipDirectionTest, TurnsAwayFromTheScreenEdges) {
  // Positions in movie space: top-left, top-right, bottom-left, bottom-right,
  // the middle, top middle, right middle, bottom middle, left middle.
  struct Zone {
    const char* name;
    float x, y;
  };
  // Scaled by 1.25, x = 100, 320, 500 become 125, 400, 625 and y = 50, 180, 300 become 62.5, 225,
  // 375. The outer values lie beyond the limits and the middle ones between them, so the nine
  // points cover every combination of edges.
  const Zone zones[] = {{"TL", 100, 50}, {"TR", 500, 50}, {"BL", 100, 300}, {"BR", 500, 300}, {"M", 320, 180},
                        {"T", 320, 50},  {"R", 500, 180}, {"B", 320, 300},  {"L", 100, 180}};
  struct Row {
    const char* direction;
    const char* turned[9];  // by zone, in the order above
  };
  // In the "NorthEast" row, TL touches only the top for this direction and gives "SouthEast", TR
  // flips both halves to "SouthWest", and BR flips only the horizontal half to "NorthWest". "Up"
  // is not a known direction and must come back unchanged everywhere.
  const Row rows[] = {
      {"North", {"South", "South", "North", "North", "North", "South", "North", "North", "North"}},
      {"NorthEast",
       {"SouthEast", "SouthWest", "NorthEast", "NorthWest", "NorthEast", "SouthEast", "NorthWest",
        "NorthEast", "NorthEast"}},
      {"East", {"East", "West", "East", "West", "East", "East", "West", "East", "East"}},
      {"SouthEast",
       {"SouthEast", "SouthWest", "NorthEast", "NorthWest", "SouthEast", "SouthEast", "SouthWest",
        "NorthEast", "SouthEast"}},
      {"South", {"South", "South", "North", "North", "South", "South", "South", "North", "South"}},
      {"SouthWest",
       {"SouthEast", "SouthWest", "NorthEast", "NorthWest", "SouthWest", "SouthWest", "SouthWest",
        "NorthWest", "SouthEast"}},
      {"West", {"East", "West", "East", "West", "West", "West", "West", "West", "East"}},
      {"NorthWest",
       {"SouthEast", "SouthWest", "NorthEast", "NorthWest", "NorthWest", "SouthWest", "NorthWest",
        "NorthWest", "NorthEast"}},
      {"Up", {"Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up"}},
  };
  for (const Row& r : rows) {
    // The 9 must match both the zones and the turned array; a new zone needs a new column in every
    // row.
    for (int z = 0; z < 9; ++z) {
      EXPECT_EQ(FlipToolTipDirection(r.direction, zones[z].x, zones[z].y), r.turned[z])
          << r.direction << " at " << zones[z].name;
    }
  }
  // Zone edges: y' < 108 is y < 86.4, x' > 560 is x > 448.
  EXPECT_EQ(FlipToolTipDirection("North", 320, 86.3f), "South");
  // 86.5 scales to 108.125, just past the limit, while 86.3 gives 107.875 and still counts as top.
  EXPECT_EQ(FlipToolTipDirection("North", 320, 86.5f), "North");
  // 448.1 scales to 560.125 and turns; 447.9 scales to 559.875 and does not.
  EXPECT_EQ(FlipToolTipDirection("East", 448.1f, 180), "West");
  EXPECT_EQ(FlipToolTipDirection("East", 447.9f, 180), "East");
}

}  // namespace
