/*
 * Tests SnapshotSaveFlow by playing the player and the store by hand: the test calls the On*
 * methods in order and compares the requests the flow made with an expected list. ScriptedHost
 * writes those requests down, and its ready, signsIn and freeSlot fields decide what the flow is
 * told when it asks directly. One flow object is opened several times within a test, which also
 * shows that Open starts a fresh run after an ended one.
 */
#include "online/gallery/snapshot_save_flow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the flow asks for, one line each; the test answers.
struct ScriptedHost : SnapshotSaveHost {
  // The codes are joined as digits after the message, so "4566" stands for 4, 5, 6 and 6.
  void ShowChoice(const char* message, const int32_t codes[4]) override {
    calls.push_back(std::string("choice ") + message + " " + std::to_string(codes[0]) +
                    std::to_string(codes[1]) + std::to_string(codes[2]) + std::to_string(codes[3]));
  }
  void ShowDialog(const char*, const char* body, const char*, const char* no) override {
    calls.push_back(std::string("dialog ") + body + (no != nullptr ? " yes/no" : ""));
  }
  void EnterName() override { calls.push_back("name"); }
  bool ServiceReady() override { return ready; }
  // Only changes the readiness and does not call OnLoginDone; the test does that itself and can
  // look at the flow while the login is still pending.
  void StartLogin() override {
    calls.push_back("login");
    ready = signsIn;
  }
  int32_t FirstFreeLocalSlot() override { return freeSlot; }
  void ChooseToReplace(bool published) override {
    calls.push_back(published ? "pick published" : "pick local");
  }
  void RequestFreePublishSlots() override { calls.push_back("free slots"); }
  void DeletePublished(int32_t entry) override { calls.push_back("delete " + std::to_string(entry)); }
  void SaveLocal(int32_t slot, const std::u16string& name) override {
    calls.push_back("save local " + std::to_string(slot) + " " + std::string(name.begin(), name.end()));
  }
  void Upload(const std::u16string& name, int32_t permission) override {
    calls.push_back("upload " + std::string(name.begin(), name.end()) + " " + std::to_string(permission));
  }
  bool ready = true;
  bool signsIn = false;  // what the login flow makes of it
  // Slot 2 is the free one unless a test sets -1 for a full local gallery.
  int32_t freeSlot = 2;
  std::vector<std::string> calls;
};

TEST(SnapshotSaveFlowTest, OfflineSavesToTheFirstFreeSlotOrAsksToReplace) {
  ScriptedHost host;
  SnapshotSaveFlow flow(&host);
  flow.Open(0, false);
  // Code 5 takes the offline path, so the name is asked at once and "Ramp" goes to slot 2, the
  // host's free slot.
  flow.OnChoice(5);
  flow.OnName(u"Ramp");
  flow.OnSavedLocal();
  // The answer -1 is neither yes nor no, yet the flow ends as done because the saved message
  // accepts any answer.
  flow.OnDialog(-1);
  EXPECT_EQ(SnapshotSaveFlow::End::kDone, flow.end());
  const std::vector<std::string> saved = {"choice $GUI_SNAPSHOT_SAVE_LOCATION_CREATION 4566", "name",
                                          "save local 2 Ramp", "dialog $SNAPSHOT_SAVED_OFFLINE"};
  EXPECT_EQ(saved, host.calls);

  // All six used: the replace question; no ends the flow without a save.
  host.calls.clear();
  host.freeSlot = -1;
  // A direct save skips the location choice, which is why the expected calls begin with "name".
  flow.Open(1, true);
  flow.OnName(u"Ramp");
  flow.OnDialog(0);
  EXPECT_EQ(SnapshotSaveFlow::End::kCancelled, flow.end());
  EXPECT_EQ(
      (std::vector<std::string>{"name", "dialog $GUI_SAVE_SNAPSHOT_DIALOG_GALLERY_FULL_BODY_TEXT yes/no"}),
      host.calls);
  host.calls.clear();
  flow.Open(1, true);
  flow.OnName(u"Ramp");
  flow.OnDialog(1);
  // The picked index 4 takes the place of the missing slot, and the name typed before the question
  // is used without asking again.
  flow.OnReplaceChosen(4);
  EXPECT_EQ("save local 4 Ramp", host.calls.back());
}

