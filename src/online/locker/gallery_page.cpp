/*
 * Fills the shared gGalleryEntries table with one page of creations, from the store or from the
 * local save slots, and reports through three callbacks: one for entries, one for pictures, and a
 * completion given 1 when loaded or 0 when cancelled. For the store, Load starts a query, OnReply
 * checks that the answer belongs to it, Fill copies and orders the rows, and OnPicture adds
 * pictures as they arrive. LoadLocal does all of this in one call. The busy flag marks a load
 * whose completion is still owed.
 */
#include "online/locker/gallery_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "gameplay/levels/level_puzzles.h"
#include "gameplay/levelstore/level_storage.h"
#include "net/platform/net_platform.h"
#include "online/challenges/online_challenges.h"
#include "online/content/content_metadata.h"
#include "online/indicator/online_indicator.h"
#include "online/module/online_core.h"

GalleryEntry gGalleryEntries[kGalleryEntries];

namespace {
constexpr uint32_t kLoggedIn = 11;
// Copies at most `most` characters and always terminates, so `room` must be at least 1. A
// 40-character name with a limit of 32 is cut to 32 if the room is 33 or more, and a null source
// gives an empty text.
void CopyCut(char* to, size_t room, const char* from, size_t most) {
  const size_t n = std::min(std::min(std::strlen(from != nullptr ? from : ""), most), room - 1);
  if (n > 0) std::memcpy(to, from, n);
  to[n] = '\0';
}
}  // namespace

void GalleryEntry::Select(int32_t position, GalleryEntry* selection) {
  static const int32_t kMap[] = {0, 2, 4, 1, 3};
  // Positions 1 to 4 are remapped to entries 2, 4, 1 and 3; other positions are used as they are.
  // The range check comes after the mapping, and a position outside the table leaves the selection
  // unchanged.
  const int32_t entry = position >= 1 && position <= 4 ? kMap[position] : position;
  if (entry < 0 || entry >= kGalleryEntries || selection == nullptr) return;
  *selection = gGalleryEntries[entry];
}

void BreakDownDateAt(int64_t seconds, int64_t offset, int16_t* year, uint8_t* month, uint8_t* day,
                     int32_t* hour, int32_t* minute, int32_t* second) {
  const time_t t = static_cast<time_t>(seconds + offset);
  struct tm out {};
  // A time that cannot be broken down gives a zeroed tm, which comes out as year 1900, month 1,
  // day 0.
  if (gmtime_r(&t, &out) == nullptr) out = tm{};
  *year = static_cast<int16_t>(out.tm_year + 1900);
  *month = static_cast<uint8_t>(out.tm_mon + 1);
  *day = static_cast<uint8_t>(out.tm_mday);
  *hour = out.tm_hour;
  *minute = out.tm_min;
  *second = out.tm_sec;
}

// Breaks the date down in local time by adding the current offset from UTC. With now at 1000 and a
// zone two hours ahead, the local time reads back as 8200, so 7200 seconds are added. If local
// time cannot be had, the date is given in UTC and the result is false.
bool BreakDownDate(int64_t seconds, int16_t* year, uint8_t* month, uint8_t* day, int32_t* hour,
                   int32_t* minute, int32_t* second) {
  const time_t now = std::time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) {
    BreakDownDateAt(seconds, 0, year, month, day, hour, minute, second);
    return false;
  }
  // The local broken-down time read back as if it were UTC, minus now: the
  // whole offset, days included.
  const int64_t offset = static_cast<int64_t>(timegm(&local)) - static_cast<int64_t>(now);
  BreakDownDateAt(seconds, offset, year, month, day, hour, minute, second);
  return true;
}

namespace {
// The corner indicator's request, held while a page waits for its query.
constexpr int kPageLoading = 8;
}  // namespace

