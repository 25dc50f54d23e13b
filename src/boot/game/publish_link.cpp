/*
 * Publishes the creation of the first solved puzzle to the online content store, then lists the
 * player's own items and downloads one thumbnail to compare with what was sent.
 * PublishPuzzleDecided only records the result; the module's Update starts the upload once the
 * online core is signed in, and starts the listing when the upload has ended or when only a
 * listing was asked for. Uploads, listings and downloads finish in callbacks that carry the
 * module's pointer and write into one shared report. The query functions and the summary read that
 * report, which outlives the module.
 */
#include "boot/game/publish_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "framework/module/module.h"
#include "framework/text/name_hash.h"
#include "frontend/gfx/gfx_manager.h"
#include "gameplay/levelstore/level_storage.h"
#include "net/crypt/net_crypt.h"
#include "online/content/content_metadata.h"
#include "online/indicator/online_indicator.h"
#include "online/locker/content_acceptance.h"
#include "online/locker/zanvil_locker.h"
#include "online/module/content_upload.h"
#include "online/module/file_cache.h"
#include "online/module/online_core.h"
#include "service/hub/vexil_hub.h"
#include "service/locker/locker_component.h"
#include "service/login/login_manager.h"
#include "services/core/print.h"

namespace {

// Index of this module's slot in the indicator's mRequests.
constexpr int kUploadingReason = 2;
constexpr int32_t kLoggedIn = 11;

// Read from ZANVIL_PUBLISH in Start. With kNothing, Update returns at once and PrintPublishSummary
// prints nothing.
enum class Ask { kNothing, kList, kPublish };
// Runs kIdle, kWaiting (solved, not yet signed in), kUploading, then kPublished or kFailed.
// Nothing but Start leads back to kIdle, so at most one creation is published per start.
enum class Step { kIdle, kWaiting, kUploading, kPublished, kFailed };

struct PublishReport {
  Ask ask = Ask::kNothing;
  Step step = Step::kIdle;
  bool solved = false;
  std::string level, puzzle, name;
  int32_t score = 0;
  int32_t contentId = 0;
  uint32_t dataBytes = 0, thumbnailBytes = 0;
  std::string failure;
  // True once the listing has ended, well or badly; an empty listFailure marks success. While the
  // request is in flight, listing is true instead, and either flag keeps Update from sending
  // another.
  bool listed = false;
  bool listing = false;
  std::vector<int32_t> listedIds;
  std::string listFailure;
  bool indicatorShown = false;
  uint32_t attributes = 0;
  int32_t thumbnailOf = 0;     // the listed item whose thumbnail was fetched back
  int thumbnailResult = -1;    // -1 not asked or not ended, 0 failed, 1 came back
  uint32_t thumbnailBack = 0;  // its bytes
  bool thumbnailSame = false;  // equal to the one this run sent
};

// Kept outside the module so that the summary can still be printed after RemovePublishLink has
// deleted it.
PublishReport g_report;

// Never returns an empty string, which lets listFailure double as the failure marker. Without a
// hub or a known name, code 5 reads "error (0x00000005)".
std::string ErrorText(uint32_t code) {
  Vexil::VexilHub* hub = Vexil::VexilHub::current();
  Vexil::ComponentManager* components = hub ? hub->getComponentManager(0) : nullptr;
  const char* name = components ? components->getErrorName(code) : "";
  char text[96];
  std::snprintf(text, sizeof(text), "%s (0x%08X)", name && name[0] ? name : "error", code);
  return text;
}

// Gives each byte one 16-bit unit, so a multi-byte UTF-8 character becomes several units. The room
// counts the terminator and must be at least 1: with 256, at most 255 units of text are kept. The
// cast to uint8_t prevents sign extension, so byte 0xE9 becomes 0x00E9 and not 0xFFE9.
void Narrow(const char* text, uint16_t* wide, size_t room) {
  size_t i = 0;
  for (; text[i] != '\0' && i + 1 < room; ++i) wide[i] = static_cast<uint8_t>(text[i]);
  wide[i] = 0;
}

class PublishLinkModule : public Module {
 public:
  PublishLinkModule() { SetUpdatePass(1); }
  const char* GetName() const override { return "PublishLink"; }

