#include "online/moderator/moderator_module.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/memory/memory_handler.h"
#include "framework/module/module.h"
#include "gameplay/levelstore/level_storage.h"
#include "online/locker/zanvil_locker.h"
#include "online/module/content_upload.h"
#include "online/module/http_transfer.h"
#include "online/module/online_core.h"
#include "online/snapshot/snapshot_save.h"
#include "services/core/print.h"

namespace {

constexpr uint32_t kCoreReady = 11;

// The console's store in the game: the content store client for every
// listing and item command, the level storage for test uploads.
class OnlineModeratorStore final : public ModeratorStore {
 public:
  ~OnlineModeratorStore() override {
    videoTransfer_.Abort();
    ReleaseTestVideo();
  }
  bool Ready() override { return OnlineCore::sInstance != nullptr && OnlineCore::sInstance->state() == kCoreReady; }
  std::string PersonaName() override {
    return ZanvilLocker::sInstance != nullptr ? ZanvilLocker::sInstance->GetLocalPersonaName() : "";
  }

  // The gallery's query of that kind (a challenge's board for `challenge`
  // above 0); the rows are copied out once it answers.
  int32_t StartListing(int32_t kind, int64_t owner, int32_t rows, int32_t challenge,
                       ModeratorDone done) override {
    ZanvilLocker* locker = ZanvilLocker::sInstance;
    if (locker == nullptr || !Ready()) return 2;
    ReleaseListing();
    listDone_ = done;
    LockerQuery query;
    query.ownerId = owner;
    query.rowCount = rows;
    if (challenge > 0) {
      kind = 9;
      query.challenge.value = challenge;
    }
    QueryCompletion completion;
    completion.context = this;
    completion.fn = [](void* c, int32_t status, int32_t group, int32_t index) {
      static_cast<OnlineModeratorStore*>(c)->Listed(status, group, index);
    };
    listing_ = locker->StartQuery(kind, query, completion);
    holding_ = true;
    return listing_.status;
  }
  const std::vector<ModeratorRow>& Rows() override { return rows_; }
  void ReleaseListing() override {
    rows_.clear();
    if (holding_ && ZanvilLocker::sInstance != nullptr) ZanvilLocker::sInstance->ReleaseQuery(&listing_);
    holding_ = false;
  }

  // The creation in play, written into user slot 0 under `name` as a
  // creation, solution or puzzle, and published public from there.
  int32_t UploadTestCreation(const std::string& name, int32_t contentType, ModeratorDone done) override {
    ZanvilLocker* locker = ZanvilLocker::sInstance;
    LevelStorage& storage = LevelStorage::Get();
    if (locker == nullptr || !Ready() || !storage.initialised() || contentType < 0 || contentType > 2)
      return 2;
    CurrentSnapshot record;
    record.loadedProfile = gCurrentSnapshot.loadedProfile;
    CaptureProfile(contentType, std::u16string(name.begin(), name.end()), &record, 0, 0);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (storage.WriteCreationSlot(0, record.newProfile) == nullptr ||
        !storage.PackSlotForUpload(0, &data, &size))
      return 2;
    done_ = done;
    Delegate<uint32_t> uploaded;
    uploaded.context = this;
    uploaded.fn = [](void* self, uint32_t error) {
      const UploadHolder* h =
          ZanvilLocker::sInstance != nullptr ? ZanvilLocker::sInstance->lastUpload() : nullptr;
      if (error == 0 && h != nullptr)
        Plim::PrintChannel(Plim::kPrintChStd, "zanvil: moderator: test creation went up as content %d\n",
                           h->info.mContentId);
      static_cast<OnlineModeratorStore*>(self)->done_(error == 0 ? 0 : 1);
    };
    return locker->UploadContent(data, size, 0, uploaded);
  }

  int32_t Operation(int32_t type, int32_t parameter, int32_t lockerType, int32_t contentId,
                    ModeratorDone done) override {
    done_ = done;
    ZanvilLocker* locker = ZanvilLocker::sInstance;
    if (locker == nullptr) return 2;
    Delegate<int32_t> answer;
    answer.fn = [](void* self, int32_t status) {
      static_cast<OnlineModeratorStore*>(self)->done_(status == 0 ? 0 : 1);
    };
    answer.context = this;
    switch (type) {
      case 5:
        return UploadCurrentAsPick();
      case 6:
        return CopyToPick(lockerType, contentId);
      case 8:
        return locker->SetPermission(parameter, lockerType, contentId, answer);
      case 9:
        return locker->SetModeration(parameter, lockerType, contentId, answer);
      case 10:
        return locker->SetFeatured(parameter, lockerType, contentId, answer);
      case 11:
        return locker->GetContentInfo(lockerType, contentId, answer);
      case 12:
        return locker->DeleteContent(lockerType, contentId, answer);
      case 14:
        return locker->RateContent(lockerType, contentId, static_cast<uint32_t>(parameter), answer);
      case 15:
        return locker->IncrementUseCount(lockerType, contentId, answer);
      case 16:
        return locker->FavouriteContent(lockerType, contentId, answer);
      case 17:
        // The console files its reports with reason code 1.
        return locker->ReportContent(lockerType, contentId, 1, answer);
      case 21:
        return locker->SetChallenge(parameter, lockerType, contentId, answer);
      case 7:
        return UploadPickVideo(contentId);
      default:
        return 2;
    }
  }

