/*
 * Holds the announced challenges, the screen that pages through them and the flow around both.
 * Each announcement replaces the list; screen and flow read it through static accessors and share
 * two indices, the one shown and the one chosen. Movie events reach the screen, which calls the
 * flow's delegates; the flow then shows a list, a dialog or the gallery. The flow holds the input
 * focus except while the gallery runs, and Finish calls the owner's end delegate at most once per
 * Start.
 */
#include "online/challenges/online_challenges.h"

#include <cstdio>
#include <iterator>

#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"
#include "online/login/account_screens.h"
#include "online/module/online_core.h"
#include "service/challenges/challenges_component.h"
#include "service/hub/vexil_hub.h"
#include "service/login/login_manager.h"

namespace {

// One list for the whole process, built on first use. References and pointers into its elements
// last only until the next announcement.
std::vector<ChallengeEntry>& Entries() {
  static std::vector<ChallengeEntry> entries;
  return entries;
}

// The hub that already has the handler. It is compared by address, so Attach can be called
// repeatedly and registers again only for another hub or after Detach.
Vexil::VexilHub* g_attachedHub = nullptr;

// True only for a last argument that is a boolean and set. A missing argument or one of another
// type counts as not set, and the event goes through.
bool LastArgumentSet(const MovieValue* args, int32_t count) {
  return count > 0 && args[count - 1].IsBool() && args[count - 1].b;
}

// The cast is unchecked; it holds because the event table below is given only to
// FeChallengeScreen's constructor.
FeChallengeScreen* Screen(FeScreen* s) { return static_cast<FeChallengeScreen*>(s); }
void OnLeft(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Screen(s)->Step(-1);
}
void OnRight(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Screen(s)->Step(1);
}
void OnScreenBack(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Screen(s)->Back();
}
void OnScreenView(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Screen(s)->View();
}
void OnScreenSubmit(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Screen(s)->Submit();
}
const FeScreenEvent kScreenEvents[] = {{"Event_Left", &OnLeft},         {"Event_Right", &OnRight},
                                       {"Event_Back", &OnScreenBack},   {"Event_View", &OnScreenView},
                                       {"Event_Submit", &OnScreenSubmit}};

// Turns each byte into one UTF-16 unit, which is right for ASCII such as the counter's digits but
// not for UTF-8 text. The unsigned type keeps bytes above 127 from being sign-extended.
std::u16string Widen(const std::string& text) {
  std::u16string out;
  for (unsigned char c : text) out.push_back(c);
  return out;
}

}  // namespace

// ---- The list ----

bool OnlineChallenges::Attach() {
  OnlineCore* core = OnlineCore::sInstance;
  if (core == nullptr || core->hub() == nullptr) return false;
  if (g_attachedHub == core->hub()) return true;
  Vexil::ComponentManager* components = core->hub()->getComponentManager(0);
  if (components == nullptr || !Vexil::ZanvilChallengesComponent::createComponent(components)) return false;
  auto* component = static_cast<Vexil::ZanvilChallengesComponent*>(
      Vexil::ComponentManager::FindZanvilChallengesComponent(components));
  if (component == nullptr) return false;
  Vexil::ZanvilChallengesComponent::Handler handler;
  handler.invoker = &Vexil::InvokeMemberNotificationHandler<Vexil::ZanvilChallenges::ZanvilChallengesGetResponse>;
  handler.member = &OnUpdatedChallenges;
  component->setNotificationHandler(handler);
  // Room for 30 entries up front, not a limit: a longer list still fits.
  Entries().reserve(30);
  // Set only after every step has succeeded, so that a failed Attach can be tried again.
  g_attachedHub = core->hub();
  return true;
}

// The list and the index stay as they were; only the next Attach is affected.
void OnlineChallenges::Detach() { g_attachedHub = nullptr; }

// Rebuilds the list from the response. Titles and descriptions are copied into the entries, so
// nothing here points into the response afterwards.
void OnlineChallenges::OnUpdatedChallenges(void*, const Vexil::ZanvilChallenges::ZanvilChallengesGetResponse& r) {
  std::vector<ChallengeEntry>& list = Entries();
  list.clear();
  for (uint32_t i = 0; i < r.mChallenges.size(); ++i) {
    const Vexil::ZanvilChallenges::ZanvilChallenge* c = r.mChallenges.at(i);
    ChallengeEntry entry;
    entry.title = c->mTitle.c_str();
    entry.description = c->mDescription.c_str();
    entry.id = c->mId;
    // Ids beyond the sixth are dropped: with 8 ids the first 6 are kept and entryCount ends at 6,
    // within the fixed array.
    for (uint32_t k = 0; k < c->mEntries.size() && entry.entryCount < kMaxEntries; ++k) {
      entry.entries[entry.entryCount++] = c->mEntries.at(k);
    }
    list.push_back(entry);
  }
  // Called for its side effect: it moves the shared index back into the new list, which may be
  // shorter.
  ClampedIndex();
}

