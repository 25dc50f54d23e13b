#include "boot/game/gallery_link.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boot/game/game_assembly.h"
#include "boot/game/hud_link.h"
#include "boot/game/radial_link.h"
#include "boot/game/level_hub_link.h"
#include "boot/game/passes_link.h"
#include "boot/game/placement_link.h"
#include "boot/game/puzzle_screens_link.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/input/controller/controller_update.h"
#include "framework/module/module.h"
#include "framework/time/time_manager.h"
#include "frontend/dialogs/dialog.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/screens/fe_screen.h"
#include "frontend/strings/string_manager.h"
#include "frontend/textinput/text_input.h"
#include "frontend/textinput/virtual_keyboard.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/cameras/camera_manager.h"
#include "gameplay/cameras/game_cameras.h"
#include "gameplay/radial/radial_menu.h"
#include "gameplay/game/game.h"
#include "gameplay/hud/hud_flow.h"
#include "gameplay/input/game_input.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/unlock/unlock_manager.h"
#include "objects/gob/game_objects.h"
#include "online/challenges/online_challenges.h"
#include "online/gallery/fe_gallery_detailed.h"
#include "online/gallery/fe_snapshot_popup.h"
#include "online/gallery/gallery_flow.h"
#include "online/gallery/snapshot_manage_flow.h"
#include "online/gallery/snapshot_save_flow.h"
#include "online/indicator/online_indicator.h"
#include "online/locker/content_acceptance.h"
#include "online/locker/gallery_page.h"
#include "online/locker/zanvil_locker.h"
#include "online/login/account_screens.h"
#include "online/login/online_login.h"
#include "online/module/content_upload.h"
#include "online/module/online_core.h"
#include "online/rating/rating_request.h"
#include "online/rating/reporting_flow.h"
#include "online/snapshot/snapshot_load.h"
#include "online/snapshot/snapshot_save.h"
#include "platform/input/input.h"
#include "render/passes/full_screen_passes.h"
#include "services/core/print.h"

namespace {

constexpr uint32_t kLoggedIn = 11;
constexpr size_t kNameUnits = 22;  // 21 characters and the terminator

// What the link waits for besides the flows' own screens.
enum class Step {
  kIdle,
  kLoading,  // the chosen snapshot's level is loading
  kSaving,   // the save flow runs
};

struct GalleryReport {
  Step step = Step::kIdle;
  std::vector<std::string> lines;  // one per step the player saw, in order
  ContentHandle chosen;
};

GalleryReport g_report;

void Say(const std::string& line) {
  g_report.lines.push_back(line);
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: gallery: %s\n", line.c_str());
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t CountObjects(uint32_t flags = 0) {
  int32_t count = 0;
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o))
    count += (o->flags & flags) == flags ? 1 : 0;
  return count;
}

// What the snapshot capture did on screen, as the world hooks saw it.
struct CaptureSeen {
  bool focused = false;
  float at[3] = {};
  bool flashed = false;
  bool fadedBack = false;
  std::string sound;
};
CaptureSeen g_seen;

// The profile at the start of a user slot of the save image; null without one.
datamodel::SnapshotProfile* SlotProfile(int32_t slot) {
  LevelStorage& storage = LevelStorage::Get();
  if (storage.image() == nullptr || slot < 0 || slot >= kUserSlotCount) return nullptr;
  return reinterpret_cast<datamodel::SnapshotProfile*>(storage.image() + kUserSlotsOffset +
                                                       static_cast<size_t>(slot) * kSlotSize);
}

// A user slot is in use when its profile names a level or puzzle.
bool SlotUsed(int32_t slot) {
  const datamodel::SnapshotProfile* p = SlotProfile(slot);
  if (p == nullptr) return false;
  uint32_t puzzle = 0, level = 0;
  std::memcpy(&puzzle, &p->PuzzleNameHash, sizeof(puzzle));
  std::memcpy(&level, &p->LevelNameHash, sizeof(level));
  return puzzle != 0 || level != 0;
}

int32_t FirstFreeUserSlot() {
  for (int32_t slot = 0; slot < kUserSlotCount; ++slot)
    if (SlotProfile(slot) != nullptr && !SlotUsed(slot)) return slot;
  return -1;
}