// The store's answers: a profane or too long name goes back to name entry,
// another failure offers the upload again, a lost connection ends the flow.
TEST(SnapshotSaveFlowTest, OnlineSavesRetryByTheStoresAnswer) {
  ScriptedHost host;
  SnapshotSaveFlow flow(&host);
  flow.Open(0, false);
  flow.OnChoice(4);
  // Chosen once, the permission stays through the retries: all four uploads below carry a 2.
  flow.OnChoice(2);  // friends only
  flow.OnFreeSlots(0, 3);
  flow.OnName(u"Bad");
  flow.OnUploaded(kProfanityError, true);
  flow.OnDialog(1);
  flow.OnName(u"A very long name");
  flow.OnUploaded(kTooLongError, true);
  flow.OnDialog(1);
  flow.OnName(u"Ramp");
  // This code is neither the profanity nor the length error, so the yes that follows uploads
  // "Ramp" again with no "name" line in between.
  flow.OnUploaded(0x80020000, true);
  flow.OnDialog(1);
  flow.OnUploaded(0, true);
  flow.OnDialog(-1);
  EXPECT_EQ(SnapshotSaveFlow::End::kDone, flow.end());
  const std::vector<std::string> expected = {
      "choice $GUI_SNAPSHOT_SAVE_LOCATION_CREATION 4566",
      "choice $GUI_SNAPSHOT_MAKE_PUBLIC_POPUP_MESSAGE 0166",
      "free slots",
      "name",
      "upload Bad 2",
      "dialog $GUI_ONLINE_BAD_TITLE_MESSAGE yes/no",
      "name",
      "upload A very long name 2",
      "dialog $GUI_ONLINE_ERR_TITLE_TOO_LONG yes/no",
      "name",
      "upload Ramp 2",
      "dialog $GUI_ONLINE_ERROR_SAVING_SNAPSHOT yes/no",
      "upload Ramp 2",
      "dialog $SNAPSHOT_SAVED_ONLINE",
  };
  EXPECT_EQ(expected, host.calls);

  host.calls.clear();
  flow.Open(0, false);
  flow.OnChoice(4);
  flow.OnChoice(0);
  flow.OnFreeSlots(0, 1);
  flow.OnName(u"Ramp");
  // The same error code as above, but with the connection lost: the flow shows a one-button
  // message instead of offering a retry.
  flow.OnUploaded(0x80020000, false);
  EXPECT_EQ("dialog $GUI_ONLINE_DISCONNECTED_BODY_TEXT", host.calls.back());
  flow.OnDialog(0);
  EXPECT_EQ(SnapshotSaveFlow::End::kCancelled, flow.end());
}

TEST(SnapshotSaveFlowTest, AFullPublishedGalleryReplacesAfterADeleteThatMayBeRetried) {
  ScriptedHost host;
  SnapshotSaveFlow flow(&host);
  flow.Open(2, false);
  flow.OnChoice(4);
  flow.OnChoice(1);
  // No free places: the flow still asks for the name first and brings up the replace question only
  // after it.
  flow.OnFreeSlots(0, 0);
  flow.OnName(u"Ramp");
  flow.OnDialog(1);
  flow.OnReplaceChosen(3);
  // Status 2 is a failed delete. The yes that follows deletes entry 3 again without a new pick,
  // and the upload waits for the status 0.
  flow.OnDeleted(2);
  flow.OnDialog(1);
  flow.OnDeleted(0);
  const std::vector<std::string> expected = {
      "choice $GUI_SNAPSHOT_SAVE_LOCATION_PUZZLE 4566",
      "choice $GUI_SNAPSHOT_MAKE_PUBLIC_POPUP_MESSAGE 0166",
      "free slots",
      "name",
      "dialog $GUI_ONLINE_REPLACE_SNAPSHOT_TEXT yes/no",
      "pick published",
      "delete 3",
      "dialog $GUI_MANAGE_FAILED_TO_DELETE_SNAPSHOT yes/no",
      "delete 3",
      "upload Ramp 1",
  };
  EXPECT_EQ(expected, host.calls);
  // Not ready: the player signs in first; a sign-in that fails leaves
  // nothing to publish to, one that succeeds goes on to the permission.
  host.ready = false;
  host.calls.clear();
  flow.Open(0, false);
  flow.OnChoice(4);
  EXPECT_EQ(SnapshotSaveFlow::End::kRunning, flow.end());
  flow.OnLoginDone();
  EXPECT_EQ(SnapshotSaveFlow::End::kCancelled, flow.end());
  // Now the login makes the service ready, and OnLoginDone goes on to the permission popup without
  // a second location choice.
  host.signsIn = true;
  flow.Open(0, false);
  flow.OnChoice(4);
  flow.OnLoginDone();
  // The calls were not cleared between the two runs, so the list holds the failed login first and
  // the successful one after it.
  EXPECT_EQ((std::vector<std::string>{"choice $GUI_SNAPSHOT_SAVE_LOCATION_CREATION 4566", "login",
                                      "choice $GUI_SNAPSHOT_SAVE_LOCATION_CREATION 4566", "login",
                                      "choice $GUI_SNAPSHOT_MAKE_PUBLIC_POPUP_MESSAGE 0166"}),
            host.calls);
  host.calls.clear();
  host.ready = true;
  flow.Open(0, false);
  flow.OnChoice(4);
  flow.OnChoice(0);
  // The nonzero status decides here and the count of 0 is not looked at, so the disconnected
  // message comes up instead of a name entry.
  flow.OnFreeSlots(2, 0);
  EXPECT_EQ("dialog $GUI_ONLINE_DISCONNECTED_BODY_TEXT", host.calls.back());
}

}  // namespace
