#include "frontend/gfx/gfx_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "framework/input/pointer/pointer.h"
#include "frontend/gfx/gfx_resource_tables.h"
#include "frontend/gfx/gfx_testutil.h"
#include "frontend/gfx/scaleform_renderer.h"
#include "frontend/gfx/testing/recording_movie_backend.h"
#include "frontend/gfx/zanvil_scaleform_interface.h"
#include "frontend/strings/string_manager.h"
#include "platform/moviekit/image_arrival.h"

namespace mk = platform::moviekit;

namespace {

// One text for each case of the translator: a "$" key that has a string, the same key behind "$$",
// and a plain word that is no key.
constexpr char kLabelMovie[] =
    "text - 10 10 14 \"$PlayLabel\"\ntext - 10 30 14 \"$$PlayLabel\"\ntext - 10 50 14 \"Tool\"\n";

// Counts calls of the releasePointerInput hook, so that a test can tell a rise of the focus level
// from a fall.
int gRaises = 0;
void CountRaise() { ++gRaises; }
// The language the interface reports through its hook. Tests change it between font installs, and
// SetUp puts it back to "EN-GB".
const char* gLanguage = "EN-GB";
const char* Language() { return gLanguage; }

// Builds a fresh set of resource tables and a manager for each test. The tables' constructor
// publishes them in sInstance, so handlers and lookups work on this fixture's entries while it
// lives.
class MovieManagerTest : public ::testing::Test {
 protected:
  // The statics are reset first, so nothing of an earlier test is seen. The interface and the
  // backend are set before CreateLoader and Start, so both are in place when the manager starts.
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    InterfaceHooks hooks;
    hooks.releasePointerInput = &CountRaise;
    hooks.languageCode = &Language;
    iface.SetHooks(hooks);
    ScaleformGFxManager::SetInterface(&iface);
    // Keeps the drawn primitives for the tests that read them back. The 1600 x 900 back buffer set
    // next is twice the 800 x 450 pointer space, which is where the factor 2 in the mouse tests
    // comes from.
    backend.keepPrimitives = true;
    backend.backBufferWidth = 1600;
    backend.backBufferHeight = 900;
    ScaleformGFxManager::SetRenderBackend(&backend);
    manager.CreateLoader();
    manager.Start();
    // Cleared after Start, so that a count of 1 in a test means one call made by that test.
    gRaises = 0;
    gLanguage = "EN-GB";
  }
  // Lets go of the interface and the backend, which are members of this fixture. The manager's
  // static pointers to them would otherwise outlive the objects.
  void TearDown() override {
    ScaleformGFxManager::ResetForTesting();
    manager.Stop();
    mk::SetFileOpener(nullptr);
    mk::ResetForTesting();
    ScaleformGFxManager::SetInterface(nullptr);
    ScaleformGFxManager::SetRenderBackend(nullptr);
  }
  // A movie file arriving as a "GFX" resource.
  void AddMovie(const std::string& name, std::vector<uint8_t> bytes) {
    // The table entry will point straight at these bytes and at the resource entry below, so both
    // are stored in the fixture before Activate sees them.
    files.push_back(std::move(bytes));
    entries.emplace_back();
    // The folder shows that it plays no part in the lookup: the "GFX" handler hashes the part
    // after the last slash, so "Interface/Menu.gfx" is found as "Menu.gfx".
    names.push_back("Interface/" + name);
    entries.back().name = names.back().c_str();
    ASSERT_TRUE(
        GFxResourceHandler(GFxResourceHandler::Kind::kGfx)
            .Activate(files.back().data(), static_cast<uint32_t>(files.back().size()), &entries.back()));
  }
  // Adds a resource of another type under the name as given. Only the pointer to the name is kept,
  // so callers pass string literals.
  void AddResource(GFxResourceHandler::Kind kind, std::vector<uint8_t> bytes, const char* name) {
    files.push_back(std::move(bytes));
    entries.emplace_back();
    entries.back().name = name;
    ASSERT_TRUE(GFxResourceHandler(kind).Activate(
        files.back().data(), static_cast<uint32_t>(files.back().size()), &entries.back()));
  }
  // The transcript lines that begin with `prefix`, in the order they were written. An empty prefix
  // matches each line and so returns the whole transcript.
  std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : mk::Transcript())
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
  }

  // Declared first, so it is built before the other members and destroyed after them.
  GFxResourceTables tables;
  ZanvilScaleformInterface iface;
  RecordingMovieBackend backend;
  ScaleformGFxManager manager;
  // Deques, because push_back on a deque leaves the existing elements where they are. The tables
  // hold pointers to the bytes and the entries, and the entries point into the names; a vector
  // that grew would move its elements and leave those pointers dangling.
  std::deque<std::vector<uint8_t>> files;
  std::deque<SAS::ResourceEntry> entries;
  std::deque<std::string> names;
};