void ClearUserSlot(int32_t slot) {
  datamodel::SnapshotProfile* p = SlotProfile(slot);
  if (p == nullptr || LevelStorage::Get().read_only()) return;
  p->PuzzleNameHash = 0;
  p->LevelNameHash = 0;
  LevelStorage::Get().MarkLevelChanged();
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

const char* CategoryName(int32_t category) {
  switch (category) {
    case kMyGallery:
      return "My Gallery";
    case kMyPublished:
      return "My Published";
    case kPicks:
      return "Picks";
    case kFeatured:
      return "Featured";
    case kLuckyDip:
      return "Lucky Dip";
    case kTopRated:
      return "Top Rated";
    case kFavourites:
      return "Favourites";
    case kChallenges:
      return "Challenges";
    default:
      return "?";
  }
}

const char* PermissionName(int32_t permission) {
  static const char* const kNames[] = {"public", "private", "friends only"};
  return permission >= 0 && permission <= 2 ? kNames[permission] : "as it was";
}

const char* ContentKind(int32_t type) {
  static const char* const kKinds[] = {"creation", "solution", "puzzle"};
  return type >= 0 && type <= 2 ? kKinds[type] : "item";
}

// What the save's tasks did, for the summary.
std::string SaveTasksText(bool local) {
  const CurrentSnapshot& r = gCurrentSnapshot;
  std::string text = "save tasks: ";
  if (r.captured) text += "snapshot capture and flash, ";
  text +=
      "back plane encoded in " + std::to_string(r.encodeUpdates) + " update(s) with the autosave held off, ";
  if (local)
    text += r.profileSaved ? "profile saved" : "the profile save had not ended";
  else
    text += "container packed and uploaded";
  return text;
}

bool Ready() { return OnlineCore::sInstance != nullptr && OnlineCore::sInstance->state() == kLoggedIn; }

// The online indicator's request of that number, raised while a flow waits.
void Busy(int32_t reason, bool on) { RequestOnlineIndicator(reason, on); }

class GalleryLinkModule;

// The stored return kind of the content's screens: the gallery until the
// player leaves a gallery page with a choice.
int32_t g_returnKind = 1;
// Where leaving a shared item goes once it is rated.
constexpr int32_t kToHome = 0;
constexpr int32_t kToGallery = 1;
constexpr int32_t kToCommunity = 2;
// The level sequence: a solution of a shared item has been saved.
constexpr int32_t kToNextLevel = 3;

// A stored answer, taken so that it runs once; an empty one does nothing.
template <class... A>
std::function<void(A...)> Take(std::function<void(A...)>* stored) {
  std::function<void(A...)> taken = std::move(*stored);
  *stored = nullptr;
  if (!taken) taken = [](A...) {};
  return taken;
}

// What each flow hears back goes through the module's queue and runs at its
// next update, never inside the screen, dialog or reply that reported it.
using Deferred = std::function<void()>;

struct FlowHost : GalleryFlowHost {
  GalleryLinkModule* m = nullptr;
  FeMyGalleryOnlineFlow flow{this};
  ContentHandle favouriteItem;
  bool favouriteOn = false;
  ContentHandle entered;  // the challenge submission under way
  int32_t enteredChallenge = 0;
  const char* ChallengeTitle(int32_t id) override {
    const ChallengeEntry* entry = OnlineChallenges::Find(id);
    return entry != nullptr ? entry->title.c_str() : "";
  }
  bool ServiceReady() override { return Ready(); }
  bool RadialActionPending() override { return gRadialMenuPendingAction != 0; }
  bool Junior() override { return ZanvilLocker::IsLocalUserJunior(); }
  bool SlotUsed(int32_t slot) override { return ::SlotUsed(slot); }
  int64_t LocalUserId() override { return ZanvilLocker::GetLocalUserId(); }
  void LoadPage(GalleryPage* page, const Delegate<int32_t>& done, const Delegate<const GalleryEntry&>& entry,
                const Delegate<const GalleryEntry&>& picture, int32_t first, uint8_t list) override {
    page->Load(done, entry, picture, first, list);
  }
  void ReleasePage(GalleryPage* page) override {
    ZanvilLocker* locker = ZanvilLocker::sInstance;
    if (locker == nullptr) return;
    if (locker->thumbnailListener.context == page) locker->thumbnailListener = ThumbnailListener();
    locker->ReleaseQuery(&page->handle);
  }
  void StartLogin() override;
  void ShowDialog(const char* title, const char* body, const char* yes, const char* no) override;
  void CancelDialog() override { ::CancelDialog(); }
  void OpenManage(bool local, int32_t slot, const GalleryEntry& entry) override;
  int Favourite(const ContentHandle& item, bool on) override;
  int Download(const ContentHandle& item) override;
  int SetChallenge(int32_t challenge, const ContentHandle& item) override;
  void CountUse(const ContentHandle& item) override;
  void ClearSlot(int32_t slot) override { ClearUserSlot(slot); }
  void ConnectionHook(bool install) override;
  void PageShown(int32_t category, const GalleryPage& page) override;
  void Busy(int32_t reason, bool on) override { ::Busy(reason, on); }
  void PictureShown(const GalleryEntry& e) override;
  bool LookupAuthor(int64_t userId) override;
  int64_t authorAsked = 0;
  // Where the player-made puzzle's screens go back to: the page the
  // gallery was left from with a choice (1 the gallery, 2 the community's
  // challenge entries).
  void SetReturnPage(int32_t kind) override {
    if (kind == 1 || kind == 2) g_returnKind = kind;
  }
  void HoldInputFocus(bool hold) override {
    if (hold) {
      ScaleformGFxManager::RequestInputFocus(1, this, __FILE__, __LINE__);
    } else {
      ScaleformGFxManager::ReleaseInputFocus(this);
    }
  }
};

struct ManageHost : SnapshotManageHost {
  GalleryLinkModule* m = nullptr;
  SnapshotManageFlow flow{this};
  GalleryEntry entry;
  bool local = false;
  int32_t slot = -1;
  void ShowChoice(const char* message, const int32_t codes[4]) override;
  void ShowDialog(const char* title, const char* body, const char* yes, const char* no) override;
  void EnterName() override;
  bool ServiceReady() override { return Ready(); }
  void StartLogin() override;
  // In user-slot mode the slot in play is the played slot copy (cleared to
  // -1 once that slot goes).
  bool PlayingSlot(int32_t slot) override {
    return Game::Instance().GameMode() == 6 && gCurrentSnapshot.playedSlotCopy == slot;
  }
  void SetPermission(int32_t permission, const ContentHandle& item) override;
  void RequestFreePublishSlots() override;
  void ChooseToReplace() override;
  void DeletePublished(const ContentHandle& item) override;
  void ClearSlot(int32_t slot) override { ClearUserSlot(slot); }
  void RenameSlot(int32_t slot, const std::u16string& name) override;
  void UploadSlot(int32_t slot, int32_t permission) override;
  void Busy(int32_t reason, bool on) override { ::Busy(reason, on); }
};

struct SaveHost : SnapshotSaveHost {
  GalleryLinkModule* m = nullptr;
  SnapshotSaveFlow flow{this};
  void ShowChoice(const char* message, const int32_t codes[4]) override;
  void ShowDialog(const char* title, const char* body, const char* yes, const char* no) override;
  void EnterName() override;
  bool ServiceReady() override { return Ready(); }
  void StartLogin() override;
  int32_t FirstFreeLocalSlot() override { return FirstFreeUserSlot(); }
  void ChooseToReplace(bool published) override;
  void RequestFreePublishSlots() override;
  void DeletePublished(int32_t entry) override;
  void SaveLocal(int32_t slot, const std::u16string& name) override;
  void Upload(const std::u16string& name, int32_t permission) override;
};

class GalleryLinkModule : public Module {
 public:
  GalleryLinkModule() {
    SetUpdatePass(1);
    browse_.m = replace_.m = challenge_.m = this;
    manage_.m = this;
    save_.m = this;
  }
  const char* GetName() const override { return "GalleryLink"; }

  ModuleResult Start() override {
    g_report = GalleryReport();
    return ModuleResult::Done;
  }

  ModuleResult Update(const int32_t*) override {
    if (!locker_) return ModuleResult::Done;
    locker_->Update(NowMs());
    // A scripted player waits for the service before it asks for it.
    if (!announcedOnline_ && Ready()) {
      announcedOnline_ = true;
      platform::input::AnnounceToScript("online");
    }
    // Each deferred answer may queue more; they run at the next update.
    std::vector<Deferred> run;
    run.swap(deferred_);
    for (Deferred& d : run) d();
    TakeBackInput();
    browse_.flow.Update();
    replace_.flow.Update();
    challenge_.flow.Update();
    if (manageRunning_ && manage_.flow.end() != SnapshotManageFlow::End::kRunning) ManageEnded();
    switch (g_report.step) {
      case Step::kLoading:
        WatchLoad();
        break;
      case Step::kSaving:
        if (save_.flow.end() != SnapshotSaveFlow::End::kRunning) {
          const bool done = save_.flow.end() == SnapshotSaveFlow::End::kDone;
          const bool solution = !remixing_ && done && save_.flow.location() == 1;
          std::function<void()> next = std::move(savedNext_);
          savedNext_ = nullptr;
          if (!done) next = nullptr;
          Saved(next == nullptr);
          if (solution) SolutionFollowUp();
          if (next) next();
        }
        break;
      default:
        break;
    }
    return ModuleResult::Done;
  }

  ModuleResult Stop() override {
    deferred_.clear();
    ReleaseScreen(&popup_.screen);
    FeKeyboardInput::Close();
    browse_.flow.Abandon();
    replace_.flow.Abandon();
    challenge_.flow.Abandon();
    rating_.Init();
    if (locker_) locker_->CancelAllRequests();
    return ModuleResult::Done;
  }

  // Back in the gallery (its page, or an entry's details), and on every
  // other screen with a Back button: the front end's back (Escape,
  // Backspace, the pad's B) and the game's (a right click) answer as the
  // screen's Back button does. Taken when the button comes up:
  // its press went to the open movie, so the radial menu under the gallery
  // does not take Escape as its own once the gallery has gone.
  // A Back key whose press a text entry took (Escape cancelling it) is
  // released here after the entry has gone: that release ends the entry's
  // press, and works no Back button of the screen beneath.
  void TakeBackInput() {
    GameActionSet actions;
    backInput_.ReadActions(&actions);
    const uint32_t navigation = GetNavigationPadState(0).buttons >> kNavigationBackBit & 3;
    const bool navigationBack = navigation == 2;  // up, and changed
    if (FeTextInput::TakeBackKeyPress()) backPressTaken_ = true;
    if (!navigationBack && !GameInput::IsActionTriggered(kActionBack, actions)) {
      // Let go without a release read here (taken by another reader): the
      // next press is the player's own.
      if ((navigation & 1) == 0 && !actions.actions[kActionBack].down && !actions.actions[kActionBack].changed)
        backPressTaken_ = false;
      return;
    }
    if (backPressTaken_) {
      backPressTaken_ = false;
      return;
    }
    for (FlowHost* host : {&browse_, &replace_, &challenge_}) {
      if (host->flow.OnBackInput()) {
        Say("the player pressed back in the gallery");
        return;
      }
    }
    // Any other screen with a Back button is left by it.
    if (ScaleformGFxManager::PressBackButton())
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: back: the player left a screen by its Back button\n");
  }

  void Defer(Deferred d) { deferred_.push_back(std::move(d)); }
  bool HoldsInput() const {
    return browse_.flow.holdsFocus() || replace_.flow.holdsFocus() || challenge_.flow.holdsFocus();
  }

  // A step that failed is said; the player carries on from where it left.
  void Fail(const char* step, const std::string& why) {
    g_report.step = Step::kIdle;
    g_report.lines.push_back(std::string(step) + " failed: " + why);
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: gallery: %s failed: %s\n", step, why.c_str());
  }

  // ---- Dialogs and the choice popup, for whichever flow asks ----

  void Dialog(std::function<void(int32_t)> answer, const char* title, const char* body, const char* yes,
              const char* no) {
    dialogAnswer_ = std::move(answer);
    DialogTexts texts = {title != nullptr ? title : "", body != nullptr ? body : ""};
    if (yes != nullptr) texts.push_back(yes);
    if (no != nullptr) texts.push_back(no);
    const bool twoAnswers = yes != nullptr && no != nullptr;
    FeResultDelegate result;
    result.context = this;
    if (twoAnswers) {
      result.function = [](void* c, int32_t a) {
        // The two-answer dialogs go on only with the "yes" key's button.
        static_cast<GalleryLinkModule*>(c)->Answered(a < 0 ? -1 : DialogAnsweredYes(a) ? 1 : 0);
      };
    } else {
      result.function = [](void* c, int32_t a) { static_cast<GalleryLinkModule*>(c)->Answered(a); };
    }
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: gallery: the dialog says %s\n", body);
    DialogOptions options;
    ::ShowDialog(result, texts, DialogOptions::Default(&options));
  }

  void Answered(int32_t answer) {
    std::function<void(int32_t)> run = std::move(dialogAnswer_);
    dialogAnswer_ = nullptr;
    if (run) Defer([run, answer]() { run(answer); });
  }

  void Popup(const char* message, const int32_t codes[4], bool manage, std::function<void(int32_t)> select,
             std::function<void()> back) {
    popupSelect_ = std::move(select);
    popupBack_ = std::move(back);
    Delegate<int32_t> chosen;
    chosen.context = this;
    chosen.fn = [](void* c, int32_t code) {
      auto* self = static_cast<GalleryLinkModule*>(c);
      self->Defer([self, code]() {
        ReleaseScreen(&self->popup_.screen);
        if (self->popupSelect_) self->popupSelect_(code);
      });
    };
    Delegate<> left;
    left.context = this;
    left.fn = [](void* c) {
      auto* self = static_cast<GalleryLinkModule*>(c);
      self->Defer([self]() {
        ReleaseScreen(&self->popup_.screen);
        if (self->popupBack_) self->popupBack_();
      });
    };
    FeScreenSlot::Show(&popup_, OpenSnapshotPopup(message, codes, manage, chosen, left));
  }

  // The online keyboard for a snapshot name (1 to 21 characters, not blank).
  void Name(std::function<void(const std::u16string&)> accepted, std::function<void()> cancelled) {
    nameAccepted_ = std::move(accepted);
    nameCancelled_ = std::move(cancelled);
    std::memset(name_, 0, sizeof(name_));
    FeDelegate cancel{[](void* c) {
                        auto* self = static_cast<GalleryLinkModule*>(c);
                        self->Defer([self]() {
                          if (self->nameCancelled_) self->nameCancelled_();
                        });
                      },
                      this};
    FeKeyboardInput::Open("$GUI_ENTER_SNAPSHOT_NAME", name_, static_cast<int32_t>(kNameUnits),
                          FeKeyboardInput::ValidateDelegate(), cancel, false);
    FeKeyboardInput::SetMinimumLength(1);
    FeKeyboardInput::SetSuccess({[](void* c) {
                                   auto* self = static_cast<GalleryLinkModule*>(c);
                                   const std::u16string typed(self->name_);
                                   self->Defer([self, typed]() {
                                     if (self->nameAccepted_) self->nameAccepted_(typed);
                                   });
                                 },
                                 this});
  }

  // The player's free published places: (status, places) at the next
  // update, (2, 0) when the request cannot start.
  void FreePlaces(std::function<void(int32_t, int32_t)> answer) {
    placesAnswer_ = std::move(answer);
    Delegate<int32_t, int32_t> done;
    done.context = this;
    done.fn = [](void* c, int32_t status, int32_t places) {
      auto* self = static_cast<GalleryLinkModule*>(c);
      self->Defer([self, status, places]() { Take (&self->placesAnswer_)(status, places); });
    };
    if (locker_->GetFreePublishSlots(done) != 0) Defer([this]() { Take (&placesAnswer_)(2, 0); });
  }

  // Deletes a published item: its status at the next update, 2 when the
  // request cannot start.
  void DeleteItem(const ContentHandle& item, std::function<void(int32_t)> answer) {
    deleteAnswer_ = std::move(answer);
    Delegate<int32_t> done;
    done.context = this;
    done.fn = [](void* c, int32_t status) {
      auto* self = static_cast<GalleryLinkModule*>(c);
      self->Defer([self, status]() { Take (&self->deleteAnswer_)(status); });
    };
    if (locker_->DeleteContent(item.lockerType, item.contentId, done) != 0)
      Defer([this]() { Take (&deleteAnswer_)(2); });
  }

  void Login(std::function<void()> done) {
    loginDone_ = std::move(done);
    login_.Start(false, {[](void* c) {
                           auto* self = static_cast<GalleryLinkModule*>(c);
                           self->Defer([self]() {
                             if (self->loginDone_) self->loginDone_();
                           });
                         },
                         this});
  }

  // ---- What the menus open ----

  // The gallery flow on My Gallery (the local slots); its categories sign
  // the player in when the service is needed.
  bool OpenGallery(const std::string& from) {
    if (browse_.flow.running() || g_report.step != Step::kIdle) return false;
    Delegate<> back;
    back.context = this;
    back.fn = [](void* c) {
      auto* self = static_cast<GalleryLinkModule*>(c);
      self->Defer([]() {
        Say("the player left the gallery");
        ShowLevelHudAgain();
      });
    };
    Delegate<int32_t> result;
    result.context = this;
    result.fn = [](void* c, int32_t index) {
      auto* self = static_cast<GalleryLinkModule*>(c);
      self->Defer([self, index]() { self->Chosen(index); });
    };
    Say("the gallery flow opened on " + std::string(CategoryName(kMyGallery)) + " from " + from);
    browse_.flow.Start(back, result, kBrowse, -1);
    return true;
  }

  // The challenges flow: its introduction (and sign-in), the challenges the
  // service announced; View and Submit hand over to the gallery flow.
  bool OpenCommunity(const std::string& from) {
    if (community_.Running()) return false;
    Say("the challenges flow opened from " + from + " (" + std::to_string(OnlineChallenges::List().size()) +
        " challenge(s) announced)");
    OnlineChallenges::CurrentIndex() = 0;
    community_.Start({[](void* c) {
                        auto* self = static_cast<GalleryLinkModule*>(c);
                        self->Defer([]() {
                          Say("the challenges flow ended");
                          ShowLevelHudAgain();
                        });
                      },
                      this},
                     &OpenChallengeGallery, this);
    return true;
  }

  // View: the challenge's entries, one of which may be played; Submit: the
  // player's published creations, one of which the gallery flow enters.
  static void OpenChallengeGallery(void* c, int32_t kind, int32_t challengeId) {
    auto* self = static_cast<GalleryLinkModule*>(c);
    const ChallengeEntry* entry = OnlineChallenges::Find(challengeId);
    const bool view = kind == kChallengeEntries;
    Say(std::string("the challenge screen's ") + (view ? "View" : "Submit") +
        " opened the gallery on challenge " + std::to_string(challengeId) + " \"" +
        (entry != nullptr ? entry->title : std::string()) + "\" (" +
        (view ? "its entries" : "the player's published creations") + ")");
    Delegate<> back;
    back.context = self;
    back.fn = [](void* m) {
      auto* module = static_cast<GalleryLinkModule*>(m);
      module->Defer([module]() { module->community_.Return(); });
    };
    Delegate<int32_t> result;
    result.context = self;
    result.fn = view ? [](void* m, int32_t index) {
      auto* module = static_cast<GalleryLinkModule*>(m);
      module->Defer([module, index]() {
        module->community_.Play();
        Say("the player plays a challenge entry");
        module->Chosen(index);
      });
    }
                     : [](void* m, int32_t) {
                         auto* module = static_cast<GalleryLinkModule*>(m);
                         module->Defer([module]() { module->community_.Return(); });
                       };
    self->challenge_.flow.Start(back, result, kind, challengeId);
  }

  // The save flow for the creation in the level (radial "Save creation"):
  // where (offline or online, signing in for online), the name, the places.
  // Location 0 a creation, 1 a solution, 2 a puzzle.
  // `reopenPage`: the radial menu page built and loaded once it has gone
  // (0 none).
  bool OpenSave(const std::string& from, int32_t location = 0, int32_t reopenPage = 0,
                std::function<void()> saved = nullptr) {
    if (g_report.step != Step::kIdle) return false;
    g_report.step = Step::kSaving;
    saveReopenPage_ = reopenPage;
    savedNext_ = std::move(saved);
    savedSlot_ = -1;
    uploadFailure_.clear();
    g_seen = CaptureSeen();
    Say("the save flow opened from " + from);
    save_.flow.Open(location, false);
    return true;
  }

  // Leaving a shared item: its rating first, then the destination (0 Home,
  // 1 the gallery, 2 the community page). The rating screen's report button
  // leads to the report flow: backing out of it shows the rating screen
  // again; a sent report carries the game on with the pending level instead.
  // Away from shared items the destination opens at once.
  bool ReturnToGallery(const std::string& from, bool community = false) {
    return ReturnToContent(from, community ? kToCommunity : kToGallery);
  }

  bool ReturnToContent(const std::string& from, int32_t destination) {
    const int32_t mode = Game::Instance().GameMode();
    CurrentOnlineItem& item = CurrentOnlineItemRecord();
    returnTo_ = destination;
    if (!((mode == 1 || mode == 4 || mode == 5) && item.present)) {
      if (destination == kToHome) return false;
      returnAfterRating_ = false;
      return destination == kToCommunity ? OpenCommunity(from) : OpenGallery(from);
    }
    returnAfterRating_ = true;
    rating_.Init();
    rating_.finished = {[](void* c) {
                          auto* self = static_cast<GalleryLinkModule*>(c);
                          self->SayRating();
                          self->Defer([self]() {
                            if (self->returnTo_ == kToCommunity) {
                              self->OpenCommunity("the rating screen's Continue");
                            } else if (self->returnTo_ == kToGallery) {
                              self->OpenGallery("the rating screen's Continue");
                            } else if (self->returnTo_ == kToNextLevel) {
                              self->NextLevel();
                            } else {
                              self->GoHomeAfterRating();
                            }
                          });
                        },
                        this};
    rating_.report = {[](void* c) {
                        auto* self = static_cast<GalleryLinkModule*>(c);
                        self->SayRating();
                        self->Defer([self]() { self->StartReport(); });
                      },
                      this};
    rating_.cancel = {[](void* c) {
                        auto* self = static_cast<GalleryLinkModule*>(c);
                        Say("the player closed the rating screen");
                        self->Defer([]() { ShowLevelHudAgain(); });
                      },
                      this};
    Say("the rating screen opened for content " + std::to_string(item.handle.contentId) + " from " + from);
    rating_.Start();
    return true;
  }

  // The shared item is left for Home, which loads through the hub as any
  // level does; the downloaded item is no longer in play. The player's own
  // profile comes back from the copy saved before the item was played, so
  // nothing of the other player's creation stays in it; the hub is asked to
  // leave the item's puzzle first when the rating screen was what brought
  // the player here.
  void GoHomeAfterRating() {
    CurrentOnlineItemRecord() = CurrentOnlineItem();
    pendingLevel_.clear();
    Say("the rating screen's Continue goes Home");
    if (LevelStorage::Get().RestoreProfile())
      Say("the player's profile is back from the copy saved before the item was played");
    RequestHubHome(returnAfterRating_);
  }

  // The rating screen's Continue once a solution of the shared item is
  // saved: the profile goes into the save image, and the game carries on
  // with its levels: the level the player left for the shared item starts.
  // Without one the player plays on where they are.
  void NextLevel() {
    LevelStorage::Get().StoreProfile();
    if (StartPendingLevel()) return;
    Say("the rating screen's Continue carries on in the level");
    ShowLevelHudAgain();
  }

  // A solution saved while a shared item is in play: the item's rating comes
  // first, then the level sequence. Elsewhere the hub reads the puzzle's
  // sparks afresh when it shows again, so nothing is owed.
  bool SolutionFollowUp() {
    const int32_t mode = Game::Instance().GameMode();
    if (!((mode == 1 || mode == 4 || mode == 5) && CurrentOnlineItemRecord().present)) return false;
    return ReturnToContent("the saved solution", kToNextLevel);
  }

  // The level the player left for the shared item starts again, as the
  // game's own level (the loaded level's mode request is normal play).
  bool StartPendingLevel() {
    if (pendingLevel_.empty()) return false;
    const std::string level = std::move(pendingLevel_);
    pendingLevel_.clear();
    CurrentOnlineItemRecord() = CurrentOnlineItem();
    Say("the pending level " + level + " starts");
    return RequestHubLevel(level.c_str());
  }

  // Remix: the remix prompt (stars and favourite in short), then the
  // downloaded creation saved into a user slot of the player's, which it
  // is from then on. A player-made puzzle (played from the gallery or a
  // slot) asks for no stars and becomes a creation to build on.
  bool AskRemix(const std::string& from) {
    const int32_t mode = Game::Instance().GameMode();
    if (!(mode == 3 || mode == 4 || mode == 5) || g_report.step != Step::kIdle) return false;
    remixPuzzle_ = mode != 5;
    const CurrentOnlineItem& item = CurrentOnlineItemRecord();
    const std::string what =
        item.present ? "content " + std::to_string(item.handle.contentId) : std::string("the local puzzle");
    Say(remixPuzzle_ ? "the remix of the player-made puzzle (" + what + ") asked from " + from +
                           "; a puzzle is remixed without the prompt"
                     : "the remix prompt opened for " + what + " from " + from);
    rating_.Init();
    const FeDelegate remix{[](void* c) {
                             auto* self = static_cast<GalleryLinkModule*>(c);
                             if (!self->remixPuzzle_) self->SayRating();
                             self->Defer([self]() { self->Remix(); });
                           },
                           this};
    rating_.skip = remix;
    rating_.remixed = remix;
    rating_.StartRemix();
    return true;
  }

  void Remix() {
    if (g_report.step != Step::kIdle) return;
    g_report.step = Step::kSaving;
    remixing_ = true;
    savedSlot_ = -1;
    g_seen = CaptureSeen();
    Say("the remix saves the creation into a user slot (the save flow, offline)");
    save_.flow.Open(0, true);
  }

  void SayRating() {
    const CurrentOnlineItem& item = CurrentOnlineItemRecord();
    std::string line = "content " + std::to_string(item.handle.contentId);
    if (rating_.SentStars() >= 0) {
      line += rating_.RatingError() == 0
                  ? " rated " + std::to_string(rating_.SentStars()) + " stars (the store took it)"
                  : " not rated: the store refused " + std::to_string(rating_.SentStars()) + " stars";
    } else {
      line += " not rated";
    }
    if (rating_.FavouriteError() == 0)
      line += item.favourite ? "; marked a favourite" : "; taken off the favourites";
    else if (rating_.FavouriteError() > 0)
      line += "; the favourite was refused";
    Say(line + " on the rating screen");
  }

  void StartReport() {
    const CurrentOnlineItem& item = CurrentOnlineItemRecord();
    Say("the report flow opened for content " + std::to_string(item.handle.contentId) +
        " from the rating screen's Report");
    reportOwner_.returnDelegate = {[](void* c) {
                                     auto* self = static_cast<GalleryLinkModule*>(c);
                                     self->SayReport(false);
                                     self->Defer([self]() {
                                       self->ReturnToContent("the report flow's Back", self->returnTo_);
                                     });
                                   },
                                   this};
    reportOwner_.reported = {[](void* c) { static_cast<GalleryLinkModule*>(c)->SayReport(true); }, this};
    FeReportingFlow::Instance().Start(item.handle, &reportOwner_);
  }

  void SayReport(bool filed) {
    const FeReportingFlow& flow = FeReportingFlow::Instance();
    std::string reason;
    if (flow.ReasonIndex() >= 0) {
      const std::string key = "$GUI_ONLINE_REPORT_TYPE_" + std::to_string(flow.ReasonIndex() + 1);
      const char16_t* text = StringManager::Lookup(key.c_str());
      reason = text != nullptr ? Narrow(text) : key;
    }
    const char16_t* told = flow.LastDialog()[0] != '\0' ? StringManager::Lookup(flow.LastDialog()) : nullptr;
    Say(std::string(filed ? "reported content " : "did not report content ") +
        std::to_string(CurrentOnlineItemRecord().handle.contentId) +
        (reason.empty() ? std::string() : " for \"" + reason + "\"") +
        (told != nullptr ? "; the player was told \"" + Narrow(told) + "\"" : std::string()));
  }

  // The browse flow's result: -1 a download in the store client's buffer,
  // else a local slot. Either is played as the game plays a snapshot: the
  // profile is saved, the snapshot's level loads, and the snapshot is applied.
  void Chosen(int32_t index) {
    loadBefore_ = CountObjects();
    if (index == -1) pendingLevel_ = GetGameRunReport().level;
    g_report.step = Step::kLoading;
    PlaySnapshot(&gCurrentSnapshot, index);
  }

  // The snapshot being loaded: refused, or in with the Game in its mode.
  void WatchLoad() {
    const CurrentSnapshot& r = gCurrentSnapshot;
    if (r.loadState == SnapshotLoadState::kRefused || r.loadState == SnapshotLoadState::kLevelOnly) {
      Fail("playing the chosen snapshot",
           r.loadError + (r.loadState == SnapshotLoadState::kRefused ? "; the level is as it was" : ""));
      return;
    }
    Game& game = Game::Instance();
    if (r.loadState != SnapshotLoadState::kApplied || !LevelStorage::Get().host().LevelLoaded() ||
        !game.IsEditMode() || !game.AreObjectsReady()) {
      return;
    }
    // The driver puts the Game in the snapshot's mode once the loading
    // screen has gone.
    if (game.GameMode() != SnapshotContentMode(r.loadedProfile)) return;
    CurrentOnlineItem& item = CurrentOnlineItemRecord();
    item = CurrentOnlineItem();
    if (r.loadedSlot == -1) {
      // The shared item in play, for its rating, report and challenges.
      const ContentItemRow& row = locker_->downloadItem();
      item.present = true;
      item.kind = r.loadedProfile.ContentType;
      item.handle = OnlineItemHandle{g_report.chosen.lockerType == kLockerTypePick ? "QvPick" : "Snapshot",
                                     g_report.chosen.contentId, row.ownerId};
      item.favourite = false;
      for (int i = 0; i < locker_->favourites().count; ++i)
        item.favourite = item.favourite || locker_->favourites().pairs[i] == g_report.chosen;
      Say("downloaded content " + std::to_string(g_report.chosen.contentId) + " (" +
          std::to_string(locker_->downloadSize()) +
          " bytes, its MD5 the item's hash) and applied it to the level (" + std::to_string(CountObjects()) +
          " objects, " + std::to_string(loadBefore_) + " before)");
    } else {
      Say("played local snapshot " + std::to_string(r.loadedSlot) + " (" + std::to_string(CountObjects()) +
          " objects, " + std::to_string(loadBefore_) + " before)");
    }
    SayHowLoaded();
    g_report.step = Step::kIdle;
  }

  // The snapshot load's steps as the player saw them.
  static void SayHowLoaded() {
    const CurrentSnapshot& r = gCurrentSnapshot;
    Say("the snapshot load: the profile saved first, the level " + r.loadedLevel +
        " loaded again, the Game playing " + (r.loadedProfile.LocalSnapshot != 0 ? "a local " : "a downloaded ") +
        ContentKind(r.loadedProfile.ContentType));
    Plim::PrintChannel(Plim::kPrintChDebug, "zanvil: gallery: the Game in content mode %d\n",
                       static_cast<int>(Game::Instance().GameMode()));
  }

  // The manage flow ended: the gallery shows again.
  void ManageEnded() {
    manageRunning_ = false;
    const std::string item = manage_.local ? "local snapshot " + std::to_string(manage_.slot)
                                           : "content " + std::to_string(manage_.entry.handle.contentId);
    switch (manage_.flow.outcome()) {
      case SnapshotManageFlow::Outcome::kPermission:
        Say(item + " is " + PermissionName(manage_.flow.permission()) +
            " now (the store changed its permission)");
        break;
      case SnapshotManageFlow::Outcome::kPublished:
        Say(item + " is published");
        break;
      case SnapshotManageFlow::Outcome::kDeleted:
        Say(item + " is deleted");
        break;
      case SnapshotManageFlow::Outcome::kNone:
        Say("the manage flow ended with nothing changed");
        break;
    }
    browse_.flow.OnManageDone();
  }

  // `hud`: the HUD comes back (not when the caller shows its own screen next).
  void Saved(bool hud = true) {
    g_report.step = Step::kIdle;
    if (hud) ShowLevelHudAgain();
    if (saveReopenPage_ != 0) RadialLinkOpen(saveReopenPage_);
    saveReopenPage_ = 0;
    const bool remixed = remixing_ && save_.flow.end() == SnapshotSaveFlow::End::kDone && savedSlot_ >= 0;
    remixing_ = false;
    if (remixed && remixPuzzle_) {
      // Out of the puzzle: its play stops, and the player builds on its
      // objects (the downloaded ones are the level's now) with the
      // placement tools.
      Game& game = Game::Instance();
      game.StopPlay(true);
      ClearPlayerPuzzleValidated();
      if (game.CurrentMode() != nullptr) game.CurrentMode()->Restart();
      EnterPlacementMode();
    }
    if (remixed) {
      // The creation is the player's now: a user slot's.
      Game::Instance().SetGameMode(6);
      CurrentOnlineItemRecord() = CurrentOnlineItem();
      Say("remixed: the creation is the player's own in user slot " + std::to_string(savedSlot_) +
          " (the Game in content mode 6)");
    }
    if (save_.flow.end() == SnapshotSaveFlow::End::kDone && save_.flow.online()) {
      Say("published it through the save flow as content " + std::to_string(publishedId_) + " \"" +
          savedName_ + "\" (" + PermissionName(save_.flow.permission()) + ")");
      Say(SaveTasksText(false));
      return;
    }
    if (save_.flow.online() && save_.flow.end() != SnapshotSaveFlow::End::kDone) {
      Fail("publishing through the save flow", uploadFailure_.empty()
                                                   ? "the player left the save flow"
                                                   : uploadFailure_ + "; nothing was published");
      return;
    }
    if (save_.flow.end() != SnapshotSaveFlow::End::kDone || savedSlot_ < 0) {
      Fail("saving a snapshot", FirstFreeUserSlot() < 0 && savedSlot_ < 0 ? "every user slot is in use"
                                                                          : "the player left the save flow");
      return;
    }
    std::string local;
    GalleryPage page;
    page.queryKind = 0;
    Delegate<const GalleryEntry&> entry;
    entry.context = &local;
    entry.fn = [](void* c, const GalleryEntry& e) {
      auto* text = static_cast<std::string*>(c);
      *text += (text->empty() ? "" : ", ") + std::string(e.imageId) + " \"" + e.name + "\"";
    };
    page.Load(Delegate<int32_t>(), entry, Delegate<const GalleryEntry&>(), 0, 0);
    Say("saved it through the save flow as a local snapshot \"" + savedName_ + "\" in user slot " +
        std::to_string(savedSlot_) + "; the local gallery shows " + local);
    const auto picture = LevelStorage::Get().GetSlotThumbnail(savedSlot_);
    const bool jpeg = picture.first != nullptr && picture.first[0] == 0xFF && picture.first[1] == 0xD8;
    Say(SaveTasksText(true) + "; the slot's thumbnail is " +
        (jpeg ? "a JPEG of " + std::to_string(gCurrentSnapshot.thumbnailBytes) + " bytes captured in play"
              : std::string("missing")));
    if (gCurrentSnapshot.captured) {
      char at[64];
      std::snprintf(at, sizeof(at), "(%.1f, %.1f)", static_cast<double>(g_seen.at[0]),
                    static_cast<double>(g_seen.at[1]));
      Say(std::string("the snapshot capture: the camera ") +
          (g_seen.focused ? std::string("framed on ") + at : std::string("left as it was")) +
          ", the screen " + (g_seen.flashed ? "flashed" : "not flashed") + ", the sound " +
          (g_seen.sound.empty() ? std::string("(none)") : g_seen.sound));
    }
  }

  std::unique_ptr<ZanvilLocker> locker_ = std::make_unique<ZanvilLocker>();
  FlowHost browse_, replace_, challenge_;
  GameInput backInput_;
  bool backPressTaken_ = false;  // the Back key's press went to a text entry
  // The front end's back button in the navigation pad's word: Escape,
  // Backspace and the pad's B.
  static constexpr int kNavigationBackBit = 12;
  ManageHost manage_;
  SaveHost save_;
  FeOnlineLoginFlow login_;
  FeScreenSlot popup_{nullptr, 1, 0};
  std::vector<Deferred> deferred_;
  std::function<void(int32_t)> dialogAnswer_, popupSelect_;
  std::function<void()> popupBack_, nameCancelled_, loginDone_;
  std::function<void(const std::u16string&)> nameAccepted_;
  std::function<void(int32_t, int32_t)> placesAnswer_;
  std::function<void(int32_t)> deleteAnswer_;
  char16_t name_[kNameUnits] = {};
  std::map<int32_t, std::pair<uint32_t, bool>> pictures_;  // content id: bytes, a JPEG
  int32_t loadBefore_ = 0;                                 // objects before the chosen snapshot's level went
  bool announcedOnline_ = false;
  RatingRequest rating_;
  FeChallengesFlow community_;
  int32_t returnTo_ = kToGallery;
  // The rating screen was started on the way out of a shared item.
  bool returnAfterRating_ = false;
  ReportOwner reportOwner_;
  // The level the player was in when a shared item was chosen ("" none).
  std::string pendingLevel_;
  bool remixing_ = false;
  bool remixPuzzle_ = false;  // the remix under way is of a player-made puzzle
  std::string uploadFailure_;  // why the save flow's upload failed
  bool manageRunning_ = false;
  int32_t savedSlot_ = -1;
  int32_t saveReopenPage_ = 0;
  std::function<void()> savedNext_;  // the opener's step once the snapshot is saved
  int32_t pendingSlot_ = -1;
  int32_t publishedId_ = 0;
  std::string savedName_;
  // The save flow's replace pick, from the replace flow's page.
  GalleryEntry replaced_;
};

GalleryLinkModule* g_module = nullptr;

// ---- The gallery flows' host ----

void FlowHost::StartLogin() {
  m->Login([this]() { flow.OnLoginDone(); });
}

void FlowHost::ShowDialog(const char* title, const char* body, const char* yes, const char* no) {
  m->Dialog([this](int32_t answer) { flow.OnDialog(answer); }, title, body, yes, no);
}

void FlowHost::OpenManage(bool local, int32_t slot, const GalleryEntry& entry) {
  Say(std::string("the player manages ") + (local ? "local snapshot " + std::to_string(slot)
                                                  : "content " + std::to_string(entry.handle.contentId)));
  m->manage_.entry = entry;
  m->manage_.local = local;
  m->manage_.slot = slot;
  m->manageRunning_ = true;
  m->manage_.flow.Open(true, local, slot, entry.handle, entry.permission);
}

int FlowHost::Favourite(const ContentHandle& item, bool on) {
  favouriteItem = item;
  favouriteOn = on;
  Delegate<int32_t> done;
  done.context = this;
  done.fn = [](void* c, int32_t status) {
    auto* self = static_cast<FlowHost*>(c);
    if (status == 0) self->m->locker_->NoteFavourite(self->favouriteItem, self->favouriteOn);
    self->m->Defer([self, status]() { self->flow.OnFavourited(status); });
  };
  // Marking is a bookmark of the item; unmarking deletes the bookmark.
  const int started = on ? m->locker_->FavouriteContent(item.lockerType, item.contentId, done)
                         : m->locker_->DeleteContent(item.lockerType, item.contentId, done);
  Say(std::string("the player ") + (on ? "marked" : "unmarked") + " content " +
      std::to_string(item.contentId) + " as a favourite on its details page" +
      (started == 0 ? "" : " (the store client refused it)"));
  return started;
}

int FlowHost::Download(const ContentHandle& item) {
  g_report.chosen = item;
  const auto picture = m->pictures_.find(item.contentId);
  for (const GalleryEntry& e : gGalleryEntries) {
    if (!(e.used && e.handle == item)) continue;
    std::string line =
        "opened content " + std::to_string(item.contentId) + " \"" + e.name + "\" by " + e.ownerName;
    if (picture != m->pictures_.end())
      line += " with its thumbnail (" + std::to_string(picture->second.first) + " bytes" +
              (picture->second.second ? ", a JPEG)" : ")");
    Say(line + " and chose its download on the details page");
    break;
  }
  Delegate<int32_t> done;
  done.context = this;
  done.fn = [](void* c, int32_t status) {
    auto* self = static_cast<FlowHost*>(c);
    if (status != 0) {
      self->m->Fail("downloading",
                    "refused: " + self->m->locker_->downloadMessage() + "; the level is as it was");
    }
    self->m->Defer([self, status]() { self->flow.OnDownloaded(status); });
  };
  return m->locker_->DownloadContent(item.lockerType, item.contentId, done);
}

int FlowHost::SetChallenge(int32_t challenge, const ContentHandle& item) {
  entered = item;
  enteredChallenge = challenge;
  Delegate<int32_t> done;
  done.context = this;
  done.fn = [](void* c, int32_t status) {
    auto* self = static_cast<FlowHost*>(c);
    const ChallengeEntry* entry = OnlineChallenges::Find(self->enteredChallenge);
    Say("entered content " + std::to_string(self->entered.contentId) + " in challenge " +
        std::to_string(self->enteredChallenge) + " \"" + (entry != nullptr ? entry->title : std::string()) +
        "\"" + (status == 0 ? "; the store took it" : "; the store refused it"));
    self->m->Defer([self, status]() { self->flow.OnSubmitted(status); });
  };
  return m->locker_->SetChallenge(challenge, item.lockerType, item.contentId, done);
}

void FlowHost::CountUse(const ContentHandle& item) {
  Delegate<int32_t> done;
  done.context = new ContentHandle(item);
  done.fn = [](void* c, int32_t status) {
    std::unique_ptr<ContentHandle> counted(static_cast<ContentHandle*>(c));
    Say("the store counted a use of content " + std::to_string(counted->contentId) +
        (status == 0 ? "" : " (it refused the count)"));
  };
  if (m->locker_->IncrementUseCount(item.lockerType, item.contentId, done) != 0) {
    delete static_cast<ContentHandle*>(done.context);
  }
}

void FlowHost::ConnectionHook(bool install) {
  if (OnlineCore::sInstance == nullptr) return;
  Delegate<> lost;
  if (install) {
    lost.context = this;
    lost.fn = [](void* c) {
      auto* self = static_cast<FlowHost*>(c);
      self->m->Defer([self]() { self->flow.OnDisconnected(); });
    };
  }
  OnlineCore::sInstance->SetDisconnectCallback(lost);
}

void FlowHost::PageShown(int32_t category, const GalleryPage& page) {
  if (this != &m->browse_ && this != &m->replace_ && this != &m->challenge_) return;
  std::string ids;
  int32_t rows = 0;
  for (int i = 0; i < kGalleryEntries; ++i) {
    const GalleryEntry& e = gGalleryEntries[i];
    if (!e.used) continue;
    ++rows;
    ids += (ids.empty() ? "" : ", ") + std::string(e.local ? "slot " : "content ") +
           (e.local ? std::string(e.imageId)
                    : std::to_string(e.handle.contentId) + (e.isFavourite ? " (favourite)" : ""));
  }
  std::string search;
  if (flow.searchActive() && category != kMyGallery) {
    const char* level = FeOnlineGalleryDetailed::LevelName(flow.search().levelIndex);
    search = std::string(" (searching: level ") + (level != nullptr ? level : "any") + ")";
  }
  Say(std::string(CategoryName(category)) + search + " shows " + std::to_string(rows) + " of " +
      std::to_string(category == kMyGallery ? rows : page.total) + " item(s)" +
      (ids.empty() ? "" : ": " + ids));
}

bool FlowHost::LookupAuthor(int64_t userId) {
  authorAsked = userId;
  Delegate<const char*> done;
  done.context = this;
  done.fn = [](void* c, const char* name) {
    auto* self = static_cast<FlowHost*>(c);
    const std::string found = name != nullptr ? name : "";
    if (self != &self->m->replace_) {
      Say("the details page asked the service for the author (user " + std::to_string(self->authorAsked) +
          "): " +
          (found.empty() ? std::string("unknown, so the page names the owner as the creator") : found));
    }
    self->m->Defer([self, found]() { self->flow.OnAuthor(found); });
  };
  m->locker_->LookupUser(userId, done);
  return true;
}

void FlowHost::PictureShown(const GalleryEntry& e) {
  const auto file = m->locker_->GetCachedFile(e.imageId);
  if (file.first == nullptr || e.local) return;
  m->pictures_[e.handle.contentId] = {file.second,
                                      file.second > 3 && file.first[0] == 0xFF && file.first[1] == 0xD8};
}

// ---- The manage flow's host ----

void ManageHost::ShowChoice(const char* message, const int32_t codes[4]) {
  m->Popup(
      message, codes, true, [this](int32_t code) { flow.OnChoice(code); }, [this]() { flow.OnBack(); });
}

void ManageHost::ShowDialog(const char* title, const char* body, const char* yes, const char* no) {
  m->Dialog([this](int32_t answer) { flow.OnDialog(answer); }, title, body, yes, no);
}

void ManageHost::EnterName() {
  m->Name([this](const std::u16string& name) { flow.OnName(name); }, [this]() { flow.OnBack(); });
}

void ManageHost::StartLogin() {
  m->Login([this]() { flow.OnLoginDone(); });
}

void ManageHost::SetPermission(int32_t permission, const ContentHandle& item) {
  Delegate<int32_t> done;
  done.context = this;
  done.fn = [](void* c, int32_t status) {
    auto* self = static_cast<ManageHost*>(c);
    self->m->Defer([self, status]() { self->flow.OnPermission(status); });
  };
  if (m->locker_->SetPermission(permission, item.lockerType, item.contentId, done) != 0)
    m->Defer([this]() { flow.OnPermission(2); });
}

void ManageHost::RequestFreePublishSlots() {
  m->FreePlaces([this](int32_t status, int32_t places) { flow.OnFreeSlots(status, places); });
}

void ManageHost::ChooseToReplace() {
  Delegate<> back;
  back.context = this;
  back.fn = [](void* c) {
    auto* self = static_cast<ManageHost*>(c);
    self->m->Defer([self]() { self->flow.OnBack(); });
  };
  Delegate<int32_t> result;
  result.context = this;
  result.fn = [](void* c, int32_t index) {
    auto* self = static_cast<ManageHost*>(c);
    const ContentHandle item =
        index >= 0 && index < kGalleryEntries ? gGalleryEntries[index].handle : ContentHandle();
    self->m->Defer([self, item]() { self->flow.OnReplaceChosen(item); });
  };
  m->replace_.flow.Start(back, result, kReplacePublished, -1);
}

void ManageHost::DeletePublished(const ContentHandle& item) {
  m->DeleteItem(item, [this](int32_t status) { flow.OnDeleted(status); });
}

void ManageHost::RenameSlot(int32_t slot, const std::u16string& name) {
  datamodel::SnapshotProfile* p = SlotProfile(slot);
  if (p == nullptr) return;
  for (size_t i = 0; i < 256; ++i) p->Name[i] = i < name.size() ? name[i] : 0;
  LevelStorage::Get().MarkLevelChanged();
}

void ManageHost::UploadSlot(int32_t slot, int32_t permission) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  Delegate<uint32_t> done;
  done.context = this;
  done.fn = [](void* c, uint32_t error) {
    auto* self = static_cast<ManageHost*>(c);
    self->m->Defer([self, error]() { self->flow.OnUploaded(error, Ready()); });
  };
  const int started = LevelStorage::Get().PackSlotForUpload(slot, &data, &size)
                          ? m->locker_->UploadContent(data, size, permission, done)
                          : 2;
  if (started != 0) m->Defer([this]() { flow.OnUploaded(kContentUploadFailed, Ready()); });
}

