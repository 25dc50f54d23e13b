/*
 * Runs the gallery from Start until it leaves through back_ or result_, with one screen in slot_
 * at a time. Screen delegates record an action in pending_; Update takes it out and acts on it,
 * often by changing category_ or page_ and calling Show, which rebuilds the gallery screen and
 * queries a page. Work that needs the host is split in two: a request goes out, a field such as
 * dialog_, continuation_ or awaitingAuthor_ remembers what it was for, and the host's On* call
 * resumes from that field.
 */
#include "online/gallery/gallery_flow.h"

#include <cstring>
#include <iterator>

#include "framework/text/name_hash.h"
#include "frontend/gfx/gfx_manager.h"
#include "online/gallery/fe_gallery_detailed.h"

namespace {

// As the second value of a level or puzzle criterion it means no restriction; ClearSearch and a
// search without that criterion both use it.
constexpr int32_t kAny = 0x7fffffff;

// The context is a bare pointer to the flow, so a delegate made here must not be called once the
// flow is gone.
template <class... Args>
Delegate<Args...> Bind(FeMyGalleryOnlineFlow* flow, typename Delegate<Args...>::Function fn) {
  Delegate<Args...> d;
  d.context = flow;
  d.fn = fn;
  return d;
}

// Reverses the conversion to void* made in Bind and ShowDetails, so it is valid only for contexts
// that were set from a flow pointer.
FeMyGalleryOnlineFlow* Flow(void* c) { return static_cast<FeMyGalleryOnlineFlow*>(c); }

// Picks have two titles: the wall of fame among challenge entries, the ordinary picks title
// elsewhere. Null for a category without a title makes UpdateTitles leave filter A as it is.
const char* CategoryKey(int32_t category, int32_t mode) {
  switch (category) {
    case kMyGallery:
      return "$GUI_ONLINE_GALLERY_MY_GALLERY";
    case kMyPublished:
      return "$GUI_ONLINE_GALLERY_MY_PUBLISHED_GALLERY";
    case kFriends:
      return "$GUI_ONLINE_GALLERY_FRIENDS";
    case kPicks:
      return mode == kChallengeEntries ? "$GUI_ONLINE_WALL_OF_FAME" : "$GUI_ONLINE_GALLERY_QV_PICKS";
    case kFeatured:
      return "$GUI_ONLINE_GALLERY_FEATURED";
    case kLuckyDip:
      return "$GUI_ONLINE_GALLERY_LUCKY_DIP";
    case kTopRated:
      return "$GUI_ONLINE_GALLERY_TOP_RATED";
    case kFavourites:
      return "$GUI_ONLINE_GALLERY_FAVORITES";
    case kChallenges:
      return "$GUI_ONLINE_GALLERY_CHALLENGES";
    default:
      return nullptr;
  }
}

// Indexed by page_.contentType. Index 3, any type, is what Start and a finished search set.
const char* const kFilterKeys[] = {"$GUI_ONLINE_GALLERY_CREATION", "$GUI_ONLINE_GALLERY_SOLUTION",
                                   "$GUI_ONLINE_GALLERY_PUZZLE", "$GUI_ONLINE_GALLERY_ANY"};

// Button kinds of FeGallery6::SetButton.
enum Kind {
  kAccept = 1,
  kBackButton = 2,
  kAux1 = 3,
  kAux2 = 4,
  kLeft1 = 5,
  kRight1 = 6,
  kLeft2 = 7,
  kRight2 = 8
};

// Widens byte by byte without decoding UTF-8, which suits the plain ASCII keys passed here. The
// uint8_t cast stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9. Null gives an empty
// string.
std::u16string Wide(const char* text) {
  std::u16string out;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p)
    out += static_cast<char16_t>(static_cast<uint8_t>(*p));
  return out;
}

}  // namespace

// Calls neither back_ nor result_, and does not give back the input focus or the connection hook.
// Abandon does that, so call it first on a flow that is still running.
FeMyGalleryOnlineFlow::~FeMyGalleryOnlineFlow() {
  page_.completion = Delegate<int32_t>();
  ReleaseScreen(&slot_.screen);
  gallery_ = nullptr;
}

// The lists are static because cycle_ keeps the returned pointer between calls. A junior player
// gets no lucky dip or top rated, and among challenge entries only the picks. The first element
// matters: Show opens challenge entries on it.
const int32_t* FeMyGalleryOnlineFlow::Cycle(int32_t mode, bool junior, int32_t* count) {
  static const int32_t kChallenge[] = {kChallenges, kPicks};
  static const int32_t kChallengeJunior[] = {kPicks};
  static const int32_t kAll[] = {kMyGallery, kMyPublished, kPicks,     kFeatured,
                                 kLuckyDip,  kTopRated,    kFavourites};
  static const int32_t kJunior[] = {kMyGallery, kMyPublished, kPicks, kFeatured, kFavourites};
  if (mode == kChallengeEntries) {
    *count = junior ? 1 : 2;
    return junior ? kChallengeJunior : kChallenge;
  }
  *count = junior ? static_cast<int32_t>(std::size(kJunior)) : static_cast<int32_t>(std::size(kAll));
  return junior ? kJunior : kAll;
}

