// FeOnlineGallerySearch, the gallery's search form
// ("FeOnlineGallerySearch.gfx"): a name text typed on the text input, a
// level (0-16 of the level table, 0 none) and a puzzle of that level
// stepped through with the filter arrows. Submitting writes the choices
// into the caller's search parameters and calls the done delegate; the
// flow turns them into the page's filters.
//
// Threads: main thread only. Bad input: events called with other arguments
// than their own are ignored; the choices wrap within their ranges.
#ifndef ZANVIL_ONLINE_GALLERY_FE_GALLERY_SEARCH_H_
#define ZANVIL_ONLINE_GALLERY_FE_GALLERY_SEARCH_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"
#include "online/module/online_delegate.h"

struct GallerySearchParams {
  char16_t text[65] = {};
  int32_t levelIndex = 0;
  // -1 any, 0 the level's second choice, else the puzzle's name hash from
  // the game's puzzle table (0 for a column the level leaves empty).
  int32_t puzzleValue = -1;
};

class FeOnlineGallerySearch : public FeScreen {
 public:
  static constexpr int32_t kLevels = 17;
  // Puzzles per level: none, Home's one and ten in every other level.
  static int32_t PuzzleCount(int32_t level);

  explicit FeOnlineGallerySearch(MovieSlot* slot);
  ~FeOnlineGallerySearch() override;

  void Refresh();
  void Step(int32_t which, int32_t by);
  void Submit();

  Delegate<> back, done;
  GallerySearchParams* params = nullptr;
  int32_t category = 0;
  int32_t pendingAction = 0;  // 0 back, 1 keyboard, 2 submit
  char16_t text[65] = {};
  int32_t puzzleChoice = 0, levelIndex = 0;
  bool keyboardUsed = false;
};

FeOnlineGallerySearch* OpenGallerySearch(const Delegate<>& done, GallerySearchParams* params,
                                         const Delegate<>& back, int32_t category);

#endif  // ZANVIL_ONLINE_GALLERY_FE_GALLERY_SEARCH_H_
