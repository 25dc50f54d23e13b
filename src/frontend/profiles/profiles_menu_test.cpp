/*
 * Runs the profiles task and its screen against a working storage client whose entries land in a
 * temporary folder made for each test. The tests put profiles into slots through the client, zero
 * the shared header, then let the task read them back, so a name or spark count they see has gone
 * through storage. Task and client advance in turns: a condition polled by `Pump` updates the
 * task, and `Pump` then updates the client. The fake host reads and writes the same header buffer
 * as the client and counts the calls that would change the live profile.
 */
#include "frontend/profiles/profiles_menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"
#include "frontend/textinput/text_input.h"
#include "services/memcard/memcard.h"

namespace mc = Plim::MemCard;
namespace mk = platform::moviekit;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kHeaderLength = 244;
constexpr uint32_t kBodyLength = 4096;
// The name takes 15 units of two bytes from here, bytes 44 to 73, so it stays clear of the spark
// byte at 40 and inside the 244-byte header.
constexpr uint32_t kNameAt = 44;
constexpr uint32_t kSparksAt = 40;

const char16_t* Texts(int32_t) { return u"Storage message"; }
void Quiet(const char*) {}

// The program's side as the menu sees it, over a header buffer of the same
// layout as the game's.
class FakeHost : public ProfilesMenuHost {
 public:
  // Both pointers are borrowed from the fixture, which declares the client and the header before
  // the host.
  explicit FakeHost(StorageSystem::PlimmcIface* client, uint8_t* header) : client_(client), header_(header) {}
  StorageSystem::PlimmcIface* Client() override { return client_; }
  // Joins two bytes per unit, low byte first, and stops at a zero unit or after 14, so a name that
  // fills the field needs no terminator to be read.
  std::u16string LoadedProfileName() override {
    std::u16string name;
    for (uint32_t i = 0; i < 14; ++i) {
      const char16_t c =
          static_cast<char16_t>(header_[kNameAt + 2 * i] | (header_[kNameAt + 2 * i + 1] << 8));
      if (c == 0) break;
      name.push_back(c);
    }
    return name;
  }
  // One byte only, which is why `SaveProfile` takes the sparks as a `uint8_t`.
  uint32_t LoadedSparks() override { return header_[kSparksAt]; }
  // Fills all 15 units, so no tail of a longer earlier name survives. For u"Ada" unit 3 is the
  // terminator; the pointer is then dropped and units 4 to 14 are written as zero without reading
  // past the string.
  void SetProfileName(const char16_t* name) override {
    for (uint32_t i = 0; i < 15; ++i) {
      const char16_t c = name != nullptr && i < 14 ? name[i] : 0;
      header_[kNameAt + 2 * i] = static_cast<uint8_t>(c & 0xFF);
      header_[kNameAt + 2 * i + 1] = static_cast<uint8_t>(c >> 8);
      if (c == 0) name = nullptr;
    }
  }
  void TakeLoadedProfile() override { ++taken; }
  void ResetProfile() override { ++resets; }
  void CreateTimedAutosaveTrigger() override { ++triggers; }

  StorageSystem::PlimmcIface* client_;
  uint8_t* header_;
  int taken = 0, resets = 0, triggers = 0;
};

// Passed as the delegates' context; it keeps the calls in order, so a test can compare both which
// slots were reported and in what sequence.
struct Calls {
  std::vector<std::pair<int32_t, int32_t>> slots;  // RefreshSlot (slot, used)
  std::vector<int32_t> names;                      // SetProfileName (slot)
  static void Slot(void* c, int32_t slot, int32_t used) {
    static_cast<Calls*>(c)->slots.push_back({slot, used});
  }
  static void Name(void* c, int32_t slot) { static_cast<Calls*>(c)->names.push_back(slot); }
};

// A missing string becomes a visible marker, since building a `std::u16string` from null is not
// allowed and a failed comparison should print something.
std::u16string Dynamic(const char* name) {
  const char16_t* t = StringManager::FindDynamicString(name);
  return t != nullptr ? t : u"<none>";
}

class ProfilesMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_HOME");
    // An unset variable is remembered as empty, and `TearDown` unsets it again in that case.
    oldHome_ = old != nullptr ? old : "";
    // The process id and the test name keep test processes that run side by side out of each
    // other's entries.
    home_ = fs::temp_directory_path() / ("profiles_menu_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "Quelmarck" / "Zanvil");
    // Has to come before `Open`, so that the client writes below `home_`, where `EntryExists`
    // looks.
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    strings_.Start();
    tasks_.Start();
    client_.SetBaseName("ZANVIL");
    client_.SetBuffers(header_.data(), body_.data());
    SetProfilesMenuHost(&host_);
  }
  void TearDown() override {
    // A test that stopped at a failed assertion may have left its dialog up, and the next test
    // runs in the same process.
    CancelDialog();
    SetProfilesMenuHost(nullptr);
    client_.Close();
    strings_.Stop();
    if (oldHome_.empty()) {
      unsetenv("XDG_DATA_HOME");
    } else {
      setenv("XDG_DATA_HOME", oldHome_.c_str(), 1);
    }
    fs::remove_all(home_);
  }

  // Tests that want storage call this themselves; the one about missing storage leaves it out. The
  // boot check takes several updates, hence the pump.
  void Open() {
    const StorageSystem::OpenSettings settings{&client_,      u"Zanvil",   u"Profile", u"Player profile",
                                               kHeaderLength, kBodyLength, &Quiet,     &Texts};
    client_.Open(settings);
    client_.PerformBootupCheck(0, false);
    Pump([&] { return client_.GetBootupResult().done == 1; });
  }
  // Steps the store, answering what it asks as a player who agrees would.
  template <typename Done>
  bool Pump(Done done) {
    // At most 400 client steps. The condition runs before each step and once more for the result,
    // so it is called again after it first holds.
    for (int i = 0; i < 400 && !done(); ++i) {
      if (client_.awaiting_answer()) client_.AnswerMessage(client_.option_count() == 2 ? mc::kAnswerYes : 1);
      client_.Update();
    }
    return done();
  }
  // Goes through the client's own save, so the entry is one the task can really load. It leaves
  // `slot` as the client's current slot. A failed assertion only leaves this helper, so callers
  // wrap it in `ASSERT_NO_FATAL_FAILURE`.
  void SaveProfile(int32_t slot, const char16_t* name, uint8_t sparks) {
    host_.SetProfileName(name);
    header_[kSparksAt] = sparks;
    client_.SetSlot(slot);
    client_.SaveGame();
    ASSERT_TRUE(Pump([&] { return client_.save().done == 1; }));
    ASSERT_EQ(client_.save().result, mc::RESULT_SUCCESS);
    // Without this the host could read the name just saved straight from the buffer, and a task
    // that loaded nothing would still pass.
    std::fill(header_.begin(), header_.end(), 0);
  }
  // Runs the task until it is idle or done; false when it was neither.
  bool RunTask(Task_ProfilesMenu* task, bool* done = nullptr) {
    bool finished = false;
    const bool reached = Pump([&] {
      // `Pump` polls again after the end, and a task that has finished must not be updated a
      // second time here.
      if (!finished) finished = task->Update();
      return finished || task->IsIdle();
    });
    if (done != nullptr) *done = finished;
    return reached;
  }
  bool EntryExists(int32_t slot) const {
    return fs::exists(home_ / "Quelmarck" / "Zanvil" / ("ZANVIL" + std::to_string(slot)));
  }

  fs::path home_;
  std::string oldHome_;
  // The client and the host keep pointers into these buffers, so they must not be resized during a
  // test.
  std::vector<uint8_t> header_ = std::vector<uint8_t>(kHeaderLength);
  std::vector<uint8_t> body_ = std::vector<uint8_t>(kBodyLength);
  StorageSystem::PlimmcIface client_;
  // Must stay below `client_` and `header_`: members are initialised in declaration order and this
  // one takes both.
  FakeHost host_{&client_, header_.data()};
  StringManager::Manager strings_;
  Presentation::TaskHandler tasks_;
};

TEST_F(ProfilesMenuTest, WithoutStorageTheTaskEndsUncommittedAndPutsTheSlotBack) {
  // A slot other than 0, so that a task that simply left the client at the first slot would be
  // noticed.
  client_.SetSlot(2);
  Task_ProfilesMenu task;
  ASSERT_TRUE(task.Start());
  bool done = false;
  ASSERT_TRUE(RunTask(&task, &done));
  EXPECT_TRUE(done);
  EXPECT_FALSE(task.committed());
  task.End();
  EXPECT_EQ(client_.slot(), 2);
  EXPECT_EQ(Dynamic("PROMENU_1"), u"$GUI_NEW_GAME");
}