  ModuleResult Start() override {
    const char* ask = std::getenv("ZANVIL_PUBLISH");
    // Clears what an earlier start left behind. Any value other than "1" or "list" then leaves the
    // request at kNothing.
    g_report = PublishReport();
    if (ask != nullptr && std::strcmp(ask, "1") == 0) g_report.ask = Ask::kPublish;
    if (ask != nullptr && std::strcmp(ask, "list") == 0) g_report.ask = Ask::kList;
    return ModuleResult::Done;
  }

  ModuleResult Update(const int32_t*) override {
    if (g_report.ask == Ask::kNothing) return ModuleResult::Done;
    OnlineCore* core = OnlineCore::sInstance;
    // Polled ahead of the sign-in test, so a thumbnail download already begun goes on even if the
    // core leaves the signed-in state.
    if (cache_) cache_->Poll(NowMs());
    if (core == nullptr || static_cast<int32_t>(core->state()) != kLoggedIn) return ModuleResult::Done;
    // Runs before the listing test: if Publish fails on the spot, the step is already kFailed and
    // the listing starts in this same update. After a successful start the listing waits for Done,
    // so it is asked for only once the upload has ended.
    if (g_report.step == Step::kWaiting && g_report.ask == Ask::kPublish) Publish();
    if (!g_report.listed && !g_report.listing && g_report.step != Step::kUploading &&
        (g_report.ask == Ask::kList || g_report.step == Step::kPublished || g_report.step == Step::kFailed)) {
      List();
    }
    return ModuleResult::Done;
  }

  // RemovePublishLink calls this directly as well; a second call finds the cache already empty and
  // just clears the same request again.
  ModuleResult Stop() override {
    ShowIndicator(false);
    ReleaseHolder();
    return ModuleResult::Done;
  }

  // Service data classes and HTTP clients come from the online heap: they go
  // before the core does.
  void ReleaseHolder() {
    cache_.reset();
    // An empty delegate replaces the one holding this module's pointer, so the core cannot call
    // into a deleted module.
    if (OnlineCore::sInstance != nullptr) OnlineCore::sInstance->SetGoingCallback(Delegate<>());
  }

  // Has the core call ReleaseHolder as it goes, for the case where it goes before this module
  // stops. The core must exist here; FetchThumbnail has tested that.
  void KeepUntilTheCoreGoes() {
    Delegate<> going;
    going.context = this;
    going.fn = [](void* context) { static_cast<PublishLinkModule*>(context)->ReleaseHolder(); };
    OnlineCore::sInstance->SetGoingCallback(going);
  }

  // A steady clock, so changes to the system time cannot disturb the cache's timing. Only
  // differences between two values mean anything.
  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // The thumbnail of a listed item, fetched back from the store through the
  // file cache the galleries use.
  void FetchThumbnail(int32_t id, const char* address) {
    // Leaves thumbnailResult at -1, so the summary says nothing about a thumbnail.
    if (address == nullptr || address[0] == '\0' || OnlineCore::sInstance == nullptr) return;
    cache_ = std::make_unique<OnlineLockerFileCache>();
    KeepUntilTheCoreGoes();
    cache_->completion.context = this;
    cache_->completion.fn = [](void* context, const HttpTransferResult& result) {
      static_cast<PublishLinkModule*>(context)->ThumbnailBack(result);
    };
    // Request runs only if Alloc succeeded, and a hash of 0 means the request was not taken.
    if (!cache_->Alloc() || (thumbnailHash_ = cache_->Request(address)) == 0) {
      g_report.thumbnailResult = 0;
      return;
    }
    g_report.thumbnailOf = id;
  }

  void ThumbnailBack(const HttpTransferResult& result) {
    // The completion delegate serves the whole cache, so results of other transfers are ignored by
    // their id.
    if (result.transferId != thumbnailHash_) return;
    g_report.thumbnailResult = result.succeeded ? 1 : 0;
    if (!result.succeeded) return;
    const auto file = cache_->Find(thumbnailHash_);
    g_report.thumbnailBack = file.second;
    // In a listing-only run nothing was sent, so this stays false. The sizes are compared before
    // std::equal, which would otherwise read past the end of a shorter file.
    g_report.thumbnailSame = !sentThumbnail_.empty() && file.first != nullptr &&
                             sentThumbnail_.size() == file.second &&
                             std::equal(sentThumbnail_.begin(), sentThumbnail_.end(), file.first);
    Plim::PrintChannel(
        Plim::kPrintChStd,
        "zanvil: online content: the thumbnail of content %d came back from the store (%u bytes%s)\n",
        g_report.thumbnailOf, file.second, g_report.thumbnailSame ? ", the same as sent" : "");
  }