// The characters as bytes, without a terminating zero.
std::vector<uint8_t> Text(const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); }

TEST_F(MovieManagerTest, EachFileLoadsOnceIntoTenSlotsAndFreedSlotsAreReused) {
  // Eleven files for ten slots, so that the last load fails for want of a slot and not for want of
  // a file.
  for (int i = 0; i <= 10; ++i) AddMovie("M" + std::to_string(i) + ".gfx", Text("method _root.x\n"));
  std::vector<MovieSlot*> loaded;
  for (int i = 0; i < 10; ++i) {
    loaded.push_back(ScaleformGFxManager::LoadMovie(("M" + std::to_string(i) + ".gfx").c_str(), i, 1));
    ASSERT_NE(loaded.back(), nullptr) << i;
  }
  // M10 is in the tables, as its later load into slot 4 proves; here it gets null because M0 to M9
  // hold all ten slots.
  EXPECT_EQ(ScaleformGFxManager::LoadMovie("M10.gfx", 0, 1), nullptr);
  // Frees slot 4 before trying "m3.GFX", so that the null which follows can only mean a repeated
  // file and not a full table.
  ScaleformGFxManager::ReleaseMovie(loaded[4]);
  EXPECT_EQ(ScaleformGFxManager::LoadMovie("m3.GFX", 0, 1), nullptr);  // already loaded, in another case
  EXPECT_EQ(ScaleformGFxManager::LoadMovie("M10.gfx", 0, 1), ScaleformGFxManager::Slot(4));
  // Null and foreign pointers change nothing.
  MovieSlot foreign;
  // Carries the movie kit handle of a loaded movie but is no slot of the manager. The refusal
  // shows that a matching handle is not enough to release a movie.
  foreign.slot = loaded[0]->slot;
  EXPECT_FALSE(ScaleformGFxManager::ReleaseMovie(&foreign));
  EXPECT_FALSE(ScaleformGFxManager::ReleaseMovie(nullptr));
  EXPECT_TRUE(loaded[0]->IsLoaded());
  // A movie nobody provides does not load and takes no slot.
  ScaleformGFxManager::ReleaseMovie(loaded[9]);
  // Slot 9 is free during both failing loads. M9 landing in it afterwards shows that neither of
  // them kept it.
  EXPECT_EQ(ScaleformGFxManager::LoadMovie("Nowhere.gfx", 0, 1), nullptr);
  EXPECT_EQ(ScaleformGFxManager::LoadMovie(nullptr, 0, 1), nullptr);
  EXPECT_EQ(ScaleformGFxManager::LoadMovie("M9.gfx", 0, 1), ScaleformGFxManager::Slot(9));
  // The viewport covers the back buffer.
  EXPECT_EQ(mk::GetViewport(loaded[0]->slot).width, 1600);
  EXPECT_EQ(mk::GetViewport(loaded[0]->slot).flags, 4u);
}