// Works on bytes: "Watchtower" (10) stays whole, "Watchtowers" (11) becomes "Watchtowe...". The
// result is at most 12 bytes, and OnEntry copies it without a bound of its own, so a longer limit
// here must still fit the entry's name field.
std::string FeMyGalleryOnlineFlow::FrameTitle(const char* name) {
  const std::string text = name != nullptr ? name : "";
  return text.size() > 10 ? text.substr(0, 9) + "..." : text;
}

// My Gallery lists used slots without gaps, so a position on the page is not a slot number. With
// slots 0, 2 and 5 used, n = 1 gives 2 and n = 3 gives 6. A negative n also ends at 6, since the
// countdown never meets zero.
int32_t FeMyGalleryOnlineFlow::NthUsedSlot(int32_t n) {
  for (int32_t slot = 0; slot < 6; ++slot) {
    if (!host_->SlotUsed(slot)) continue;
    if (n-- == 0) return slot;
  }
  return 6;
}

// An index out of range falls back to entry 0, so the reference is valid but may name an entry
// nobody chose. Code that acts on the player's choice sets selected_ first.
GalleryEntry& FeMyGalleryOnlineFlow::Selected() {
  return gGalleryEntries[selected_ >= 0 && selected_ < kGalleryEntries ? selected_ : 0];
}

// Needs cycle_ and cycleCount_ already set, and rewinds the page to its first row. A category
// outside the cycle leaves cyclePos_ at cycleCount_, one past the end; from there HandleEvent
// steps forward to the first category or back to the last.
void FeMyGalleryOnlineFlow::SetCategory(int32_t category) {
  category_ = category;
  page_.queryKind = category;
  page_.firstRow = 0;
  cyclePos_ = cycleCount_;
  for (int32_t i = 0; i < cycleCount_; ++i)
    if (cycle_[i] == category) cyclePos_ = i;
}

void FeMyGalleryOnlineFlow::Start(const Delegate<>& back, const Delegate<int32_t>& result, int32_t mode,
                                  int32_t challengeId) {
  back_ = back;
  result_ = result;
  // Taken only when not yet held, so starting again during a run does not take the focus twice
  // while Leave gives it back once.
  if (!holdsFocus_) host_->HoldInputFocus(true);
  holdsFocus_ = true;
  running_ = true;
  downloading_ = false;
  pending_ = Pending::kNone;
  // Must come before SetCategory, which looks the category up in this list.
  cycle_ = Cycle(mode, host_->Junior(), &cycleCount_);
  page_.contentType = 3;
  savedFilter_ = 3;
  SetCategory(kMyGallery);
  if (mode == kChallengeEntries) SetCategory(kChallenges);
  // Replacing a published item and submitting one both choose among the
  // player's own published items.
  if (mode == kChallengeSubmit || mode == kReplacePublished) SetCategory(kMyPublished);
  Show(mode, challengeId);
}

// Replaces whatever screen is up with a fresh gallery page for the current category. It is the way
// back from the details page, the search, the manage flow and most dialogs, so it keeps the row
// offset but drops the selection.
void FeMyGalleryOnlineFlow::Show(int32_t mode, int32_t challengeId) {
  selected_ = -1;
  scrolling_ = querying_ = false;
  mode_ = mode;
  challengeId_ = challengeId;
  // With -1 the challenge already stored in the page stays as it is.
  if (challengeId != -1) page_.challenge = {0, challengeId};
  cycle_ = Cycle(mode, host_->Junior(), &cycleCount_);
  if (mode == kChallengeEntries) category_ = cycle_[0];
  // SetCategory rewinds firstRow, so the offset is carried around the call; otherwise closing a
  // details page opened at row 4 would bring the player back to row 0.
  const int32_t offset = page_.firstRow;
  SetCategory(category_);
  page_.firstRow = offset;
  ReleaseScreen(&slot_.screen);
  FeGallery6Delegates d;
  d.event = Bind<FeGallery6*>(
      this, [](void* c, FeGallery6* s) { Flow(c)->OnEvent(s->mEventCode, s->mSelectedIndex); });
  d.scroll = Bind<int32_t>(this, [](void* c, int32_t direction) { Flow(c)->OnScroll(direction); });
  d.scrollEnd = Bind<>(this, [](void* c) { Flow(c)->OnScrollEnd(); });
  // Records the entry directly instead of going through OnEvent, since Update treats a chosen
  // entry differently in each mode.
  d.details = Bind<FeGallery6*>(this, [](void* c, FeGallery6* s) {
    Flow(c)->pending_ = Pending::kDetails;
    Flow(c)->pendingIndex_ = s->mSelectedIndex;
  });
  gallery_ =
      OpenGalleryScreen(d, category_ == kMyGallery || category_ == kMyPublished, category_ != kMyPublished);
  FeScreenSlot::Show(&slot_, gallery_);
  UpdateTitles();
  SetupButtons();
  RunQuery(page_.firstRow);
  // registered_ keeps repeated calls from installing the hook again; Manage, Leave and
  // OnDisconnected clear it, and the next call here installs it anew.
  if (host_->ServiceReady() && !registered_) {
    host_->ConnectionHook(true);
    registered_ = true;
  }
}

