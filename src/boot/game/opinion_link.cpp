/*
 * Runs a small module that tries to attach to the community challenges on each update until one
 * attempt succeeds. The highest number of challenges seen is kept outside the module, so the
 * summary can still tell that some were announced after the module is deleted.
 */
#include "boot/game/opinion_link.h"

#include <string>

#include "framework/module/module.h"
#include "online/challenges/online_challenges.h"
#include "services/core/print.h"

namespace {

size_t g_announced = 0;

class OpinionLinkModule : public Module {
 public:
  OpinionLinkModule() { SetUpdatePass(1); }
  const char* GetName() const override { return "OpinionLink"; }

  ModuleResult Start() override {
    g_announced = 0;
    return ModuleResult::Done;
  }

  ModuleResult Update(const int32_t*) override {
    // The challenges are announced at every sign-in: the game listens from
    // the start (the online core may come later), whatever the player does.
    if (!attached_) attached_ = OnlineChallenges::Attach();
    // A high-water mark: a list that shrinks from 3 to 0 still leaves 3 here.
    if (OnlineChallenges::List().size() > g_announced) g_announced = OnlineChallenges::List().size();
    return ModuleResult::Done;
  }

  ModuleResult Stop() override {
    OnlineChallenges::Detach();
    attached_ = false;
    return ModuleResult::Done;
  }

 private:
  bool attached_ = false;
};

OpinionLinkModule* g_module = nullptr;

}  // namespace

void InstallOpinionLink() {
  if (!g_module) g_module = new OpinionLinkModule();
}

void RemoveOpinionLink() {
  if (g_module) {
    // Stop is called by hand because deleting the module would not detach the challenges.
    g_module->Stop();
    delete g_module;
  }
  g_module = nullptr;
}

void PrintOpinionSummary() {
  if (g_announced == 0) return;
  std::string titles;
  for (const ChallengeEntry& c : OnlineChallenges::List())
    titles += (titles.empty() ? "\"" : ", \"") + c.title + "\"";
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: challenges: the service announced %zu: %s\n",
                     g_announced, titles.c_str());
}
