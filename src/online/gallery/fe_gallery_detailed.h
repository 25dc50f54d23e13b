// FeOnlineGalleryDetailed, the details page of one gallery entry
// ("FeOnlineGalleryDetailed.gfx"): its title, kind, level line, creator,
// date, stars or pick marks, permission icon and picture, and the player's
// answer (view, back, manage, the player's card) with the favourite flag,
// which the page toggles itself. While it exists it is the content store
// client's thumbnail listener; it lets go of the pictures as it goes.
//
// Threads: main thread only. Bad input: a level id no level has shows as
// "<error>"; events called with arguments are ignored.
#ifndef ZANVIL_ONLINE_GALLERY_FE_GALLERY_DETAILED_H_
#define ZANVIL_ONLINE_GALLERY_FE_GALLERY_DETAILED_H_

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/screens/fe_screen.h"
#include "online/locker/gallery_page.h"
#include "online/module/online_delegate.h"

class FeOnlineGalleryDetailed : public FeScreen {
 public:
  enum Action : int32_t { kBack = 0, kView = 1, kManage = 2, kGamercard = 3 };

  explicit FeOnlineGalleryDetailed(MovieSlot* slot);
  ~FeOnlineGalleryDetailed() override;

  // The level line of an entry: the display key of the level whose name
  // hash is `levelId` ("<error>" for none).
  static std::string LevelKey(int32_t levelId);
  // The level table: the name of level number 0-16 (null outside), and a
  // name's display key ("$GUI_LEVEL_" and the name in capitals).
  static const char* LevelName(int32_t number);
  static std::string DisplayKey(const char* level);
  // A key's text with "%1", "%2" ... replaced by the arguments in turn (the
  // key itself when no table has it).
  static std::u16string FormatKey(const char* key, const std::vector<std::u16string>& args);

  // (action, favourite flag)
  Delegate<int32_t, bool> result;
  bool mFavourite = false;
  GalleryEntry mEntry;
  int32_t pictures = 0;  // pictures shown

  // The content store client's thumbnail listener while the page exists.
  static void OnPicture(void* context, int32_t type, int32_t id, const ThumbnailEntry& entry, int32_t status);
};

// Builds and fills the page; `author` is the creator's persona when the
// flow looked it up.
FeOnlineGalleryDetailed* OpenGalleryDetails(const GalleryEntry& entry, bool managed, bool replacing,
                                            const std::string& author, const Delegate<int32_t, bool>& result);

#endif  // ZANVIL_ONLINE_GALLERY_FE_GALLERY_DETAILED_H_