TEST_F(MovieManagerTest, DrawOrderIsByLevelThenSlotAndFlagsZeroMoviesStayFrozen) {
  // The three movies take slots 0, 1 and 2 with levels 1, 5 and 1, so the order by level differs
  // from the order by slot.
  MovieSlot* a = ScaleformGFxManager::LoadMovie("Menu.gfx", 1, kMovieVisible);
  MovieSlot* frozen = ScaleformGFxManager::LoadMovie("Hud.gfx", 5, 0);
  MovieSlot* b = ScaleformGFxManager::LoadMovie("Fonts_en.gfx", 1, kMovieVisible);
  ASSERT_TRUE(a && b && frozen);
  const MovieSlot* const* order = ScaleformGFxManager::DrawOrder();
  // The highest level comes first: 5, then the two movies at level 1, where the lower slot goes
  // ahead.
  EXPECT_EQ(order[0], frozen);
  EXPECT_EQ(order[1], a);
  EXPECT_EQ(order[2], b);
  // The levels are now 5, 2 and 1, so `b` passes `a`. The order is read through the pointer
  // fetched earlier, which therefore shows the current order and not a copy.
  ScaleformGFxManager::SetDrawLevel(b, 2);
  EXPECT_EQ(order[1], b);

  // Drops what was recorded while loading, so that the primitives counted below come from this one
  // frame.
  backend.ClearRecords();
  manager.Update(nullptr);
  manager.RenderView(nullptr, nullptr);
  EXPECT_EQ(mk::AdvanceCount(frozen->slot), 1);  // only the load's first frame
  // One advance from the load and one from Update; RenderView draws without advancing.
  EXPECT_EQ(mk::AdvanceCount(a->slot), 2);
  // The front-end triangle, then Menu's one visible shape; the frozen HUD draws nothing.
  const auto& prims = backend.Primitives();
  ASSERT_EQ(prims.size(), 2u);
  EXPECT_EQ(prims[0].flags, 32u);
  EXPECT_EQ(backend.Objects()[prims[0].object].layer, "MISC");
  EXPECT_EQ(prims[1].vertices[0].colour, ScaleformRenderer::ConvertColour(0xFF336699u));
  EXPECT_EQ(backend.Objects()[prims[1].object].layer, "FE");
  // Display-pass movies advance in the display pass only.
  a->flags |= kMovieDisplayPassAdvance;
  manager.Update(nullptr);
  // Still 2: with the flag set, Update passes the movie over, and the display pass below brings it
  // to 3.
  EXPECT_EQ(mk::AdvanceCount(a->slot), 2);
  ScaleformGFxManager::DisplayMovies();
  EXPECT_EQ(mk::AdvanceCount(a->slot), 3);
}

TEST_F(MovieManagerTest, FocusFollowsTheHighestRequest) {
  // The addresses of these variables serve as the owners; their values play no part.
  int a = 0, b = 0, c = 0;
  ScaleformGFxManager::RequestInputFocus(3, &a, __FILE__, __LINE__);
  ScaleformGFxManager::RequestInputFocus(1, &b, __FILE__, __LINE__);
  // The highest request counts, not the latest: levels 3 and 1 give 3.
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 3);
  // The hook ran for the rise from 0 to 3. The lower request by `b` left the level alone and did
  // not call it.
  EXPECT_EQ(gRaises, 1);
  // A second request by the same owner replaces its first. `a` falls from 3 to 0, the maximum of 0
  // and 1 is 1, and the count stays at 2.
  ScaleformGFxManager::RequestInputFocus(0, &a, __FILE__, __LINE__);
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 1);
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 2);
  ScaleformGFxManager::ReleaseInputFocus(&b);
  // `a` still holds its request at 0. Neither fall, 3 to 1 or 1 to 0, called the hook, so the
  // count below is still 1.
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 0);
  EXPECT_EQ(gRaises, 1);
  ScaleformGFxManager::ReleaseInputFocus(&c);  // holds nothing: only recomputes
  // With `a` at 0 and `c` at -2 the maximum is 0.
  ScaleformGFxManager::RequestInputFocus(-2, &c, __FILE__, __LINE__);
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 0);

  // The table has room for twenty owners; a twenty-first is refused.
  int owners[ScaleformGFxManager::kMaxFocusRequests] = {};
  // Empties the table, so that the twenty owners below fill it exactly.
  ScaleformGFxManager::ReleaseInputFocus(&a);
  ScaleformGFxManager::ReleaseInputFocus(&c);
  for (int i = 0; i < ScaleformGFxManager::kMaxFocusRequests; ++i)
    EXPECT_TRUE(ScaleformGFxManager::RequestInputFocus(i, &owners[i], __FILE__, __LINE__));
  EXPECT_FALSE(ScaleformGFxManager::RequestInputFocus(50, &a, __FILE__, __LINE__));
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), ScaleformGFxManager::kMaxFocusRequests);
  // The owners asked for levels 0 to 19. The refused request for 50 must leave no trace, so the
  // level is 19.
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), ScaleformGFxManager::kMaxFocusRequests - 1);
}

