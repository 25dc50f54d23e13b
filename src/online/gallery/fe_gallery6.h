// FeGallery6, the six-frame gallery screen ("FeGallery6.gfx"): it shows one
// page of gallery entries in the frames "Frame0" to "Frame5" (two columns
// of three, so entries 0..5 sit in frames 0, 3, 1, 4, 2, 5), and reports
// the player's choices to the flow through its delegates; the flow decides
// everything. OpenGalleryScreen builds it.
//
// Threads: main thread only. Bad input: a frame number from the movie
// outside 0-5 is ignored (it would name no frame and no shown entry);
// events called with other arguments than their own are ignored.
#ifndef ZANVIL_ONLINE_GALLERY_FE_GALLERY6_H_
#define ZANVIL_ONLINE_GALLERY_FE_GALLERY6_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"
#include "online/locker/gallery_page.h"
#include "online/module/online_delegate.h"

class FeGallery6;

struct FeGallery6Delegates {
  Delegate<FeGallery6*> event;  // the event code says which
  Delegate<int32_t> scroll;     // 0 left, 1 right
  Delegate<> scrollEnd;
  Delegate<FeGallery6*> details;  // the selected entry is in the selected copy
};

class FeGallery6 : public FeScreen {
 public:
  enum EventCode : int32_t {
    kBack = 5,
    kCategoryIncrement = 6,
    kCategoryDecrement = 7,
    kManage = 8,
    kSearch = 9,
    kFilterDecrement = 10,
    kFilterIncrement = 11
  };

  explicit FeGallery6(MovieSlot* slot);
  ~FeGallery6() override;
  // The online indicator's question while the gallery is up: the corner
  // badge (kind 1) is the gallery's own, shown or hidden on its movie.
  static void OnIndicatorQuery(void* screen, int kind, bool shown, bool* handled);

  // The entry a frame number shows (1 2 3 4 show 2 4 1 3, 0 and 5 their
  // own); -1 outside 0-5.
  static int32_t MapFrame(int32_t frameNumber);
  // The frame that shows entry i (0-5), the inverse.
  static int32_t FrameOfEntry(int32_t entry);

  // Fills the frame of the entry: title, rating or pick, content-type and
  // permission icons, and its picture ("GAL:" + image id) once it has one.
  void ShowEntry(int32_t entry, const GalleryEntry& e);
  void ShowPicture(int32_t entry, const GalleryEntry& e);
  void ClearFrames() { Invoke("_root.ClearFrames"); }
  void SetAmount(int32_t amount);
  // A button with a purpose: kind 1-8 is its type ("GuiButtonAccept" ...
  // "GuiButtonRight2"), the text a key the movie translates.
  void SetButton(const char* button, int32_t kind, const char* textKey);
  void HideButton(const char* button);
  void SetFlag(const char* method, bool on);

  FeGallery6Delegates delegates;
  int32_t mEventCode = 0;
  int32_t mSelectedIndex = -1;
  GalleryEntry mSelected;

 private:
  static void OnDetails(FeScreen* s, MovieValue*, const MovieValue* args, int32_t count);
  static void OnManage(FeScreen* s, MovieValue*, const MovieValue* args, int32_t count);
  static void OnCode(FeScreen* s, int32_t code, int32_t count);
  bool Select(const MovieValue* args, int32_t count);
};

// Loads "FeGallery6.gfx" (level 0, flags 1), binds its events and sets its
// authenticated (the service ready), managed and searchable states. The
// screen is built even without its movie, which then shows nothing.
FeGallery6* OpenGalleryScreen(const FeGallery6Delegates& delegates, bool managed, bool searchable);

#endif  // ZANVIL_ONLINE_GALLERY_FE_GALLERY6_H_
