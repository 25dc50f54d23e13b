#include "platform/moviekit/moviekit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace mk = platform::moviekit;

namespace {

class MovieKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
  }
};

TEST_F(MovieKitTest, LoadsByContractAndRefusesMissingEmptyOrBrokenOnes) {
  EXPECT_EQ(mk::LoadMovie("", 0, 0), mk::kNoSlot);
  EXPECT_EQ(mk::LoadMovie("Missing.gfx", 0, 0), mk::kNoSlot);
  EXPECT_EQ(mk::LoadMovie("Broken.gfx", 0, 0), mk::kNoSlot);
  // The refusal names the line that cannot be read, its bytes made printable.
  EXPECT_EQ(mk::LastLoadError(), "its contract cannot be read at line 1 (\"method\")");
  EXPECT_EQ(mk::LoadMovie("BrokenLater.gfx", 0, 0), mk::kNoSlot);
  EXPECT_EQ(mk::LastLoadError(), "its contract cannot be read at line 3 (\"shape 0 zz 10 \\xff\\xfe\")");
  for (int i = 0; i < mk::kSlotCount; ++i) EXPECT_EQ(mk::LoadMovie("Sample.gfx", i, 1), i);
  EXPECT_EQ(mk::LoadMovie("Sample.gfx", 0, 0), mk::kNoSlot);
  mk::ReleaseMovie(4);
  EXPECT_FALSE(mk::IsLoaded(4));
  EXPECT_EQ(mk::LoadMovie("Sample.gfx", 2, 0), 4);
}

TEST_F(MovieKitTest, InvokeChecksContractAndFormatAndRecordsTranscript) {
  int32_t slot = mk::LoadMovie("Sample.gfx", 1, 3);
  mk::ClearTranscript();
  EXPECT_TRUE(mk::Invoke(slot, "_level0.showToolTip", "%d %s %b",
                         {mk::Value::Number(7), mk::Value::String("N"), mk::Value::Bool(true)}));
  EXPECT_FALSE(mk::Invoke(slot, "_level0.showToolTip", "%d", {mk::Value::String("x")}));
  EXPECT_FALSE(mk::Invoke(slot, "_level0.showToolTip", "%d %d", {mk::Value::Number(1)}));
  EXPECT_FALSE(mk::Invoke(slot, "_level0.unknown", "", {}));
  EXPECT_FALSE(mk::Invoke(9, "_level0.showToolTip", "", {}));
  mk::Value reply;
  EXPECT_TRUE(mk::InvokeArgs(slot, "_root.IsReady", {}, &reply));
  EXPECT_TRUE(reply.IsBool() && reply.b);
  mk::SetReply("Sample.gfx", "_root.IsReady", mk::Value::Bool(false));
  EXPECT_TRUE(mk::InvokeArgs(slot, "_root.IsReady", {}, &reply));
  EXPECT_FALSE(reply.b);
  const auto& t = mk::Transcript();
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0], "Sample.gfx:_level0.showToolTip(7, \"N\", true)");
  EXPECT_EQ(t[5], "Sample.gfx:_root.IsReady()");
}

TEST_F(MovieKitTest, TranscriptKeepsTheMostRecentLinesAndCountsTheRest) {
  const std::size_t total = 3 * mk::kTranscriptKeep + 17;
  for (std::size_t i = 0; i < total; ++i) mk::OnKeyDown(static_cast<uint32_t>(i));
  const auto& t = mk::Transcript();
  EXPECT_GE(t.size(), mk::kTranscriptKeep);
  EXPECT_LE(t.size(), 2 * mk::kTranscriptKeep);
  EXPECT_EQ(mk::DroppedTranscriptLines() + t.size(), total);
  EXPECT_EQ(t.back(), "keydown " + std::to_string(total - 1));
  EXPECT_EQ(t.front(), "keydown " + std::to_string(mk::DroppedTranscriptLines()));
  mk::ClearTranscript();
  EXPECT_TRUE(mk::Transcript().empty());
  EXPECT_EQ(mk::DroppedTranscriptLines(), 0u);
}

TEST_F(MovieKitTest, VariablesAlphaFlagsAndFocus) {
  int32_t slot = mk::LoadMovie("Sample.gfx", 1, 3);
  mk::Value v;
  ASSERT_TRUE(mk::GetVariable(slot, "_root.count", &v));
  EXPECT_EQ(v.number, 3);
  EXPECT_TRUE(mk::SetVariable(slot, "_root.count", mk::Value::Number(4)));
  EXPECT_FALSE(mk::SetVariable(slot, "_root.other", mk::Value::Number(4)));
  ASSERT_TRUE(mk::GetVariable(slot, "_root.count", &v));
  EXPECT_EQ(v.number, 4);
  mk::SetSlotAlpha(slot, 0.25f);
  mk::SetSlotFlags(slot, 0x18);
  EXPECT_EQ(mk::SlotAlpha(slot), 0.25f);
  EXPECT_EQ(mk::SlotFlags(slot), 0x18u);

  int owners[21];
  EXPECT_EQ(mk::TopFocusLevel(), -1);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(mk::RequestInputFocus(i, &owners[i]));
  EXPECT_FALSE(mk::RequestInputFocus(30, &owners[20]));
  EXPECT_TRUE(mk::RequestInputFocus(25, &owners[3]));  // update in place
  EXPECT_EQ(mk::TopFocusLevel(), 25);
  mk::ReleaseInputFocus(&owners[3]);
  EXPECT_EQ(mk::TopFocusLevel(), 19);
}

TEST_F(MovieKitTest, InputAnswersAndExternalCallsReachTheHandler) {
  mk::SetKeyAnswer(13, true);
  mk::SetMouseAnswer(1, 2);
  EXPECT_TRUE(mk::OnKeyDown(13));
  EXPECT_FALSE(mk::OnKeyDown(8));
  EXPECT_EQ(mk::OnMouseDown(400, 225, 1), 2);
  EXPECT_EQ(mk::OnMouseUp(400, 225, 4), 0);

  EXPECT_FALSE(mk::FireExternalCall(0, "Anything", {}));
  std::string seen;
  mk::SetExternalCallHandler(
      [&](int32_t, const std::string& name, const std::vector<mk::Value>& args, mk::Value* reply) {
        seen = name;
        *reply = mk::Value::Number(static_cast<double>(args.size()));
        return true;
      });
  mk::Value reply;
  EXPECT_TRUE(mk::FireExternalCall(0, "Ping", {mk::Value::Bool(true)}, &reply));
  EXPECT_EQ(seen, "Ping");
  EXPECT_EQ(reply.number, 1);
}

}  // namespace

namespace {

TEST_F(MovieKitTest, ScriptFiresEachCallOnceWhenDueAndItsMovieIsLoaded) {
  std::vector<std::string> calls;
  mk::SetExternalCallHandler(
      [&](int32_t slot, const std::string& name, const std::vector<mk::Value>& args, mk::Value*) {
        calls.push_back(std::to_string(slot) + ":" + name);
        for (const mk::Value& a : args) calls.back() += " " + a.ToText();
        return true;
      });
  ASSERT_TRUE(mk::SetScript("0.5 Sample.gfx Play; 1 Other.gfx Wait ;2 Sample.gfx Stop:Now,2,true;"));
  // Times count from the movie's load, not from the start.
  EXPECT_EQ(mk::Advance(1.0f), 0);
  const int32_t slot = mk::LoadMovie("Sample.gfx", 0, 0);
  EXPECT_EQ(mk::Advance(0.25f), 0);
  EXPECT_EQ(mk::Advance(0.5f), 1);
  // Due, but its movie is not loaded: it waits rather than firing into nothing.
  EXPECT_EQ(mk::Advance(1.5f), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{std::to_string(slot) + ":Play",
                                             std::to_string(slot) + ":Stop \"Now\" 2 true"}));
  EXPECT_EQ(mk::PendingScriptEntries(), 1);
  EXPECT_NEAR(mk::AdvancedTime(), 3.25, 1e-6);
  mk::SetExternalCallHandler(nullptr);
}