TEST_F(MovieManagerTest, PointerEventsReachEligibleMoviesAndHitsReportTheTopMovie) {
  // Slot 0: the HUD at level 0; slots 1 and 2: two screens at level 1.
  MovieSlot* hud = ScaleformGFxManager::LoadMovie("Hud.gfx", 0, kMovieVisible | kMovieHitReports2);
  MovieSlot* low = ScaleformGFxManager::LoadMovie("Menu.gfx", 1, kMovieVisible | kMovieHitReports2);
  MovieSlot* high = ScaleformGFxManager::LoadMovie("Fonts_en.gfx", 1, kMovieVisible);
  ASSERT_TRUE(hud && low && high);
  int owner = 0;
  // Raises the focus to 1, which shuts out the HUD at level 0 while both screens at level 1 still
  // qualify.
  ScaleformGFxManager::RequestInputFocus(1, &owner, __FILE__, __LINE__);
  mk::ClearTranscript();
  ScaleformGFxManager::OnMouseMove(10, 20, 0);
  // An empty prefix lists the whole transcript, so this also proves that the HUD got nothing. The
  // two eligible movies are told in slot order.
  EXPECT_EQ(Lines(""), (std::vector<std::string>{"Menu.gfx: mousemove 10 20 button 0 mouse 0",
                                                 "Fonts_en.gfx: mousemove 10 20 button 0 mouse 0"}));
  // Buttons 0b110 press button 1. Menu's shape covers stage (100..300, 100..200): pixels x2.
  mk::ClearTranscript();
  // The mask 0b110 has bits 1 and 2 set, and the lowest one names the button. Pixel (400, 300) is
  // stage (200, 150), inside the shape, so the result is the 2 of Menu's hit-report flag.
  EXPECT_EQ(ScaleformGFxManager::OnMouseDown(0, 400, 300, 0b110), 2);
  EXPECT_EQ(Lines("Menu.gfx"), std::vector<std::string>{"Menu.gfx: mousedown 400 300 button 1 mouse 0"});
  // Pixel 900 is stage 450, to the right of the shape that ends at 300, so the hit result is 0.
  EXPECT_EQ(ScaleformGFxManager::OnMouseUp(0, 900, 300, 1), 0);    // the hidden shape is no hit
  EXPECT_EQ(ScaleformGFxManager::OnMouseDown(0, 400, 300, 0), 0);  // no button: nothing sent
  // The HUD takes input at any level now; the higher draw level wins the hit.
  hud->flags |= kMovieInputAnyFocus;
  // Menu now reports 1 and the HUD 2, so the result of a press tells which of them won.
  low->flags = (low->flags & ~kMovieHitReports2) | kMovieHitReports1;
  ScaleformGFxManager::SetDrawLevel(hud, 0);
  // The HUD gets input despite its level 0, but Menu at level 1 lies above it and wins. At level 4
  // the HUD lies on top and the same press gives 2.
  EXPECT_EQ(ScaleformGFxManager::OnMouseDown(0, 400, 300, 1), 1);
  ScaleformGFxManager::SetDrawLevel(hud, 4);
  EXPECT_EQ(ScaleformGFxManager::OnMouseDown(0, 400, 300, 1), 2);
}