  // Accepts only the first solved puzzle of a publishing run: after it the step is no longer
  // kIdle, and later ones are dropped. Nothing is sent here, as the player may not be signed in
  // yet.
  void Solved(const std::string& level, const std::string& puzzle, int32_t score) {
    if (g_report.ask != Ask::kPublish || g_report.step != Step::kIdle) return;
    g_report.solved = true;
    g_report.level = level;
    g_report.puzzle = puzzle;
    g_report.score = score;
    g_report.step = Step::kWaiting;
  }

 private:
  void ShowIndicator(bool shown) {
    OnlineIndicatorManager* indicator = OnlineIndicatorManager::sInstance;
    if (indicator == nullptr) return;
    // The movie is loaded on the first showing only. If it is already loaded elsewhere, or loading
    // fails, no movie is set but the request below is still recorded.
    if (shown && !indicator->HasMovie()) {
      MovieSlot* slot = ScaleformGFxManager::IsMovieLoaded(kOnlineIndicatorMovie)
                            ? nullptr
                            : ScaleformGFxManager::LoadMovie(kOnlineIndicatorMovie, 3, 1);
      if (slot != nullptr) indicator->SetMovie(MovieSlotIndicator(slot));
    }
    indicator->mRequests[kUploadingReason] = shown ? 1 : 0;
    // Shown means the indicator told its movie while the upload ran.
    if (!shown && indicator->messageShows() > 0) g_report.indicatorShown = true;
  }

  void Publish() {
    // Set before any work, so the next update cannot start a second upload; Fail overwrites it on
    // the early exits.
    g_report.step = Step::kUploading;
    Vexil::VexilHub* hub = Vexil::VexilHub::current();
    Vexil::LoginManager* login = hub ? hub->getLoginManager(0) : nullptr;
    const std::string persona = login ? login->getDisplayName() : "";

    datamodel::SnapshotProfile profile{};
    profile.ContentType = 0;  // a creation
    profile.Score = g_report.score;
    profile.PuzzleNameHash = static_cast<int32_t>(StringHashUntil(g_report.puzzle.c_str(), '\0'));
    // Hashes the full level name, whereas the visible name below is cut to 32 bytes: a 40-byte
    // level name loses its last 8 there but not here.
    profile.LevelNameHash = static_cast<int32_t>(StringHashUntil(g_report.level.c_str(), '\0'));
    profile.InitialCreationDate = static_cast<int32_t>(std::time(nullptr));
    g_report.name = g_report.level.substr(0, 32);
    Narrow(g_report.name.c_str(), profile.Name, 256);
    // A new creation has no original author yet: the store client names the
    // signed-in user by id there as it publishes.
    Narrow(persona.c_str(), profile.LastAuthorName, 256);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    LevelStorage& storage = LevelStorage::Get();
    if (!storage.initialised() || !storage.PackForUpload(profile, &data, &size) || data == nullptr) {
      Fail("the creation could not be packed into a content container");
      return;
    }
    // Only checks that a thumbnail can be found in the packed data. The bytes kept for the later
    // comparison come from the upload holder.
    const auto thumbnail = storage.RelocateSnapshotProfile(data, size);
    if (thumbnail.first == nullptr || thumbnail.second == 0) {
      Fail("the container holds no thumbnail");
      return;
    }
    // The content store client publishes a copy of its own (the container
    // lives in the storage's temporary buffer, which later packing reuses).
    ZanvilLocker* locker = ZanvilLocker::sInstance;
    Delegate<uint32_t> done;
    done.context = this;
    done.fn = [](void* context, uint32_t error) { static_cast<PublishLinkModule*>(context)->Done(error); };
    // Here 2 stands for no locker. Zero means the upload was taken, 1 that another is under way,
    // and anything else gets the general message.
    const int started =
        locker != nullptr ? locker->UploadContent(data, size, Vexil::Locker::PUBLIC, done) : 2;
    const UploadHolder* h = locker != nullptr ? locker->lastUpload() : nullptr;
    if (started != 0 || h == nullptr) {
      Fail(started == 1 ? "an upload is under way" : "the content store client could not take the upload");
      return;
    }
    // From here on the figures come from the holder's copy, so the log and the summary describe
    // what is being sent.
    const std::string hex = ContentMd5Text(h->data, h->size);
    g_report.dataBytes = h->size;
    g_report.attributes = h->request.mAttributes.size();
    g_report.thumbnailBytes = h->parts[0].size;
    // Copied because the comparison in ThumbnailBack comes long after this call and should not
    // depend on the holder still keeping its parts.
    sentThumbnail_.assign(h->parts[0].data, h->parts[0].data + h->parts[0].size);
    ShowIndicator(true);
    Plim::PrintChannel(
        Plim::kPrintChStd,
        "zanvil: online content: publishing \"%s\" (content container %u bytes, thumbnail %u bytes, "
        "MD5 %s)\n",
        g_report.name.c_str(), h->size, h->parts[0].size, hex.c_str());
  }