void FeMyGalleryOnlineFlow::UpdateTitles() {
  if (gallery_ == nullptr) return;
  if (const char* key = CategoryKey(category_, mode_))
    gallery_->Invoke("_root.SetFilterA", "%ls", {MovieValue::Wide(Wide(key))});
  if (page_.contentType >= 0 && page_.contentType <= 3)
    gallery_->Invoke("_root.SetFilterB", "%ls", {MovieValue::Wide(Wide(kFilterKeys[page_.contentType]))});
}

// Picks one of three layouts: replacing, challenge, or normal browsing. The browsing buttons
// depend on category_ and searchActive_, so this runs again whenever either changes on a live
// screen.
void FeMyGalleryOnlineFlow::SetupButtons() {
  FeGallery6* g = gallery_;
  if (g == nullptr) return;
  const bool junior = host_->Junior();
  if (mode_ == kReplacePublished || mode_ == kReplaceLocal) {
    g->SetFlag("_root.SetManaged", false);
    g->SetFlag("_root.SetSearchable", false);
    g->SetFlag("_root.SetCategorised", false);
    g->SetButton("D", kBackButton, "$GUI_ONLINE_CANCEL");
    g->SetButton("C", kAccept, "$GUI_ONLINE_REPLACE");
    g->Invoke("_root.HideAmount");
    return;
  }
  if (mode_ == kChallengeEntries || mode_ == kChallengeSubmit) {
    const bool entries = mode_ == kChallengeEntries;
    if (!entries) SetCategory(kMyPublished);
    g->Invoke("_root.SetTitle", "%ls",
              {MovieValue::Wide(Wide(entries ? "$GUI_ONLINE_GALLERY_CHALLENGES"
                                             : "$GUI_ONLINE_COMMUNITY_CHALLENGE_SUBMISSION"))});
    g->Invoke("_root.SetSubtitle", "%s", {MovieValue::String(host_->ChallengeTitle(challengeId_))});
    g->SetFlag("_root.SetManaged", false);
    g->SetFlag("_root.SetSearchable", false);
    g->SetFlag("_root.SetCategorised", entries && !junior);
    g->HideButton("A");
    g->HideButton("B");
    g->SetButton("C", kAccept, entries ? "$GUI_ONLINE_GALLERY_SELECT" : "$GUI_Challenges_Submit");
    g->SetButton("D", kBackButton, "$GUI_ONLINE_GALLERY_BACK");
    g->Invoke("_root.HideAmount");
    g->Invoke("_root.DisableFilterB");
    for (const char* b : {"E", "F", "G", "H"}) g->HideButton(b);
    return;
  }
  if (category_ == kChallenges) return;
  g->SetFlag("_root.SetSearchable", category_ != kMyGallery);
  g->SetFlag("_root.SetManaged", category_ == kMyGallery || category_ == kMyPublished);
  g->SetFlag("_root.SetCategorised", true);
  g->SetFlag("_root.SetLocal", category_ == kMyGallery);
  if (category_ == kMyGallery) {
    g->HideButton("A");
  } else {
    g->SetButton("A", kAux2, "$GUI_ONLINE_GALLERY_SEARCH");
  }
  if (category_ == kMyGallery || category_ == kMyPublished) {
    g->SetButton("B", kAux1, "$GUI_ONLINE_GALLERY_MANAGE");
  } else {
    g->HideButton("B");
  }
  g->SetButton("C", kAccept, "$GUI_ONLINE_GALLERY_SELECT");
  g->SetButton("D", kBackButton, "$GUI_ONLINE_GALLERY_BACK");
  g->Invoke("_root.EnableFilterA");
  g->Invoke(category_ == kMyGallery ? "_root.DisableFilterB" : "_root.EnableFilterB");
  g->SetButton("E", kLeft1, "Test");
  g->SetButton("F", kRight1, "Test");
  if (category_ == kMyGallery) {
    g->HideButton("G");
    g->HideButton("H");
  } else {
    g->SetButton("G", kLeft2, "Test");
    g->SetButton("H", kRight2, "Test");
  }
  g->Invoke("_root.HideAmount");
  // Has to stay after the button setup above, because it relabels button A from search to clear
  // search.
  if (searchActive_) {
    g->SetFlag("_root.SetSearching", true);
    g->SetButton("A", kAux2, "$GUI_ONLINE_GALLERY_CLEAR_SEARCH");
  }
}