// The completion is taken out and busy cleared before the call, so the caller's callback finds the
// page idle and may start another load from inside it.
void GalleryPage::Cancel() {
  RequestOnlineIndicator(kPageLoading, false);
  Delegate<int32_t> done = completion.Take();
  busy = false;
  done(0);
}

void GalleryPage::Load(const Delegate<int32_t>& done, const Delegate<const GalleryEntry&>& entry,
                       const Delegate<const GalleryEntry&>& picture, int32_t first, uint8_t list) {
  // The earlier load's caller is told 0 before its callbacks are replaced below.
  if (busy) Cancel();
  // Only the used flag is reset here; the other fields keep their old values until a row is copied
  // over them.
  for (GalleryEntry& e : gGalleryEntries) e.used = 0;
  completion = done;
  entryCallback = entry;
  pictureCallback = picture;
  picturesPending = 0;
  RequestOnlineIndicator(kPageLoading, true);
  busy = true;
  // Kind 0 is the local page, which needs neither the locker nor a login. The indicator request is
  // withdrawn at once because LoadLocal finishes within this call.
  if (queryKind == 0) {
    RequestOnlineIndicator(kPageLoading, false);
    busy = false;  // the local load is this load, not one to cancel
    LoadLocal(LevelStorage::Get());
    return;
  }
  ZanvilLocker* locker = ZanvilLocker::sInstance;
  // Without a logged-in session the load ends here, and Cancel gives the new caller its 0 and
  // withdraws the indicator request.
  if (locker == nullptr || OnlineCore::sInstance == nullptr || OnlineCore::sInstance->state() != kLoggedIn) {
    Cancel();
    return;
  }
  firstRow = first;
  // The locker has one listener slot, so this page takes it over from any earlier listener. The
  // locker keeps a bare pointer to the page, which must stay alive while it is set.
  locker->thumbnailListener.context = this;
  locker->thumbnailListener.fn = [](void* c, int32_t type, int32_t id, const ThumbnailEntry& t,
                                    int32_t status) {
    static_cast<GalleryPage*>(c)->OnPicture(type, id, t, status);
  };
  // The previous query is released before its handle is overwritten, since the handle is what
  // identifies it to the locker.
  locker->ReleaseQuery(&handle);
  LockerQuery query;
  query.contentType = contentType;
  query.firstRow = first;
  query.rowCount = 6;
  query.listFlag = list;
  query.level = level;
  query.puzzle = puzzle;
  query.challenge = challenge;
  query.name = name;
  QueryCompletion reply;
  reply.context = this;
  reply.fn = [](void* c, int32_t status, int32_t group, int32_t index) {
    static_cast<GalleryPage*>(c)->OnReply(status, group, index);
  };
  handle = locker->StartQuery(queryKind, query, reply);
  // The busy test keeps the completion from being given twice when the load has already ended
  // inside StartQuery.
  if (handle.status != 0 && busy) Cancel();
}

void GalleryPage::OnReply(int32_t status, int32_t group, int32_t index) {
  // A reply to an earlier query carries another group or index and is dropped, so it cannot fill
  // the table for the current one.
  if (!busy || status != 0 || group != handle.group || index != handle.index) return;
  ZanvilLocker* locker = ZanvilLocker::sInstance;
  QueryRecord* record = locker != nullptr ? locker->GetQuery(group, index) : nullptr;
  if (record == nullptr) return;
  Fill(record);
  // Fill runs the entry callbacks, and one of them may have cancelled the load; its completion has
  // then been given already.
  if (busy) {
    RequestOnlineIndicator(kPageLoading, false);
    Delegate<int32_t> done = completion.Take();
    busy = false;
    done(1);
  }
}

