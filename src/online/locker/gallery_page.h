// The gallery page loader: one page of rows of a content-store query made
// into the fixed array of 50 GalleryEntry records that the gallery screens
// show, with their pictures as they arrive; and BreakDownDate, the local
// calendar date of a store date.
//
// Threads: main thread only. Bad input: names are cut to their fields, the
// author id is parsed with overflow stopping the parse.
#ifndef ZANVIL_ONLINE_LOCKER_GALLERY_PAGE_H_
#define ZANVIL_ONLINE_LOCKER_GALLERY_PAGE_H_

#include <cstdint>

#include "online/locker/zanvil_locker.h"
#include "online/module/online_delegate.h"

class LevelStorage;

struct GalleryEntry {
  uint8_t used = 0, local = 0;
  int32_t rowIndex = 0;
  uint8_t isPick = 0, isFeaturedPick = 0, isFavourite = 0;
  int32_t permission = 0, levelId = 0, puzzleId = 0;
  int32_t rating = 0, useCount = 0, date = 0;
  char name[256] = {};
  char ownerName[32] = {};
  char imageId[64] = {};
  char thumbnailUrl[1024] = {};
  int32_t contentType = 3;
  ContentHandle handle;
  int32_t scoreExtra = 0, score = 0;
  int32_t sparksAvailable = 0, levelId2 = 0, puzzleNumber = 0;
  int64_t authorId = 0, ownerId = 0;
  // The author's persona name, looked up when the details page opens.
  char authorPersona[33] = {};
  int16_t year = 0;
  uint8_t month = 0, day = 0;
  int32_t hour = 0, minute = 0, second = 0;
  uint8_t isMine = 0;

  // Copies the entry a six-item screen position shows (1, 2, 3, 4 show
  // entries 2, 4, 1, 3; others their own number) into the selected copy.
  static void Select(int32_t position, GalleryEntry* selection);
};

constexpr int kGalleryEntries = 50;
extern GalleryEntry gGalleryEntries[kGalleryEntries];

struct GalleryPage {
  bool busy = false;
  QueryHandle handle{0, 0, 0};
  int32_t total = 0, total2 = 0, rowCount = 0, firstRow = 0;
  Delegate<const GalleryEntry&> entryCallback;
  Delegate<const GalleryEntry&> pictureCallback;
  Delegate<int32_t> completion;  // 1 filled, 0 cancelled or refused
  int32_t queryKind = 1;
  QueryFilterValue level, puzzle, challenge;
  QueryNameFilter name;
  int32_t contentType = 3;
  uint8_t listFlag = 0;
  int32_t picturesPending = 0;

  void Load(const Delegate<int32_t>& done, const Delegate<const GalleryEntry&>& entry,
            const Delegate<const GalleryEntry&>& picture, int32_t first, uint8_t list);
  void OnReply(int32_t status, int32_t group, int32_t index);
  void OnPicture(int32_t lockerType, int32_t contentId, const ThumbnailEntry& thumbnail, int32_t status);
  // Fills the entries from the record's rows (what the reply does).
  void Fill(QueryRecord* record);
  void OrderByChallenge(int32_t filled);
  // Fills the page from the save image's user slots that hold a creation,
  // in slot order; their pictures are named "#" and the slot number.
  void LoadLocal(LevelStorage& storage);

 private:
  void Cancel();
};

// The store date (seconds since 1970, UTC) in local time: the offset is
// that of the local clock now, whole, so dates on either side of midnight
// land on the right day. False when the clock cannot be read.
bool BreakDownDate(int64_t seconds, int16_t* year, uint8_t* month, uint8_t* day, int32_t* hour,
                   int32_t* minute, int32_t* second);
// The same with the local offset given (seconds east of UTC).
void BreakDownDateAt(int64_t seconds, int64_t offset, int16_t* year, uint8_t* month, uint8_t* day,
                     int32_t* hour, int32_t* minute, int32_t* second);

#endif  // ZANVIL_ONLINE_LOCKER_GALLERY_PAGE_H_
