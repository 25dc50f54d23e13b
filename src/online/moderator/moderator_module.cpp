#include "online/moderator/moderator_module.h"

#include <memory>

#include "framework/module/module.h"
#include "online/locker/zanvil_locker.h"
#include "online/module/online_core.h"
#include "online/rating/content_opinions.h"

namespace {

constexpr uint32_t kCoreReady = 11;

class OnlineModeratorStore final : public ModeratorStore {
 public:
  bool Ready() override { return OnlineCore::sInstance != nullptr && OnlineCore::sInstance->state() == kCoreReady; }
  std::string PersonaName() override { return ""; }
  int32_t StartListing(int32_t, int64_t, int32_t, int32_t, ModeratorDone) override { return 1; }
  const std::vector<ModeratorRow>& Rows() override { return rows_; }
  void ReleaseListing() override {}
  int32_t UploadTestCreation(const std::string&, int32_t, ModeratorDone) override { return 1; }
  int32_t Operation(int32_t type, int32_t parameter, int32_t lockerType, int32_t contentId,
                    ModeratorDone done) override {
    done_ = done;
    const OnlineItemHandle item{lockerType == 2 ? "QvPick" : "Snapshot", contentId, 0};
    Delegate<uint32_t> answer;
    answer.fn = [](void* self, uint32_t error) {
      static_cast<OnlineModeratorStore*>(self)->done_(error == 0 ? 0 : 1);
    };
    answer.context = this;
    switch (type) {
      case 6:
        return CopyToPick(lockerType, contentId);
      case 14:
        return ContentOpinions::RateContent(item, static_cast<uint32_t>(parameter), answer);
      case 16:
        return ContentOpinions::FavouriteContent(item, answer);
      case 17:
        // The console files its reports with reason code 1.
        return ContentOpinions::ReportContent(item, 1, answer);
      default:
        return 1;
    }
  }

 private:
  // "Copy to QvPick": the highlighted row's snapshot republished as a pick
  // with the row's creation date and challenge. No test video is loaded
  // into the record, so the pick goes without one.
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
    done.fn = [](void* self, uint32_t error) { static_cast<OnlineModeratorStore*>(self)->done_(error == 0 ? 0 : 1); };
    return locker->RepublishAsPick(created, challenge, lockerType, contentId, Delegate<PickContainer*>(), done);
  }

  std::vector<ModeratorRow> rows_;
  ModeratorDone done_;
};

class ModeratorToolModule final : public Module {
 public:
  const char* GetName() const override { return "ZanvilLockerModeratorTool"; }
  ModuleResult Start() override {
    tool_.SetActive(false);
    return ModuleResult::Done;
  }
  ModuleResult Update(const int32_t*) override {
    // How a moderator would switch the console on, and read the pad into
    // it, is not settled; inactive it does nothing.
    tool_.Update(nullptr);
    return ModuleResult::Done;
  }
  ZanvilLockerModeratorTool& Tool() { return tool_; }

 private:
  OnlineModeratorStore store_;
  ZanvilLockerModeratorTool tool_{&store_};
};

std::unique_ptr<ModeratorToolModule> g_module;

}  // namespace

void ConstructModeratorTool() {
  if (!g_module) g_module = std::make_unique<ModeratorToolModule>();
}

void DestroyModeratorTool() { g_module.reset(); }

ZanvilLockerModeratorTool* ModeratorTool() { return g_module ? &g_module->Tool() : nullptr; }