// ---- The save flow's host ----

void SaveHost::ShowChoice(const char* message, const int32_t codes[4]) {
  const bool permissions = codes[0] == 0;
  m->Popup(
      message, codes, permissions,
      [this, permissions](int32_t code) {
        if (permissions) {
          Say(std::string("the player chose to publish it ") +
              PermissionName(code == 0 || code == 2 ? code : 1));
        } else {
          Say(std::string("the save flow asked where; the player chose ") +
              (code == 4 ? "online" : "offline"));
        }
        flow.OnChoice(code);
      },
      [this]() { flow.OnBack(); });
}

void SaveHost::StartLogin() {
  Say("the save flow signs the player in first");
  m->Login([this]() { flow.OnLoginDone(); });
}

void SaveHost::ShowDialog(const char* title, const char* body, const char* yes, const char* no) {
  m->Dialog([this](int32_t answer) { flow.OnDialog(answer); }, title, body, yes, no);
}

void SaveHost::EnterName() {
  m->Name(
      [this](const std::u16string& name) {
        Say("the player typed the name \"" + Narrow(name) + "\" on the keyboard");
        flow.OnName(name);
      },
      [this]() { flow.OnBack(); });
}

void SaveHost::ChooseToReplace(bool published) {
  Delegate<> back;
  back.context = this;
  back.fn = [](void* c) {
    auto* self = static_cast<SaveHost*>(c);
    self->m->Defer([self]() { self->flow.OnBack(); });
  };
  Delegate<int32_t> result;
  result.context = this;
  result.fn = [](void* c, int32_t index) {
    auto* self = static_cast<SaveHost*>(c);
    if (index >= 0 && index < kGalleryEntries) self->m->replaced_ = gGalleryEntries[index];
    self->m->Defer([self, index]() { self->flow.OnReplaceChosen(index); });
  };
  m->replace_.flow.Start(back, result, published ? kReplacePublished : kReplaceLocal, -1);
}