TEST_F(MovieKitTest, MalformedScriptsAreRefusedWhole) {
  // Calls are written as in a contract; a bad one refuses the script too.
  for (const char* bad : {"x Sample.gfx Play", "1 Sample.gfx", "1 Sample.gfx Play extra", "-1 Sample.gfx Play",
                          "1 Sample.gfx Play; nan Sample.gfx Stop", "1 Sample.gfx Stop:", "1 Sample.gfx :Now",
                          "1 Sample.gfx Pick:$_root.Fill", "1 Sample.gfx Stop:a,,b"}) {
    EXPECT_FALSE(mk::SetScript(bad)) << bad;
    EXPECT_EQ(mk::PendingScriptEntries(), 0) << bad;
  }
}

}  // namespace

namespace {

TEST(MovieTextTest, PlainAndCompressedMovieFiles) {
  const std::string text = "method _root.x\nshape 0 0 10 10\n";
  std::string out, error;
  ASSERT_TRUE(mk::MovieText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &out, &error));
  EXPECT_EQ(out, text);
  // "CMK", version 1, the inflated size, then a zlib stream of "hello".
  const std::vector<uint8_t> packed = {'C',  'M',  'K',  1,    5,    0,    0,    0,    0x78, 0x9c, 0xcb,
                                       0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x06, 0x2c, 0x02, 0x15};
  ASSERT_TRUE(mk::MovieText(packed.data(), packed.size(), &out, &error)) << error;
  EXPECT_EQ(out, "hello");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"cut header", {'C', 'M', 'K', 1, 5}},
      {"unknown version",
       [&] {
         auto b = packed;
         b[3] = 2;
         return b;
       }()},
      {"size too small",
       [&] {
         auto b = packed;
         b[4] = 4;
         return b;
       }()},
      {"size too large",
       [&] {
         auto b = packed;
         b[4] = 6;
         return b;
       }()},
      {"size beyond the limit",
       [&] {
         auto b = packed;
         b[7] = 0x7F;
         return b;
       }()},
      {"damaged stream",
       [&] {
         auto b = packed;
         b[12] ^= 0xFF;
         return b;
       }()},
      {"cut stream", std::vector<uint8_t>(packed.begin(), packed.end() - 6)},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(mk::MovieText(c.bytes.data(), c.bytes.size(), &out, &error)) << c.what;
}