// Empties the frames and turns both arrows off until OnPageDone, so the player cannot scroll on
// from a page that is still loading.
void FeMyGalleryOnlineFlow::RunQuery(int32_t offset) {
  if (gallery_ != nullptr) {
    gallery_->ClearFrames();
    gallery_->SetFlag("_root.SetLeftEnabled", false);
    gallery_->SetFlag("_root.SetRightEnabled", false);
  }
  // Set before LoadPage: if the host answers during that call, OnPageDone's reset must be the last
  // write, or the arrows would stay off.
  querying_ = true;
  page_.firstRow = offset;
  host_->LoadPage(
      &page_, Bind<int32_t>(this, [](void* c, int32_t s) { Flow(c)->OnPageDone(s); }),
      Bind<const GalleryEntry&>(this, [](void* c, const GalleryEntry& e) { Flow(c)->OnEntry(e); }),
      Bind<const GalleryEntry&>(this, [](void* c, const GalleryEntry& e) { Flow(c)->OnThumbnail(e); }),
      offset, mode_ == kChallengeSubmit ? 1 : 0);
}

void FeMyGalleryOnlineFlow::OnEntry(const GalleryEntry& e) {
  if (gallery_ == nullptr) return;
  // A copy, so the shortened title and the cleared favourite mark affect only what the gallery
  // draws; the details page still gets the entry's own values.
  GalleryEntry shown = e;
  const std::string title = FrameTitle(e.name);
  // Zeroing the whole field first supplies the terminator that the memcpy below leaves out.
  std::memset(shown.name, 0, sizeof(shown.name));
  std::memcpy(shown.name, title.data(), title.size());
  // A local favourite shows nothing of it; its picture comes by its own.
  if (e.local) shown.isFavourite = 0;
  gallery_->ShowEntry(e.rowIndex, shown);
  if (e.imageId[0] != '\0') host_->PictureShown(e);
}

void FeMyGalleryOnlineFlow::OnThumbnail(const GalleryEntry& e) {
  if (gallery_ != nullptr) gallery_->ShowPicture(e.rowIndex, e);
  host_->PictureShown(e);
}

// The status is not looked at: a failed query ends the waiting state as well, so the arrows work
// again from whatever total the page holds. The amount is shown only while browsing the player's
// own published items.
void FeMyGalleryOnlineFlow::OnPageDone(int32_t) {
  if (gallery_ != nullptr) {
    if (category_ == kMyPublished && mode_ == kBrowse) {
      gallery_->SetAmount(page_.total);
    } else {
      gallery_->Invoke("_root.HideAmount");
    }
  }
  querying_ = false;
  UpdateScrollButtons();
  host_->PageShown(category_, page_);
}

// The scroll movement and the query can end in either order; each end calls this, and the arrows
// return only when both are over. Six entries fit on the page and a step is two: with a total of
// 10, row 0 allows only right, row 2 both, and row 4 only left, since 10 - 4 is not above 6.
void FeMyGalleryOnlineFlow::UpdateScrollButtons() {
  if (gallery_ == nullptr) return;
  const bool idle = !scrolling_ && !querying_;
  gallery_->SetFlag("_root.SetLeftEnabled", idle && page_.firstRow >= 2);
  gallery_->SetFlag("_root.SetRightEnabled", idle && page_.total - page_.firstRow > 6);
}

void FeMyGalleryOnlineFlow::OnScroll(int32_t direction) {
  pending_ = Pending::kScroll;
  pendingCode_ = direction;
}

// Takes the place only when it is free, so it does not push out a press recorded since the last
// Update.
void FeMyGalleryOnlineFlow::OnScrollEnd() {
  if (pending_ == Pending::kNone) pending_ = Pending::kScrollEnd;
}

// pending_ holds a single action, so of two presses before one Update the later wins.
void FeMyGalleryOnlineFlow::OnEvent(int32_t code, int32_t index) {
  pending_ = Pending::kEvent;
  pendingCode_ = code;
  pendingIndex_ = index;
}

bool FeMyGalleryOnlineFlow::OnBackInput() {
  FeScreen* shown = slot_.screen;
  // A waiting action also refuses back, which would otherwise overwrite it in pending_.
  if (!running_ || shown == nullptr || !shown->HasMovie() || dialog_ != Dialog::kNone ||
      pending_ != Pending::kNone || downloading_)
    return false;
  // A different focus level means that something other than this screen has the input.
  if (shown->GetMovieSlot()->drawLevel != ScaleformGFxManager::FocusLevel()) return false;
  if (shown == gallery_) {
    OnEvent(FeGallery6::kBack, 0);
    return true;
  }
  // An entry's details page goes back to the gallery page the same way.
  if (auto* details = dynamic_cast<FeOnlineGalleryDetailed*>(shown)) {
    // Goes through the page's own result delegate with its current mark, so a favourite changed on
    // the page is still stored on the way back.
    details->result(FeOnlineGalleryDetailed::kBack, details->mFavourite);
    return true;
  }
  return false;
}

