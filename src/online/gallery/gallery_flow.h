// FeMyGalleryOnlineFlow, the flow through which the player browses the
// gallery: the six local slots (My Gallery) and the content store's lists
// (own published items, picks, featured items, lucky dip, top rated,
// favourites, challenge entries), paged two entries (one column) at a time
// on FeGallery6, with a search form, each entry's details page, favourites
// marked on the way, downloads, and the manage flow for the player's own
// items. Callers start it in a mode that says what they want back: nothing
// (browse), an own published item or a local slot to replace, or a
// challenge's entries or one to submit to it.
//
// The flow owns one screen at a time. Screen events only record what the
// player did; Update acts on it, so no screen goes inside its own event.
// What lies outside the screens (the service's state, the login, dialogs,
// the content store's item operations, the manage flow, the save slots)
// goes through the host, which answers through the On* calls.
//
// Threads: main thread only. Bad input: a slot count that names no used
// slot (6) returns to the gallery instead of clearing or reporting a slot;
// a challenge submission says "submitted" only when the store took it.
#ifndef ZANVIL_ONLINE_GALLERY_GALLERY_FLOW_H_
#define ZANVIL_ONLINE_GALLERY_GALLERY_FLOW_H_

#include <cstdint>
#include <string>

#include "frontend/screens/fe_screen.h"
#include "online/gallery/fe_gallery6.h"
#include "online/gallery/fe_gallery_search.h"
#include "online/locker/gallery_page.h"
#include "online/module/online_delegate.h"

enum GalleryMode : int32_t {
  kBrowse = 0,
  kReplacePublished = 1,
  kReplaceLocal = 2,
  kChallengeEntries = 3,
  kChallengeSubmit = 4
};

enum GalleryCategory : int32_t {
  kMyGallery = 0,
  kMyPublished = 1,
  kFriends = 2,
  kPicks = 4,
  kFeatured = 5,
  kLuckyDip = 6,
  kTopRated = 7,
  kFavourites = 8,
  kChallenges = 9
};

class GalleryFlowHost {
 public:
  virtual ~GalleryFlowHost() = default;
  virtual bool ServiceReady() = 0;
  virtual bool Junior() = 0;
  virtual bool SlotUsed(int32_t slot) = 0;
  virtual int64_t LocalUserId() = 0;
  // The page's query (GalleryPage::Load, which answers category 0 from the
  // save slots) and its release.
  virtual void LoadPage(GalleryPage* page, const Delegate<int32_t>& done,
                        const Delegate<const GalleryEntry&>& entry,
                        const Delegate<const GalleryEntry&>& picture, int32_t first, uint8_t list) = 0;
  virtual void ReleasePage(GalleryPage* page) = 0;
  virtual void StartLogin() = 0;  // OnLoginDone
  // Two answers (1 go on, 0 stop) when `yes` is given; OnDialog (-1 cancelled).
  virtual void ShowDialog(const char* title, const char* body, const char* yes, const char* no) = 0;
  virtual void CancelDialog() = 0;
  virtual void OpenManage(bool local, int32_t slot, const GalleryEntry& entry) = 0;  // OnManageDone
  // Item operations: 0 started (the On* call follows), else refused or busy.
  virtual int Favourite(const ContentHandle& item, bool on) = 0;               // OnFavourited
  virtual int Download(const ContentHandle& item) = 0;                         // OnDownloaded
  virtual int SetChallenge(int32_t challenge, const ContentHandle& item) = 0;  // OnSubmitted
  virtual void CountUse(const ContentHandle& item) = 0;
  virtual void ClearSlot(int32_t slot) = 0;
  virtual void ConnectionHook(bool install) = 0;  // installed: OnDisconnected may come
  // A radial-menu action opened the flow and is pending: a lost connection
  // leaves through the back delegate, back to where the action came from.
  virtual bool RadialActionPending() = 0;
  virtual void SetReturnPage(int32_t) {}
  virtual void Busy(int32_t, bool) {}
  // Starts looking up a user's persona name: true when the answer will come
  // through OnAuthor, false (nothing to wait for) otherwise.
  virtual bool LookupAuthor(int64_t) { return false; }
  // Input focus level 1 (keys and pad go to the flow's screens, not to the
  // game behind them) taken while a run lasts.
  virtual void HoldInputFocus(bool) {}
  virtual const char* ChallengeTitle(int32_t) { return ""; }
  // A page is on the screen, and an entry's picture (for the game's account
  // of what the player saw).
  virtual void PageShown(int32_t, const GalleryPage&) {}
  virtual void PictureShown(const GalleryEntry&) {}
};