TEST_F(MovieKitTest, ContractLinesOfShapesAnswersImagesAndFontsAreChecked) {
  const std::string folder = ::testing::TempDir() + "/kit_contracts";
  std::filesystem::create_directories(folder);
  mk::SetContractFolder(folder);
  struct Case {
    const char* text;
    bool loads;
  } cases[] = {
      {"shape 0 0 800 450\nshape 1 2 3 4 0x80FF0000 hidden\nanswer _root.a Done\nimage TCA:x\nfont Body\n",
       true},
      {"shape 0 0 800\n", false},
      {"shape 0 0 800 x\n", false},
      {"shape 0 0 1e9 10\n", false},
      {"shape 0 0 1 1 0x1FFFFFFFF\n", false},
      {"answer _root.a\n", false},
      {"answer _root.a Two words\n", false},
      {"image a b\n", false},
      {"bitmap Logo 0 5\n", false},
      {"bitmap Logo 5\n", false},
      {"bitmap Logo 5 5000\n", false},
      {"shape 0 0 800 450\nfont Body\ntext - 1 2 12 0xFF00FF00 \"A label\"\ntext _root.SetT 1 2 12\n", true},
      {"text _root.SetT 1 2\n", false},
      {"text _root.SetT 1 2 0\n", false},
      {"text _root.SetT 1 2 12 green\n", false},
      {"text _root.SetT 1 2 12 \"open\n", false},
      {"shape 0 0 800 450\nfont Body\ntext _root.SetT[1] 1 2 12\n", true},
      {"text _root.SetT[] 1 2 12\n", false},
      {"text _root.SetT[1]x 1 2 12\n", false},
      {"shape 0 0 800 450 show=\n", false},
      {"shape 0 0 800 450 show=_root.A hide=_root.B\nfont Body\n", true},
      {"shape 0 0 800 450\nfont Body\npicture _root.SetT{Frame0}[1] 10 10 50 40 @g\n", true},
      {"picture _root.SetT 10 10 50 40\n", false},
      {"picture _root.SetT[1] 50 10 10 40\n", false},
      {"picture _root.SetT[1] 10 10 50\n", false},
      {"picture _root.SetT[1] 10 10 50 40 g\n", false},
      {"shape 0 0 800 450\nfont Body\npicture _root.SetT[0] 10 10 50 40 @g reload=_root.Loaded\n", true},
      {"picture _root.SetT[0] 10 10 50 40 reload=\n", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "C" + std::to_string(n++) + ".gfx";
    std::FILE* f = std::fopen((folder + "/" + name + ".contract").c_str(), "w");
    std::fputs(c.text, f);
    std::fclose(f);
    const int32_t slot = mk::LoadMovie(name, 0, 1);
    EXPECT_EQ(slot != mk::kNoSlot, c.loads) << c.text;
    if (slot != mk::kNoSlot) {
      EXPECT_EQ(mk::MovieFonts(slot), std::vector<std::string>{"Body"});
      EXPECT_TRUE(mk::HitTest(slot, 2, 3, mk::kHitTestShapes));
      EXPECT_FALSE(mk::HitTest(slot, 900, 3, mk::kHitTestShapes));
      mk::ReleaseMovie(slot);
    }
  }
}

// A button works on a primary press and release both inside it, with the
// pointer in pixels of the view's viewport; it is a shape for the hit test.
TEST_F(MovieKitTest, ButtonCallsTheGameOnPressAndReleaseInside) {
  const std::string folder = ::testing::TempDir() + "/kit_buttons";
  std::filesystem::create_directories(folder);
  mk::SetContractFolder(folder);
  std::FILE* f = std::fopen((folder + "/Play.gfx.contract").c_str(), "w");
  // A small button drawn over a big one: where they overlap, the top one
  // takes the press. The small one clicks by name as it is pressed.
  std::fputs("button 700 400 780 440 TogglePlayStop 0xFF20A040\nbutton 100 100 400 200 Details\n"
             "button 300 160 380 190 Manage sound=GUI_Select\n", f);
  std::fclose(f);
  for (const char* bad :
       {"button 700 400 780 440\n", "button 700 400 780 440 Go hidden\n",
        "button 700 400 780 440 Go show=_root.A\n", "button 700 400 780 440 Go 0xFF 0xFF\n",
        "button 700 400 780 440 Go sound=\n", "button 700 400 780 440 Go sound=A sound=B\n"}) {
    f = std::fopen((folder + "/Bad.gfx.contract").c_str(), "w");
    std::fputs(bad, f);
    std::fclose(f);
    EXPECT_EQ(mk::LoadMovie("Bad.gfx", 0, 1), mk::kNoSlot) << bad;
  }
  std::vector<std::string> calls;
  mk::SetExternalCallHandler(
      [&](int32_t, const std::string& name, const std::vector<mk::Value>& args, mk::Value*) {
        calls.push_back(name + (args.empty() ? "" : ":" + args[0].text));
        return true;
      });
  const int32_t slot = mk::LoadMovie("Play.gfx", 0, 1);
  ASSERT_NE(slot, mk::kNoSlot);
  mk::Viewport vp;
  vp.width = 1600;  // two pixels a stage unit
  vp.height = 900;
  mk::SetViewport(slot, vp);
  EXPECT_TRUE(mk::HitTest(slot, 1500, 850, mk::kHitTestShapes));
  EXPECT_FALSE(mk::HitTest(slot, 750, 425, mk::kHitTestShapes));
  auto press = [&](float x0, float y0, float x1, float y1, int32_t button) {
    mk::Event e;
    e.type = mk::Event::kMouseDown;
    e.x = x0;
    e.y = y0;
    e.button = button;
    mk::HandleEvent(slot, e);
    e.type = mk::Event::kMouseUp;
    e.x = x1;
    e.y = y1;
    mk::HandleEvent(slot, e);
  };
  press(750, 425, 750, 425, 0);    // outside (stage 375, 212)
  press(1500, 850, 100, 100, 0);   // dragged off before the release
  press(100, 100, 1500, 850, 0);   // pressed elsewhere, released over it
  press(1500, 850, 1500, 850, 1);  // the secondary button
  EXPECT_TRUE(calls.empty());
  press(1410, 810, 1550, 870, 0);
  EXPECT_EQ(calls, std::vector<std::string>{"TogglePlayStop"});
  calls.clear();
  press(700, 350, 700, 350, 0);  // on the small one
  press(400, 350, 400, 350, 0);  // on the big one beside it
  EXPECT_EQ(calls, (std::vector<std::string>{"PlaySoundEffect:GUI_Select", "Manage", "Details"}));
  mk::SetExternalCallHandler(nullptr);
}

// Records what Display hands over.
class TextRecorder final : public mk::Renderer {
 public:
  mk::Texture* CreateTexture() override { return nullptr; }
  void BeginDisplay(uint32_t, const mk::Viewport&, float, float, float, float) override {}
  void EndDisplay() override {}
  void SetMatrix(const mk::Matrix2D&) override {}
  void SetUserMatrix(const mk::Matrix2D&) override {}
  void SetColourTransform(const mk::ColourTransform& transform) override { alpha = transform.mul[3]; }
  void PushBlendMode(int32_t) override {}
  void PopBlendMode() override {}
  void SetVertexData(const void* vertices, int32_t count, int32_t format) override {
    if (format == mk::kVertexXY16i && count > 0) {
      const auto* v = static_cast<const mk::VertexXY16i*>(vertices);
      corners.push_back({v[0].x, v[0].y});
    }
  }
  void SetIndexData(const void*, int32_t, int32_t) override {}
  void DrawIndexedTriList(int32_t, int32_t, int32_t, int32_t, int32_t) override { ++panels; }
  void DrawBitmaps(const mk::BitmapDesc*, int32_t, int32_t, int32_t, mk::Texture*,
                   const mk::Matrix2D&) override {}
  void LineStyleDisable() override {}
  void LineStyleColour(uint32_t) override {}
  void FillStyleDisable() override {}
  void FillStyleColour(uint32_t) override {}
  void FillStyleBitmap(mk::Texture*, const mk::Matrix2D&) override {}
  void FillStyleGouraud(int32_t, mk::Texture*, mk::Texture*, mk::Texture*) override {}
  void BeginSubmitMask() override {}
  void EndSubmitMask() override {}
  void DrawText(const mk::TextField& field) override { texts.push_back(field); }
  int panels = 0;
  float alpha = -1;  // the colour transform's alpha factor
  std::vector<mk::TextField> texts;
  std::vector<std::pair<int, int>> corners;  // the first corner of each panel
};

// A pointer shape shows only once the movie was told where the pointer is
// and then sits relative to it (in stage units); methods show and hide
// shapes; a pointer shape is never under the pointer for the hit test.
TEST_F(MovieKitTest, PointerShapesFollowThePointerAndMethodsShowAndHideShapes) {
  const std::string folder = ::testing::TempDir() + "/kit_pointer";
  std::filesystem::create_directories(folder);
  mk::SetContractFolder(folder);
  std::FILE* f = std::fopen((folder + "/Cursor.gfx.contract").c_str(), "w");
  std::fputs(
      "method _root.HideCursor\nmethod _root.ShowCursor\nmethod _level1.ShowIcon\nmethod _level1.HideIcon\n"
      "shape 760 410 790 440 hidden show=_level1.ShowIcon hide=_level1.HideIcon\n"
      "pointer 0 0 12 18 0xFFFFFFFF show=_root.ShowCursor hide=_root.HideCursor\n",
      f);
  std::fclose(f);
  TextRecorder recorder;
  mk::SetRenderer(&recorder);
  const int32_t slot = mk::LoadMovie("Cursor.gfx", 0, 1);
  ASSERT_NE(slot, mk::kNoSlot);
  mk::Viewport vp;
  vp.width = 1600;  // two pixels a stage unit
  vp.height = 900;
  mk::SetViewport(slot, vp);
  auto drawn = [&] {
    recorder.corners.clear();
    EXPECT_TRUE(mk::Display(slot));
    return recorder.corners;
  };
  using Corners = std::vector<std::pair<int, int>>;
  EXPECT_EQ(drawn(), Corners{});
  mk::Event move;
  move.type = mk::Event::kMouseMove;
  move.x = 300;
  move.y = 200;
  mk::HandleEvent(slot, move);
  EXPECT_EQ(drawn(), (Corners{{150, 100}}));
  EXPECT_FALSE(mk::HitTest(slot, 302, 202, mk::kHitTestShapes));
  EXPECT_TRUE(mk::Invoke(slot, "_level1.ShowIcon", "", {}));
  EXPECT_TRUE(mk::Invoke(slot, "_root.HideCursor", "%d", {mk::Value::Number(0)}));
  EXPECT_EQ(drawn(), (Corners{{760, 410}}));
  EXPECT_TRUE(mk::Invoke(slot, "_level1.HideIcon", "", {}));
  EXPECT_TRUE(mk::Invoke(slot, "_root.ShowCursor", "%d", {mk::Value::Number(0)}));
  move.x = 1000;
  mk::HandleEvent(slot, move);
  EXPECT_EQ(drawn(), (Corners{{500, 100}}));
  mk::SetRenderer(nullptr);
}

// A text field shows its first text, then the first text argument of its
// method's latest invoke (wide text narrowed); empty fields draw nothing.
TEST_F(MovieKitTest, TextFieldsShowTheirMethodsLatestTextOverThePanels) {
  const std::string folder = ::testing::TempDir() + "/kit_text";
  std::filesystem::create_directories(folder);
  mk::SetContractFolder(folder);
  std::FILE* f = std::fopen((folder + "/Hud.gfx.contract").c_str(), "w");
  std::fputs(
      "method _root.SetScore\nmethod _root.SetTool\nshape 0 0 800 30 0xFF000000\n"
      "text - 10 8 14 0xFF80C0FF \"Score:\"\ntext _root.SetScore 90 8 14 0xFFFFFFFF \"0\"\n"
      "text _root.SetTool 10 430 16\ntext _root.SetScore[0] 700 8 14\n",
      f);
  std::fclose(f);
  TextRecorder recorder;
  mk::SetRenderer(&recorder);
  const int32_t slot = mk::LoadMovie("Hud.gfx", 0, 1);
  ASSERT_NE(slot, mk::kNoSlot);
  auto shown = [&] {
    recorder.texts.clear();
    EXPECT_TRUE(mk::Display(slot));
    std::vector<std::string> out;
    for (const mk::TextField& t : recorder.texts) out.push_back(t.text);
    return out;
  };
  EXPECT_EQ(shown(), (std::vector<std::string>{"Score:", "0"}));
  EXPECT_EQ(recorder.panels, 1);
  EXPECT_EQ(recorder.texts[1].x, 90.0f);
  EXPECT_EQ(recorder.texts[0].colour, 0xFF80C0FFu);
  EXPECT_TRUE(mk::Invoke(slot, "_root.SetScore", "%d %s", {mk::Value::Number(3), mk::Value::String("120")}));
  EXPECT_TRUE(mk::Invoke(slot, "_root.SetTool", "%ls", {mk::Value::Wide(u"Ramp \u00e9")}));
  // "[0]" picks the first argument, a number.
  // Wide text reaches the renderer in UTF-8.
  EXPECT_EQ(shown(), (std::vector<std::string>{"Score:", "120", "Ramp \xC3\xA9", "3"}));
  EXPECT_EQ(recorder.texts[2].height, 16.0f);
  EXPECT_TRUE(mk::Invoke(slot, "_root.SetScore", "%s", {mk::Value::String("")}));
  EXPECT_EQ(shown(), (std::vector<std::string>{"Score:", "Ramp \xC3\xA9"}));
  // Letters past the first plane come from their surrogate pair; a lone
  // surrogate is the replacement character.
  const std::u16string lone(1, static_cast<char16_t>(0xD800));
  EXPECT_TRUE(mk::Invoke(slot, "_root.SetTool", "%ls", {mk::Value::Wide(u"\u20ac\U0001F600" + lone + u"!")}));
  EXPECT_EQ(shown(), (std::vector<std::string>{"Score:", "\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD!"}));
  // The translator sees each shown text; what it declines shows as it stands.
  mk::SetTranslator([](const std::u16string& text, std::u16string* result) {
    if (text != u"Score:") return false;
    *result = u"Punkte \u00fc:";
    return true;
  });
  EXPECT_EQ(shown(), (std::vector<std::string>{"Punkte \xC3\xBC:", "\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD!"}));
  mk::SetTranslator(nullptr);
  // The slot's alpha fades all the movie draws, kept between invisible and
  // opaque.
  EXPECT_EQ(recorder.alpha, 1.0f);
  for (const auto& [set, drawn] : std::vector<std::pair<float, float>>{{0.25f, 0.25f}, {-1, 0}, {4, 1}}) {
    mk::SetSlotAlpha(slot, set);
    shown();
    EXPECT_EQ(recorder.alpha, drawn) << set;
  }
  mk::SetRenderer(nullptr);
}

// A box the game places: its texts stand where the latest invoke's numbers
// say, and only for the time the contract gives.
TEST_F(MovieKitTest, PlacedTextsFollowTheirInvokeAndGoAfterTheirTime) {
  const std::string folder = ::testing::TempDir() + "/kit_placed";
  std::filesystem::create_directories(folder);
  mk::SetContractFolder(folder);
  std::FILE* f = std::fopen((folder + "/Box.gfx.contract").c_str(), "w");
  std::fputs("method _root.NewBox\ntext _root.NewBox[0] 0 -20 16 at=1,2 for=2\n", f);
  std::fclose(f);
  for (const char* bad : {"method _root.A\ntext _root.A[0] 1 1 12 at=1\n",
                          "method _root.A\ntext _root.A[0] 1 1 12 at=x,2\n",
                          "method _root.A\ntext _root.A[0] 1 1 12 for=0\n"}) {
    f = std::fopen((folder + "/Bad.gfx.contract").c_str(), "w");
    std::fputs(bad, f);
    std::fclose(f);
    EXPECT_EQ(mk::LoadMovie("Bad.gfx", 0, 1), mk::kNoSlot) << bad;
  }
  TextRecorder recorder;
  mk::SetRenderer(&recorder);
  const int32_t slot = mk::LoadMovie("Box.gfx", 0, 1);
  ASSERT_NE(slot, mk::kNoSlot);
  auto shown = [&] {
    recorder.texts.clear();
    EXPECT_TRUE(mk::Display(slot));
    return recorder.texts;
  };
  EXPECT_TRUE(shown().empty());
  using V = mk::Value;
  EXPECT_TRUE(mk::InvokeArgs(slot, "_root.NewBox", {V::Number(250), V::Number(300), V::Number(120)}));
  std::vector<mk::TextField> texts = shown();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "250");
  EXPECT_EQ(texts[0].x, 300.0f);
  EXPECT_EQ(texts[0].y, 100.0f);
  mk::AdvanceMovie(slot, 1.5f, 0);
  EXPECT_EQ(shown().size(), 1u);
  mk::AdvanceMovie(slot, 1.0f, 0);
  EXPECT_TRUE(shown().empty());
  // A new box starts its time again; one without its place shows nowhere.
  EXPECT_TRUE(mk::InvokeArgs(slot, "_root.NewBox", {V::Number(10), V::String("left"), V::Number(0)}));
  EXPECT_TRUE(shown().empty());
  mk::SetRenderer(nullptr);
}

