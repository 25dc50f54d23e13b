#include "boot/game/gallery_link.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "framework/module/module.h"
#include "frontend/screens/fe_screen.h"
#include "gameplay/game/game.h"
#include "gameplay/levelstore/level_storage.h"
#include "objects/gob/game_objects.h"
#include "online/gallery/fe_gallery6.h"
#include "online/gallery/fe_gallery_detailed.h"
#include "online/gallery/snapshot_save_flow.h"
#include "online/locker/content_acceptance.h"
#include "online/locker/gallery_page.h"
#include "online/locker/zanvil_locker.h"
#include "online/module/content_upload.h"
#include "online/module/online_core.h"
#include "services/core/print.h"

namespace {

constexpr uint32_t kLoggedIn = 11;
constexpr int64_t kPictureWaitMs = 8000;
constexpr int64_t kPlayMs = 3000;
constexpr int64_t kChooseWaitMs = 20000;

enum class Step {
  kOff,
  kWaiting,
  kListing,
  kChoosing,
  kDetails,
  kOpening,
  kDownloading,
  kPlaying,
  kDone,
  kFailed
};

struct GalleryReport {
  Step step = Step::kOff;
  int32_t listed = 0, total = 0;
  std::string ids;
  ContentHandle chosen;
  std::string name, owner;
  uint32_t pictureBytes = 0;
  bool pictureIsJpeg = false;
  uint32_t downloaded = 0;
  int32_t objectsBefore = 0, objectsAfter = 0;
  int64_t playedMs = 0;
  int32_t savedSlot = -1;
  bool screenShown = false, pickedOnScreen = false, viewedDetails = false;
  std::string local;  // the local gallery after the save
  std::string failure;
  std::string failedStep;
};

GalleryReport g_report;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t CountObjects() {
  int32_t count = 0;
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) ++count;
  return count;
}

// A user slot is in use when its profile names a level or puzzle.
int32_t FirstFreeUserSlot(LevelStorage& storage) {
  if (storage.image() == nullptr) return -1;
  for (int32_t slot = 0; slot < kUserSlotCount; ++slot) {
    datamodel::SnapshotProfile p;
    std::memcpy(&p, storage.image() + kUserSlotsOffset + static_cast<size_t>(slot) * kSlotSize, sizeof(p));
    if (p.PuzzleNameHash == 0 && p.LevelNameHash == 0) return slot;
  }
  return -1;
}

class GalleryLinkModule : public Module {
 public:
  GalleryLinkModule() { SetUpdatePass(1); }
  const char* GetName() const override { return "GalleryLink"; }

  ModuleResult Start() override {
    g_report = GalleryReport();
    const char* ask = std::getenv("ZANVIL_GALLERY");
    if (ask == nullptr || std::strcmp(ask, "1") != 0) return ModuleResult::Done;
    const char* wanted = std::getenv("ZANVIL_GALLERY_CONTENT");
    wanted_ = wanted != nullptr ? std::atoi(wanted) : 0;
    g_report.step = Step::kWaiting;
    return ModuleResult::Done;
  }