// The gameplay input speaks the 800 x 450 pointer space, the hit test the
// back buffer's pixels (1600 x 900 here): a press is turned from one into
// the other once. The pointer's own moves arrive in pixels through the hooks
// the loader set-up installed.
TEST_F(MovieManagerTest, PointerSpacePressesAndPointerMovesReachMoviesInPixels) {
  ASSERT_TRUE(ScaleformGFxManager::LoadMovie("Menu.gfx", 0, kMovieVisible | kMovieHitReports1));
  mk::ClearTranscript();
  // Menu's shape covers stage (100..300, 100..200).
  EXPECT_EQ(ScaleformGFxManager::OnMouseDown(150.0f, 120.0f, 1), 1);
  // Pointer position (150, 120) is doubled to pixel (300, 240), as the transcript below shows.
  // Doubling it twice would give (600, 480), which lies below the shape.
  EXPECT_EQ(ScaleformGFxManager::OnMouseUp(150.0f, 120.0f, 1), 1);
  // Pointer 350 is pixel 700 and stage 350, beyond the shape's right edge at 300: the movie is
  // still told of the press, but no hit is reported.
  EXPECT_EQ(ScaleformGFxManager::OnMouseDown(350.0f, 120.0f, 1), 0);
  EXPECT_EQ(Lines("Menu.gfx"), (std::vector<std::string>{"Menu.gfx: mousedown 300 240 button 0 mouse 0",
                                                         "Menu.gfx: mouseup 300 240 button 0 mouse 0",
                                                         "Menu.gfx: mousedown 700 240 button 0 mouse 0"}));
  const MoviePressRecord& presses = ScaleformGFxManager::Presses();
  // Two presses were sent and one of them hit; the release is not counted.
  EXPECT_EQ(presses.sent, 2u);
  EXPECT_EQ(presses.claimed, 1u);
  EXPECT_EQ(presses.lastMovie, "Menu.gfx");
  // The position belongs to the press that hit. The later miss at pixel 700 did not overwrite it.
  EXPECT_EQ(presses.lastX, 300);
  EXPECT_EQ(presses.lastY, 240);

  Pointer& pointer = Pointer::Get();
  ASSERT_NE(pointer.hooks.move, nullptr);
  ASSERT_NE(pointer.hooks.press, nullptr);
  mk::ClearTranscript();
  // The hook takes pixels, so (30, 40) arrives unscaled. `presses` is a reference to the live
  // record and shows the move at once.
  pointer.hooks.move(0, 30, 40);
  EXPECT_EQ(Lines("Menu.gfx"), std::vector<std::string>{"Menu.gfx: mousemove 30 40 button 0 mouse 0"});
  EXPECT_EQ(presses.moves, 1u);
  ScaleformGFxManager::UnhookPointer();
  EXPECT_EQ(pointer.hooks.move, nullptr);
}

TEST_F(MovieManagerTest, KeysGoInSlotOrderAndKeyStopDiffersBetweenDownAndUp) {
  // Slot 0 below the focus with key stop; slots 1 and 2 at the focus level.
  MovieSlot* below = ScaleformGFxManager::LoadMovie("Hud.gfx", 0, kMovieVisible | kMovieKeyStop);
  MovieSlot* first = ScaleformGFxManager::LoadMovie("Menu.gfx", 2, kMovieVisible | kMovieKeyStop);
  MovieSlot* second = ScaleformGFxManager::LoadMovie("Fonts_en.gfx", 3, kMovieVisible);
  ASSERT_TRUE(below && first && second);
  // Brings both movies down to the focus level requested below, so both qualify and the slot
  // decides their order.
  ScaleformGFxManager::SetDrawLevel(second, 1);
  ScaleformGFxManager::SetDrawLevel(first, 1);
  int owner = 0;
  ScaleformGFxManager::RequestInputFocus(1, &owner, __FILE__, __LINE__);
  mk::ClearTranscript();
  // Key down skips the movie below the focus without obeying its key stop. Menu gets the key, and
  // its own key stop keeps it from Fonts_en, which is what the true result reports.
  EXPECT_TRUE(ScaleformGFxManager::OnKeyDown(13));
  EXPECT_EQ(Lines(""), (std::vector<std::string>{"Menu.gfx: keydown 13", "Menu.gfx: char 0"}));
  // With Menu's key stop gone the key travels on to Fonts_en, and nothing stops it, so the result
  // is false.
  first->flags &= ~kMovieKeyStop;
  mk::ClearTranscript();
  EXPECT_FALSE(ScaleformGFxManager::OnKeyDown(13));
  EXPECT_EQ(Lines("Fonts_en.gfx"),
            (std::vector<std::string>{"Fonts_en.gfx: keydown 13", "Fonts_en.gfx: char 0"}));
  // Key up stops at the key-stop movie below the focus, which gets nothing.
  mk::ClearTranscript();
  EXPECT_TRUE(ScaleformGFxManager::OnKeyUp(13));
  EXPECT_TRUE(mk::Transcript().empty());
  // A movie that takes no input no longer stops the key either. Neither of the others has a key
  // stop now, so key up runs through and returns false.
  below->flags |= kMovieNoInput;
  EXPECT_FALSE(ScaleformGFxManager::OnKeyUp(13));
}