void SaveHost::RequestFreePublishSlots() {
  m->FreePlaces([this](int32_t status, int32_t places) { flow.OnFreeSlots(status, places); });
}

void SaveHost::DeletePublished(int32_t) {
  m->DeleteItem(m->replaced_.handle, [this](int32_t status) { flow.OnDeleted(status); });
}

void SaveHost::SaveLocal(int32_t slot, const std::u16string& name) {
  const datamodel::SnapshotProfile& loaded = gCurrentSnapshot.loadedProfile;
  m->savedName_ = Narrow(name);
  m->pendingSlot_ = slot;
  // The save's tasks end it; the flow hears of it at the next update.
  ::SaveLocal(slot, loaded.Sparks, &gCurrentSnapshot, flow.location(), name, loaded.Score,
              FeDelegate{[](void* c) {
                           auto* self = static_cast<SaveHost*>(c);
                           self->m->Defer([self]() {
                             self->m->savedSlot_ = self->m->pendingSlot_;
                             self->flow.OnSavedLocal();
                           });
                         },
                         this});
}

void SaveHost::Upload(const std::u16string& name, int32_t permission) {
  m->savedName_ = Narrow(name);
  const datamodel::SnapshotProfile& loaded = gCurrentSnapshot.loadedProfile;
  Delegate<uint32_t> done;
  done.context = this;
  done.fn = [](void* c, uint32_t error) {
    auto* self = static_cast<SaveHost*>(c);
    const UploadHolder* upload = self->m->locker_->lastUpload();
    if (error == 0 && upload != nullptr) self->m->publishedId_ = upload->info.mContentId;
    if (error != 0) {
      self->m->uploadFailure_ =
          upload != nullptr && upload->partFailed
              ? (upload->failedStatus != 0
                     ? "a part did not reach the store (HTTP status " + std::to_string(upload->failedStatus) +
                           ")"
                     : std::string("a part did not reach the store (no answer, or no address for it)"))
              : "the store refused it (error " + std::to_string(error) + ")";
      Say("the upload failed: " + self->m->uploadFailure_);
    }
    self->m->Defer([self, error]() { self->flow.OnUploaded(error, Ready()); });
  };
  ::SaveOnline(loaded.Sparks, loaded.Score, &gCurrentSnapshot, FeDelegate(), name, flow.location(),
               permission, done);
}

