/*
 * Drives HUDFilter with faked links, a faked tool mode and filter descriptors built in memory. The
 * helper registers each descriptor object with HUDFilter as it is added; a test then ticks filters
 * by name and asks whether an item's category list passes, or turns the pages of the theme grid
 * and reads what was sent to the movie. HUDFilter is reached through static calls alone, so the
 * fixture resets it before a test and unregisters the objects afterwards, while the helper's
 * memory still exists.
 */
#include "gameplay/hud/hud_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "gameplay/game/game.h"
#include "platform/moviekit/moviekit.h"

namespace mk = platform::moviekit;

namespace {

class Mode : public ToolStyle {
 public:
  explicit Mode(Kind kind) : mKind(kind) {}
  Kind GetKind() const override { return mKind; }
  void Update(GameActionSet&) override {}
  const char* GetShortName() const override { return "m"; }
  const char* GetStyleName() const override { return "Mode"; }

 private:
  Kind mKind;
};

class Links : public HudFilterLinks {
 public:
  MovieSlot* HudMovie() override { return movie; }
  const ToolStyle* CurrentMode() override { return mode; }
  void RefillThumbnails() override { ++refills; }
  bool CoverflowShown() override { return coverflow; }
  void PlayAudioEvent(int32_t event) override { events.push_back(event); }
  // Knowing only "ThemeSpace" separates counted themes from others: "ThemePirate" gets -1 and
  // stays out of the pages.
  int32_t ThemeSparks(uint32_t hash) override { return hash == HashNameNoCase("ThemeSpace") ? 0 : -1; }
  MovieSlot* movie = nullptr;
  const ToolStyle* mode = nullptr;
  bool coverflow = true;
  int32_t refills = 0;
  std::vector<int32_t> events;
};

// Filter descriptors as loaded data objects: their records and texts in one
// block, as a resource's clone block holds them.
class Filters {
 public:
  Filters() {
    // Sized once to 16384 bytes and not resized again, because the resource and the descriptor
    // objects point into this buffer.
    bytes.resize(1 << 14);
    resource.mpObjectsClone = {bytes.data(), static_cast<uint32_t>(bytes.size()), true};
  }
  datamodel::DataObject* Add(const char* name, bool theme, bool inPlacement = true, bool inPaint = false) {
    auto* d = reinterpret_cast<datamodel::FilterCategoryDescriptor*>(bytes.data() + used);
    std::memset(d, 0, sizeof(*d));
    d->IsTheme = theme ? 1 : 0;
    d->InObjectPlacement = inPlacement ? 1 : 0;
    d->InPaint = inPaint ? 1 : 0;
    // The offset moves past the descriptor before Text writes the name, which would otherwise
    // overwrite the record just filled.
    used += sizeof(*d);
    d->StringID.text.value = Text(name);
    names.push_back(name);
    // A deque keeps its elements in place as it grows at the end, so the object address given to
    // AddItem and the name's characters stay valid through later Adds.
    datamodel::DataObject& o = objects.emplace_back();
    o.InstanceName.text = names.back().c_str();
    o.mpData = reinterpret_cast<uint8_t*>(d);
    o.resource = &resource;
    HUDFilter::AddItem(&o);
    return &o;
  }
  // An item's "FilterCategories" list.
  std::vector<datamodel::FilterCategoryDescriptorEntry> List(const std::vector<const char*>& categories) {
    std::vector<datamodel::FilterCategoryDescriptorEntry> list(categories.size());
    for (size_t i = 0; i < categories.size(); ++i) list[i].FilterCategory.text.value = Text(categories[i]);
    return list;
  }
  // The entries sit in a local vector, but their names are offsets into the block, so the block is
  // passed along to resolve them.
  bool Passes(const std::vector<const char*>& categories) {
    auto list = List(categories);
    return HUDFilter::PassesFilter(list.data(), static_cast<uint32_t>(list.size()), resource.mpObjectsClone);
  }
  std::vector<uint8_t> bytes;
  uint32_t used = 16;
  datamodel::DataResource resource;
  std::deque<datamodel::DataObject> objects;
  std::deque<std::string> names;