void GalleryPage::Fill(QueryRecord* record) {
  total = record->GetTotal();
  total2 = record->GetTotal2();
  rowCount = record->GetRowCount();
  picturesPending = std::min(rowCount, 6);
  // Clears every handle, including those beyond the new rows, so that a late picture cannot match
  // an entry of the previous page.
  for (GalleryEntry& e : gGalleryEntries) e.handle = ContentHandle();
  const std::string mine =
      ZanvilLocker::sInstance != nullptr ? ZanvilLocker::sInstance->GetLocalPersonaName() : "";
  int filled = 0;
  for (int32_t i = 0; i < std::min(rowCount, kGalleryEntries); ++i) {
    const LockerContentView* row = record->GetRow(i);
    // Stops at the first missing row, so the filled entries are always an unbroken run from 0.
    if (row == nullptr) break;
    GalleryEntry& e = gGalleryEntries[i];
    ContentMetadata meta;
    row->GetMetadata(&meta);
    e.handle = row->GetHandle();
    CopyCut(e.name, sizeof(e.name), row->GetName(), 32);
    e.levelId = e.levelId2 = row->GetLevelId();
    e.puzzleId = row->GetPuzzleId();
    e.isPick = row->IsPick();
    e.isFeaturedPick = row->IsFeaturedPick();
    // A pick shows a fixed rating of 5, and its date comes from the metadata rather than from the
    // store's row.
    e.rating = e.isPick ? 5 : row->GetAverageRating();
    e.date = e.isPick ? meta.initialCreationDate : row->GetCreationDate();
    e.useCount = row->GetUseCount();
    e.isFavourite = ZanvilLocker::sInstance != nullptr && ZanvilLocker::sInstance->IsFavourite(*row);
    e.contentType = row->GetContentType();
    e.permission = row->GetPermission();
    e.score = row->GetScore();
    e.scoreExtra = row->GetScoreExtra();
    e.rowIndex = i;
    e.used = 1;
    e.local = 0;
    e.sparksAvailable = row->GetSparksAvailable();
    e.puzzleNumber = LevelPuzzleNumber(static_cast<uint32_t>(e.levelId), static_cast<uint32_t>(e.puzzleId));
    e.ownerId = row->GetOwnerId();
    BreakDownDate(e.date, &e.year, &e.month, &e.day, &e.hour, &e.minute, &e.second);
    CopyCut(e.thumbnailUrl, sizeof(e.thumbnailUrl), row->GetThumbnailUrl(), 1024);
    CopyCut(e.ownerName, sizeof(e.ownerName), row->GetOwnerName(), 32);
    // With no persona name nothing counts as the player's own, even a row whose owner name is
    // empty.
    e.isMine = !mine.empty() && VormNameCompare(e.ownerName, mine.c_str()) == 0;
    // Room for 31 characters, while a signed 64-bit number takes at most 20. The author text is
    // read as an id, which starts from 0 so that no earlier entry's id remains.
    char author[32] = {};
    row->GetAuthor(author, sizeof(author));
    e.authorId = 0;
    e.authorPersona[0] = '\0';
    ParseInt64(author, &e.authorId);
    ++filled;
  }
  // Ordering comes before the callbacks, so the caller receives each entry at its final place.
  OrderByChallenge(filled);
  for (int i = 0; i < filled; ++i) entryCallback(gGalleryEntries[i]);
}

// A challenge's page lists its entries in the challenge's own order: each
// listed entry id in turn takes its place j, the entry there moving to
// where it was.
void GalleryPage::OrderByChallenge(int32_t filled) {
  if (challenge.value == 0 || challenge.value == kMetadataUnsetInt) return;
  const ChallengeEntry* listed = OnlineChallenges::Find(challenge.value);
  if (listed == nullptr) return;
  const int32_t count = std::min(listed->entryCount, OnlineChallenges::kMaxEntries);
  // Swaps one place at a time. With A, B, C on the page and C, A listed, place 0 gives C, B, A and
  // place 1 gives C, A, B. A listed id that is not on the page leaves its place as it is.
  for (int32_t j = 0; j < count && j < filled; ++j) {
    for (int32_t i = 0; i < filled; ++i) {
      if (i == j || gGalleryEntries[i].handle.contentId != listed->entries[j]) continue;
      std::swap(gGalleryEntries[i], gGalleryEntries[j]);
      // The swap carried the old row indexes along, so both are set again to match their places.
      gGalleryEntries[j].rowIndex = j;
      gGalleryEntries[i].rowIndex = i;
    }
  }
}