// ---- What the snapshot save's tasks do to the running game ----

// The current puzzle's name; null without one.
const char* CurrentPuzzleName() {
  ObjectLevelManager* levels = ObjectLevelManager::sInstance;
  const datamodel::StoredBlock* block = levels != nullptr ? levels->CurrentBlock() : nullptr;
  if (gCurrentPuzzle == nullptr || block == nullptr) return nullptr;
  return gCurrentPuzzle->PuzzleName.In(*block);
}

void InstallSnapshotWorld() {
  SnapshotWorldHooks world;
  world.puzzleIndex = []() {
    const char* name = CurrentPuzzleName();
    return name != nullptr ? ObjectLevelManager::sInstance->FindPuzzleIndex(name) : -1;
  };
  world.puzzleSparksAvailable = []() {
    const char* name = CurrentPuzzleName();
    return name != nullptr ? UnlockManager::Get().GetPuzzleSparks(name) : 0;
  };
  world.stopPlay = []() { Game::Instance().StopPlay(false); };
  world.focusCamera = [](const float at[3]) {
    g_seen.focused = true;
    std::memcpy(g_seen.at, at, sizeof(g_seen.at));
    CameraManager& cameras = CameraManager::Get();
    if (cameras.has_game_camera()) cameras.game_camera().FocusPosition(cVector{at[0], at[1], at[2], 0.0f});
  };
  world.cameraFocusMoving = []() {
    CameraManager& cameras = CameraManager::Get();
    return cameras.has_game_camera() && cameras.game_camera().IsFocusMoving();
  };
  world.resetFocus = []() {
    CameraManager& cameras = CameraManager::Get();
    if (cameras.has_game_camera()) cameras.game_camera().ResetFocus();
  };
  world.screenFade = [](int32_t mode, float seconds, bool immediate, uint32_t colour) {
    (mode == 1 ? g_seen.flashed : g_seen.fadedBack) = true;
    RFW::FadeRender* fade = GameFade();
    if (fade == nullptr) return;
    RFW::FadeRequest request{};
    request.mode = mode;
    request.duration = seconds;
    request.immediate = immediate ? 1 : 0;
    request.colour = colour;
    RFW::FadeRender::StartFade(fade, request);
  };
  world.screenFadingBack = []() {
    const RFW::FadeRender* fade = GameFade();
    return fade != nullptr && fade->active && !fade->towardsColour && fade->elapsed < fade->duration;
  };
  world.updateStepSeconds = &GetUpdateStepSeconds;
  world.playSound = [](const char* name) {
    g_seen.sound = name;
    PlaySoundByName(name);
  };
  SetSnapshotWorldHooks(world);
}