// A list panel: its group shows and hides with methods, its cells show the
// texts of an array argument and its buttons and answers call the game with
// arguments, fixed or taken from that array; a hidden button takes no press.
TEST_F(MovieKitTest, GroupsBoundTextsAndCallsWithArguments) {
  const std::string folder = ::testing::TempDir() + "/kit_groups";
  std::filesystem::create_directories(folder);
  mk::SetContractFolder(folder);
  std::FILE* f = std::fopen((folder + "/List.gfx.contract").c_str(), "w");
  std::fputs(
      "method _root.Show\nmethod _root.Hide\nmethod _root.Fill\nmethod _root.Load\nmethod _root.Flag\n"
      "show _root.Show list\nhide _root.Hide list\nswitch _root.Flag list\nanswer _root.Load Loaded:Done,true\n"
      "shape 0 0 10 10 @list\n"
      "button 100 100 200 200 Pick:\"Select\",$_root.Fill[0][1][1] @list\n"
      "text _root.Fill[0][0][1] 100 100 12 @list 0xFFFFFFFF\n",
      f);
  std::fclose(f);
  for (const char* bad :
       {"text _root.Fill[x] 1 2 12\n", "text _root.Fill[0 1 2 12\n", "button 1 1 2 2 Pick:$_root.Fill\n",
        "button 1 1 2 2 Pick: \n", "button 1 1 2 2 Pick:a,,b\n", "button 1 1 2 2 Pick:a\"b\n",
        "button 1 1 2 2 Go @a @b\n", "show _root.Show\n", "switch _root.Flag\n"}) {
    f = std::fopen((folder + "/Bad.gfx.contract").c_str(), "w");
    std::fputs(bad, f);
    std::fclose(f);
    EXPECT_EQ(mk::LoadMovie("Bad.gfx", 0, 1), mk::kNoSlot) << bad;
  }
  std::vector<std::string> calls;
  mk::SetExternalCallHandler(
      [&](int32_t, const std::string& name, const std::vector<mk::Value>& args, mk::Value*) {
        std::string line = name;
        for (const mk::Value& a : args) line += " " + a.ToText();
        calls.push_back(line);
        return true;
      });
  TextRecorder recorder;
  mk::SetRenderer(&recorder);
  const int32_t slot = mk::LoadMovie("List.gfx", 0, 1);
  ASSERT_NE(slot, mk::kNoSlot);
  auto click = [&] {
    mk::Event e;
    e.type = mk::Event::kMouseDown;
    e.x = e.y = 150;
    mk::HandleEvent(slot, e);
    e.type = mk::Event::kMouseUp;
    mk::HandleEvent(slot, e);
  };
  EXPECT_TRUE(mk::Display(slot));
  EXPECT_EQ(recorder.panels, 0);
  EXPECT_FALSE(mk::HitTest(slot, 150, 150, mk::kHitTestShapes));
  click();
  EXPECT_TRUE(calls.empty());

  EXPECT_TRUE(mk::InvokeArgs(slot, "_root.Load", {}));
  EXPECT_TRUE(mk::InvokeArgs(slot, "_root.Show", {}));
  click();  // shown, but nothing filled: the argument is undefined
  using V = mk::Value;
  EXPECT_TRUE(mk::InvokeArgs(slot, "_root.Fill",
                             {V::Array({V::Array({V::String("Thumb:Ramp"), V::String("Thumb:Plank")}),
                                        V::Array({V::Number(0), V::Number(1)})})}));
  click();
  EXPECT_EQ(calls, (std::vector<std::string>{"Loaded \"Done\" true", "Pick \"Select\" undefined",
                                             "Pick \"Select\" 1"}));
  recorder.panels = 0;
  EXPECT_TRUE(mk::Display(slot));
  EXPECT_EQ(recorder.panels, 2);
  ASSERT_EQ(recorder.texts.size(), 1u);
  EXPECT_EQ(recorder.texts[0].text, "Thumb:Plank");

  EXPECT_TRUE(mk::InvokeArgs(slot, "_root.Hide", {}));
  recorder.texts.clear();
  recorder.panels = 0;
  EXPECT_TRUE(mk::Display(slot));
  EXPECT_EQ(recorder.panels, 0);
  EXPECT_TRUE(recorder.texts.empty());

  // A switch follows its flag: true (or a number not 0) shows the group,
  // false, 0 or no flag hides it.
  for (const auto& [args, panels] : std::vector<std::pair<std::vector<V>, int>>{
           {{V::Bool(true)}, 2}, {{V::Bool(false)}, 0}, {{V::Number(1)}, 2}, {{V::Number(0)}, 0}, {{V::Bool(true)}, 2}, {{}, 0}}) {
    EXPECT_TRUE(mk::InvokeArgs(slot, "_root.Flag", args));
    recorder.panels = 0;
    EXPECT_TRUE(mk::Display(slot));
    EXPECT_EQ(recorder.panels, panels) << args.size();
  }
  mk::SetRenderer(nullptr);
  mk::SetExternalCallHandler(nullptr);
}