void FeMyGalleryOnlineFlow::Update() {
  // Taken out and cleared before acting, so that an action recorded while the handler runs is kept
  // for the next Update.
  const Pending pending = pending_;
  pending_ = Pending::kNone;
  switch (pending) {
    case Pending::kEvent:
      HandleEvent(pendingCode_, pendingIndex_);
      break;
    case Pending::kDetails:
      // Choosing an entry in this mode submits it at once, without a details page.
      if (mode_ == kChallengeSubmit) {
        SubmitToChallenge(pendingIndex_);
      } else {
        OpenDetails(pendingIndex_);
      }
      break;
    case Pending::kDetailsResult:
      // While replacing, the details page's answer confirms the replacement instead of asking for
      // a download or the manage flow.
      if (mode_ == kReplacePublished || mode_ == kReplaceLocal) {
        OnReplaceChosen(pendingCode_);
      } else {
        OnDetailsResult(pendingCode_, pendingFavourite_);
      }
      break;
    case Pending::kSearchBack:
      Show(kBrowse, -1);
      break;
    case Pending::kSearchDone:
      OnSearchDone();
      break;
    case Pending::kScroll:
      scrolling_ = true;
      if (gallery_ != nullptr)
        gallery_->Invoke("_root.SetFocus", "%s",
                         {MovieValue::String(pendingCode_ == 0 ? "Frame0" : "Frame4")});
      // Direction 0 goes back and anything else forward, by one column of two: from row 4 to row 2
      // or 6. The focus set above goes to the matching side of the page.
      RunQuery(pendingCode_ == 0 ? page_.firstRow - 2 : page_.firstRow + 2);
      break;
    case Pending::kScrollEnd:
      scrolling_ = false;
      UpdateScrollButtons();
      break;
    case Pending::kNone:
      break;
  }
}

// The content type is not part of this: the player's own filter lives in savedFilter_, and
// HandleEvent copies it back afterwards.
void FeMyGalleryOnlineFlow::ClearSearch() {
  searchActive_ = false;
  page_.level = {0, kAny};
  page_.puzzle = {0, kAny};
  page_.name = QueryNameFilter();
}

// Cases that return have left the page or opened something else. Cases that break share the reload
// at the end, which shows the current category and filter from the first row.
void FeMyGalleryOnlineFlow::HandleEvent(int32_t code, int32_t index) {
  switch (code) {
    case FeGallery6::kBack:
      ExitBack();
      return;
    case FeGallery6::kCategoryIncrement:
    case FeGallery6::kCategoryDecrement:
      // The replace and submit modes stay in their one category; the event then only reloads the
      // page.
      if (mode_ != kBrowse && mode_ != kChallengeEntries) break;
      // The other categories need the service, so stepping off My Gallery without it starts a
      // login instead.
      if (category_ == kMyGallery && !host_->ServiceReady()) {
        StartLogin();
        return;
      }
      if (cycleCount_ > 0) {
        if (code == FeGallery6::kCategoryIncrement) {
          cyclePos_ = cyclePos_ + 1 >= cycleCount_ ? 0 : cyclePos_ + 1;
        } else {
          cyclePos_ = cyclePos_ <= 0 || cyclePos_ > cycleCount_ ? cycleCount_ - 1 : cyclePos_ - 1;
        }
        SetCategory(cycle_[cyclePos_]);
      }
      break;
    case FeGallery6::kManage:
      if (category_ != kMyGallery && category_ != kMyPublished) return;
      selected_ = index;
      Manage(index);
      return;
    case FeGallery6::kSearch:
      if (!searchActive_) {
        OpenSearch();
        return;
      }
      if (gallery_ != nullptr) gallery_->SetFlag("_root.SetSearching", false);
      ClearSearch();
      break;
    case FeGallery6::kFilterDecrement:
    case FeGallery6::kFilterIncrement:
      if (mode_ != kBrowse || category_ == kChallenges) break;
      // Adding 3 modulo 4 steps down without going negative: 2 becomes 1 and 0 wraps to 3.
      savedFilter_ = code == FeGallery6::kFilterIncrement ? (savedFilter_ + 1) % 4 : (savedFilter_ + 3) % 4;
      break;
    default:
      break;
  }
  page_.contentType = savedFilter_;
  page_.firstRow = 0;
  UpdateTitles();
  SetupButtons();
  if (gallery_ != nullptr) gallery_->Invoke("_root.SetFocus", "%s", {MovieValue::String("Frame0")});
  RunQuery(0);
}

void FeMyGalleryOnlineFlow::StartLogin() {
  // Leaves no screen open, so the flow shows nothing until OnLoginDone calls Show.
  CancelRequests();
  host_->StartLogin();
}

void FeMyGalleryOnlineFlow::OnLoginDone() {
  // After a successful login the player lands on the category that follows My Gallery in the
  // cycle; otherwise My Gallery, which works without the service, is shown again.
  SetCategory(host_->ServiceReady() ? kMyPublished : kMyGallery);
  Show(kBrowse, -1);
}