TEST_F(MovieManagerTest, FontsComeFromTheLanguageRecord) {
  // The wanted record stands second, so a search that simply took the first record would fail.
  // "DE-DE" names a movie that does not exist, for the failing case below.
  AddResource(
      GFxResourceHandler::Kind::kFcb,
      WriteLanguageFile({{"PL-PL", "Fonts_pl.gfx", {}},
                         {"EN-GB", "Fonts_en.gfx", {{"Body", "Arial", 0x41}, {"Title", "Serif", 0x3A}}},
                         {"DE-DE", "Missing.gfx", {{"Body", "Arial", 1}}}}),
      "Fonts/languages.fcb");
  ScaleformGFxManager::InstallFonts();
  MovieSlot* fonts = ScaleformGFxManager::FontMovie();
  ASSERT_NE(fonts, nullptr);
  EXPECT_EQ(fonts->flags, 0u);
  EXPECT_EQ(ScaleformGFxManager::FontLibraryFonts(), 3);
  ASSERT_EQ(ScaleformGFxManager::FontMap().size(), 2u);
  // Style bits are translated and not copied: 0x41 in the file becomes 0x18 in the map, and 0x3A
  // becomes 0x27.
  EXPECT_EQ(ScaleformGFxManager::FontMap()[0].style, 0x18u);
  EXPECT_EQ(ScaleformGFxManager::FontMap()[1].style, 0x01u | 0x02u | 0x04u | 0x20u);
  EXPECT_EQ(ScaleformGFxManager::FontMap()[1].mappedFont, "Serif");
  // Again: the movie stays loaded, the map is new and empty, the library stays.
  ScaleformGFxManager::InstallFonts();
  EXPECT_EQ(ScaleformGFxManager::FontMovie(), nullptr);
  EXPECT_TRUE(fonts->IsLoaded());
  EXPECT_TRUE(ScaleformGFxManager::FontMap().empty());
  EXPECT_EQ(ScaleformGFxManager::FontLibraryFonts(), 3);
  // A language whose font movie is missing gets no library and no mappings but
  // its glyph cache; one without a record changes nothing.
  gLanguage = "de-de";
  // Clears the English fonts from the manager. The language file stays, because the tables belong
  // to the fixture.
  ScaleformGFxManager::ResetForTesting();
  ScaleformGFxManager::InstallFonts();
  EXPECT_TRUE(ScaleformGFxManager::FontMap().empty());
  EXPECT_EQ(ScaleformGFxManager::FontLibraryFonts(), -1);
  EXPECT_TRUE(ScaleformGFxManager::GlyphCache().configured);
  EXPECT_EQ(ScaleformGFxManager::GlyphCache().textureWidth, 512);
  gLanguage = "FR-FR";
  // A language without a record changes nothing, so without this reset the glyph cache set up for
  // German would still show as configured.
  ScaleformGFxManager::ResetForTesting();
  ScaleformGFxManager::InstallFonts();
  EXPECT_FALSE(ScaleformGFxManager::GlyphCache().configured);
}

// The loader's translator turns a movie's "$" texts into the game's strings
// when they are drawn; other texts, and the script commands, pass untouched.
TEST_F(MovieManagerTest, LoaderTranslatesShownTextsAndIgnoresCommands) {
  // The array ends with the literal's terminating zero; the -1 leaves it out of the movie's bytes.
  AddMovie("Label.gfx", std::vector<uint8_t>(std::begin(kLabelMovie), std::end(kLabelMovie) - 1));
  StringManager::Manager strings;
  strings.Start();
  StringManager::SetDynamicString("$PlayLabel", u"Play now");
  MovieSlot* label = ScaleformGFxManager::LoadMovie("Label.gfx", 0, kMovieVisible);
  ASSERT_NE(label, nullptr);
  // Sends a script command that must have no effect; the movie being loaded at the end of the test
  // confirms it.
  mk::FireCommand(label->slot, "quit", "");
  ScaleformGFxManager::DisplayMovies();
  std::vector<std::string> texts;
  for (const RecordingMovieBackend::Text& t : backend.Texts()) texts.push_back(t.text);
  // One text for each line of the movie, in its order. Only the first key is replaced;
  // "$$PlayLabel" passes as it stands, although the key within it has a string.
  EXPECT_EQ(texts, (std::vector<std::string>{"Play now", "$$PlayLabel", "Tool"}));
  EXPECT_TRUE(label->IsLoaded());
  // Taken out again before the string manager stops, so the string does not reach another test.
  StringManager::RemoveDynamicString("$PlayLabel");
  strings.Stop();
}