// Texts fit as the contract says (shrunk to a width, wrapped at spaces, a
// leading part dropped); a button that stands for an item shows and takes
// presses only while the item is there; the draw observer hears each text
// with its place and each shown button with the words on it.
TEST_F(MovieKitTest, TextsFitAndButtonsStandForTheirItems) {
  const std::string folder = ::testing::TempDir() + "/kit_fit";
  std::filesystem::create_directories(folder);
  mk::SetContractFolder(folder);
  std::FILE* f = std::fopen((folder + "/Menu.gfx.contract").c_str(), "w");
  std::fputs(
      "method _root.Fill\n"
      "text - 10 10 14 width=60 \"Back to the level\"\n"
      "text - 10 40 14 wrap=160 \"one two three four five six\"\n"
      "button 100 100 200 140 Pick:$_root.Fill[0][1] if=_root.Fill[0][1]\n"
      "button 100 150 200 190 Pick:$_root.Fill[1][1] if=_root.Fill[1][1]\n"
      "button 100 200 200 240 Other\n"
      "text _root.Fill[0][0] 110 110 12 drop=Thumb:\n"
      "text _root.Fill[1][0] 110 160 12 drop=Thumb:\n"
      "text - 300 300 12 \"$PROMPT\"\n"
      "text - 10 400 14 width=60 \"Zur\xC3\xBC" "ck zu R\xC3\xA4tseln\"\n",
      f);
  std::fclose(f);
  for (const char* bad : {"button 1 1 2 2 Go if=\n", "button 1 1 2 2 Go if=_root.Fill\n",
                          "button 1 1 2 2 Go if=_root.A[0] if=_root.B[0]\n", "text - 1 1 12 width=0\n",
                          "text - 1 1 12 wrap=x\n"}) {
    f = std::fopen((folder + "/Bad.gfx.contract").c_str(), "w");
    std::fputs(bad, f);
    std::fclose(f);
    EXPECT_EQ(mk::LoadMovie("Bad.gfx", 0, 1), mk::kNoSlot) << bad;
  }
  std::vector<std::string> calls;
  mk::SetExternalCallHandler([&](int32_t, const std::string& name, const std::vector<mk::Value>& args, mk::Value*) {
    calls.push_back(name + (args.empty() ? "" : " " + args[0].ToText()));
    return true;
  });
  std::vector<mk::DrawnWords> heard;
  mk::SetDrawObserver([&](const mk::DrawnWords& words) { heard.push_back(words); });
  TextRecorder recorder;
  mk::SetRenderer(&recorder);
  const int32_t slot = mk::LoadMovie("Menu.gfx", 0, 1);
  ASSERT_NE(slot, mk::kNoSlot);
  auto click = [&](int y) {
    mk::Event e;
    e.type = mk::Event::kMouseDown;
    e.x = 150;
    e.y = y;
    mk::HandleEvent(slot, e);
    e.type = mk::Event::kMouseUp;
    mk::HandleEvent(slot, e);
  };
  using V = mk::Value;
  EXPECT_TRUE(mk::InvokeArgs(slot, "_root.Fill", {V::Array({V::String("Thumb:Ramp"), V::Number(7)})}));
  mk::SetTranslator([](const std::u16string& text, std::u16string* result) {
    if (text != u"$PROMPT") return false;
    *result = u"Your name";
    return true;
  });
  EXPECT_TRUE(mk::Display(slot));
  // Once the text behind a key goes, its field keeps the words it showed.
  mk::SetTranslator(nullptr);
  heard.clear();
  recorder.texts.clear();
  recorder.panels = 0;
  EXPECT_TRUE(mk::Display(slot));
  std::vector<std::string> texts;
  for (const mk::TextField& t : recorder.texts) texts.push_back(t.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Back to the level", "one two three", "four five six", "Ramp", "Your name",
                                      "Zur\xC3\xBC" "ck zu R\xC3\xA4tseln"}));
  // 17 letters in 60 units; the wrapped lines 160 units (13 letters) at most, one
  // below the other.
  EXPECT_NEAR(recorder.texts[0].height * 6 / 7 * 17, 60.0f, 0.01f);
  // A letter of two bytes is still one letter.
  EXPECT_NEAR(recorder.texts[5].height * 6 / 7 * 17, 60.0f, 0.01f);
  EXPECT_EQ(recorder.texts[1].height, 14.0f);
  EXPECT_EQ(recorder.texts[2].y, 40.0f + 14.0f * 1.25f);
  EXPECT_EQ(recorder.panels, 2);  // the first item's button and the plain one
  click(160);                      // the second button stands for no item
  click(120);
  EXPECT_EQ(calls, std::vector<std::string>{"Pick 7"});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].movie, "Menu.gfx");
  ASSERT_EQ(heard[0].texts.size(), 6u);
  EXPECT_NEAR(heard[0].texts[0].width, 60.0f, 0.01f);
  ASSERT_EQ(heard[0].buttons.size(), 2u);
  EXPECT_EQ(heard[0].buttons[0].call, "Pick");
  EXPECT_EQ(heard[0].buttons[0].label, "Ramp");
  EXPECT_EQ(heard[0].buttons[1].call, "Other");
  EXPECT_EQ(heard[0].buttons[1].label, "");
  mk::SetDrawObserver(nullptr);
  mk::SetRenderer(nullptr);
  mk::SetExternalCallHandler(nullptr);
}

