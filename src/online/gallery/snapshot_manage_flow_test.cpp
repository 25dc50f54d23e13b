/*
 * Runs a SnapshotManageFlow through scripted conversations and compares what it asks of its host
 * with an expected list. ScriptedHost records the requests as short text lines and never answers
 * them itself. Play supplies the answers, turning each Step into one On* call on the flow, so a
 * case alternates between a recorded request and a scripted reply. The first test plays a table of
 * such cases to their end, and the second checks how a flow opens.
 */
#include "online/gallery/snapshot_manage_flow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/gallery/snapshot_save_flow.h"

namespace {

struct ScriptedHost : SnapshotManageHost {
  // The codes are joined without separators, which stays readable because each is a single digit:
  // "1366" stands for the codes 1, 3, 6 and 6.
  void ShowChoice(const char*, const int32_t codes[4]) override {
    calls.push_back("choice " + std::to_string(codes[0]) + std::to_string(codes[1]) +
                    std::to_string(codes[2]) + std::to_string(codes[3]));
  }
  // A null `no` means a dialog with one button, so only two-answer dialogs get the "yes/no"
  // suffix. The title and button texts are dropped, and these tests do not notice when they
  // change.
  void ShowDialog(const char*, const char* body, const char*, const char* no) override {
    calls.push_back(std::string("dialog ") + body + (no != nullptr ? " yes/no" : ""));
  }
  void EnterName() override { calls.push_back("name"); }
  bool ServiceReady() override { return ready; }
  void StartLogin() override { calls.push_back("login"); }
  bool PlayingSlot(int32_t slot) override { return slot == playing; }
  void SetPermission(int32_t permission, const ContentHandle& item) override {
    calls.push_back("permission " + std::to_string(permission) + " of " + std::to_string(item.contentId));
  }
  void RequestFreePublishSlots() override { calls.push_back("free slots"); }
  void ChooseToReplace() override { calls.push_back("pick published"); }
  void DeletePublished(const ContentHandle& item) override {
    calls.push_back("delete " + std::to_string(item.contentId));
  }
  void ClearSlot(int32_t slot) override { calls.push_back("clear " + std::to_string(slot)); }
  // The name is narrowed character by character, which keeps it intact for plain ASCII such as
  // "Bridge".
  void RenameSlot(int32_t slot, const std::u16string& name) override {
    calls.push_back("rename " + std::to_string(slot) + " " + std::string(name.begin(), name.end()));
  }
  void UploadSlot(int32_t slot, int32_t permission) override {
    calls.push_back("upload " + std::to_string(slot) + " " + std::to_string(permission));
  }
  bool ready = true;
  // With -1, the slot 4 of the local cases does not count as being played; a test sets the slot it
  // wants.
  int32_t playing = -1;
  std::vector<std::string> calls;
};

enum Op { kChoice, kDialog, kPermission, kFree, kReplace, kDeleted, kUploaded, kName, kLogin };
// The meaning of a and b depends on op. The 64-bit type holds both a -1 dialog answer and a full
// 32-bit upload error.
struct Step {
  Op op;
  int64_t a = 0, b = 0;
};

void Play(SnapshotManageFlow* flow, ScriptedHost* host, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    switch (s.op) {
      case kChoice:
        flow->OnChoice(static_cast<int32_t>(s.a));
        break;
      case kDialog:
        flow->OnDialog(static_cast<int32_t>(s.a));
        break;
      case kPermission:
        flow->OnPermission(static_cast<int32_t>(s.a));
        break;
      case kFree:
        flow->OnFreeSlots(static_cast<int32_t>(s.a), static_cast<int32_t>(s.b));
        break;
      // Only the content id comes from the step, so {kReplace, 33} later shows up as "delete 33".
      case kReplace:
        flow->OnReplaceChosen({1, static_cast<int32_t>(s.a)});
        break;
      case kDeleted:
        flow->OnDeleted(static_cast<int32_t>(s.a));
        break;
      // b is set for a lost connection, the reverse of the flag passed on: {kUploaded, 7} fails
      // while connected, {kUploaded, 7, 1} fails with the connection gone.
      case kUploaded:
        flow->OnUploaded(static_cast<uint32_t>(s.a), s.b == 0);
        break;
      case kName:
        flow->OnName(u"Bridge");
        break;
      // The host's readiness changes before the callback, so a flow that asks ServiceReady inside
      // OnLoginDone sees the result of the login.
      case kLogin:
        host->ready = s.a != 0;
        flow->OnLoginDone();
        break;
    }
  }
}