 private:
  uint32_t Text(const char* text) {
    const uint32_t at = used;
    std::memcpy(bytes.data() + at, text, std::strlen(text) + 1);
    // Adding 8 and rounding down to a multiple of four leaves room for the terminator: "Ramps" (5
    // letters) takes 12 bytes, of which 6 are written.
    used += static_cast<uint32_t>(std::strlen(text) + 8) & ~3u;
    return at;
  }
};

class HudFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HUDFilter::SetLinks(&links);
    links.mode = &placement;
    HUDFilter::ResetAll();
  }
  void TearDown() override {
    HUDFilter::Close();
    // The objects and the links are members of the fixture and die with it, so HUDFilter must hold
    // neither once the test ends.
    for (datamodel::DataObject& o : filters.objects) HUDFilter::RemoveItem(&o);
    HUDFilter::SetLinks(nullptr);
  }
  Links links;
  Mode placement{ToolStyle::Kind::kObjectPlacement};
  Mode paint{ToolStyle::Kind::kPaint};
  Filters filters;
};

// Nothing ticked lets every item through; a ticked category only the items
// that list it, whatever their theme; a ticked theme narrows further.
TEST_F(HudFilterTest, TickedFiltersNarrowTheItems) {
  filters.Add("ThemeSpace", true);
  filters.Add("ThemePirate", true);
  filters.Add("Ramps", false);
  filters.Add("Rockets", false);
  struct Case {
    std::vector<const char*> categories;
    bool none, ramps, rampsInSpace;
  };
  const Case cases[] = {
      {{}, true, false, false},
      {{"Ramps"}, true, true, false},
      {{"Ramps", "ThemeSpace"}, true, true, true},
      {{"Rockets", "ThemeSpace"}, true, false, false},
  };
  for (const Case& c : cases) EXPECT_TRUE(filters.Passes(c.categories));
  EXPECT_EQ(HUDFilter::Select("Ramps", false), 1);
  for (const Case& c : cases) EXPECT_EQ(filters.Passes(c.categories), c.ramps) << c.categories.size();
  // The theme tick adds to the one on "Ramps": {"Ramps"} now fails for want of the theme, and
  // {"Rockets", "ThemeSpace"} still fails on the category.
  EXPECT_EQ(HUDFilter::Select("ThemeSpace", false), 1);
  for (const Case& c : cases) EXPECT_EQ(filters.Passes(c.categories), c.rampsInSpace) << c.categories.size();
  // A mode that does not filter lets everything through.
  class NoFilter : public Mode {
   public:
    NoFilter() : Mode(Kind::kMusic) {}
    bool SupportsFiltering() const override { return false; }
  } music;
  links.mode = &music;
  // Both ticks are still set, so this empty list, refused a moment ago, passes only because of the
  // mode.
  EXPECT_TRUE(filters.Passes({}));
}

// Names from the movie: a trailing "*" is ignored, the first letters of a
// name pick the first filter that starts with them, "All..." unticks a kind.
TEST_F(HudFilterTest, SelectByNamePrefixAndAll) {
  filters.Add("ThemeSpace", true);
  filters.Add("Rockets", false);
  filters.Add("Ramps", false);
  EXPECT_EQ(HUDFilter::Select("Ramps*", true), 1);
  EXPECT_EQ(HUDFilter::Select("R", true), 1);  // Rockets, the first "R..."
  // "R" has already ticked Rockets, so selecting it again unticks it and answers 2, where a tick
  // answers 1 and an unknown name 0.
  EXPECT_EQ(HUDFilter::Select("Rockets", true), 2);
  EXPECT_EQ(HUDFilter::Select("Wheels", true), 0);
  // Two ticks give 72 twice and the untick gives 73; the unmatched "Wheels" adds neither a sound
  // nor a refill.
  EXPECT_EQ(links.events, (std::vector<int32_t>{72, 72, 73}));
  EXPECT_EQ(links.refills, 3);
  EXPECT_FALSE(filters.Passes({"Rockets"}));
  EXPECT_EQ(HUDFilter::Select("AllCategories", false), 1);
  EXPECT_TRUE(filters.Passes({"Rockets"}));
  MovieValue reply;
  EXPECT_FALSE(HUDFilter::MovieCall("ToggleFilter", nullptr, 0, &reply));
  // A number where the filter name belongs is refused just like a missing argument.
  const MovieValue number = MovieValue::Number(3);
  EXPECT_FALSE(HUDFilter::MovieCall("ToggleFilter", &number, 1, &reply));
}