  // Carries the pick video's upload on, once per frame.
  void Poll() {
    if (videoTransfer_.pending()) LockerHttpPoll(videoTransfer_);
  }

 private:
  void Listed(int32_t status, int32_t group, int32_t index) {
    rows_.clear();
    ZanvilLocker* locker = ZanvilLocker::sInstance;
    QueryRecord* record = locker != nullptr && status == 0 ? locker->GetQuery(group, index) : nullptr;
    for (int32_t i = 0; record != nullptr && i < record->GetRowCount(); ++i) {
      const LockerContentView* v = record->GetRow(i);
      if (v == nullptr) continue;
      ModeratorRow row;
      row.name = v->GetName();
      row.ownerName = v->GetOwnerName();
      char author[65] = {};
      v->GetAuthor(author, sizeof(author));
      row.author = author;
      const ContentHandle handle = v->GetHandle();
      row.lockerType = handle.lockerType;
      row.contentId = handle.contentId;
      row.ownerId = v->GetOwnerId();
      row.averageRating = v->GetAverageRating();
      row.useCount = v->GetUseCount();
      row.creationDate = v->GetCreationDate();
      row.pick = v->IsPick();
      row.featuredPick = v->IsFeaturedPick();
      row.favourite = locker->IsFavourite(*v);
      row.permission = v->GetPermission();
      row.dlcUsage = std::atoi(v->GetDlcUsage().c_str());
      row.contentType = v->GetContentType();
      for (const MetadataAttribute& a : v->Attributes()) {
        char* end = nullptr;
        const long long number = std::strtoll(a.value.c_str(), &end, 10);
        if (!a.value.empty() && end != nullptr && *end == '\0') row.metadata[a.name] = number;
      }
      rows_.push_back(std::move(row));
    }
    std::string names;
    for (const ModeratorRow& row : rows_) names += (names.empty() ? "\"" : ", \"") + row.name + "\"";
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: moderator: the listing holds %zu row(s)%s%s\n",
                       rows_.size(), names.empty() ? "" : ": ", names.c_str());
    const ModeratorDone done = listDone_;
    listDone_ = ModeratorDone();
    done(status == 0 ? 0 : 1);
  }

  QueryHandle listing_{0, 0, 0};
  bool holding_ = false;
  ModeratorDone listDone_;
  // A test video larger than this is not read.
  static constexpr long kMostVideoBytes = 64L << 20;
  uint8_t* video_ = nullptr;
  uint32_t videoSize_ = 0;
  uint32_t random_ = 0x6C078965u;