TEST_F(ProfilesMenuTest, ScanShowsUsedSlotsWithNamesAndSparks) {
  Open();
  ASSERT_NO_FATAL_FAILURE(SaveProfile(0, u"Ada", 12));
  ASSERT_NO_FATAL_FAILURE(SaveProfile(2, u"Grace", 7));
  Task_ProfilesMenu task;
  Calls calls;
  task.Start();
  // The scan reports during updates, not in `Start`, so delegates set here still receive all three
  // slots.
  task.SetRefreshSlotDelegate({&Calls::Slot, &calls});
  task.SetProfileNameDelegate({&Calls::Name, &calls});
  ASSERT_TRUE(RunTask(&task));
  EXPECT_TRUE(task.IsSlotUsed(0));
  EXPECT_FALSE(task.IsSlotUsed(1));
  EXPECT_TRUE(task.IsSlotUsed(2));
  // One past the last slot: an index out of range counts as not used.
  EXPECT_FALSE(task.IsSlotUsed(3));
  EXPECT_EQ(calls.slots, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 0}, {2, 1}}));
  EXPECT_EQ(calls.names, (std::vector<int32_t>{0, 2}));
  // The caption is the sparks text with its count, for the movie's translator.
  EXPECT_EQ(Dynamic("PROMENU_2"), std::u16string(u"$GUI_PROFILE_MENU_SPARKS") + u'\u2028' + u"7");
  EXPECT_EQ(Dynamic("PROMENU_1"), u"$GUI_NEW_GAME");
}

TEST_F(ProfilesMenuTest, DeleteEmptiesTheSlotAndReturnsToIdle) {
  Open();
  ASSERT_NO_FATAL_FAILURE(SaveProfile(1, u"Ada", 3));
  Task_ProfilesMenu task;
  Calls calls;
  task.Start();
  ASSERT_TRUE(RunTask(&task));
  // Set only after the first scan, so the list holds nothing but the refresh that the deletion
  // causes.
  task.SetRefreshSlotDelegate({&Calls::Slot, &calls});
  task.DeleteSlot(1);
  task.Update();
  bool done = false;
  ASSERT_TRUE(RunTask(&task, &done));
  EXPECT_FALSE(done);
  EXPECT_FALSE(task.IsSlotUsed(1));
  EXPECT_FALSE(EntryExists(1));
  EXPECT_EQ(calls.slots, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
  EXPECT_EQ(Dynamic("PROMENU_1"), u"$GUI_NEW_GAME");
  // Deleting an empty slot does nothing.
  task.DeleteSlot(0);
  EXPECT_TRUE(task.IsIdle());
}

TEST_F(ProfilesMenuTest, LoadAndCreateCommitTheirSlot) {
  Open();
  ASSERT_NO_FATAL_FAILURE(SaveProfile(0, u"Ada", 12));
  {
    Task_ProfilesMenu task;
    task.Start();
    ASSERT_TRUE(RunTask(&task));
    // The slot is used, so no name is asked for and there is no waiting slot to report.
    task.PickSlot(0, nullptr);
    bool done = false;
    ASSERT_TRUE(Pump([&] { return done = task.Update(); }));
    task.End();
    EXPECT_TRUE(task.committed());
    EXPECT_EQ(host_.taken, 1);
    EXPECT_EQ(client_.slot(), 0);
    EXPECT_EQ(client_.autosave_on(), 1);
  }
  {
    // The storage carries over from the block above: slot 0 still holds a profile and is the
    // client's current slot.
    Task_ProfilesMenu task;
    task.Start();
    ASSERT_TRUE(RunTask(&task));
    int32_t waiting = -1;
    task.PickSlot(1, &waiting);  // empty: the menu asks for a name
    EXPECT_EQ(waiting, 1);
    EXPECT_TRUE(task.IsIdle());
    int entered = 0;
    task.nameEntered = {[](void* n) { ++*static_cast<int*>(n); }, &entered};
    task.CreateProfile(1, u"Grace");
    bool done = false;
    ASSERT_TRUE(Pump([&] { return done = task.Update(); }));
    task.End();
    EXPECT_TRUE(task.committed());
    EXPECT_EQ(entered, 1);
    EXPECT_TRUE(EntryExists(1));
    // The task found slot 0 and would have put it back; having created a profile, it leaves the
    // client on the new one.
    EXPECT_EQ(client_.slot(), 1);
    EXPECT_EQ(host_.LoadedProfileName(), u"Grace");
  }
}

TEST_F(ProfilesMenuTest, BlankAndDuplicateNamesAreRefused) {
  Open();
  ASSERT_NO_FATAL_FAILURE(SaveProfile(0, u"Ada", 12));
  int exits = 0;
  // The screen makes its own task; this test steps that task directly and never updates the task
  // handler.
  FeStorageProfilesMenu* menu =
      FeStorageProfilesMenu::Create({[](void* n) { ++*static_cast<int*>(n); }, &exits});
  ASSERT_NE(menu->Task(), nullptr);
  ASSERT_TRUE(RunTask(menu->Task()));
  EXPECT_EQ(std::u16string(menu->ProfileName(0)), u"Ada");
  EXPECT_EQ(Dynamic("PROFILENAME0"), u"Ada");

  struct Case {
    const char16_t* name;
    // Whether the refusal empties the entry. A blank name stays in the buffer, while one that
    // another slot has is wiped.
    bool cleared;
  } cases[] = {{u" \t ", false}, {u"", false}, {u"Ada", true}};
  for (const Case& c : cases) {
    std::u16string(c.name).copy(menu->NameBuffer(), 14);
    // `copy` writes no terminator, so a shorter name would otherwise run on into what the previous
    // case left.
    menu->NameBuffer()[std::u16string(c.name).size()] = 0;
    menu->NameAccepted();
    EXPECT_TRUE(IsDialogShown());
    EXPECT_STREQ(DialogAnswerKey(0), "$GUI_OK");  // the refusal informs: its one button is an OK
    EXPECT_TRUE(menu->Task()->IsIdle());
    // The empty name starts with zero whatever the menu does, hence the second half. For u" \t "
    // both sides are false, for u"Ada" both are true.
    EXPECT_EQ(menu->NameBuffer()[0] == 0, c.cleared || c.name[0] == 0);
    CancelDialog();
  }
  EXPECT_EQ(exits, 0);
  ReleaseScreenObject(menu);
}

}  // namespace