// A reader of the picture learns what each text stood for, which panels it
// may sit on and how faded the movie is; a key's arguments reach the
// translator as letters, accents and the list separator included.
// The player's Back works the shown Back button only: a Back standing for an
// item the movie was not given stays, and so does a movie without one.
TEST_F(MovieKitTest, BackWorksTheShownBackButton) {
  const std::string folder = ::testing::TempDir() + "/kit_back";
  std::filesystem::create_directories(folder);
  mk::SetContractFolder(folder);
  auto write = [&](const char* name, const char* text) {
    std::FILE* f = std::fopen((folder + "/" + name).c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
  };
  write("Screen.gfx.contract",
        "method _root.setBack\n"
        "button 10 10 50 50 Cancel on=back if=_root.setBack[0]\n"
        "button 60 10 90 50 Back on=back\n"
        "button 100 10 150 50 Other\n");
  write("Plain.gfx.contract", "button 10 10 50 50 Other\n");
  write("Bad.gfx.contract", "button 10 10 50 50 Back on=back on=back\n");
  EXPECT_EQ(mk::LoadMovie("Bad.gfx", 0, 1), mk::kNoSlot);
  std::vector<std::string> calls;
  mk::SetExternalCallHandler([&](int32_t, const std::string& name, const std::vector<mk::Value>&, mk::Value*) {
    calls.push_back(name);
    return true;
  });
  const int32_t screen = mk::LoadMovie("Screen.gfx", 0, 1);
  const int32_t plain = mk::LoadMovie("Plain.gfx", 0, 1);
  ASSERT_NE(screen, mk::kNoSlot);
  ASSERT_NE(plain, mk::kNoSlot);
  EXPECT_FALSE(mk::PressBackButton(plain));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(mk::PressBackButton(screen));
  EXPECT_EQ(calls, std::vector<std::string>({"Back"}));
  ASSERT_TRUE(mk::InvokeArgs(screen, "_root.setBack", {mk::Value::String("Leave")}));
  EXPECT_TRUE(mk::PressBackButton(screen));
  EXPECT_EQ(calls, std::vector<std::string>({"Back", "Cancel"}));
}

TEST_F(MovieKitTest, TheDrawnWordsNameTheirSourcePanelsAndFade) {
  const std::string folder = ::testing::TempDir() + "/kit_sources";
  std::filesystem::create_directories(folder);
  mk::SetContractFolder(folder);
  std::FILE* f = std::fopen((folder + "/Note.gfx.contract").c_str(), "w");
  std::fputs(
      "method _root.SetName\n"
      "shape 100 50 500 200 0x80102030\n"
      "button 120 150 220 190 Go\n"
      "text - 110 60 16 \"$HELLO\"\n"
      "text _root.SetName 110 100 16\n"
      "method _root.SetThing\n"
      "text _root.SetThing 110 130 12 key=OBJECT_ drop=Thumb:\n"
      "method _root.SetFlag\n"
      "text - 300 60 12 if=_root.SetFlag[0] \"flag up\"\n"
      "text - 300 80 12 unless=_root.SetFlag[0] \"flag down\"\n"
      "text - 300 100 12 without=_root.SetFlag[1] \"no second\"\n",
      f);
  std::fclose(f);
  std::vector<std::u16string> asked;
  mk::SetTranslator([&](const std::u16string& text, std::u16string* result) {
    asked.push_back(text);
    if (text == u"$HELLO" || text == u"$OBJECT_Ramp") {
      *result = text == u"$HELLO" ? u"Bonjour" : u"Rampe";
      return true;
    }
    return false;
  });
  std::vector<mk::DrawnWords> heard;
  mk::SetDrawObserver([&](const mk::DrawnWords& words) { heard.push_back(words); });
  TextRecorder recorder;
  mk::SetRenderer(&recorder);
  const int32_t slot = mk::LoadMovie("Note.gfx", 0, 1);
  ASSERT_NE(slot, mk::kNoSlot);
  // "$NAME", the list separator, then "Zoë", as the game sends them in UTF-8.
  ASSERT_TRUE(mk::Invoke(slot, "_root.SetName", "%s", {mk::Value::String("$NAME\xE2\x80\xA8Zo\xC3\xAB")}));
  ASSERT_TRUE(mk::Invoke(slot, "_root.SetThing", "%s", {mk::Value::String("Thumb:Ramp")}));
  mk::SetSlotAlpha(slot, 0.25f);
  // Before the flag is given, neither of its texts shows; the one that
  // stands in for a missing value does.
  ASSERT_TRUE(mk::Display(slot));
  ASSERT_EQ(heard.size(), 1u);
  ASSERT_EQ(heard[0].texts.size(), 4u);
  EXPECT_EQ(heard[0].texts[3].text, "no second");
  heard.clear();
  ASSERT_TRUE(mk::Invoke(slot, "_root.SetFlag", "%b", {mk::Value::Bool(false)}));
  ASSERT_TRUE(mk::Display(slot));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_FLOAT_EQ(heard[0].opacity, 0.25f);
  ASSERT_EQ(heard[0].panels.size(), 1u);  // the button is no panel
  EXPECT_EQ(heard[0].panels[0].x1, 500.0f);
  EXPECT_NEAR(heard[0].panels[0].opacity, 128.0f / 255.0f, 1e-4);
  ASSERT_EQ(heard[0].texts.size(), 5u);
  EXPECT_EQ(heard[0].texts[3].text, "flag down");
  EXPECT_EQ(heard[0].texts[4].text, "no second");
  EXPECT_EQ(heard[0].texts[0].text, "Bonjour");
  EXPECT_EQ(heard[0].texts[0].source, "$HELLO");
  EXPECT_EQ(heard[0].texts[1].source, "$NAME\xE2\x80\xA8Zo\xC3\xAB");
  EXPECT_EQ(heard[0].texts[2].text, "Rampe");  // the object's name in the player's language
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[1], std::u16string(u"$NAME\u2028Zo\u00EB"));
  heard.clear();
  ASSERT_TRUE(mk::Invoke(slot, "_root.SetFlag", "%b %s", {mk::Value::Bool(false), mk::Value::String("two")}));
  ASSERT_TRUE(mk::Display(slot));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].texts.size(), 4u);
  EXPECT_EQ(heard[0].texts.back().text, "flag down");
  mk::SetDrawObserver(nullptr);
  mk::SetTranslator(nullptr);
  mk::SetRenderer(nullptr);
}

