/*
 * Exercises controller maps from text to installed mappings: building the file path, parsing
 * pairs, searching for a map by product and rewriting the reserved sections of the action sets.
 * The path, parser and copy tests work on local data alone. The others use the ControllerTest
 * fixture, which serves map files from the in-memory Files() table and counts opens in gOpens, so
 * a test stores a file first and then asks for it. Control numbers are mostly written as literals,
 * which pins the numbering as well as the parsing.
 */
#include "framework/input/controller/controller_map.h"

#include <string>
#include <vector>

#include "framework/input/controller/controller_testutil.h"

namespace pi = platform::input;
using controller_testing::ControllerTest;
using controller_testing::Files;
using controller_testing::gOpens;
using controller_testing::ProductGuid;

namespace {

// Returns just the n pairs the parser reports, as (pad control, device control), so that tests can
// compare whole lists.
std::vector<std::pair<int, int>> Parse(const std::string& text) {
  auto file = MemoryControllerMapFile(text.data(), text.size());
  ControllerMapPair pairs[kMaxControllerMapPairs];
  int32_t n = ParseControllerMapFile(*file, pairs);
  std::vector<std::pair<int, int>> out;
  for (int32_t i = 0; i < n; ++i) out.push_back({pairs[i].pad_control, pairs[i].device_control});
  return out;
}

TEST(ControllerMapTest, FileNamesFromGuidAndName) {
  // The last six bytes are the ASCII letters PIDVID and print as the final group, 504944564944.
  pi::Guid g = {0x12345678, 0, 0, {0, 0, 0x50, 0x49, 0x44, 0x56, 0x49, 0x44}};
  EXPECT_EQ(ControllerMapGuidPath(g), "maps\\12345678-0000-0000-0000-504944564944.cmap");
  EXPECT_EQ(ControllerMapNamePath("Game Pad (USB) #2", false), "maps\\GamePadUSB2.cmap");
  EXPECT_EQ(ControllerMapNamePath("Game Pad (USB) #2", true), "maps\\dev\\GamePadUSB2.cmap");
  // Dots, slashes and the two non-ASCII bytes drop out of the name, so the path stays inside the
  // maps folder.
  EXPECT_EQ(ControllerMapNamePath("../../etc/passwd\xC3\xA9", false), "maps\\etcpasswd.cmap");
  // The whole path is cut to 259 characters, one below the Windows MAX_PATH of 260, which counts
  // the ending null.
  EXPECT_EQ(ControllerMapNamePath(std::string(400, 'a').c_str(), false).size(), 259u);
}

TEST(ControllerMapTest, PairsFromText) {
  std::string many;
  for (int i = 1; i <= 21; ++i) many += "ButtonA BUTTON" + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<int, int>> pairs;
  };
  // BUTTONn is expected as 39 + n, so BUTTON5 gives 44. Text after a pair is skipped up to the
  // line end, yet a line break between the two names of a pair does not split it. A pair with an
  // unknown name on either side is dropped and parsing goes on.
  const Case cases[] = {
      {"case-insensitive", "lstickx x\r\nRT slider2\r\n", {{12, 32}, {17, 39}}},
      {"comment after a pair", "LB BUTTON5 left bumper\r\nRB BUTTON6\t# right\r\n", {{26, 44}, {27, 45}}},
      {"LF-only lines", "LStickX X\nLStickY Y\nStart BUTTON10\n", {{12, 32}, {13, 33}, {22, 49}}},
      {"tokens pair across lines", "DPadUp\r\nPOVN\r\nBack BUTTON9\r\n", {{18, 72}, {23, 48}}},
      {"unknown names", "ButtonA BUTTON33\r\nButtonA POVNE\r\nFoo X\r\nButtonX POVW\r\n", {{31, 75}}},
      {"no line end after the last pair", "ButtonA BUTTON1\r\nButtonB BUTTON2", {{30, 40}}},
      {"0xFF ends the file",
       "ButtonA BUTTON1\r\n\xFF"
       "ButtonB BUTTON2\r\n",
       {{30, 40}}},
      {"long tokens count 31 characters",
       "ButtonA" + std::string(40, 'x') + " X\r\nButtonY RZ\r\n",
       {{28, 37}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.pairs) << c.what;
  std::vector<std::pair<int, int>> twenty = Parse(many);
  // Stops on a wrong count, since back() on an empty vector is undefined. The last pair kept is
  // BUTTON20, 39 + 20 = 59, so the 21st line was ignored.
  ASSERT_EQ(twenty.size(), 20u);
  EXPECT_EQ(twenty.back(), std::make_pair(30, 59));
}

// Files are added from the weakest candidate to the strongest, each with its own length, so Size()
// tells which one was found.
TEST_F(ControllerTest, MapsAreFoundByGuidThenNameThenDevFolder) {
  pi::Guid g = ProductGuid(0xABCD0001);
  EXPECT_EQ(FindControllerMap("Pad", g), nullptr);
  Files()["maps\\dev\\Pad.cmap"] = "dev";
  EXPECT_EQ(FindControllerMap("Pad", g)->Size(), 3u);
  Files()["maps\\Pad.cmap"] = "name";
  EXPECT_EQ(FindControllerMap("Pad", g)->Size(), 4u);
  Files()[ControllerMapGuidPath(g)] = "guid!";
  EXPECT_EQ(FindControllerMap("Pad", g)->Size(), 5u);
  // Without a name and no candidate of that product there is nothing more to try.
  EXPECT_EQ(FindControllerMap(nullptr, ProductGuid(0xABCD0002)), nullptr);
}

TEST_F(ControllerTest, FoundMapsAreRememberedByProduct) {
  pi::DeviceInstance instance;
  instance.productGuid = ProductGuid(0xABCD0003);
  std::snprintf(instance.productName, sizeof instance.productName, "My Stick");
  // A miss is not remembered: the same product is found below as soon as its file exists.
  EXPECT_FALSE(HasControllerMap(instance));
  Files()["maps\\MyStick.cmap"] = "ButtonA BUTTON1\r\n";
  EXPECT_TRUE(HasControllerMap(instance));
  Files().clear();
  // With the files gone, an unchanged open count shows that the answer came from memory and no
  // path was tried.
  int32_t opens = gOpens;
  EXPECT_TRUE(HasControllerMap(instance));
  EXPECT_EQ(gOpens, opens);
}

TEST_F(ControllerTest, LoadingAMapRemapsOnlyTheReservedSections) {
  // A copy, because loading rewrites the list in place. The final loop indexes it up to
  // reservedAt, which must therefore not exceed 512.
  std::vector<uint32_t> before(KeyboardMouseActionSet().MappingList(),
                               KeyboardMouseActionSet().MappingList() + 512);
  const uint32_t* kbmReserved = KeyboardMouseActionSet().FindSection(kKeyboardMouseJoystickSection);
  size_t reservedAt = kbmReserved - KeyboardMouseActionSet().MappingList();

  pi::Guid g = ProductGuid(0xABCD0004);
  Files()[ControllerMapGuidPath(g)] = "ButtonA BUTTON1\r\n";  // one pair: not valid
  LoadControllerMap(g);
  // A rejected map leaves the last loaded GUID alone; RefreshControllers compares against that
  // GUID to decide whether to load.
  EXPECT_NE(LastLoadedMapGuid(), g);
  EXPECT_EQ(PadActionSet().FindSection(kPadSetJoystickSection)[0], 0u);

  Files()[ControllerMapGuidPath(g)] = "ButtonB BUTTON2\r\nLStickX X\r\n";
  LoadControllerMap(g);
  EXPECT_EQ(LastLoadedMapGuid(), g);
  const uint32_t* padCopy = PadActionSet().FindSection(kPadSetJoystickSection);
  // The include word comes first, then 16 entries, then the end mark at index 17. Remapping
  // changes an entry's control number and keeps its action.
  EXPECT_EQ(padCopy[0], IncludeWord(0));
  EXPECT_EQ(padCopy[1], MapEntry(41, 0));        // ButtonB -> action 0, now BUTTON2
  EXPECT_EQ(padCopy[2], MapEntry(kButtonY, 1));  // unmapped controls keep their ids
  EXPECT_EQ(padCopy[9], MapEntry(32, 13));       // LStickX -> X
  EXPECT_EQ(padCopy[17], kSectionEnd);
  // Everything before the reserved room of the keyboard-and-mouse set is untouched.
  const uint32_t* after = KeyboardMouseActionSet().MappingList();
  for (size_t i = 0; i < reservedAt; ++i) ASSERT_EQ(after[i], before[i]) << i;
  EXPECT_EQ(KeyboardMouseActionSet().FindSection(1)[0],
            KeyboardMouseActionSet().FindSection(kKeyboardMouseJoystickSection)[0]);
  // The navigation copy remaps the pad buttons of section 0.
  const uint32_t* nav = NavigationActionSet().FindSection(kNavigationJoystickSection);
  bool remapped = false;
  // The entry may stand anywhere before the end mark; only BUTTON2 (41) on action 9 is required.
  for (const uint32_t* p = nav; *p != kSectionEnd; ++p) remapped |= *p == MapEntry(41, 9);
  EXPECT_TRUE(remapped);
}

TEST(ControllerMapCopyTest, CopyRefusesWhatDoesNotFit) {
  const uint32_t source[] = {MapEntry(1, 1), MapEntry(2, 2), kSectionEnd};
  uint32_t room[3] = {7, 7, 7};
  // The size counts the end mark, so two entries need three words. The 7 still in room[0] shows
  // the refusal came before the first write.
  EXPECT_FALSE(CopyRemappedSection(room, 2, source));
  EXPECT_EQ(room[0], 7u);
  EXPECT_TRUE(CopyRemappedSection(room, 3, source));
  EXPECT_EQ(room[2], kSectionEnd);
  // Reaching kListEnd before kSectionEnd means there is no complete section to copy.
  const uint32_t unterminated[] = {MapEntry(1, 1), kListEnd};
  EXPECT_FALSE(CopyRemappedSection(room, 3, unterminated));
}

}  // namespace