  ModuleResult Update(const int32_t*) override {
    if (!locker_) return ModuleResult::Done;
    const int64_t now = NowMs();
    locker_->Update(now);
    if (g_report.step == Step::kOff) return ModuleResult::Done;
    OnlineCore* core = OnlineCore::sInstance;
    switch (g_report.step) {
      case Step::kWaiting:
        if (core != nullptr && core->state() == kLoggedIn && LevelStorage::Get().initialised() &&
            LevelStorage::Get().host().LevelLoaded() && Game::Instance().IsEditMode() &&
            Game::Instance().AreObjectsReady()) {
          List();
        }
        break;
      case Step::kChoosing:
        if (pendingDetails_) {
          pendingDetails_ = false;
          ShowDetails();
        } else if (now - choosingSince_ > kChooseWaitMs) {
          Fail("opening a creation", "the player picked no frame");
        }
        break;
      case Step::kDetails:
        if (pendingAction_ >= 0) {
          const int32_t action = pendingAction_;
          pendingAction_ = -1;
          auto* details = static_cast<FeOnlineGalleryDetailed*>(slot_.screen);
          if (details != nullptr) selected_ = details->mEntry;
          CloseScreen();
          if (action == FeOnlineGalleryDetailed::kView) {
            g_report.viewedDetails = true;
            Open(selected_);
          } else {
            Fail("opening a creation", "the player left its details page");
          }
        } else if (now - choosingSince_ > kChooseWaitMs) {
          Fail("opening a creation", "the player did not answer its details page");
        }
        break;
      case Step::kOpening:
        if (picture_ || now - openedAt_ > kPictureWaitMs) Download();
        break;
      case Step::kPlaying:
        if (playStart_ == 0 && Game::Instance().StartPlay()) {
          playStart_ = now;
          Plim::PrintChannel(Plim::kPrintChStd, "zanvil: gallery: playing the downloaded creation\n");
        } else if (playStart_ != 0 && now - playStart_ >= kPlayMs) {
          g_report.playedMs = now - playStart_;
          Game::Instance().StopPlay(true);
          Save();
        }
        break;
      default:
        break;
    }
    return ModuleResult::Done;
  }

  ModuleResult Stop() override {
    page_.completion = Delegate<int32_t>();
    CloseScreen();
    if (locker_) locker_->CancelAllRequests();
    return ModuleResult::Done;
  }

 private:
  void Fail(const char* step, const std::string& why) {
    g_report.step = Step::kFailed;
    g_report.failedStep = step;
    g_report.failure = why;
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: gallery: %s failed: %s\n", step, why.c_str());
  }

  void List() {
    g_report.step = Step::kListing;
    page_.queryKind = 6;  // every player's public creations, newest first
    Delegate<int32_t> done;
    done.context = this;
    done.fn = [](void* c, int32_t filled) { static_cast<GalleryLinkModule*>(c)->Listed(filled); };
    Delegate<const GalleryEntry&> picture;
    picture.context = this;
    picture.fn = [](void* c, const GalleryEntry& e) { static_cast<GalleryLinkModule*>(c)->Picture(e); };
    page_.Load(done, Delegate<const GalleryEntry&>(), picture, 0, 0);
  }

  void Listed(int32_t filled) {
    if (g_report.step != Step::kListing) return;
    if (filled != 1) {
      Fail("listing the gallery", "the store did not answer the query");
      return;
    }
    g_report.listed = page_.rowCount;
    g_report.total = page_.total;
    const GalleryEntry* chosen = nullptr;
    for (int i = 0; i < page_.rowCount && i < kGalleryEntries; ++i) {
      const GalleryEntry& e = gGalleryEntries[i];
      if (!e.used) continue;
      g_report.ids += (g_report.ids.empty() ? "" : ", ") + std::to_string(e.handle.contentId);
      Plim::PrintChannel(Plim::kPrintChStd,
                         "zanvil: gallery: entry %d: content %d \"%s\" by %s, %04d-%02d-%02d %02d:%02d%s\n",
                         i, e.handle.contentId, e.name, e.ownerName, e.year, e.month, e.day, e.hour, e.minute,
                         e.isMine ? " (yours)" : "");
      if (chosen == nullptr && (wanted_ == 0 || e.handle.contentId == wanted_)) chosen = &e;
    }
    ShowScreen();
    if (chosen == nullptr) {
      Fail("opening a creation",
           wanted_ != 0 ? "the gallery's first page does not hold content " + std::to_string(wanted_)
                        : std::string("the gallery is empty"));
      return;
    }
    // The player picks a frame on the screen; a named content, or a screen
    // without its movie, is opened at once.
    if (wanted_ == 0 && slot_.screen != nullptr && slot_.screen->HasMovie()) {
      g_report.step = Step::kChoosing;
      choosingSince_ = NowMs();
      return;
    }
    Open(*chosen);
  }