class FeMyGalleryOnlineFlow {
 public:
  explicit FeMyGalleryOnlineFlow(GalleryFlowHost* host) : host_(host) {}
  ~FeMyGalleryOnlineFlow();
  FeMyGalleryOnlineFlow(const FeMyGalleryOnlineFlow&) = delete;
  FeMyGalleryOnlineFlow& operator=(const FeMyGalleryOnlineFlow&) = delete;

  void Start(const Delegate<>& back, const Delegate<int32_t>& result, int32_t mode, int32_t challengeId);
  // Acts on what the player did on the screens since the last update.
  void Update();
  // Ends a run without telling the caller (the game is going).
  void Abandon() { Leave(); }
  bool running() const { return running_; }

  // The host's answers.
  void OnLoginDone();
  void OnDialog(int32_t answer);
  void OnManageDone();
  void OnFavourited(int32_t status);
  void OnDownloaded(int32_t status);
  void OnSubmitted(int32_t status);
  void OnDisconnected();
  // The author's persona name the details page waits for (empty: none).
  void OnAuthor(const std::string& name);
  bool holdsFocus() const { return holdsFocus_; }

  // Screen events, as the screens' delegates call them (deferred to Update).
  void OnEvent(int32_t code, int32_t index);
  void OnScroll(int32_t direction);
  void OnScrollEnd();
  // The player's back (a key or pad button the game reads, which the
  // movies have no way to take) on the gallery page or an entry's details
  // page, as the page's Back button. False, with nothing done, when neither
  // is the screen that has the input (a dialog or the search is over it).
  bool OnBackInput();

  // The n-th used local slot (from 0); 6 when fewer are used.
  int32_t NthUsedSlot(int32_t n);
  static const int32_t* Cycle(int32_t mode, bool junior, int32_t* count);
  // A frame title: names over 10 characters are cut to 9 and "...".
  static std::string FrameTitle(const char* name);

  int32_t category() const { return category_; }
  int32_t mode() const { return mode_; }
  int32_t selected() const { return selected_; }
  bool searchActive() const { return searchActive_; }
  const GalleryPage& page() const { return page_; }
  FeScreen* screen() const { return slot_.screen; }
  FeGallery6* gallery() const { return gallery_; }
  const GallerySearchParams& search() const { return search_; }

 private:
  enum class Pending {
    kNone,
    kEvent,
    kDetails,
    kDetailsResult,
    kSearchBack,
    kSearchDone,
    kScroll,
    kScrollEnd
  };
  enum class Continue { kShow, kDownload, kManage };
  enum class Dialog { kNone, kFavouriteLimit, kDownloadRetry, kDisconnected, kSubmitted };

  void Show(int32_t mode, int32_t challengeId);
  void UpdateTitles();
  void SetupButtons();
  void RunQuery(int32_t offset);
  void OnEntry(const GalleryEntry& e);
  void OnThumbnail(const GalleryEntry& e);
  void OnPageDone(int32_t status);
  void UpdateScrollButtons();
  void HandleEvent(int32_t code, int32_t index);
  void StartLogin();
  void OpenSearch();
  void OnSearchDone();
  void OpenDetails(int32_t index);
  void ShowDetails();
  void OnDetailsResult(int32_t action, bool favourite);
  void OnReplaceChosen(int32_t action);
  void SubmitToChallenge(int32_t index);
  void RunContinuation();
  void Download();
  void Manage(int32_t index);
  void CancelRequests();
  void ExitWithResult(int32_t index);
  void ExitBack();
  void Leave();
  void ToMyGallery();
  void SetCategory(int32_t category);
  void ClearSearch();
  GalleryEntry& Selected();

  GalleryFlowHost* host_;
  FeScreenSlot slot_{nullptr, 1, 3};
  FeGallery6* gallery_ = nullptr;
  GalleryPage page_;
  GallerySearchParams search_;
  bool searchActive_ = false;
  int32_t category_ = 0, savedFilter_ = 3;
  bool scrolling_ = false, querying_ = false, registered_ = false, downloading_ = false, running_ = false;
  int32_t selected_ = -1;
  int32_t mode_ = 0, challengeId_ = -1;
  ContentHandle downloadItem_;
  const int32_t* cycle_ = nullptr;
  int32_t cycleCount_ = 0, cyclePos_ = 0;
  Continue continuation_ = Continue::kShow;
  Dialog dialog_ = Dialog::kNone;
  bool submitted_ = false;
  Delegate<int32_t> result_;
  Delegate<> back_;
  Pending pending_ = Pending::kNone;
  int32_t pendingCode_ = 0, pendingIndex_ = 0;
  bool pendingFavourite_ = false;
  bool holdsFocus_ = false;
  bool awaitingAuthor_ = false;
};

#endif  // ZANVIL_ONLINE_GALLERY_GALLERY_FLOW_H_