const std::vector<ChallengeEntry>& OnlineChallenges::List() { return Entries(); }

// Null when no challenge has the id. The pointer goes stale with the next announcement, so don't
// keep it.
const ChallengeEntry* OnlineChallenges::Find(int32_t id) {
  for (const ChallengeEntry& entry : Entries()) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

int32_t& OnlineChallenges::CurrentIndex() {
  static int32_t index = 0;
  return index;
}

// Corrects the stored index as well as returning it. With the index at 2 and a new list of one
// entry it becomes 0; a negative index also goes to the last entry. For an empty list it returns
// 0, which is no valid subscript, so check for that before indexing.
int32_t OnlineChallenges::ClampedIndex() {
  int32_t& index = CurrentIndex();
  const int32_t n = static_cast<int32_t>(Entries().size());
  if (index < 0 || index >= n) index = n == 0 ? 0 : n - 1;
  return index;
}

void OnlineChallenges::ClearForTesting() {
  Entries().clear();
  CurrentIndex() = 0;
  g_attachedHub = nullptr;
}

// The index at the moment of View or Submit. Unlike the current index it is not adjusted when the
// list changes, so its reader must check the range.
int32_t& ChosenChallengeIndex() {
  static int32_t index = 0;
  return index;
}

// ---- The challenge screen ----

FeChallengeScreen::FeChallengeScreen(MovieSlot* slot)
    : FeScreen(slot, std::begin(kScreenEvents), std::end(kScreenEvents)) {}

FeChallengeScreen* FeChallengeScreen::Create(FeDelegate back, FeDelegate view, FeDelegate submit) {
  auto* screen = new FeChallengeScreen(LoadScreenMovie("FeOnlineChallengeScreen.gfx"));
  screen->back_ = back;
  screen->view_ = view;
  screen->submit_ = submit;
  // Fills in the count and text from the shared index, so the screen opens on the challenge shown
  // last if that is still in the list.
  screen->Refresh();
  const char16_t* title = StringManager::Lookup("$GUI_Challenges_Title");
  screen->Invoke("_root.SetChallengeText", "%ls", {MovieValue::Wide(title != nullptr ? title : u"")});
  screen->Invoke("_root.SetRestricted", "%d", {MovieValue::Number(0)});
  return screen;
}

void FeChallengeScreen::Refresh() {
  const std::vector<ChallengeEntry>& list = OnlineChallenges::List();
  const int32_t index = OnlineChallenges::ClampedIndex();
  char count[64];
  std::snprintf(count, sizeof(count), "%d \\ %d", list.empty() ? 0 : index + 1, static_cast<int>(list.size()));
  Invoke("_root.SetChallengeCount", "%ls", {MovieValue::Wide(Widen(count))});
  if (list.empty()) return;
  const ChallengeEntry& entry = list[static_cast<size_t>(index)];
  Invoke("_root.SetText", "%s %s %s",
         {MovieValue::String(entry.title), MovieValue::String(entry.description), MovieValue::String("")});
}

void FeChallengeScreen::Step(int32_t delta) {
  const int32_t n = static_cast<int32_t>(OnlineChallenges::List().size());
  int32_t& index = OnlineChallenges::CurrentIndex();
  if (n == 0) {
    index = 0;
  } else {
    // Adding n keeps the sum from going negative, since % takes the sign of its left side. In a
    // list of 3, a step of -1 from 0 gives (0 - 1 + 3) % 3 = 2, and +1 from 2 gives 3 + 3 = 6, 6 %
    // 3 = 0. This holds for any delta down to -n.
    index = (OnlineChallenges::ClampedIndex() + delta + n) % n;
  }
  Refresh();
}

void FeChallengeScreen::View() {
  kind_ = 1;
  ChosenChallengeIndex() = OnlineChallenges::ClampedIndex();
  // Comes last because the flow's handler releases this screen; the chosen index must be stored by
  // then, as HandOver reads it.
  view_();
}

// Works like View, with kind 2, and keeps the same order for the same reason.
void FeChallengeScreen::Submit() {
  kind_ = 2;
  ChosenChallengeIndex() = OnlineChallenges::ClampedIndex();
  submit_();
}

// ---- The flow ----

FeChallengesFlow::~FeChallengesFlow() {
  // Destroying a running flow cleans up but does not call the end delegate; only Finish does.
  ReleaseShown();
  if (focusHeld_) ScaleformGFxManager::ReleaseInputFocus(this);
}

// Does nothing when no screen is shown, so callers need not check first.
void FeChallengesFlow::ReleaseShown() {
  if (slot_.screen != nullptr) ReleaseScreen(&slot_.screen);
}

void FeChallengesFlow::Start(FeDelegate end, OpenGallery open, void* openContext) {
  end_ = end;
  open_ = open;
  openContext_ = openContext;
  running_ = true;
  chosenChallenge_ = 0;
  inGallery_ = false;
  lastMessage_.clear();
  // A Start on a flow that already holds the focus must not request it twice, since it is released
  // only once.
  if (!focusHeld_) {
    ScaleformGFxManager::RequestInputFocus(1, this, __FILE__, __LINE__);
    focusHeld_ = true;
  }
  ReleaseShown();
  FeOnlineMessage* intro =
      FeOnlineMessage::Create("FeOnlineChallengeIntro.gfx", {&OnIntroAccept, this}, {&OnIntroBack, this}, false);
  // A text that is not found comes back null and is shown as an empty string.
  const char16_t* title = StringManager::Lookup("$GUI_Challenges_Title");
  const char16_t* body = StringManager::Lookup("$GUI_Challenge_Description");
  const char16_t* accept = StringManager::Lookup("$GUI_ONLINE_ACCEPT");
  const char16_t* back = StringManager::Lookup("$GUI_ONLINE_CANCEL");
  intro->Invoke("_root.setTitle", "%ls", {MovieValue::Wide(title != nullptr ? title : u"")});
  intro->Invoke("_root.setBody", "%ls", {MovieValue::Wide(body != nullptr ? body : u"")});
  intro->Invoke("_root.setAccept", "%ls", {MovieValue::Wide(accept != nullptr ? accept : u"")});
  intro->Invoke("_root.setBack", "%ls", {MovieValue::Wide(back != nullptr ? back : u"")});
  FeScreenSlot::Show(&slot_, intro);
}

// The introduction goes first in either case. A player already signed in gets the list at once;
// otherwise the login flow runs and comes back through OnLoggedIn.
void FeChallengesFlow::OnIntroAccept(void* self) {
  auto* flow = static_cast<FeChallengesFlow*>(self);
  flow->ReleaseShown();
  OnlineCore* core = OnlineCore::sInstance;
  if (core != nullptr && core->state() >= Vexil::kUserStateLoggedIn) {
    flow->ShowList();
  } else {
    flow->login_.Start(false, {&OnLoggedIn, flow});
  }
}

void FeChallengesFlow::OnIntroBack(void* self) { static_cast<FeChallengesFlow*>(self)->Finish(); }

void FeChallengesFlow::OnLoggedIn(void* self) {
  auto* flow = static_cast<FeChallengesFlow*>(self);
  // The login's callback carries no result, so the core's state tells whether it worked.
  OnlineCore* core = OnlineCore::sInstance;
  if (core != nullptr && core->state() >= Vexil::kUserStateLoggedIn) {
    flow->ShowList();
  } else {
    flow->Finish();
  }
}

void FeChallengesFlow::ShowList() {
  if (OnlineChallenges::List().empty()) {
    Tell("$GUI_ONLINE_NO_CHALLENGES", true);
    return;
  }
  // Cleared before the callback is set, so that a disconnect from an earlier visit does not count
  // against this one.
  disconnected_ = false;
  if (OnlineCore::sInstance != nullptr) OnlineCore::sInstance->SetDisconnectCallback({&OnDisconnected, this});
  ReleaseShown();
  FeScreenSlot::Show(&slot_, FeChallengeScreen::Create({&OnBack, this}, {&OnView, this}, {&OnSubmit, this}));
}

// Only notes the loss. The player hears of it on the next Back, View or Submit, through
// CheckDisconnected.
void FeChallengesFlow::OnDisconnected(void* self) { static_cast<FeChallengesFlow*>(self)->disconnected_ = true; }

// True means the message is already up and the flow will end after it, so the caller must do
// nothing more.
bool FeChallengesFlow::CheckDisconnected() {
  if (!disconnected_) return false;
  Tell("$GUI_ONLINE_DISCONNECTED_BODY_TEXT", true);
  return true;
}

// The flag picks what follows the dialog: the end of the flow, or the list again if still signed
// in. lastMessage_ keeps the string's id, not the translated text.
void FeChallengesFlow::Tell(const char* text, bool thenFinish) {
  lastMessage_ = text;
  ReleaseShown();
  ShowDialog({thenFinish ? &OnEndDialog : &OnResultDialog, this},
             {"$GUI_ONLINE_ERROR_DIALOG_TITLE", text, "$GUI_ONLINE_ERROR_OK"}, DialogOptions());
}

void FeChallengesFlow::OnEndDialog(void* self, int32_t) { static_cast<FeChallengesFlow*>(self)->Finish(); }

void FeChallengesFlow::OnResultDialog(void* self, int32_t) {
  auto* flow = static_cast<FeChallengesFlow*>(self);
  OnlineCore* core = OnlineCore::sInstance;
  if (core != nullptr && core->state() >= Vexil::kUserStateLoggedIn) {
    flow->ShowList();
  } else {
    flow->Finish();
  }
}

void FeChallengesFlow::OnBack(void* self) {
  auto* flow = static_cast<FeChallengesFlow*>(self);
  if (!flow->CheckDisconnected()) flow->Finish();
}

// The gallery's kinds are 3 and 4, a numbering apart from the screen's own 1 and 2.
void FeChallengesFlow::OnView(void* self) { static_cast<FeChallengesFlow*>(self)->HandOver(3); }

void FeChallengesFlow::OnSubmit(void* self) { static_cast<FeChallengesFlow*>(self)->HandOver(4); }

void FeChallengesFlow::HandOver(int32_t kind) {
  if (CheckDisconnected()) return;
  const std::vector<ChallengeEntry>& list = OnlineChallenges::List();
  const int32_t chosen = ChosenChallengeIndex();
  // The list may have been replaced by a shorter one since the index was stored, so it is checked
  // before use.
  if (chosen < 0 || chosen >= static_cast<int32_t>(list.size()) || open_ == nullptr) {
    Tell("$GUI_ONLINE_CHALLENGE_NOT_SUBMITTED", false);
    return;
  }
  chosenChallenge_ = list[static_cast<size_t>(chosen)].id;
  // From here on the flow no longer listens for disconnects; ShowList sets the callback again
  // after the gallery.
  if (OnlineCore::sInstance != nullptr) OnlineCore::sInstance->SetDisconnectCallback({});
  ReleaseShown();
  // The gallery flow takes the input while it runs.
  if (focusHeld_) {
    ScaleformGFxManager::ReleaseInputFocus(this);
    focusHeld_ = false;
  }
  // Set before the call, because Return and Play ignore the gallery unless this is set, and it
  // could answer from inside open_.
  inGallery_ = true;
  open_(openContext_, kind, chosenChallenge_);
}

// Takes back the focus that HandOver gave up. A second call, or one after the flow has ended, does
// nothing.
void FeChallengesFlow::Return() {
  if (!running_ || !inGallery_) return;
  inGallery_ = false;
  if (!focusHeld_) {
    ScaleformGFxManager::RequestInputFocus(1, this, __FILE__, __LINE__);
    focusHeld_ = true;
  }
  OnlineCore* core = OnlineCore::sInstance;
  if (core != nullptr && core->state() >= Vexil::kUserStateLoggedIn) {
    ShowList();
  } else {
    Finish();
  }
}

void FeChallengesFlow::Play() {
  if (!running_ || !inGallery_) return;
  inGallery_ = false;
  Finish();
}

void FeChallengesFlow::Finish() {
  if (!running_) return;
  // Cleared first, so that a repeated Finish returns at once and the owner is told only once.
  running_ = false;
  if (focusHeld_) {
    ScaleformGFxManager::ReleaseInputFocus(this);
    focusHeld_ = false;
  }
  if (OnlineCore::sInstance != nullptr) OnlineCore::sInstance->SetDisconnectCallback({});
  ReleaseShown();
  // The delegate is copied and the member cleared before the call, since the owner may start this
  // flow again or destroy it from there. Nothing may touch the members after end().
  const FeDelegate end = end_;
  end_ = FeDelegate{};
  end();
}