  void ShowScreen() {
    FeGallery6Delegates d;
    d.details.context = this;
    d.details.fn = [](void* c, FeGallery6* screen) {
      auto* self = static_cast<GalleryLinkModule*>(c);
      if (g_report.step != Step::kChoosing || !screen->mSelected.used) return;
      g_report.pickedOnScreen = true;
      Plim::PrintChannel(Plim::kPrintChStd,
                         "zanvil: gallery: the player picked frame entry %d on FeGallery6\n",
                         screen->mSelectedIndex);
      // The screen goes at the next update, not inside its own event.
      self->selected_ = screen->mSelected;
      self->pendingDetails_ = true;
    };
    FeGallery6* screen = OpenGalleryScreen(d, false, false);
    if (screen == nullptr) return;
    FeScreenSlot::Show(&slot_, screen);
    screen->Invoke("_root.SetTitle", "%ls", {MovieValue::Wide(u"$GUI_ONLINE_GALLERY")});
    screen->SetAmount(page_.total);
    for (int i = 0; i < page_.rowCount && i < 6; ++i) screen->ShowEntry(i, gGalleryEntries[i]);
    screen->SetButton("A", 2, "$GUI_BACK");
    g_report.screenShown = screen->HasMovie();
  }

  void ShowDetails() {
    CloseScreen();
    Delegate<int32_t, bool> result;
    result.context = this;
    result.fn = [](void* c, int32_t action, bool) {
      static_cast<GalleryLinkModule*>(c)->pendingAction_ = action;
    };
    FeOnlineGalleryDetailed* details = OpenGalleryDetails(selected_, false, false, "", result);
    if (details == nullptr || !details->HasMovie()) {
      if (details != nullptr) ReleaseScreen(&details);
      Open(selected_);
      return;
    }
    FeScreenSlot::Show(&slot_, details);
    g_report.step = Step::kDetails;
    choosingSince_ = NowMs();
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: gallery: the details page of content %d shows\n",
                       selected_.handle.contentId);
  }

  void Open(const GalleryEntry& chosen_entry) {
    const GalleryEntry* chosen = &chosen_entry;
    selected_ = *chosen;
    g_report.chosen = chosen->handle;
    g_report.name = chosen->name;
    g_report.owner = chosen->ownerName;
    g_report.step = Step::kOpening;
    openedAt_ = NowMs();
    if (chosen->imageId[0] != '\0') Picture(*chosen);
    if (picture_) return;
    // Not in the cache (a details page let go of it): asked for again.
    locker_->thumbnailListener.context = this;
    locker_->thumbnailListener.fn = [](void* c, int32_t, int32_t, const ThumbnailEntry& t, int32_t status) {
      auto* self = static_cast<GalleryLinkModule*>(c);
      if (status != 1) return;
      std::snprintf(self->selected_.imageId, sizeof(self->selected_.imageId), "%s", t.idText);
      self->Picture(self->selected_);
    };
    if (selected_.thumbnailUrl[0] != '\0') locker_->RequestThumbnail(selected_.thumbnailUrl, selected_.handle);
  }

  void CloseScreen() { ReleaseScreen(&slot_.screen); }

  // The entry's picture is in the file cache, named "GAL:" + its id.
  void Picture(const GalleryEntry& e) {
    if (slot_.screen != nullptr) {
      for (int i = 0; i < 6; ++i) {
        if (&gGalleryEntries[i] == &e || gGalleryEntries[i].handle == e.handle)
          static_cast<FeGallery6*>(slot_.screen)->ShowPicture(i, e);
      }
    }
    if (g_report.step != Step::kOpening || !(e.handle == g_report.chosen)) return;
    const auto file = locker_->GetCachedFile(e.imageId);
    if (file.first == nullptr) return;
    picture_ = true;
    g_report.pictureBytes = file.second;
    g_report.pictureIsJpeg = file.second > 3 && file.first[0] == 0xFF && file.first[1] == 0xD8;
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: gallery: opened content %d \"%s\" with its thumbnail GAL:%s (%u bytes)\n",
                       e.handle.contentId, e.name, e.imageId, file.second);
  }

  void Download() {
    CloseScreen();
    if (!picture_) {
      Fail("opening a creation", "its thumbnail did not come");
      return;
    }
    g_report.step = Step::kDownloading;
    Delegate<int32_t> done;
    done.context = this;
    done.fn = [](void* c, int32_t status) { static_cast<GalleryLinkModule*>(c)->Downloaded(status); };
    const int started = locker_->DownloadContent(g_report.chosen.lockerType, g_report.chosen.contentId, done);
    if (started != 0)
      Fail("downloading", started == 1 ? "a download is under way" : "the store client refused it");
  }

  void Downloaded(int32_t status) {
    if (status != 0) {
      Fail("downloading", "refused: " + locker_->downloadMessage() + "; the level is as it was");
      return;
    }
    g_report.downloaded = locker_->downloadSize();
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: gallery: downloaded content %d (%u bytes; its MD5 is the item's hash)\n",
                       g_report.chosen.contentId, g_report.downloaded);
    g_report.objectsBefore = CountObjects();
    std::string why;
    if (!ApplyDownloadedContent(LevelStorage::Get(), locker_->downloadData(), locker_->downloadSize(),
                                &why)) {
      Fail("applying the download", why + "; the level is as it was");
      return;
    }
    g_report.objectsAfter = CountObjects();
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: gallery: the creation is in the level (%d objects, %d before)\n",
                       g_report.objectsAfter, g_report.objectsBefore);
    g_report.step = Step::kPlaying;
    playStart_ = 0;
  }

  // The save flow's local path, its questions answered as the gallery run's
  // player would: the download's own name, no replacing when all six slots
  // are used.
  class LocalSaveHost : public SnapshotSaveHost {
   public:
    explicit LocalSaveHost(GalleryLinkModule* module) : module_(module) {}
    SnapshotSaveFlow* flow = nullptr;
    void ShowChoice(const char*, const int32_t*) override { flow->OnBack(); }
    void ShowDialog(const char*, const char* body, const char*, const char* no) override {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: gallery: the save flow shows %s\n", body);
      flow->OnDialog(no != nullptr ? 0 : -1);
    }
    void EnterName() override {
      std::u16string name;
      for (const char* p = g_report.name.c_str(); *p != '\0' && name.size() < 21; ++p)
        name += static_cast<char16_t>(static_cast<uint8_t>(*p));
      flow->OnName(name);
    }
    bool ServiceReady() override { return false; }
    int32_t FirstFreeLocalSlot() override { return FirstFreeUserSlot(LevelStorage::Get()); }
    void ChooseToReplace(bool) override { flow->OnBack(); }
    void RequestFreePublishSlots() override { flow->OnFreeSlots(2, 0); }
    void DeletePublished(int32_t) override { flow->OnDeleted(2); }
    void Upload(const std::u16string&, int32_t) override { flow->OnUploaded(kContentUploadFailed, false); }
    void SaveLocal(int32_t slot, const std::u16string& name) override {
      datamodel::SnapshotProfile profile = module_->locker_->downloadProfile();
      profile.LocalSnapshot = 1;
      for (size_t i = 0; i < 256; ++i) profile.Name[i] = i < name.size() ? name[i] : 0;
      if (LevelStorage::Get().WriteCreationSlot(slot, profile) == nullptr) {
        flow->OnBack();
        return;
      }
      g_report.savedSlot = slot;
      flow->OnSavedLocal();
    }

   private:
    GalleryLinkModule* module_;
  };

  void Save() {
    LocalSaveHost host(this);
    SnapshotSaveFlow flow(&host);
    host.flow = &flow;
    flow.Open(0, true);
    if (flow.end() != SnapshotSaveFlow::End::kDone || g_report.savedSlot < 0) {
      Fail("saving a local snapshot", FirstFreeUserSlot(LevelStorage::Get()) < 0
                                          ? "every user slot is in use"
                                          : "the save image is read-only");
      return;
    }
    const int32_t slot = g_report.savedSlot;
    g_report.step = Step::kDone;
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: gallery: saved content %d as local snapshot in user slot %d\n",
                       g_report.chosen.contentId, slot);
    // The local gallery reads the save slots back.
    GalleryPage local;
    local.queryKind = 0;
    Delegate<const GalleryEntry&> entry;
    entry.fn = [](void*, const GalleryEntry& e) {
      g_report.local += (g_report.local.empty() ? "" : ", ") + std::string(e.imageId) + " \"" + e.name + "\"";
    };
    local.Load(Delegate<int32_t>(), entry, Delegate<const GalleryEntry&>(), 0, 0);
  }

  std::unique_ptr<ZanvilLocker> locker_ = std::make_unique<ZanvilLocker>();
  GalleryPage page_;
  GalleryEntry selected_;
  int32_t wanted_ = 0;
  bool picture_ = false;
  int64_t openedAt_ = 0;
  int64_t choosingSince_ = 0;
  FeScreenSlot slot_;
  bool pendingDetails_ = false;
  int32_t pendingAction_ = -1;
  int64_t playStart_ = 0;
};