  // The moderator's test video: "Test1.mp4" to "Test4.mp4" (one drawn at
  // random) from the working folder, read whole into a block of its own.
  // False, with nothing kept, when the file is missing, empty, too large or
  // cannot be read to its end.
  bool LoadTestVideo() {
    ReleaseTestVideo();
    random_ = random_ * 1664525u + 1013904223u;
    const int index = static_cast<int>(((random_ >> 8) / 16777216.0) * 4);
    const std::string name = "Test" + std::to_string(index + 1) + ".mp4";
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: moderator: no test video %s in the working folder\n",
                         name.c_str());
      return false;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::rewind(file);
    if (size > 0 && size <= kMostVideoBytes) {
      video_ = static_cast<uint8_t*>(MemoryHandler::Alloc(static_cast<size_t>(size), "Moderator Tool Video File",
                                                          __FILE__, __LINE__));
      if (video_ != nullptr && std::fread(video_, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size)) {
        videoSize_ = static_cast<uint32_t>(size);
      } else {
        ReleaseTestVideo();
      }
    }
    std::fclose(file);
    if (videoSize_ == 0) {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: moderator: test video %s could not be read whole\n",
                         name.c_str());
      return false;
    }
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: moderator: test video %s loaded (%u bytes)\n", name.c_str(),
                       videoSize_);
    return true;
  }
  void ReleaseTestVideo() {
    if (video_ != nullptr) MemoryHandler::Free(video_);
    video_ = nullptr;
    videoSize_ = 0;
  }

  // "Copy to QvPick": the highlighted row's snapshot republished as a pick
  // with the row's creation date and challenge, a test video with it when
  // one is at hand; the video is let go once the pick's upload has ended.
  int32_t CopyToPick(int32_t lockerType, int32_t contentId) {
    ZanvilLocker* locker = ZanvilLocker::sInstance;
    if (locker == nullptr) return 2;
    int32_t created = 0, challenge = 0;
    for (const ModeratorRow& row : Rows()) {
      if (row.lockerType != lockerType || row.contentId != contentId) continue;
      created = row.creationDate;
      const auto entered = row.metadata.find("challenge_id");
      if (entered != row.metadata.end()) challenge = static_cast<int32_t>(entered->second);
    }
    Delegate<uint32_t> done;
    done.context = this;
    done.fn = [](void* self, uint32_t error) {
      auto* store = static_cast<OnlineModeratorStore*>(self);
      store->ReleaseTestVideo();
      store->done_(error == 0 ? 0 : 1);
    };
    Delegate<PickContainer*> container;
    container.context = this;
    container.fn = [](void* self, PickContainer* record) {
      auto* store = static_cast<OnlineModeratorStore*>(self);
      if (record == nullptr || !store->LoadTestVideo()) return;
      record->video = store->video_;
      record->videoSize = store->videoSize_;
    };
    const int32_t started = locker->RepublishAsPick(created, challenge, lockerType, contentId, container, done);
    if (started != 0) ReleaseTestVideo();
    return started;
  }

  // "Upload QvPick Video": the pick's record read again for the address its
  // "video" part takes, and a test video put there. No test video, no such
  // address (the store gives it to the pick's owner only) or a refused read
  // end as a failure.
  int32_t UploadPickVideo(int32_t contentId) {
    ZanvilLocker* locker = ZanvilLocker::sInstance;
    if (locker == nullptr || videoTransfer_.pending()) return 2;
    Delegate<int32_t> read;
    read.context = this;
    read.fn = [](void* self, int32_t status) { static_cast<OnlineModeratorStore*>(self)->PutPickVideo(status); };
    return locker->GetContentInfo(kLockerTypePick, contentId, read);
  }
  void PutPickVideo(int32_t status) {
    ZanvilLocker* locker = ZanvilLocker::sInstance;
    const std::string address = locker != nullptr && status == 0 ? locker->infoItem().videoUploadUrl : "";
    if (address.empty()) {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: moderator: the store gave no address for the pick's video\n");
      done_(1);
      return;
    }
    if (!LoadTestVideo()) {
      done_(1);
      return;
    }
    if (!videoTransfer_.HasClient() && !videoTransfer_.CreateClient(kVideoReceiveBuffer)) {
      ReleaseTestVideo();
      done_(1);
      return;
    }
    HttpTransfer::Completion sent;
    sent.context = this;
    sent.fn = [](void* self, const HttpTransferResult& result) {
      auto* store = static_cast<OnlineModeratorStore*>(self);
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: moderator: the pick's video %s (%u bytes, HTTP %d)\n",
                         result.succeeded ? "went up" : "did not go up", result.count, result.status);
      store->ReleaseTestVideo();
      store->done_(result.succeeded ? 0 : 1);
    };
    if (!videoTransfer_.Upload(video_, videoSize_, address.c_str(), sent).ok) {
      ReleaseTestVideo();
      done_(1);
    }
  }

  // "Upload QvPick": the creation in play written into user slot 0 (a
  // creation of no puzzle, named as the console's test creations are),
  // then that slot uploaded as a pick.
  int32_t UploadCurrentAsPick() {
    ZanvilLocker* locker = ZanvilLocker::sInstance;
    LevelStorage& storage = LevelStorage::Get();
    if (locker == nullptr || !storage.initialised()) return 2;
    CurrentSnapshot record;
    // A creation built on a downloaded one keeps who first made it.
    record.loadedProfile = gCurrentSnapshot.loadedProfile;
    const std::string name = "contentC" + locker->GetLocalPersonaName();
    CaptureProfile(0, std::u16string(name.begin(), name.end()), &record, 0, 0);
    if (storage.WriteCreationSlot(0, record.newProfile) == nullptr) return 2;
    Delegate<uint32_t> done;
    done.context = this;
    done.fn = [](void* self, uint32_t error) {
      const UploadHolder* h = ZanvilLocker::sInstance != nullptr ? ZanvilLocker::sInstance->lastPickUpload() : nullptr;
      if (error == 0 && h != nullptr) {
        Plim::PrintChannel(Plim::kPrintChStd, "zanvil: moderator: user slot 0 went up as pick content %d\n",
                           h->info.mContentId);
      }
      static_cast<OnlineModeratorStore*>(self)->done_(error == 0 ? 0 : 1);
    };
    return locker->UploadPick(PickContainer(), done);
  }

  std::vector<ModeratorRow> rows_;
  ModeratorDone done_;
  static constexpr int32_t kVideoReceiveBuffer = 4096;
  HttpTransfer videoTransfer_;
};