// The grid pages six themes at a time; only themes the unlock manager knows
// (and "ThemeCommon") count; a page past the last answers false and sends
// nothing.
TEST_F(HudFilterTest, ThemePagesOfSix) {
  mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
  mk::ResetForTesting();
  ScaleformGFxManager::ResetForTesting();
  links.movie = ScaleformGFxManager::LoadMovie("HUD.gfx", 0, 1);
  ASSERT_NE(links.movie, nullptr);
  filters.Add("ThemeCommon", true);
  filters.Add("ThemePirate", true);  // unknown to the unlock manager
  // With "ThemeCommon" these five make six counted themes, exactly one page; the seventh, added
  // below, opens a second.
  for (int i = 0; i < 5; ++i) filters.Add("ThemeSpace", true);
  EXPECT_EQ(HUDFilter::PageCount(), 1);
  filters.Add("ThemeSpace", true);
  EXPECT_EQ(HUDFilter::PageCount(), 2);
  HUDFilter::Show();
  MovieValue reply;
  // MovieCall's own answer says that the call was handled; whether the page turned is in the
  // reply, so the refused turn below still returns true.
  ASSERT_TRUE(HUDFilter::MovieCall("NextPage", nullptr, 0, &reply));
  EXPECT_TRUE(reply.b);
  mk::ClearTranscript();
  ASSERT_TRUE(HUDFilter::MovieCall("NextPage", nullptr, 0, &reply));
  EXPECT_FALSE(reply.b);
  EXPECT_TRUE(mk::Transcript().empty());
  ASSERT_TRUE(HUDFilter::MovieCall("IsPreviousPageValid", nullptr, 0, &reply));
  EXPECT_TRUE(reply.b);
  ASSERT_TRUE(HUDFilter::MovieCall("PreviousPage", nullptr, 0, &reply));
  // Back on page one, the six themes go out as two arrays of three, each entry a "$" label, its
  // tick and its name; "ThemePirate" is left out.
  EXPECT_EQ(mk::Transcript().front(),
            "HUD.gfx:_level7.mFiltering.mFilterGrid.ScrollLeft([[\"$ThemeCommon\", false, \"ThemeCommon\"], "
            "[\"$ThemeSpace\", false, \"ThemeSpace\"], [\"$ThemeSpace\", false, \"ThemeSpace\"]], "
            "[[\"$ThemeSpace\", false, \"ThemeSpace\"], [\"$ThemeSpace\", false, \"ThemeSpace\"], "
            "[\"$ThemeSpace\", false, \"ThemeSpace\"]])");
  ScaleformGFxManager::ReleaseMovie(links.movie);
}

// Each mode keeps its ticked categories: leaving the placement mode for
// the paint mode unticks them, coming back ticks them again; theme ticks
// stay through both switches.
TEST_F(HudFilterTest, CategoryTicksFollowTheMode) {
  filters.Add("ThemeSpace", true);
  filters.Add("Ramps", false);
  filters.Add("Rockets", false);
  filters.Add("Brushes", false, false, true);
  HUDFilter::Select("Ramps", false);
  HUDFilter::Select("Rockets", false);
  HUDFilter::Select("ThemeSpace", false);
  // The call names both modes itself and comes before the links report the new one.
  HUDFilter::OnModeChanged(&placement, &paint);
  links.mode = &paint;
  EXPECT_TRUE(filters.Passes({"Brushes", "ThemeSpace"}));
  EXPECT_FALSE(filters.Passes({"Brushes"}));
  HUDFilter::Select("Brushes", false);
  HUDFilter::OnModeChanged(&paint, &placement);
  links.mode = &placement;
  // Both categories are ticked again and either one is enough for an item, but it must also list
  // the ticked theme, so {"Ramps"} alone fails below.
  EXPECT_TRUE(filters.Passes({"Ramps", "ThemeSpace"}));
  EXPECT_TRUE(filters.Passes({"Rockets", "ThemeSpace"}));
  EXPECT_FALSE(filters.Passes({"Brushes", "ThemeSpace"}));
  EXPECT_FALSE(filters.Passes({"Ramps"}));
}

}  // namespace