GalleryLinkModule* g_module = nullptr;

}  // namespace

void InstallGalleryLink() {
  if (!g_module) g_module = new GalleryLinkModule();
}

void RemoveGalleryLink() {
  if (g_module) {
    g_module->Stop();
    delete g_module;
  }
  g_module = nullptr;
}

void PrintGallerySummary() {
  const GalleryReport& r = g_report;
  if (r.step == Step::kOff) return;
  auto line = [](const std::string& text) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: gallery: %s\n", text.c_str());
  };
  if (r.step == Step::kWaiting) {
    line("nothing listed (the player was never signed in with the level in)");
    return;
  }
  if (r.step != Step::kListing || !r.ids.empty()) {
    line("the service's gallery lists " + std::to_string(r.total) + " creation(s); its first page shows " +
         std::to_string(r.listed) + (r.ids.empty() ? "" : ": content " + r.ids));
  }
  if (r.screenShown) {
    line(std::string("FeGallery6 showed the page") +
         (r.pickedOnScreen ? "; the player picked the creation on it" : "") +
         (r.viewedDetails ? " and chose its download on the details page" : ""));
  }
  if (r.chosen.contentId != 0 && r.pictureBytes != 0) {
    line("opened content " + std::to_string(r.chosen.contentId) + " \"" + r.name + "\" by " + r.owner +
         " with its thumbnail (" + std::to_string(r.pictureBytes) + " bytes" +
         (r.pictureIsJpeg ? ", a JPEG)" : ")"));
  }
  if (r.downloaded != 0) {
    line("downloaded content " + std::to_string(r.chosen.contentId) + " (" + std::to_string(r.downloaded) +
         " bytes, its MD5 the item's hash) and applied it to the level (" + std::to_string(r.objectsAfter) +
         " objects)");
  }
  if (r.playedMs != 0) {
    char text[64];
    std::snprintf(text, sizeof(text), "played it for %.1f s", static_cast<double>(r.playedMs) / 1000.0);
    line(text);
  }
  if (r.savedSlot >= 0) {
    line("saved it as a local snapshot in user slot " + std::to_string(r.savedSlot) +
         "; the local gallery shows " + r.local);
  }
  if (r.step == Step::kFailed) line(r.failedStep + " failed: " + r.failure);
  if (r.step == Step::kDownloading || r.step == Step::kOpening || r.step == Step::kPlaying ||
      r.step == Step::kChoosing || r.step == Step::kDetails)
    line("had not finished when the game ended");
}