void FeMyGalleryOnlineFlow::OpenSearch() {
  CancelRequests();
  Delegate<> done = Bind<>(this, [](void* c) { Flow(c)->pending_ = Pending::kSearchDone; });
  Delegate<> back = Bind<>(this, [](void* c) { Flow(c)->pending_ = Pending::kSearchBack; });
  // The form gets a pointer to search_, a member, so the values are still there when Update
  // reaches OnSearchDone after the form's own event has ended.
  FeOnlineGallerySearch* search = OpenGallerySearch(done, &search_, back, category_);
  FeScreenSlot::Show(&slot_, search);
}

// Turns the form's values into query criteria. One left blank (puzzle -1, level index 0, no text)
// is opened wide, and any that is filled in marks the search as active.
void FeMyGalleryOnlineFlow::OnSearchDone() {
  if (search_.puzzleValue == -1) {
    page_.puzzle = {0, kAny};
  } else {
    page_.puzzle = {0, search_.puzzleValue};
    searchActive_ = true;
  }
  const char* level = FeOnlineGalleryDetailed::LevelName(search_.levelIndex);
  if (level != nullptr && search_.levelIndex != 0) {
    // The criterion carries a hash of the level's name, not its index in the form.
    page_.level = {0, static_cast<int32_t>(StringHashUntil(level, '\0'))};
    searchActive_ = true;
  } else {
    page_.level = {0, kAny};
  }
  page_.name = QueryNameFilter();
  size_t n = 0;
  // Takes at most 64 characters and narrows them to one byte each: U+00E9 is kept as 0xE9, while
  // U+4E2D becomes '?'.
  for (; n < 64 && search_.text[n] != 0; ++n)
    page_.name.text[n] = search_.text[n] < 0x100 ? static_cast<char>(search_.text[n]) : '?';
  page_.name.set = n > 0 ? 1 : 0;
  if (n > 0) searchActive_ = true;
  page_.contentType = 3;
  savedFilter_ = 3;
  page_.firstRow = 0;
  Show(kBrowse, -1);
}

void FeMyGalleryOnlineFlow::OpenDetails(int32_t index) {
  // The index comes from the movie, so a frame that shows no entry is turned away here.
  if (index < 0 || index >= kGalleryEntries || !gGalleryEntries[index].used) return;
  selected_ = index;
  GalleryEntry& e = Selected();
  // The author's persona comes first; the page opens when it has answered.
  awaitingAuthor_ = host_->ServiceReady() && !e.local && host_->LookupAuthor(e.authorId);
  if (!awaitingAuthor_) ShowDetails();
}

void FeMyGalleryOnlineFlow::OnAuthor(const std::string& name) {
  // CancelRequests clears the flag, so an answer that arrives after the player has moved on opens
  // nothing.
  if (!awaitingAuthor_ || !running_ || selected_ < 0) return;
  awaitingAuthor_ = false;
  GalleryEntry& e = Selected();
  if (!name.empty()) {
    std::memset(e.authorPersona, 0, sizeof(e.authorPersona));
    // One byte less than the field keeps the last zero from the memset as the terminator. An empty
    // answer leaves the name the entry already had.
    std::strncpy(e.authorPersona, name.c_str(), sizeof(e.authorPersona) - 1);
  }
  ShowDetails();
}

void FeMyGalleryOnlineFlow::ShowDetails() {
  GalleryEntry& e = Selected();
  const std::string author = e.local ? std::string() : std::string(e.authorPersona);
  CancelRequests();
  // An item of the player's own counts as managed in any list, as long as the service is there to
  // confirm the user id.
  const bool managed = category_ == kMyGallery || category_ == kMyPublished ||
                       (host_->ServiceReady() && e.ownerId == host_->LocalUserId());
  const bool replacing = mode_ == kReplacePublished || mode_ == kReplaceLocal;
  Delegate<int32_t, bool> result;
  result.context = this;
  result.fn = [](void* c, int32_t action, bool favourite) {
    Flow(c)->pending_ = Pending::kDetailsResult;
    Flow(c)->pendingCode_ = action;
    Flow(c)->pendingFavourite_ = favourite;
  };
  FeScreenSlot::Show(&slot_, OpenGalleryDetails(e, managed && !replacing, replacing, author, result));
}

void FeMyGalleryOnlineFlow::SubmitToChallenge(int32_t index) {
  if (index < 0 || index >= kGalleryEntries || !gGalleryEntries[index].used) return;
  selected_ = index;
  submitted_ = false;
  // A refused start brings no answer from the host, so the failure is reported here; OnSubmitted
  // only tells zero from nonzero. Favourite and Download follow the same pattern.
  if (host_->SetChallenge(challengeId_, Selected().handle) != 0) OnSubmitted(2);
}

