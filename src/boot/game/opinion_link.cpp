#include "boot/game/opinion_link.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "boot/game/publish_link.h"
#include "framework/module/module.h"
#include "frontend/strings/string_manager.h"
#include "online/challenges/online_challenges.h"
#include "online/module/online_core.h"
#include "online/rating/rating_request.h"
#include "online/rating/rating_screens.h"
#include "online/rating/reporting_flow.h"
#include "service/hub/vexil_hub.h"
#include "service/login/login_manager.h"
#include "services/core/print.h"

namespace {

struct OpinionReport {
  bool rateAsked = false, reportAsked = false;
  int32_t contentId = 0;
  bool rated = false;  // the prompt ended
  int32_t stars = -1;
  int64_t ratingError = -1, favouriteError = -1;
  bool favourite = false;
  std::string told;
  int reportResult = -1;  // -1 not ended, 0 failed, 1 filed
  int32_t reportIndex = -1;
  std::string reason;  // the shown reason as the player read it
  std::string reportTold;  // the flow's last dialog
  bool challengeAsked = false;
  int challengeResult = -1;  // -1 not ended, 0 not submitted, 1 submitted
  int32_t challengeId = 0;
  std::string challengeTitle;
  std::string challengeTold;
  size_t challengesKnown = 0;
  bool remixAsked = false;
  int remixResult = -1;  // -1 not ended, 0 skip, 1 remixed
  int32_t remixStars = -1;
  int64_t remixError = -1;
  std::string remixTold;
};

OpinionReport g_report;

std::string PlayerText(const char* key) {
  const char16_t* text = key != nullptr && key[0] != '\0' ? StringManager::Lookup(key) : nullptr;
  std::string narrow;
  for (const char16_t* p = text; p != nullptr && *p != 0; ++p) narrow.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  return narrow.empty() && key != nullptr ? key : narrow;
}

class OpinionLinkModule : public Module {
 public:
  OpinionLinkModule() { SetUpdatePass(1); }
  const char* GetName() const override { return "OpinionLink"; }

  ModuleResult Start() override {
    g_report = OpinionReport();
    const char* rate = std::getenv("ZANVIL_RATE");
    const char* report = std::getenv("ZANVIL_REPORT");
    g_report.rateAsked = rate != nullptr && std::strcmp(rate, "1") == 0;
    g_report.reportAsked = report != nullptr && std::strcmp(report, "1") == 0;
    const char* challenge = std::getenv("ZANVIL_CHALLENGE");
    g_report.challengeAsked = challenge != nullptr && std::strcmp(challenge, "1") == 0;
    const char* remix = std::getenv("ZANVIL_REMIX");
    g_report.remixAsked = remix != nullptr && std::strcmp(remix, "1") == 0;
    return ModuleResult::Done;
  }

  ModuleResult Update(const int32_t*) override {
    // The challenges are announced at the sign-in: the game listens first.
    if (g_report.challengeAsked && !attached_) attached_ = OnlineChallenges::Attach();
    if ((!g_report.rateAsked && !g_report.challengeAsked && !g_report.remixAsked) || started_)
      return ModuleResult::Done;
    OnlineCore* core = OnlineCore::sInstance;
    if (core == nullptr || core->state() < Vexil::kUserStateLoggedIn) return ModuleResult::Done;
    int32_t id = FetchedBackContentId();
    if (id == 0) {
      const std::vector<int32_t> listed = ListedContentIds();
      if (listed.empty()) return ModuleResult::Done;
      id = listed.front();
    }
    started_ = true;
    g_report.contentId = id;
    if (!g_report.rateAsked) {
      CurrentOnlineItem& item = CurrentOnlineItemRecord();
      item = CurrentOnlineItem();
      item.present = true;
      item.handle = OnlineItemHandle{"Snapshot", id, 0};
      if (g_report.challengeAsked) {
        StartChallenge();
      } else {
        AfterOpinions();
      }
      return ModuleResult::Done;
    }
    Vexil::LoginManager* manager = core->hub() ? core->hub()->getLoginManager(0) : nullptr;
    CurrentOnlineItem& item = CurrentOnlineItemRecord();
    item = CurrentOnlineItem();
    item.present = true;
    item.handle = OnlineItemHandle{"Snapshot", id, manager != nullptr ? static_cast<int64_t>(manager->getUserId()) : 0};
    request_.Init();
    remix_.Init();
    request_.finished = {&OnRated, this};
    request_.cancel = {&OnRated, this};
    request_.report = {&OnRated, this};
    request_.Start();
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: rating: the rating screen is up for content %d\n", id);
    return ModuleResult::Done;
  }