TEST(SnapshotManageFlowTest, PermissionPublishAndDeleteRunTheirStepsAndRetries) {
  using Outcome = SnapshotManageFlow::Outcome;
  // The steps must carry the flow to its end, since the loop below expects kDone even from cases
  // that were declined or failed; the outcome tells those apart from a change that went through.
  // In the first case, choice 1 sends "permission 1 of 9", status 2 brings the retry dialog,
  // answer 1 sends the same request again and status 0 ends it.
  struct Case {
    const char* what;
    bool local;
    int32_t permission;
    bool ready;
    std::vector<Step> steps;
    std::vector<std::string> calls;
    Outcome outcome;
  } cases[] = {
      {"a public item made private, once after a failure",
       false,
       0,
       true,
       {{kChoice, 1}, {kPermission, 2}, {kDialog, 1}, {kPermission, 0}},
       {"choice 1366", "permission 1 of 9", "dialog $GUI_MANAGE_CHANGE_PERMISSION_FAILURE yes/no",
        "permission 1 of 9"},
       Outcome::kPermission},
      {"a private item offers public and delete",
       false,
       1,
       true,
       {{kChoice, 0}, {kPermission, 0}},
       {"choice 0366", "permission 0 of 9"},
       Outcome::kPermission},
      {"an online item deleted",
       false,
       0,
       true,
       {{kChoice, 3}, {kDialog, 1}, {kDeleted, 0}, {kDialog, -1}},
       {"choice 1366", "dialog $GUI_ONLINE_MANAGE_SNAPSHOT_ARE_YOU_SURE yes/no", "delete 9",
        "dialog $GUI_MANAGE_SNAPSHOT_DELETED_CONFIRMATION"},
       Outcome::kDeleted},
      {"a local slot cleared",
       true,
       0,
       true,
       {{kChoice, 3}, {kDialog, 1}, {kDialog, -1}},
       {"choice 0136", "dialog $GUI_ONLINE_MANAGE_SNAPSHOT_ARE_YOU_SURE yes/no", "clear 4",
        "dialog $GUI_MANAGE_SNAPSHOT_DELETED_CONFIRMATION"},
       Outcome::kDeleted},
      {"a local slot published friends-only",
       true,
       0,
       true,
       {{kChoice, 2}, {kFree, 0, 3}, {kUploaded, 0}, {kDialog, -1}},
       {"choice 0136", "free slots", "upload 4 2", "dialog $SNAPSHOT_SAVED_ONLINE"},
       Outcome::kPublished},
      {"a profane name is asked again",
       true,
       0,
       true,
       {{kChoice, 0},
        {kFree, 0, 1},
        {kUploaded, kProfanityError},
        {kDialog, 1},
        {kName},
        {kUploaded, 0},
        {kDialog, -1}},
       {"choice 0136", "free slots", "upload 4 0", "dialog $GUI_ONLINE_BAD_TITLE_MESSAGE yes/no", "name",
        "rename 4 Bridge", "upload 4 0", "dialog $SNAPSHOT_SAVED_ONLINE"},
       Outcome::kPublished},
      {"a full gallery replaces an item, deleted before the upload",
       true,
       0,
       true,
       {{kChoice, 1},
        {kFree, 0, 0},
        {kDialog, 1},
        {kReplace, 33},
        {kDeleted, 0},
        {kUploaded, 7},
        {kDialog, 0}},
       {"choice 0136", "free slots", "dialog $GUI_ONLINE_REPLACE_SNAPSHOT_TEXT yes/no", "pick published",
        "delete 33", "upload 4 1", "dialog $GUI_MANAGE_FAILED_TO_SUBMIT_CONTENT yes/no"},
       Outcome::kNone},
      {"offline: the login first, and nothing when it fails",
       true,
       0,
       false,
       {{kChoice, 0}, {kLogin, 0}},
       {"choice 0136", "login"},
       Outcome::kNone},
      {"the gallery check fails, then the connection",
       true,
       0,
       true,
       {{kChoice, 0}, {kFree, 2}, {kDialog, 0}},
       {"choice 0136", "free slots", "dialog $GUI_MANAGE_FAILED_TO_DETERMINE_IS_GALLERY_FULL yes/no"},
       Outcome::kNone},
      {"a lost connection ends the upload",
       true,
       0,
       true,
       {{kChoice, 0}, {kFree, 0, 1}, {kUploaded, 7, 1}, {kDialog, 0}},
       {"choice 0136", "free slots", "upload 4 0", "dialog $GUI_ONLINE_DISCONNECTED_BODY_TEXT"},
       Outcome::kNone},
  };
  // Each case gets its own host and flow, so no recorded call or pending question leaks into the
  // next one.
  for (const Case& k : cases) {
    ScriptedHost host;
    host.ready = k.ready;
    SnapshotManageFlow flow(&host);
    // Local cases work on slot 4, which gives "clear 4" and "upload 4"; online cases carry content
    // id 9, which gives "delete 9".
    flow.Open(true, k.local, k.local ? 4 : 9, {1, 9}, k.permission);
    Play(&flow, &host, k.steps);
    // EXPECT lets the loop go on after a mismatch, so k.what is needed to tell which case failed.
    EXPECT_EQ(k.calls, host.calls) << k.what;
    EXPECT_EQ(SnapshotManageFlow::End::kDone, flow.end()) << k.what;
    EXPECT_EQ(k.outcome, flow.outcome()) << k.what;
  }
}

TEST(SnapshotManageFlowTest, TheSlotBeingPlayedCannotBeDeletedAndNoEntryEndsAtOnce) {
  ScriptedHost host;
  host.playing = 4;
  SnapshotManageFlow flow(&host);
  flow.Open(true, true, 4, {}, 0);
  // Slot 4 is being played, so code 3, the delete, is missing: the cases above see "0136" for a
  // local slot, here it is "0166". The flow stays running because the choice has not been
  // answered.
  EXPECT_EQ(std::vector<std::string>{"choice 0166"}, host.calls);
  EXPECT_EQ(SnapshotManageFlow::End::kRunning, flow.end());
  // Without the clear, the choice recorded by the first Open would make the emptiness check below
  // fail.
  host.calls.clear();
  flow.Open(false, false, 0, {}, 0);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(SnapshotManageFlow::End::kDone, flow.end());
}

}  // namespace