// With ZANVIL_MODERATOR ("Moderator Only/Qv Picks/Upload QvPick": menu
// items, in turn) the console is switched on and a scripted moderator
// chooses those items once the level is in play with its thumbnail taken:
// down until the item is selected, then accept, each choice after the
// previous command has ended. A choice while the listing has the focus is a
// row: the moderator moves onto it (which shows its details) and turns to
// the menu; "<" goes back one menu. The summary says where the console
// ended.
class ModeratorScript {
 public:
  explicit ModeratorScript(const char* text) {
    std::string rest = text != nullptr ? text : "";
    while (!rest.empty()) {
      const size_t cut = rest.find('/');
      if (cut != 0) choices_.push_back(rest.substr(0, cut));
      rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
    }
  }
  bool Empty() const { return choices_.empty(); }

  // The action the moderator presses this step; -1 none.
  int32_t Press(const ZanvilLockerModeratorTool& tool) {
    const ZanvilLockerModeratorTool::Menu* pane = tool.CommandPane();
    if (ended_ || pane == nullptr || std::string(pane->Label(0)) == kProcessing) return -1;
    const LevelStorage& storage = LevelStorage::Get();
    if (!storage.initialised() || storage.thumbnail_size() == 0) return -1;
    if (next_ == choices_.size()) {
      End(std::string(pane->Label(0)) == kError ? "the console shows \"There was an error!\""
                                                : "the command ended and the console is back on \"" +
                                                      tool.CommandLabel() + "\"");
      return -1;
    }
    const std::string& choice = choices_[next_];
    if (choice == "<") {
      Took(choice);
      return kBack;
    }
    const ZanvilLockerModeratorTool::Menu* list = &tool.ListPane();
    if (tool.FocusPane() == list) {
      // A row shows its details only when the cursor moves onto it.
      if (moves_ > 0 && list->Label(list->selected) == choice) {
        Took(choice);
        return kToCommands;
      }
    } else if (tool.CommandLabel() == choice) {
      Took(choice);
      return kAccept;
    }
    if (++moves_ > kMaxMoves) {
      End("the console has no item \"" + choice + "\" there");
      return -1;
    }
    return kDown;
  }

 private:
  static constexpr const char* kProcessing = "Processing command!";
  static constexpr const char* kError = "There was an error!";
  static constexpr int32_t kDown = 1, kToCommands = 2, kAccept = 8, kBack = 9, kMaxMoves = 40;
  void Took(const std::string& choice) {
    chosen_ += (next_ == 0 ? "\"" : " > \"") + choice + "\"";
    ++next_;
    moves_ = 0;
  }
  void End(const std::string& how) {
    ended_ = true;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: moderator: chose %s; %s\n",
                       chosen_.empty() ? "nothing" : chosen_.c_str(), how.c_str());
  }
  std::vector<std::string> choices_;
  size_t next_ = 0;
  int32_t moves_ = 0;
  bool ended_ = false;
  std::string chosen_;
};

class ModeratorToolModule final : public Module {
 public:
  const char* GetName() const override { return "ZanvilLockerModeratorTool"; }
  ModuleResult Start() override {
    script_ = ModeratorScript(std::getenv("ZANVIL_MODERATOR"));
    tool_.SetActive(!script_.Empty());
    return ModuleResult::Done;
  }
  ModuleResult Update(const int32_t*) override {
    // How a moderator would switch the console on, and read the pad into
    // it, is not settled; only the scripted moderator does.
    ZanvilLockerModeratorTool::InputAction actions[ZanvilLockerModeratorTool::kActions];
    const int32_t press = tool_.Active() ? script_.Press(tool_) : -1;
    if (press >= 0) actions[press] = {true, true, false};
    store_.Poll();
    tool_.Update(actions);
    return ModuleResult::Done;
  }
  ZanvilLockerModeratorTool& Tool() { return tool_; }

 private:
  OnlineModeratorStore store_;
  ZanvilLockerModeratorTool tool_{&store_};
  ModeratorScript script_{nullptr};
};

std::unique_ptr<ModeratorToolModule> g_module;

}  // namespace

void ConstructModeratorTool() {
  if (!g_module) g_module = std::make_unique<ModeratorToolModule>();
}

void DestroyModeratorTool() { g_module.reset(); }

ZanvilLockerModeratorTool* ModeratorTool() { return g_module ? &g_module->Tool() : nullptr; }