TEST_F(MovieManagerTest, CompressedMoviesInflateAndTheirJpegsBecomeTextures) {
  AddMovie("Packed.gfx", CompressMovie("method _root.PlayOutro\nanswer _root.PlayOutro Event_OnOutroEnd\n"
                                       "image TCA:Splash\nimage TCA:Broken\nimage TCA:Missing\n"
                                       "bitmap Textures/Logo 64 32\n"));
  std::vector<uint8_t> splash = MakeJpeg(8, 4, 200, 40, 10);
  // The first third of a valid JPEG, so the picture is found by name but cannot be decoded.
  std::vector<uint8_t> broken(splash.begin(), splash.begin() + static_cast<long>(splash.size() / 3));
  AddResource(GFxResourceHandler::Kind::kTca, WriteRecordFile({{"Splash", splash}, {"Broken", broken}}),
              "I.tca");
  std::vector<uint8_t> damaged = CompressMovie("method _root.x\n");
  // Changes one byte behind the size field, so that the load of this movie must fail.
  damaged[10] ^= 0x55;
  AddMovie("Damaged.gfx", damaged);
  std::vector<uint8_t> wrongSize = CompressMovie("method _root.x\n");
  // Changes the stored size and leaves the packed data whole, so that inflating succeeds and the
  // comparison of sizes has to catch it.
  wrongSize[4] += 1;
  AddMovie("Short.gfx", wrongSize);

  mk::ClearTranscript();
  MovieSlot* packed = ScaleformGFxManager::LoadMovie("Packed.gfx", 1, kMovieVisible);
  ASSERT_NE(packed, nullptr);
  std::vector<std::string> images = Lines("image");
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0], "image TCA:Splash 8x4");
  // rfind with position 0 tests for a prefix. The wording of the decoder's reason is left open,
  // and the line is printed on failure.
  EXPECT_EQ(images[1].rfind("image TCA:Broken refused: ", 0), 0u) << images[1];
  EXPECT_EQ(images[2], "image TCA:Missing refused: no such file");
  // A picture named by file is the engine texture of that name.
  EXPECT_EQ(Lines("bitmap"), std::vector<std::string>{"bitmap Textures/Logo 64x32"});
  EXPECT_EQ(backend.LoadedEngineTextures(), std::vector<std::string>{"Textures/Logo"});
  // The decoded picture reached a texture of the renderer.
  ASSERT_FALSE(backend.Objects().empty());
  // Object 0 is the texture made for Splash. Its 8 x 4 pixels make the 32 texels expected below.
  const std::vector<uint32_t>* texels = backend.Texels(0);
  ASSERT_NE(texels, nullptr);
  ASSERT_EQ(texels->size(), 32u);
  const uint32_t c = (*texels)[5];
  // Red is the lowest byte, then green, with alpha on top. JPEG loses a little colour, hence a
  // tolerance of 6, while alpha is exactly 0xFF.
  EXPECT_NEAR(static_cast<int>(c & 0xFF), 200, 6);
  EXPECT_NEAR(static_cast<int>(c >> 8 & 0xFF), 40, 6);
  EXPECT_EQ(c >> 24, 0xFFu);
  backend.ClearRecords();
  ScaleformGFxManager::DisplayMovies();
  // Four pictures are named but two are drawn: Splash and the logo. The broken and the missing one
  // add no primitive.
  ASSERT_EQ(backend.Primitives().size(), 2u);
  EXPECT_EQ(backend.Primitives()[0].quads, 1);
  EXPECT_EQ(backend.Objects()[backend.Primitives()[1].object].shader, "SHADERTYPE_SCALEFORM_TEXT_ALPHA");

  EXPECT_EQ(ScaleformGFxManager::LoadMovie("Damaged.gfx", 1, 1), nullptr);
  EXPECT_EQ(ScaleformGFxManager::LoadMovie("Short.gfx", 1, 1), nullptr);
  EXPECT_EQ(Lines("load Damaged.gfx failed").size(), 1u);
  EXPECT_EQ(Lines("load Short.gfx failed: compressed movie size does not match").size(), 1u);

  // The movie answers its outro through the game's external-call entry.
  static std::vector<std::string> calls;
  calls.clear();
  SetExternalCallEntry([](const MovieSlot* movie, const char* name, const MovieValue*, int32_t, MovieValue*) {
    calls.push_back(std::string(movie ? movie->file : "?") + " " + name);
    return true;
  });
  // The movie's "answer" line makes this call come back as Event_OnOutroEnd, which the entry set
  // above records.
  EXPECT_TRUE(InvokeMovie(packed, "_root.PlayOutro"));
  // Removed at once, so that later tests do not call into this one.
  SetExternalCallEntry(nullptr);
  EXPECT_EQ(calls, std::vector<std::string>{"Packed.gfx Event_OnOutroEnd"});
  EXPECT_NE(std::find(ScaleformGFxManager::OpenedMovies().begin(), ScaleformGFxManager::OpenedMovies().end(),
                      "Packed.gfx"),
            ScaleformGFxManager::OpenedMovies().end());
}