  ModuleResult Stop() override {
    OnlineChallenges::Detach();
    request_.Init();
    remix_.Init();
    return ModuleResult::Done;
  }

 private:
  static void OnRated(void* self) {
    auto* module = static_cast<OpinionLinkModule*>(self);
    const RatingRequest& r = module->request_;
    g_report.rated = true;
    g_report.stars = r.SentStars();
    g_report.ratingError = r.RatingError();
    g_report.favouriteError = r.FavouriteError();
    g_report.favourite = CurrentOnlineItemRecord().favourite;
    g_report.told = r.LastMessage()[0] != '\0' ? PlayerText(r.LastMessage()) : "";
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: rating: %s\n", RatingLine().c_str());
    if (g_report.reportAsked) {
      module->StartReport();
    } else if (g_report.challengeAsked) {
      module->StartChallenge();
    } else {
      module->AfterOpinions();
    }
  }

  // Last, before the player remixes the item: the remix prompt.
  void AfterOpinions() {
    if (!g_report.remixAsked || remixStarted_) return;
    remixStarted_ = true;
    remix_.Init();
    remix_.skip = {&OnRemixEnded, this};
    remix_.remixed = {&OnRemixEnded, this};
    remix_.StartRemix();
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: remix: the remix prompt is %s for content %d\n",
                       remix_.Screen() != nullptr ? "up" : "not asked", g_report.contentId);
  }

  static void OnRemixEnded(void* self) {
    const RatingRequest& r = static_cast<OpinionLinkModule*>(self)->remix_;
    g_report.remixResult = r.RemixResult();
    g_report.remixStars = r.SentStars();
    g_report.remixError = r.RatingError();
    g_report.remixTold = r.LastMessage()[0] != '\0' ? PlayerText(r.LastMessage()) : "";
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: remix: %s\n", RemixLine().c_str());
  }