void FeMyGalleryOnlineFlow::OnSubmitted(int32_t status) {
  // Kept for OnDialog, which leaves with the entry after a success and returns to the list after a
  // failure.
  submitted_ = status == 0;
  dialog_ = Dialog::kSubmitted;
  host_->ShowDialog("$GUI_ONLINE_COMMUNITY_CHALLENGE_SUBMISSION",
                    submitted_ ? "$GUI_ONLINE_SNAPSHOT_SUBMITTED" : "$GUI_ONLINE_ERROR_DIALOG_TITLE",
                    "$GUI_ONLINE_ERROR_OK", nullptr);
}

void FeMyGalleryOnlineFlow::OnDetailsResult(int32_t action, bool favourite) {
  CancelRequests();
  // The service went away while the details page was open. A challenge list means nothing without
  // it, so those modes leave; the others fall back to the local slots.
  if (!host_->ServiceReady() && category_ != kMyGallery) {
    if (mode_ == kChallengeEntries || mode_ == kChallengeSubmit) {
      ExitBack();
    } else {
      ToMyGallery();
    }
    return;
  }
  // Stored rather than run at once, because a changed favourite mark may first need the host's
  // answer and even a dialog.
  continuation_ = action == 1 ? Continue::kDownload : action == 2 ? Continue::kManage : Continue::kShow;
  GalleryEntry& e = Selected();
  if (e.local || favourite == (e.isFavourite != 0)) {
    RunContinuation();
    return;
  }
  // Dropping a favourite goes through the store's deleteContent, which for
  // the player's own item deletes the item: the mark stays instead.
  if (!favourite && e.ownerId == host_->LocalUserId()) {
    RunContinuation();
    return;
  }
  if (host_->Favourite(e.handle, favourite) != 0) OnFavourited(2);
}

void FeMyGalleryOnlineFlow::OnFavourited(int32_t status) {
  GalleryEntry& e = Selected();
  // The mark still has its old value here, so 0 means the request was to add. A failed add shows
  // the limit dialog, and the continuation waits for its answer; a failed removal keeps the mark
  // and goes straight on.
  const bool adding = e.isFavourite == 0;
  if (status != 0 && adding) {
    dialog_ = Dialog::kFavouriteLimit;
    host_->ShowDialog("$GUI_ONLINE_ERROR_DIALOG_TITLE", "$GUI_ONLINE_REACHED_FAVORITE_LIMIT",
                      "$GUI_ONLINE_ERROR_OK", nullptr);
    return;
  }
  if (status == 0) e.isFavourite = adding ? 1 : 0;
  RunContinuation();
}

void FeMyGalleryOnlineFlow::RunContinuation() {
  switch (continuation_) {
    case Continue::kDownload:
      Download();
      break;
    case Continue::kManage:
      Manage(selected_);
      break;
    case Continue::kShow:
      Show(mode_, challengeId_);
      break;
  }
}

void FeMyGalleryOnlineFlow::Download() {
  GalleryEntry& e = Selected();
  // A local snapshot needs no download: its position is turned into a slot number, which is the
  // result.
  if (e.local) {
    const int32_t slot = NthUsedSlot(selected_);
    if (slot >= 6) {
      Show(mode_, challengeId_);
      return;
    }
    ExitWithResult(slot);
    return;
  }
  // Kept apart from the selection so that OnDownloaded counts the use of the very item that was
  // requested.
  downloadItem_ = e.handle;
  host_->Busy(1, true);
  downloading_ = true;
  if (host_->Download(downloadItem_) != 0) OnDownloaded(2);
}

void FeMyGalleryOnlineFlow::OnDownloaded(int32_t status) {
  host_->Busy(1, false);
  // downloading_ stays set while the dialog is up, which makes OnBackInput refuse and keeps
  // OnDisconnected from adding a second dialog; OnDialog clears it or starts the download again.
  if (status != 0) {
    CancelRequests();
    if (host_->ServiceReady()) {
      dialog_ = Dialog::kDownloadRetry;
      host_->ShowDialog("$GUI_SNAPSHOTLOAD_POPUP_HEADING", "$GUI_ONLINE_ERROR_LOADING_SNAPSHOT", "$GUI_YES",
                        "$GUI_NO");
    } else {
      dialog_ = Dialog::kDisconnected;
      host_->ShowDialog("$GUI_ONLINE_ERROR_DIALOG_TITLE", "$GUI_ONLINE_DISCONNECTED_BODY_TEXT",
                        "$GUI_ONLINE_ERROR_OK", nullptr);
    }
    return;
  }
  downloading_ = false;
  host_->CountUse(downloadItem_);
  // -1 tells the caller that the content came by download and not from a local slot.
  ExitWithResult(-1);
}

