// FeManageSnapshotsPopup, the snapshot flows' choice popup: a message and
// up to four buttons, each showing one choice code (0 public, 1 private,
// 2 friends only, 3 delete, 4 online, 5 offline, 6 none: hidden) with its
// text and permission icon. The manage form ("FeManageSnapshotsPopup.gfx")
// also shows the terms-of-service note; the save form is
// "FeOnlineSaveSnapshot.gfx". The player's button comes back as its code.
//
// Threads: main thread only. Bad input: a button index outside 0-3, or one
// that shows no choice, is ignored.
#ifndef ZANVIL_ONLINE_GALLERY_FE_SNAPSHOT_POPUP_H_
#define ZANVIL_ONLINE_GALLERY_FE_SNAPSHOT_POPUP_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"
#include "online/indicator/fe_screen_with_delegates.h"
#include "online/module/online_delegate.h"

class FeManageSnapshotsPopup : public FeScreenWithDelegates {
 public:
  static const char* CodeText(int32_t code);
  static const char* CodeIcon(int32_t code);

  explicit FeManageSnapshotsPopup(MovieSlot* slot);
  ~FeManageSnapshotsPopup() override;

  int32_t codes[4] = {6, 6, 6, 6};
  Delegate<int32_t> select;  // the chosen code
  Delegate<> back;
};

FeManageSnapshotsPopup* OpenSnapshotPopup(const char* messageKey, const int32_t codes[4], bool manage,
                                          const Delegate<int32_t>& select, const Delegate<>& back);

#endif  // ZANVIL_ONLINE_GALLERY_FE_SNAPSHOT_POPUP_H_