  // Ends the upload for both outcomes. Setting kPublished or kFailed is also what lets Update
  // start the listing.
  void Done(uint32_t error) {
    ShowIndicator(false);
    if (error != 0) {
      std::string why = "the service did not take it: " + ErrorText(error);
      const UploadHolder* h =
          ZanvilLocker::sInstance != nullptr ? ZanvilLocker::sInstance->lastUpload() : nullptr;
      // A failed part says more than the service's error code, so it replaces that text. A status
      // of 503 gives "(HTTP status 503)"; a status of 0 means no HTTP answer was had.
      if (h != nullptr && h->partFailed) {
        why = h->failedStatus != 0
                  ? "a part did not reach the store (HTTP status " + std::to_string(h->failedStatus) + ")"
                  : "a part did not reach the store (no answer, or no address for it)";
      }
      Fail(why);
      return;
    }
    g_report.step = Step::kPublished;
    const UploadHolder* h =
        ZanvilLocker::sInstance != nullptr ? ZanvilLocker::sInstance->lastUpload() : nullptr;
    g_report.contentId = h != nullptr ? h->info.mContentId : 0;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: online content: published \"%s\" as content %d\n",
                       g_report.name.c_str(), g_report.contentId);
  }

  // Also called before the indicator was ever shown, where hiding it merely writes a zero request.
  // The failure is final for this run, as Solved accepts only kIdle.
  void Fail(const std::string& why) {
    ShowIndicator(false);
    g_report.step = Step::kFailed;
    g_report.failure = why;
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: online content: publishing failed: %s\n", why.c_str());
  }

  void List() {
    OnlineContentComponents* content = OnlineCore::sContentComponents;
    // Returns with both flags untouched, so the next update tries again.
    if (content == nullptr || content->locker == nullptr) return;
    // Set before the call, so that whatever the callback or the failure branch writes afterwards
    // stands.
    g_report.listing = true;
    Vexil::Locker::ListContentRequest request;
    request.mLockerType.set("Snapshot");
    request.mReferenceFilter = Vexil::Locker::OWNERFLAG;
    // A result of 0 means the request was not sent. The listing is then marked as ended with a
    // failure and is not tried again.
    if (content->locker->listContent(
            Vexil::LockerComponent::ListContentJob::Callback::Bind(this, &PublishLinkModule::Listed),
            request) == 0) {
      g_report.listing = false;
      g_report.listed = true;
      g_report.listFailure = "the request could not be sent";
    }
  }

  void Listed(Vexil::Locker::ListContentResponse* reply, uint32_t error, uint32_t) {
    g_report.listing = false;
    g_report.listed = true;
    // A missing reply counts as a failure even with error 0, and ErrorText still gives a non-empty
    // text for it.
    if (error != 0 || reply == nullptr) {
      g_report.listFailure = ErrorText(error);
      return;
    }
    std::string ids;
    // The newest item first: its thumbnail is fetched back.
    if (reply->mContentInfo.size() > 0) {
      const Vexil::Locker::ContentInfo* first = reply->mContentInfo.at(0);
      const Vexil::Locker::SubContentInfo* thumbnail = first->findSubContent("thumbnail");
      if (thumbnail != nullptr) FetchThumbnail(first->mContentId, thumbnail->mDownloadUrl.c_str());
    }
    for (uint32_t i = 0; i < reply->mContentInfo.size(); ++i) {
      const int32_t id = reply->mContentInfo.at(i)->mContentId;
      g_report.listedIds.push_back(id);
      // Ids 7 and 9 become "7, 9".
      ids += (i ? ", " : "") + std::to_string(id);
    }
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: online content: the service lists %u creation(s) of yours%s%s\n",
                       reply->mContentInfo.size(), ids.empty() ? "" : ": ", ids.c_str());
  }

  // Thumbnail bytes of this run's upload; empty until an upload has been taken.
  std::vector<uint8_t> sentThumbnail_;
  std::unique_ptr<OnlineLockerFileCache> cache_;
  // Id of the download being waited for, matched against each result in ThumbnailBack.
  uint32_t thumbnailHash_ = 0;
};