namespace {

// The menu as the movie drives it: a panel pressed on a used slot loads it,
// one on an empty slot asks for a name and creates the profile; either way
// the menu then plays its outro and calls its exit delegate once.
TEST_F(ProfilesMenuTest, PanelsLoadOrCreateAndTheMenuLeavesThroughItsOutro) {
  Open();
  ASSERT_NO_FATAL_FAILURE(SaveProfile(0, u"Ada", 12));
  struct Case {
    const char* panel;
    const char16_t* typed;  // null: no name asked
    // Expected host calls: a load takes the profile once, a creation resets it once, and neither
    // does both.
    int taken, resets;
    int32_t slot;
    bool early;  // clicked before the menu has read the slots: kept till then
  } cases[] = {{"Event_PanelSlot0", nullptr, 1, 0, 0, false},
               {"Event_PanelSlot1", u"Bob", 0, 1, 1, false},
               {"Event_PanelSlot2", u"Cy", 0, 1, 2, true}};
  // The cases share one storage and run in order, so by the third both slot 0 and slot 1 are used
  // and only slot 2 is empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel);
    host_.taken = host_.resets = 0;
    int exits = 0;
    FeStorageProfilesMenu* menu =
        FeStorageProfilesMenu::Create({[](void* n) { ++*static_cast<int*>(n); }, &exits});
    ASSERT_TRUE(menu->HasMovie());
    ASSERT_NE(menu->Task(), nullptr);
    if (c.early) {
      // No task update has run since the menu was made, so the click surely comes before the scan
      // is over.
      ASSERT_FALSE(menu->Task()->IsIdle());
      ASSERT_TRUE(mk::CallFunction(menu->GetMovieSlot()->slot, c.panel, {}));
    }
    // Here the task handler drives the menu's task, as in the program, and the pump steps the
    // client in between.
    ASSERT_TRUE(Pump([&] {
      tasks_.UpdateTasks();
      return menu->Task() != nullptr && menu->Task()->IsIdle();
    }));
    if (!c.early) {
      ASSERT_TRUE(mk::CallFunction(menu->GetMovieSlot()->slot, c.panel, {}));
    }
    if (c.typed != nullptr) {
      // For the early click nothing is pressed again, so an open text input proves that the kept
      // slot was taken up at idle.
      ASSERT_NE(FeTextInput::Current(), nullptr);
      for (const char16_t* p = c.typed; *p != 0; ++p) FeTextInput::OnKey(*p, *p);
      FeTextInput::OnKey(FeTextInput::kVirtualKeyReturn, 13);
    } else {
      EXPECT_EQ(FeTextInput::Current(), nullptr);
    }
    EXPECT_TRUE(Pump([&] {
      tasks_.UpdateTasks();
      return exits != 0;
    }));
    // A few updates more, to catch an exit delegate that is called a second time.
    for (int i = 0; i < 4; ++i) tasks_.UpdateTasks();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(host_.taken, c.taken);
    EXPECT_EQ(host_.resets, c.resets);
    EXPECT_EQ(client_.slot(), c.slot);
    EXPECT_TRUE(EntryExists(c.slot));
    ReleaseScreenObject(menu);
  }
}

}  // namespace