// The game's thumbnails stream in: a picture the movie names before its
// file has arrived shows nothing, and shows the file once the game says it
// is there (a thumbnail that arrived for another name changes nothing).
std::vector<uint8_t> gLateThumbnail;
bool RequestLateThumbnail(const char*) { return true; }
// Hands out a pointer to the global bytes, which must not change while the block is in use. The
// name comes without its "Thumb:" prefix, and on failure the block is left alone.
bool FindLateThumbnail(const char* name, InterfaceBlock* block) {
  if (gLateThumbnail.empty() || std::string(name) != "Late") return false;
  block->data = gLateThumbnail.data();
  block->size = static_cast<int32_t>(gLateThumbnail.size());
  return true;
}

TEST_F(MovieManagerTest, APictureNamedBeforeItsThumbnailArrivedShowsOnceItHas) {
  // Replaces the fixture's hooks as a whole, so the language hook has to be given again.
  InterfaceHooks hooks;
  hooks.languageCode = &Language;
  hooks.requestThumbnail = &RequestLateThumbnail;
  hooks.findThumbnail = &FindLateThumbnail;
  iface.SetHooks(hooks);
  gLateThumbnail.clear();
  AddMovie("Unlocks.gfx", Text("method _root.Show\npicture _root.Show[0] 10 10 74 58\n"));
  MovieSlot* movie = ScaleformGFxManager::LoadMovie("Unlocks.gfx", 1, kMovieVisible);
  ASSERT_NE(movie, nullptr);
  mk::ClearTranscript();
  // The movie shows the picture named by the method's first argument. The file is not there yet,
  // so this first try to open it fails.
  ASSERT_TRUE(mk::InvokeArgs(movie->slot, "_root.Show", {mk::Value::String("Thumb:Late")}));
  backend.ClearRecords();
  ScaleformGFxManager::DisplayMovies();
  EXPECT_TRUE(backend.Primitives().empty());

  gLateThumbnail = MakeJpeg(8, 6, 30, 200, 40);
  mk::ImageArrived("Thumb:Other");
  // Still the one line of the failed first try: the arrival of another name did not start a
  // second.
  EXPECT_EQ(Lines("image Thumb:Late").size(), 1u);
  mk::ImageArrived("Thumb:Late");
  EXPECT_EQ(Lines("image Thumb:Late").back(), "image Thumb:Late 8x6");
  backend.ClearRecords();
  ScaleformGFxManager::DisplayMovies();
  ASSERT_EQ(backend.Primitives().size(), 1u);
  EXPECT_EQ(backend.Primitives()[0].quads, 1);
  const std::vector<uint32_t>* texels =
      backend.Texels(backend.Objects()[backend.Primitives()[0].object].texture);
  ASSERT_NE(texels, nullptr);
  // In a picture 8 pixels wide, texel 20 is row 2, column 4. The shift by 8 picks its green,
  // encoded as 200.
  EXPECT_NEAR(static_cast<int>((*texels)[20] >> 8 & 0xFF), 200, 8);
  // Shown, it is not opened again.
  mk::ImageArrived("Thumb:Late");
  // One failed try and one success. A third line would mean that the shown picture had been opened
  // again.
  EXPECT_EQ(Lines("image Thumb:Late").size(), 2u);
}

}  // namespace