  // The challenges flow: its introduction, the challenge screen, and the
  // player's creation in hand submitted to the chosen challenge.
  void StartChallenge() {
    g_report.challengesKnown = OnlineChallenges::List().size();
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: challenge: the challenges flow starts (%zu challenge(s) announced)\n",
                       g_report.challengesKnown);
    OnlineChallenges::CurrentIndex() = 0;
    challenges_.Start({&OnChallengesEnded, this}, &ChooseCreation, this);
  }

  static OnlineItemHandle ChooseCreation(void*) { return CurrentOnlineItemRecord().handle; }

  static void OnChallengesEnded(void* self) {
    auto* module = static_cast<OpinionLinkModule*>(self);
    const FeChallengesFlow& flow = module->challenges_;
    g_report.challengeId = flow.SubmittedChallenge();
    const ChallengeEntry* entry = OnlineChallenges::Find(g_report.challengeId);
    g_report.challengeTitle = entry != nullptr ? entry->title : "";
    g_report.challengeResult = flow.SubmitError() == 0 ? 1 : 0;
    g_report.challengeTold = PlayerText(flow.LastMessage().c_str());
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: challenge: %s\n", ChallengeLine().c_str());
    module->AfterOpinions();
  }

  // The report flow: its warning, the information page, the reasons and
  // the service's answer.
  void StartReport() {
    FeReportingFlow::Instance().Start(CurrentOnlineItemRecord().handle, {&OnReportEnded, this},
                                      {&OnReportFiled, this});
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: report: the report flow starts for content %d with its warning\n",
                       g_report.contentId);
  }

  static void OnReportFiled(void* self) { static_cast<OpinionLinkModule*>(self)->EndReport(true); }
  static void OnReportEnded(void* self) { static_cast<OpinionLinkModule*>(self)->EndReport(false); }

  void EndReport(bool filed) {
    const FeReportingFlow& flow = FeReportingFlow::Instance();
    g_report.reportIndex = flow.ReasonIndex();
    g_report.reportResult = filed ? 1 : 0;
    g_report.reason = g_report.reportIndex >= 0
                          ? PlayerText(("$GUI_ONLINE_REPORT_TYPE_" + std::to_string(g_report.reportIndex + 1)).c_str())
                          : "";
    g_report.reportTold = flow.LastDialog()[0] != '\0' ? PlayerText(flow.LastDialog()) : "";
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: report: %s\n", ReportLine().c_str());
    if (g_report.challengeAsked) {
      StartChallenge();
    } else {
      AfterOpinions();
    }
  }

 public:
  static std::string RemixLine() {
    const OpinionReport& r = g_report;
    std::string line = "content " + std::to_string(r.contentId);
    if (r.remixStars >= 0 && r.remixError == 0) {
      line += " rated " + std::to_string(r.remixStars) + " stars before the remix";
    } else if (r.remixStars >= 0) {
      line += " not rated before the remix: the service refused " + std::to_string(r.remixStars) + " stars";
    } else {
      line += " not rated before the remix";
    }
    if (!r.remixTold.empty()) line += "; the player was told \"" + r.remixTold + "\"";
    return line + (r.remixResult == 1 ? "; the prompt ended as remixed" : "; the prompt ended as skipped");
  }

  static std::string RatingLine() {
    const OpinionReport& r = g_report;
    std::string line = "content " + std::to_string(r.contentId);
    if (r.stars >= 0 && r.ratingError == 0) {
      line += " rated " + std::to_string(r.stars) + " stars (the service took it)";
    } else if (r.stars >= 0) {
      line += " not rated: the service refused " + std::to_string(r.stars) + " stars";
    } else {
      line += " not rated";
    }
    if (r.favouriteError == 0) {
      line += r.favourite ? "; added to the player's favourites" : "; taken off the player's favourites";
    } else if (r.favouriteError > 0) {
      line += "; the favourite was refused";
    }
    if (!r.told.empty()) line += "; the player was told \"" + r.told + "\"";
    return line;
  }

  static std::string ChallengeLine() {
    const OpinionReport& r = g_report;
    if (r.challengeResult == 1) {
      return "joined challenge " + std::to_string(r.challengeId) + " \"" + r.challengeTitle + "\" and submitted content " +
             std::to_string(r.contentId) + "; the service took it (the player was told \"" + r.challengeTold + "\")";
    }
    return "nothing submitted (" + std::to_string(r.challengesKnown) + " challenge(s) announced; the player was told \"" +
           r.challengeTold + "\")";
  }

  static std::string ReportLine() {
    const OpinionReport& r = g_report;
    if (r.reportResult == 1) {
      return "content " + std::to_string(r.contentId) + " reported for \"" + r.reason +
             "\" (reason code " + std::to_string(FeOnlineReportSelector::ReasonCode(r.reportIndex)) +
             "); the service filed the petition; the player was told \"" + r.reportTold + "\"";
    }
    return "content " + std::to_string(r.contentId) + " not reported" +
           (r.reportTold.empty() ? std::string() : "; the player was told \"" + r.reportTold + "\"");
  }

 private:
  RatingRequest request_;
  RatingRequest remix_;
  bool remixStarted_ = false;
  FeChallengesFlow challenges_;
  bool started_ = false;
  bool attached_ = false;
};

OpinionLinkModule* g_module = nullptr;

}  // namespace

void InstallOpinionLink() {
  if (!g_module) g_module = new OpinionLinkModule();
}

void RemoveOpinionLink() {
  if (g_module) {
    g_module->Stop();
    delete g_module;
  }
  g_module = nullptr;
}

void PrintOpinionSummary() {
  const OpinionReport& r = g_report;
  if (r.rateAsked) {
    if (r.rated) {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: rating: %s\n", OpinionLinkModule::RatingLine().c_str());
    } else {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: rating: not asked (%s)\n",
                         r.contentId == 0 ? "no item of the store in hand" : "the prompt had not ended");
    }
  }
  if (r.reportAsked) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: report: %s\n", OpinionLinkModule::ReportLine().c_str());
  }
  if (r.remixAsked) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: remix prompt: %s\n",
                       r.remixResult < 0 ? "not ended" : OpinionLinkModule::RemixLine().c_str());
  }
  if (r.challengeAsked) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: challenge: %s\n",
                       r.challengeResult < 0 ? "the challenges flow did not end"
                                             : OpinionLinkModule::ChallengeLine().c_str());
  }
}