// Status 1 brings a picture and status 2 ends the wait without one; either takes one off the
// pending count, and other values leave it alone. A picture is given to every used entry with the
// same handle but is counted once.
void GalleryPage::OnPicture(int32_t lockerType, int32_t contentId, const ThumbnailEntry& thumbnail,
                            int32_t status) {
  if (picturesPending <= 0) return;
  if (status == 1) {
    for (GalleryEntry& e : gGalleryEntries) {
      if (!e.used || e.handle.lockerType != lockerType || e.handle.contentId != contentId) continue;
      CopyCut(e.imageId, sizeof(e.imageId), thumbnail.idText, sizeof(e.imageId) - 1);
      pictureCallback(e);
    }
    --picturesPending;
  } else if (status == 2) {
    --picturesPending;
  }
}

void GalleryPage::LoadLocal(LevelStorage& storage) {
  if (busy) Cancel();
  ZanvilLocker* locker = ZanvilLocker::sInstance;
  if (locker != nullptr) {
    // An empty listener takes the page off the locker, so store pictures no longer reach it while
    // it shows local slots.
    locker->thumbnailListener = ThumbnailListener();
    locker->ReleaseQuery(&handle);
  }
  handle = QueryHandle{2, 0, 0};
  busy = true;
  total2 = 6;
  int32_t filled = 0;
  // Without a save image the loop does not run, and the page completes with 1 and no entries.
  for (int32_t slot = 0; slot < kUserSlotCount && storage.image() != nullptr; ++slot) {
    datamodel::SnapshotProfile p;
    // Copied out instead of cast in place, so the slot's bytes need no particular alignment.
    std::memcpy(&p, storage.image() + kUserSlotsOffset + static_cast<size_t>(slot) * kSlotSize, sizeof(p));
    // A slot with both hashes zero is empty and skipped. Entries are packed while the image id
    // keeps the slot number: slots 0 and 3 become entries 0 and 1 with images "#0" and "#3".
    if (p.PuzzleNameHash == 0 && p.LevelNameHash == 0) continue;
    GalleryEntry& e = gGalleryEntries[filled];
    e = GalleryEntry();
    size_t n = 0;
    // Characters from 0x80 up become '?', so the name is plain ASCII, cut at 255 characters.
    for (; n < 255 && p.Name[n] != 0; ++n) e.name[n] = p.Name[n] < 0x80 ? static_cast<char>(p.Name[n]) : '?';
    e.name[n] = '\0';
    e.contentType = p.ContentType;
    e.rowIndex = filled;
    std::snprintf(e.imageId, sizeof(e.imageId), "#%d", slot);
    e.used = 1;
    e.local = 1;
    e.score = p.Score & 0x0FFFFFFF;
    e.scoreExtra = static_cast<int32_t>(static_cast<uint32_t>(p.Score) >> 28);
    e.sparksAvailable = p.SparksAvailableFromPuzzle;
    e.levelId = e.levelId2 = p.LevelNameHash;
    e.puzzleId = p.PuzzleNameHash;
    e.puzzleNumber = LevelPuzzleNumber(static_cast<uint32_t>(e.levelId), static_cast<uint32_t>(e.puzzleId));
    e.isMine = 1;
    entryCallback(e);
    // The image id is already known, so the picture is reported at once and none is left pending.
    pictureCallback(e);
    ++filled;
  }
  rowCount = total = filled;
  picturesPending = 0;
  // A callback in the loop may have cancelled the load, in which case the completion has already
  // been given.
  if (busy) {
    RequestOnlineIndicator(kPageLoading, false);
    Delegate<int32_t> done = completion.Take();
    busy = false;
    done(1);
  }
}