PublishLinkModule* g_module = nullptr;
// Set only when InstallPublishLink created the manager itself. One that existed before is used
// through sInstance and not deleted here.
OnlineIndicatorManager* g_indicator = nullptr;

}  // namespace

void InstallPublishLink() {
  if (g_indicator == nullptr && OnlineIndicatorManager::sInstance == nullptr)
    g_indicator = new OnlineIndicatorManager();
  if (!g_module) g_module = new PublishLinkModule();
}

void RemovePublishLink() {
  if (g_module) {
    // Stop must come first: it drops the cache and the core's callback while the module still
    // exists, and clears the upload request while the indicator does. The indicator is therefore
    // deleted last.
    g_module->Stop();
    delete g_module;
  }
  g_module = nullptr;
  delete g_indicator;
  g_indicator = nullptr;
}

// Unsolved results are ignored, and so is any call made while no module is installed.
void PublishPuzzleDecided(bool solved, const std::string& level, const std::string& puzzle, int32_t score) {
  if (g_module != nullptr && solved) g_module->Solved(level, puzzle, score);
}

// Empty while the listing is pending, after it failed, and when the player has no items; callers
// cannot tell these apart.
std::vector<int32_t> ListedContentIds() {
  return g_report.listed && g_report.listFailure.empty() ? g_report.listedIds : std::vector<int32_t>();
}

// Returns 0 until a thumbnail has come back successfully.
int32_t FetchedBackContentId() { return g_report.thumbnailResult == 1 ? g_report.thumbnailOf : 0; }

void PrintPublishSummary() {
  const PublishReport& r = g_report;
  if (r.ask == Ask::kNothing) return;
  switch (r.step) {
    case Step::kPublished:
      Plim::PrintChannel(
          Plim::kPrintChStd,
          "zanvil: summary: online content: published \"%s\" as content %d (container %u bytes, "
          "thumbnail %u bytes, %u attributes)%s\n",
          r.name.c_str(), r.contentId, r.dataBytes, r.thumbnailBytes, r.attributes,
          r.indicatorShown ? ", online indicator shown" : "");
      break;
    case Step::kFailed:
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: online content: publishing \"%s\" failed: %s\n",
                         r.name.c_str(), r.failure.c_str());
      break;
    case Step::kUploading:
      Plim::PrintChannel(
          Plim::kPrintChStd,
          "zanvil: summary: online content: publishing \"%s\" had not finished when the game ended\n",
          r.name.c_str());
      break;
    // Covers kIdle and kWaiting. A puzzle that was solved but is still waiting means sign-in never
    // came, as Update would otherwise have moved it on.
    default:
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: online content: nothing published (%s)\n",
                         r.ask == Ask::kList ? "only listing was asked for"
                         : r.solved          ? "the player was never signed in"
                                             : "no puzzle was solved");
      break;
  }
  if (r.listed && r.listFailure.empty()) {
    std::string ids;
    // Names at most 12 ids, while the count printed stays complete: for 15 items, twelve ids are
    // followed by ", ...". The first id brings its own ": content " prefix, so an empty list
    // leaves no dangling colon.
    for (size_t i = 0; i < r.listedIds.size() && i < 12; ++i)
      ids += (i ? ", " : ": content ") + std::to_string(r.listedIds[i]);
    if (r.listedIds.size() > 12) ids += ", ...";
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: online content: the service lists %zu creation(s) of the player%s\n",
                       r.listedIds.size(), ids.c_str());
  } else if (r.listed) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: online content: listing the player's content failed: %s\n",
                       r.listFailure.c_str());
  }
  // A result of -1 matches neither branch, so a thumbnail never asked for, or still on its way,
  // goes unmentioned.
  if (r.thumbnailResult == 1) {
    Plim::PrintChannel(
        Plim::kPrintChStd,
        "zanvil: summary: online content: the thumbnail of content %d came back from the store "
        "(%u bytes%s)\n",
        r.thumbnailOf, r.thumbnailBack, r.thumbnailSame ? ", the same as sent" : "");
  } else if (r.thumbnailResult == 0) {
    Plim::PrintChannel(
        Plim::kPrintChStd,
        "zanvil: summary: online content: the thumbnail of content %d could not be fetched back\n",
        r.thumbnailOf);
  }
}