// A menu opened beside what it acts on: its panels, buttons and texts move
// so that its origin point lies where the game last placed it (two numbers
// or one text, in the game's units), and a press works where it is drawn.
TEST_F(MovieKitTest, AMovieWithAnOriginDrawsAndIsPressedWhereItIsPlaced) {
  const std::string folder = ::testing::TempDir() + "/kit_origin";
  std::filesystem::create_directories(folder);
  mk::SetContractFolder(folder);
  auto write = [&](const char* name, const char* text) {
    std::FILE* f = std::fopen((folder + "/" + name).c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
  };
  write("Menu.gfx.contract",
        "method _level6.SetMenuPosition\n"
        "origin _level6.SetMenuPosition 1.25 400 225\n"
        "shape 300 200 500 250 0xFF000000\n"
        "button 450 210 490 240 Go\n"
        "text - 310 210 12 \"Object\"\n");
  for (const char* bad : {"origin _level6.SetMenuPosition 0 400 225\n", "origin _level6.SetMenuPosition 1 400\n",
                          "origin _level6.SetMenuPosition 1 400 225 9\n",
                          "origin _root.A 1 0 0\norigin _root.B 1 0 0\n"}) {
    write("Bad.gfx.contract", bad);
    EXPECT_EQ(mk::LoadMovie("Bad.gfx", 0, 1), mk::kNoSlot) << bad;
  }
  std::vector<std::string> calls;
  mk::SetExternalCallHandler([&](int32_t, const std::string& name, const std::vector<mk::Value>&, mk::Value*) {
    calls.push_back(name);
    return true;
  });
  TextRecorder recorder;
  mk::SetRenderer(&recorder);
  const int32_t slot = mk::LoadMovie("Menu.gfx", 0, 1);
  ASSERT_NE(slot, mk::kNoSlot);
  auto click = [&](float x, float y) {
    mk::Event e;
    e.type = mk::Event::kMouseDown;
    e.x = x;
    e.y = y;
    mk::HandleEvent(slot, e);
    e.type = mk::Event::kMouseUp;
    mk::HandleEvent(slot, e);
  };
  auto drawn = [&] {
    recorder.corners.clear();
    recorder.texts.clear();
    EXPECT_TRUE(mk::Display(slot));
  };
  // Not placed yet: where the contract draws it.
  drawn();
  ASSERT_EQ(recorder.corners.size(), 2u);
  EXPECT_EQ(recorder.corners[0], std::make_pair(300, 200));
  // Placed at (200, 100) of the stage: the origin (400, 225) goes there.
  ASSERT_TRUE(mk::Invoke(slot, "_level6.SetMenuPosition", "%f %f", {mk::Value::Number(160), mk::Value::Number(80)}));
  drawn();
  ASSERT_EQ(recorder.corners.size(), 2u);
  EXPECT_EQ(recorder.corners[0], std::make_pair(100, 75));
  EXPECT_EQ(recorder.corners[1], std::make_pair(250, 85));
  ASSERT_EQ(recorder.texts.size(), 1u);
  EXPECT_EQ(recorder.texts[0].x, 110.0f);
  EXPECT_EQ(recorder.texts[0].y, 85.0f);
  click(470, 225);  // where the button was
  EXPECT_TRUE(calls.empty());
  click(270, 100);
  EXPECT_EQ(calls, std::vector<std::string>{"Go"});
  EXPECT_TRUE(mk::HitTest(slot, 120, 90, mk::kHitTestShapes));
  EXPECT_FALSE(mk::HitTest(slot, 320, 210, mk::kHitTestShapes));
  // A text "x y" places it too.
  ASSERT_TRUE(mk::InvokeArgs(slot, "_level6.SetMenuPosition", {mk::Value::String("400 180")}));
  drawn();
  EXPECT_EQ(recorder.corners[0], std::make_pair(400, 200));
  mk::SetRenderer(nullptr);
  mk::SetExternalCallHandler(nullptr);
}

// A movie loads another as one of its levels: that level's paths reach it
// only once loaded, it draws over the movie and its buttons work.
TEST_F(MovieKitTest, AMovieLoadsAnotherIntoALevel) {
  const std::string folder = ::testing::TempDir() + "/kit_levels";
  std::filesystem::create_directories(folder);
  mk::SetContractFolder(folder);
  auto write = [&](const char* name, const char* text) {
    std::FILE* f = std::fopen((folder + "/" + name).c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
  };
  write("Parent.gfx.contract",
        "method _root.LoadSub\nload _root.LoadSub 7 Sub.gfx\nanswer _root.LoadSub Loaded:7\n"
        "shape 0 0 800 20\n");
  write("Sub.gfx.contract", "method _level7.Show\nshow _level7.Show s\nbutton 100 100 200 200 Hit @s\n");
  write("Bad.gfx.contract", "load _root.LoadSub 0 Sub.gfx\n");
  EXPECT_EQ(mk::LoadMovie("Bad.gfx", 0, 1), mk::kNoSlot);
  std::vector<std::string> calls;
  mk::SetExternalCallHandler(
      [&](int32_t, const std::string& name, const std::vector<mk::Value>& args, mk::Value*) {
        calls.push_back(name + (args.empty() ? "" : " " + args[0].ToText()));
        return true;
      });
  TextRecorder recorder;
  mk::SetRenderer(&recorder);
  const int32_t slot = mk::LoadMovie("Parent.gfx", 0, 1);
  ASSERT_NE(slot, mk::kNoSlot);
  EXPECT_FALSE(mk::InvokeArgs(slot, "_level7.Show", {}));
  EXPECT_TRUE(mk::InvokeArgs(slot, "_root.LoadSub", {}));
  EXPECT_TRUE(mk::InvokeArgs(slot, "_level7.Show", {}));
  EXPECT_FALSE(mk::InvokeArgs(slot, "_level6.Show", {}));
  EXPECT_TRUE(mk::Display(slot));
  EXPECT_EQ(recorder.panels, 2);
  EXPECT_TRUE(mk::HitTest(slot, 150, 150, mk::kHitTestShapes));
  mk::Event e;
  e.type = mk::Event::kMouseDown;
  e.x = e.y = 150;
  mk::HandleEvent(slot, e);
  e.type = mk::Event::kMouseUp;
  mk::HandleEvent(slot, e);
  EXPECT_EQ(calls, (std::vector<std::string>{"Loaded 7", "Hit"}));
  mk::SetRenderer(nullptr);
  mk::SetExternalCallHandler(nullptr);
}

// Script commands go to the loader's handler, and only from a loaded movie.
TEST_F(MovieKitTest, CommandsReachTheHandlerFromLoadedMovies) {
  std::vector<std::string> heard;
  mk::SetCommandHandler([&](int32_t, const std::string& command, const std::string& args) {
    heard.push_back(command + ":" + args);
  });
  const int32_t slot = mk::LoadMovie("Sample.gfx", 0, 1);
  ASSERT_NE(slot, mk::kNoSlot);
  mk::FireCommand(slot, "fullscreen", "true");
  mk::FireCommand(slot + 1, "quit", "");
  EXPECT_EQ(heard, std::vector<std::string>{"fullscreen:true"});
  mk::SetCommandHandler(nullptr);
  mk::FireCommand(slot, "quit", "");
  EXPECT_EQ(heard.size(), 1u);
}

TEST(JpegTest, DamagedOrOversizedPicturesAreRefused) {
  mk::Image image;
  std::string error;
  const uint8_t notJpeg[] = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(mk::DecodeJpeg(notJpeg, sizeof(notJpeg), &image, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(mk::DecodeJpeg(nullptr, 0, &image, &error));
}

}  // namespace

namespace {

TEST_F(MovieKitTest, AnswersRunBoundMembersFirstAndViewsDropTheirBindingsWithTheMovie) {
  int32_t slot = mk::LoadMovie("Sample.gfx", 0, 1);
  std::vector<std::string> external;
  mk::SetExternalCallHandler(
      [&](int32_t, const std::string& name, const std::vector<mk::Value>&, mk::Value*) {
        external.push_back(name);
        return true;
      });
  int bound = 0;
  EXPECT_FALSE(mk::BindFunction(slot, "_root.nothing", "Event_Done", [&](auto&, auto*) { ++bound; }));
  ASSERT_TRUE(mk::BindFunction(slot, "_root", "Event_Done", [&](auto&, auto*) { ++bound; }));
  ASSERT_TRUE(mk::SetScript("0 Sample.gfx Event_Done; 0 Sample.gfx OnExitScreen"));
  mk::Advance(0.1f);
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(external, std::vector<std::string>{"OnExitScreen"});

  int marker = 0;
  mk::SetUserData(slot, &marker);
  EXPECT_EQ(mk::UserData(slot), &marker);
  mk::ReleaseMovie(slot);
  slot = mk::LoadMovie("Sample.gfx", 0, 1);
  EXPECT_EQ(mk::UserData(slot), nullptr);
  EXPECT_FALSE(mk::CallFunction(slot, "Event_Done", {}));
}

}  // namespace

// A scrolling column: lines set and placed by number, scrolled by a step,
// shuffled up, faded by alpha and cut at the column's window; the movie's
// frame call runs on each advance that moves time and stops once a call
// has released the movie.
TEST_F(MovieKitTest, ColumnsOfLinesScrollAndFramesCallTheMovie) {
  const std::string folder = ::testing::TempDir() + "/kit_lines";
  std::filesystem::create_directories(folder);
  mk::SetContractFolder(folder);
  std::FILE* f = std::fopen((folder + "/Roll.gfx.contract").c_str(), "w");
  std::fputs(
      "method _root.Set\nmethod _root.Place\nmethod _root.Alpha\nmethod _root.Up\nmethod _root.Scroll\n"
      "method _root.Reset\nlines _root.Set 3 100 50 75 0xFF00FF00 place=_root.Place alpha=_root.Alpha "
      "shuffle=_root.Up scroll=_root.Scroll reset=_root.Reset step=2\nframe Tick\nframe Tock\n",
      f);
  std::fclose(f);
  TextRecorder recorder;
  mk::SetRenderer(&recorder);
  const int32_t slot = mk::LoadMovie("Roll.gfx", 0, 1);
  ASSERT_NE(slot, mk::kNoSlot);
  auto shown = [&] {
    recorder.texts.clear();
    EXPECT_TRUE(mk::Display(slot));
    std::vector<std::string> out;
    for (const mk::TextField& t : recorder.texts) out.push_back(t.text + "@" + std::to_string(int(t.y)));
    return out;
  };
  auto set = [&](int line, const char* a, const char* b, double y) {
    EXPECT_TRUE(mk::Invoke(slot, "_root.Set", "%d %d %s %d %s",
                           {mk::Value::Number(line), mk::Value::Number(10), mk::Value::String(a),
                            mk::Value::Number(10), mk::Value::String(b)}));
    EXPECT_TRUE(mk::Invoke(slot, "_root.Place", "%d %d %d",
                           {mk::Value::Number(line), mk::Value::Number(y), mk::Value::Number(y)}));
  };
  set(0, "A", "", 0);
  set(1, "", "B", 14);
  set(2, "C", "", 28);  // below the window's bottom (50 + 28 > 75)
  // Line numbers outside the column and non-numbers change nothing.
  EXPECT_TRUE(mk::Invoke(slot, "_root.Set", "%d %d %s", {mk::Value::Number(3), mk::Value::Number(10), mk::Value::String("X")}));
  EXPECT_TRUE(mk::Invoke(slot, "_root.Set", "%s %d %s", {mk::Value::String("0"), mk::Value::Number(10), mk::Value::String("X")}));
  EXPECT_EQ(shown(), (std::vector<std::string>{"A@50", "B@64"}));
  EXPECT_EQ(recorder.texts[0].colour, 0xFF00FF00u);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(mk::Invoke(slot, "_root.Scroll", "", {}));
  // Up by 4: A starts to leave the window at its top, C comes in at its bottom.
  EXPECT_EQ(shown(), (std::vector<std::string>{"A@46", "B@60", "C@74"}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(mk::Invoke(slot, "_root.Scroll", "", {}));
  EXPECT_EQ(shown(), (std::vector<std::string>{"B@54", "C@68"}));
  EXPECT_TRUE(mk::Invoke(slot, "_root.Reset", "", {}));
  EXPECT_TRUE(mk::Invoke(slot, "_root.Up", "", {}));
  EXPECT_TRUE(mk::Invoke(slot, "_root.Alpha", "%d %d", {mk::Value::Number(0), mk::Value::Number(50)}));
  EXPECT_TRUE(mk::Invoke(slot, "_root.Alpha", "%d %d", {mk::Value::Number(2), mk::Value::Number(0)}));
  // The texts moved up a line; the places stay with the line numbers.
  EXPECT_EQ(shown(), (std::vector<std::string>{"B@50", "C@64"}));
  EXPECT_EQ(recorder.texts[0].colour, 0x7F00FF00u);

  std::vector<std::string> calls;
  mk::SetExternalCallHandler([&](int32_t s, const std::string& name, const std::vector<mk::Value>&, mk::Value*) {
    calls.push_back(name);
    if (name == "Tick" && calls.size() > 2) mk::ReleaseMovie(s);
    return true;
  });
  mk::AdvanceMovie(slot, 0.0f, 0);  // no time, no frame
  mk::AdvanceMovie(slot, 0.05f, 0);
  mk::AdvanceMovie(slot, 0.05f, 0);  // "Tick" releases the movie: no "Tock"
  mk::AdvanceMovie(slot, 0.05f, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"Tick", "Tock", "Tick"}));
  mk::SetExternalCallHandler(nullptr);
  mk::SetRenderer(nullptr);

  for (const char* bad : {"lines _root.Set 0 1 2 3\n", "lines _root.Set 3 1 20 10\n", "lines _root.Set 3 1 2 3 what=x\n",
                          "lines _root.Set 3 1 2 3 step=-1\n", "frame Tick extra\n"}) {
    f = std::fopen((folder + "/Bad.gfx.contract").c_str(), "w");
    std::fputs(bad, f);
    std::fclose(f);
    EXPECT_EQ(mk::LoadMovie("Bad.gfx", 0, 1), mk::kNoSlot) << bad;
  }
}