// What loading a snapshot reaches of the game: the level through the hub's
// load, the level-loaded callback and the driver's mode, the download in
// the store client.
void InstallSnapshotLoad() {
  SnapshotLoadHooks load;
  load.requestLevel = &RequestHubLevel;
  load.setLevelLoaded = [](FeDelegate loaded) { SetLevelLoadedCallback(loaded.function, loaded.context); };
  load.setContentMode = [](int32_t mode) { RequestContentMode(mode); };
  load.startPuzzle = &StartLayoutPuzzle;
  load.hudShown = &LevelHudShown;
  load.showHud = &ShowLevelHudAgain;
  load.resetPuzzleEdit = [] { Game::Instance().ResetPuzzleEdit(); };
  load.kitToEditedPuzzle = [] { Game::Instance().PuzzleEdit().editedPuzzle = gCurrentSolutionKit; };
  load.download = [](uint32_t* size) -> const uint8_t* {
    const ZanvilLocker* locker = ZanvilLocker::sInstance;
    *size = locker != nullptr ? locker->downloadSize() : 0;
    return locker != nullptr && *size != 0 ? locker->downloadData() : nullptr;
  };
  SetSnapshotLoadHooks(load);
}

}  // namespace

void InstallGalleryLink() {
  InstallSnapshotWorld();
  InstallSnapshotLoad();
  // The rating screen and the report flow take the level's place: play
  // stops and the HUD goes first; the report flow brings the HUD back.
  SetRatingStopPlayMode(&StopPlayMode);
  ReportingFlowHooks reporting;
  reporting.stopPlayMode = &StopPlayMode;
  reporting.hudShown = &LevelHudShown;
  reporting.showHud = &ShowLevelHudAgain;
  reporting.startPendingLevel = [] { return g_module != nullptr && g_module->StartPendingLevel(); };
  SetReportingFlowHooks(reporting);
  if (!g_module) g_module = new GalleryLinkModule();
}

