/*
 * Checks the date breakdown, the screen-position lookup and the ways a gallery page gets its
 * entries: from a board reply, from the save slots, and reordered by a challenge. The board tests
 * hand a made-up reply straight to TopNRecord::OnReply and then call Fill on the record, so no
 * service has to answer. Results come back through delegates whose context points at a local
 * counter or vector. The entries land in the global gGalleryEntries, which outlives a test, so a
 * test fills the entries it is going to read.
 */
#include "online/locker/gallery_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "gameplay/levelstore/level_storage.h"
#include "online/challenges/online_challenges.h"
#include "service/challenges/challenges_component.h"
#include "service/locker/locker_component.h"

namespace {

struct Date {
  int16_t year;
  uint8_t month, day;
  int32_t hour, minute, second;
};

// The first call gives the offset directly: second 0 with 3600 seconds east is 01:00 on 1 January
// 1970. The loop then goes through the process's own time zone.
TEST(GalleryPageTest, DatesBreakDownWithTheWholeLocalOffset) {
  Date d{};
  BreakDownDateAt(0, 3600, &d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second);
  EXPECT_EQ(1970, d.year);
  EXPECT_EQ(1, d.day);
  EXPECT_EQ(1, d.hour);
  EXPECT_EQ(0, d.minute);
  // 23:30 UTC on 31 December is 00:30 the next year an hour east; a clock
  // behind UTC across midnight goes back a day.
  const int64_t late = 1798759800;  // 2026-12-31 23:30:00 UTC
  const char* old = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer that getenv gave; afterwards old
  // only tells whether TZ was set at all.
  const std::string kept = old != nullptr ? old : "";
  // POSIX zone strings count hours west of UTC as positive, so "UTC-1" lies an hour east and 23:30
  // becomes 00:30 on 1 January 2027, while "UTC+5" gives 18:30 on 31 December.
  struct Zone {
    const char* tz;
    int16_t year;
    uint8_t day;
    int32_t hour;
  } zones[] = {{"UTC-1", 2027, 1, 0}, {"UTC+5", 2026, 31, 18}, {"UTC0", 2026, 31, 23}};
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    setenv("TZ", z.tz, 1);
    // The C library takes up a changed TZ when tzset runs, here and after the old value is put
    // back.
    tzset();
    ASSERT_TRUE(BreakDownDate(late, &d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second));
    EXPECT_EQ(z.year, d.year);
    EXPECT_EQ(z.day, d.day);
    EXPECT_EQ(z.hour, d.hour);
    EXPECT_EQ(30, d.minute);
  }
  if (old != nullptr) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(GalleryPageTest, ScreenPositionsSelectTheirEntries) {
  // Each entry's rowIndex is set to its own number, so the selected copy shows which entry it came
  // from. Positions 0 and 5 stand for the numbers that are not permuted.
  for (int i = 0; i < kGalleryEntries; ++i) gGalleryEntries[i].rowIndex = i;
  GalleryEntry chosen;
  const int expected[] = {0, 2, 4, 1, 3, 5};
  for (int position = 0; position < 6; ++position) {
    GalleryEntry::Select(position, &chosen);
    EXPECT_EQ(expected[position], chosen.rowIndex) << position;
  }
}

TEST(GalleryPageTest, ARepliedPageFillsItsEntriesAndTakesPictures) {
  ZanvilLocker locker;
  // The persona is "Kim" and the first row's owner "kim", so isMine must be found without regard
  // to case.
  locker.SetPersonaForTest("Kim");
  LockerQuery q;
  // The handle names the record that was taken even when the request itself could not be sent,
  // which is enough for a test that supplies the reply.
  const QueryHandle h = locker.StartQuery(6, q, QueryCompletion());
  auto& record = *static_cast<TopNRecord*>(locker.GetQuery(h.group, h.index));
  Vexil::Locker::GetContentTopNResponse reply;
  for (int32_t i = 0; i < 3; ++i) {
    Vexil::Locker::LeaderboardValuesRow* row = reply.mTopNList.pull_back();
    row->mContentId = 10 + i;
    row->mOwnerName.set(i == 0 ? "kim" : "lee");
    const char* attrs[][2] = {{"name", "A very long creation name of more than 32 characters"},
                              {"moderation_state", i == 1 ? "QVPick" : "NotModerated"},
                              {"avg_rating", "2"},
                              {"original_author_name", "1001"}};
    for (auto& kv : attrs) {
      Vexil::Locker::Attribute* a = row->mAttrs.pull_back();
      a->mName.set(kv[0]);
      a->mValue.set(kv[1]);
    }
  }
  record.OnReply(&reply, 0, 1);
  GalleryPage page;
  int entries = 0;
  page.entryCallback.context = &entries;
  page.entryCallback.fn = [](void* c, const GalleryEntry&) { ++*static_cast<int*>(c); };
  page.Fill(&record);
  EXPECT_EQ(3, entries);
  EXPECT_EQ(3, page.picturesPending);
  // The name is cut to 32 characters although its field has room for 255.
  EXPECT_EQ(32u, std::strlen(gGalleryEntries[0].name));
  EXPECT_EQ(2, gGalleryEntries[0].rating);
  // The row carries an average rating of 2; the QVPick state makes the entry show 5 instead.
  EXPECT_EQ(5, gGalleryEntries[1].rating);  // a pick
  EXPECT_EQ(1, gGalleryEntries[0].isMine);
  EXPECT_EQ(0, gGalleryEntries[2].isMine);
  EXPECT_EQ(1001, gGalleryEntries[2].authorId);
  ThumbnailEntry picture;
  std::strcpy(picture.idText, "-42");
  int pictures = 0;
  page.pictureCallback.context = &pictures;
  page.pictureCallback.fn = [](void* c, const GalleryEntry&) { ++*static_cast<int*>(c); };
  page.OnPicture(1, 11, picture, 1);
  EXPECT_STREQ("-42", gGalleryEntries[1].imageId);
  // Three pictures were pending. Status 1 delivers one and status 2 ends one without a picture,
  // which leaves 1; status 7 must change neither the count nor the number of callbacks.
  page.OnPicture(1, 12, picture, 2);
  page.OnPicture(1, 10, picture, 7);
  EXPECT_EQ(1, page.picturesPending);
  EXPECT_EQ(1, pictures);
}

TEST(GalleryPageTest, TheLocalPageShowsTheUsedSaveSlotsInOrder) {
  LevelStorageHost host;
  LevelStorage storage;
  storage.SetHost(&host);
  storage.Init();
  storage.RestoreLevel();
  // Slot 4 is written before slot 1, so the expected order "#1", "#4" can only come from the slot
  // numbers.
  for (int32_t slot : {4, 1}) {
    datamodel::SnapshotProfile p{};
    p.LevelNameHash = 100 + slot;
    p.ContentType = 1;
    // The top four bits hold the extra and the rest the score: 0x30000007 must split into
    // scoreExtra 3 and score 7.
    p.Score = static_cast<int32_t>(0x30000007);
    p.Name[0] = u'S';
    p.Name[1] = static_cast<uint16_t>(u'0' + slot);
    ASSERT_NE(nullptr, storage.WriteCreationSlot(slot, p));
  }
  GalleryPage page;
  std::vector<std::string> seen;
  page.entryCallback.context = &seen;
  page.entryCallback.fn = [](void* c, const GalleryEntry& e) {
    static_cast<std::vector<std::string>*>(c)->push_back(std::string(e.imageId) + " " + e.name);
  };
  // Starts at a value the completion does not pass, so a completion that was not called shows up.
  int done = -1;
  page.completion.context = &done;
  page.completion.fn = [](void* c, int32_t filled) { *static_cast<int*>(c) = filled; };
  page.LoadLocal(storage);
  EXPECT_EQ((std::vector<std::string>{"#1 S1", "#4 S4"}), seen);
  EXPECT_EQ(1, done);
  EXPECT_EQ(2, page.rowCount);
  EXPECT_EQ(6, page.total2);
  EXPECT_EQ(1, gGalleryEntries[1].rowIndex);
  EXPECT_EQ(1, gGalleryEntries[1].local);
  EXPECT_EQ(104, gGalleryEntries[1].levelId);
  EXPECT_EQ(7, gGalleryEntries[1].score);
  EXPECT_EQ(3, gGalleryEntries[1].scoreExtra);
  EXPECT_FALSE(page.busy);
}

// A challenge's page shows its entries in the order the challenge lists
// them, whatever the board's order; an id the page does not hold, and
// entries the challenge does not list, leave the rest in place.
TEST(GalleryPageTest, AChallengePageFollowsTheChallengesOrder) {
  Vexil::ZanvilChallenges::ZanvilChallengesGetResponse announced;
  Vexil::ZanvilChallenges::ZanvilChallenge* challenge = announced.mChallenges.pull_back();
  challenge->mId = 3;
  // The challenge lists 12, 99, 10 and the board holds 10, 11, 12, 13. Entries 12 and 10 trade
  // places, 99 is skipped, and 11 and 13 stay where they were.
  for (int32_t id : {12, 99, 10}) *challenge->mEntries.pull_back() = id;
  OnlineChallenges::OnUpdatedChallenges(nullptr, announced);
  // Filter 3 names the announced challenge. Filter 4 names none that was announced and the last
  // case sets no filter, so both keep the board's order.
  struct Case {
    int32_t filter;
    std::vector<int32_t> shown;
  } cases[] = {{3, {12, 11, 10, 13}}, {4, {10, 11, 12, 13}}, {kMetadataUnsetInt, {10, 11, 12, 13}}};
  for (const Case& k : cases) {
    ZanvilLocker locker;
    LockerQuery q;
    const QueryHandle h = locker.StartQuery(6, q, QueryCompletion());
    auto& record = *static_cast<TopNRecord*>(locker.GetQuery(h.group, h.index));
    Vexil::Locker::GetContentTopNResponse reply;
    for (int32_t i = 0; i < 4; ++i) reply.mTopNList.pull_back()->mContentId = 10 + i;
    record.OnReply(&reply, 0, 1);
    GalleryPage page;
    page.challenge.value = k.filter;
    std::vector<int32_t> shown;
    page.entryCallback.context = &shown;
    // The number of ids seen so far must equal rowIndex, so the rows are numbered in the order
    // shown and not in the board's.
    page.entryCallback.fn = [](void* c, const GalleryEntry& e) {
      EXPECT_EQ(static_cast<int32_t>(static_cast<std::vector<int32_t>*>(c)->size()), e.rowIndex);
      static_cast<std::vector<int32_t>*>(c)->push_back(e.handle.contentId);
    };
    page.Fill(&record);
    EXPECT_EQ(k.shown, shown) << "challenge filter " << k.filter;
  }
  // The announced challenges are static state and would otherwise reach later tests.
  OnlineChallenges::ClearForTesting();
}

}  // namespace