void FeMyGalleryOnlineFlow::OnDialog(int32_t answer) {
  const Dialog dialog = dialog_;
  // Cleared before acting, since the action may open the next dialog: a retry that is refused at
  // once sets dialog_ again inside Download, and clearing it afterwards would lose that.
  dialog_ = Dialog::kNone;
  switch (dialog) {
    case Dialog::kFavouriteLimit:
      if (answer != -1) RunContinuation();
      break;
    case Dialog::kDownloadRetry:
      if (answer == 1) {
        Download();
      } else if (mode_ == kChallengeEntries || mode_ == kChallengeSubmit) {
        downloading_ = false;
        ExitBack();
      } else {
        downloading_ = false;
        ToMyGallery();
      }
      break;
    case Dialog::kDisconnected:
      downloading_ = false;
      if (mode_ == kChallengeEntries || mode_ == kChallengeSubmit || host_->RadialActionPending()) {
        ExitBack();
      } else {
        ToMyGallery();
      }
      break;
    case Dialog::kSubmitted:
      if (answer == -1) break;
      if (submitted_) {
        ExitWithResult(selected_);
      } else {
        Show(mode_, challengeId_);
      }
      break;
    case Dialog::kNone:
      break;
  }
}

void FeMyGalleryOnlineFlow::ToMyGallery() {
  SetCategory(kMyGallery);
  Show(kBrowse, -1);
}

void FeMyGalleryOnlineFlow::Manage(int32_t index) {
  CancelRequests();
  // The hook is off while the manage flow runs, so a lost connection is not handled here
  // meanwhile; OnManageDone checks the service itself, and Show puts the hook back.
  if (registered_) {
    host_->ConnectionHook(false);
    registered_ = false;
  }
  const bool local = category_ == kMyGallery;
  // Only My Gallery needs the translation from position to slot; a published item is passed on by
  // its index.
  const int32_t slot = local ? NthUsedSlot(index) : index;
  if (local && slot >= 6) {
    Show(mode_, challengeId_);
    return;
  }
  selected_ = index;
  host_->OpenManage(local, slot, Selected());
}

void FeMyGalleryOnlineFlow::OnManageDone() {
  if (!host_->ServiceReady()) {
    if (mode_ == kChallengeEntries) {
      ExitBack();
      return;
    }
    // Only the local slots can be listed without the service.
    if (category_ != kMyGallery) SetCategory(kMyGallery);
  }
  Show(mode_, challengeId_);
}

void FeMyGalleryOnlineFlow::OnReplaceChosen(int32_t action) {
  if (action != 1) {
    Show(mode_, -1);
    return;
  }
  if (mode_ == kReplaceLocal) {
    // Must be worked out before ClearSlot: once the slot is empty, the same position would name
    // the next used slot.
    const int32_t slot = NthUsedSlot(selected_);
    if (slot >= 6) {
      Show(mode_, -1);
      return;
    }
    host_->ClearSlot(slot);
    ExitWithResult(slot);
    return;
  }
  // For a published item the caller gets the entry's index, not a slot number.
  ExitWithResult(selected_);
}

void FeMyGalleryOnlineFlow::OnDisconnected() {
  registered_ = false;
  // My Gallery does not depend on the connection, and a running download reports its own failure
  // through OnDownloaded.
  if (category_ == kMyGallery || downloading_) return;
  host_->CancelDialog();
  CancelRequests();
  // Set after CancelDialog, so that an OnDialog call made while the old dialog is cancelled cannot
  // use up the new state.
  dialog_ = Dialog::kDisconnected;
  host_->ShowDialog("$GUI_ONLINE_ERROR_DIALOG_TITLE", "$GUI_ONLINE_DISCONNECTED_BODY_TEXT",
                    "$GUI_ONLINE_ERROR_OK", nullptr);
}

// Drops the page query, the screen and anything still waiting. The completion is cleared first so
// that releasing the page cannot lead into OnPageDone. Afterwards gallery_ is null, and the caller
// has to show a screen, open a dialog or leave.
void FeMyGalleryOnlineFlow::CancelRequests() {
  page_.completion = Delegate<int32_t>();
  host_->ReleasePage(&page_);
  page_.busy = false;
  page_.handle = QueryHandle{2, 0, 0};
  ReleaseScreen(&slot_.screen);
  gallery_ = nullptr;
  pending_ = Pending::kNone;
  awaitingAuthor_ = false;
}

// The focus and the hook are given back only if held, so a second call, such as Abandon after an
// exit, does not release them twice.
void FeMyGalleryOnlineFlow::Leave() {
  if (holdsFocus_) host_->HoldInputFocus(false);
  holdsFocus_ = false;
  CancelRequests();
  if (registered_) host_->ConnectionHook(false);
  registered_ = false;
  running_ = false;
}

void FeMyGalleryOnlineFlow::ExitWithResult(int32_t index) {
  host_->SetReturnPage(mode_ == kChallengeEntries ? 2 : 1);
  Leave();
  // Called from a local after Leave, because the caller may start the flow again from inside the
  // callback, which overwrites result_.
  Delegate<int32_t> result = result_.Take();
  result(index);
}

void FeMyGalleryOnlineFlow::ExitBack() {
  // Comes after Leave, so the caller finds the run over and the focus given back.
  Leave();
  back_();
}