void RemoveGalleryLink() {
  if (g_module) {
    g_module->Stop();
    delete g_module;
  }
  g_module = nullptr;
  SetSnapshotWorldHooks({});
  SetSnapshotLoadHooks({});
  SetRatingStopPlayMode(nullptr);
  SetReportingFlowHooks({});
  SetLevelLoadedCallback(nullptr, nullptr);
  g_returnKind = 1;
}

bool GalleryHoldsInput() { return g_module != nullptr && g_module->HoldsInput(); }

void PrintGallerySummary() {
  const GalleryReport& r = g_report;
  for (const std::string& text : r.lines)
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: gallery: %s\n", text.c_str());
  if (r.step != Step::kIdle)
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: gallery: %s had not finished when the game ended\n",
                       r.step == Step::kLoading ? "loading the chosen snapshot" : "the save flow");
}

bool GalleryLinkOpenPage(const char* page) {
  if (g_module == nullptr || page == nullptr) return false;
  const std::string name = page;
  // A door is no radial-menu action: one left pending by an action that
  // kept the HUD (a test play) must not make this flow leave that way.
  gRadialMenuPendingAction = 0;
  if (name == "MyGallery" || name == "MyGalleryDetailed")
    return g_module->OpenGallery("the hub's gallery door");
  if (name == "MyCommunity") return g_module->OpenCommunity("the hub's community door");
  return false;
}

bool GalleryLinkHasScreen(int32_t action) {
  return g_module != nullptr && (action == 18 || action == 23 || action == 24 || action == 26 ||
                                 action == 27 || action == 39 || action == 40);
}

void GalleryLinkOpenScreen(int32_t action) {
  if (!GalleryLinkHasScreen(action)) return;
  switch (action) {
    case 18:
      // Share hands back to the pause page.
      g_module->OpenSave("the radial menu's Share", 0, kRadialPagePause);
      break;
    case 23:
      // Save creation hands back to the main page, built and loaded at once.
      g_module->OpenSave("the radial menu's Save creation", 0, kRadialPageMain);
      break;
    case 24:
      g_module->AskRemix("the radial menu's Remix");
      break;
    case 26:
      g_module->OpenCommunity("the radial menu's My Community");
      break;
    case 40:
      g_module->ReturnToGallery("the radial menu's Return to Challenges", true);
      break;
    case 27:
      g_module->OpenGallery("the radial menu's My Gallery");
      break;
    default:
      g_module->ReturnToGallery("the radial menu's Return to My Gallery");
      break;
  }
}

bool GalleryLinkSaveSnapshot(int32_t location, const char* from, std::function<void()> saved) {
  return g_module != nullptr && location >= 0 && location <= 2 &&
         g_module->OpenSave(from, location, 0, std::move(saved));
}

bool GalleryLinkRateBeforeHome(const char* from) {
  return g_module != nullptr && g_module->ReturnToContent(from, kToHome);
}

bool GalleryLinkReturnToGallery(const char* from) {
  return g_module != nullptr && g_module->ReturnToGallery(from, g_returnKind == 2);
}
