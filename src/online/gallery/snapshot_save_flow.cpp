/*
 * Carries out a snapshot save as a chain of requests to the host, each continued by the On* call
 * that answers it. ask_ remembers which question is open and dialog_ which message is on show,
 * because one callback serves several questions. A local save goes from the name to SaveLocal,
 * while an online one goes through permission, free places and name to Upload, with a delete in
 * between when the gallery is full. The end is only recorded in end_, so the owner has to read it
 * through end().
 */
#include "online/gallery/snapshot_save_flow.h"

namespace {
constexpr const char* kHeading = "$GUI_SNAPSHOTSAVE_POPUP_HEADING";
// A message that only informs still gets a button: without one a player
// with a mouse could never close it.
constexpr const char* kOk = "$GUI_OK";
}

// The permission, the free places and the entry to replace keep their values from an earlier run;
// the online path sets each of them again before it uses it.
void SnapshotSaveFlow::Open(int32_t location, bool direct) {
  end_ = End::kRunning;
  location_ = location;
  slot_ = -1;
  online_ = false;
  if (direct) {
    LocalSave();
    return;
  }
  static const char* const kMessages[] = {"$GUI_SNAPSHOT_SAVE_LOCATION_CREATION",
                                          "$GUI_SNAPSHOT_SAVE_LOCATION_SOLUTION",
                                          "$GUI_SNAPSHOT_SAVE_LOCATION_PUZZLE"};
  static const int32_t kCodes[] = {4, 5, 6, 6};
  ask_ = Ask::kLocation;
  // A location outside 0 to 2 gets an empty message instead of an index past the array, so
  // location 3 still shows the choice.
  host_->ShowChoice(location >= 0 && location <= 2 ? kMessages[location] : "", kCodes);
}

void SnapshotSaveFlow::OnChoice(int32_t code) {
  if (ask_ == Ask::kLocation) {
    // Cleared before the next step, not after it: LocalSave and OnlineSave set ask_ to their own
    // question, which a later reset would wipe out.
    ask_ = Ask::kNone;
    if (code == 4) {
      OnlineSave();
    } else {
      LocalSave();
    }
    return;
  }
  if (ask_ == Ask::kPermission) {
    ask_ = Ask::kNone;
    // Codes other than 0 and 2 become 1, the private permission, so an unexpected code such as 7
    // does not make the item public.
    permission_ = code == 0 ? 0 : code == 2 ? 2 : 1;
    host_->RequestFreePublishSlots();
  }
}

void SnapshotSaveFlow::OnBack() {
  ask_ = Ask::kNone;
  Finish(End::kCancelled);
}

void SnapshotSaveFlow::OnLoginDone() {
  // A login that ends after the player has backed out finds another ask_ and is ignored.
  if (ask_ != Ask::kLogin) return;
  ask_ = Ask::kNone;
  // Still not signed in: there is nothing to publish to.
  if (!host_->ServiceReady()) {
    Finish(End::kCancelled);
    return;
  }
  OnlineSave();
}

void SnapshotSaveFlow::LocalSave() {
  // The slot is looked up before the name is typed, but a result of -1 is acted on only in OnName,
  // so the replace question comes after name entry.
  slot_ = host_->FirstFreeLocalSlot();
  name_.clear();
  ask_ = Ask::kLocalName;
  host_->EnterName();
}

void SnapshotSaveFlow::OnlineSave() {
  // The login flow of the front end runs first when the service is not
  // ready.
  if (!host_->ServiceReady()) {
    ask_ = Ask::kLogin;
    host_->StartLogin();
    return;
  }
  // Set only once the service is ready, so a save cancelled at the login still reports online() as
  // false.
  online_ = true;
  static const int32_t kCodes[] = {0, 1, 6, 6};
  ask_ = Ask::kPermission;
  host_->ShowChoice("$GUI_SNAPSHOT_MAKE_PUBLIC_POPUP_MESSAGE", kCodes);
}

void SnapshotSaveFlow::OnName(const std::u16string& name) {
  const Ask ask = ask_;
  ask_ = Ask::kNone;
  // Kept in the flow because the replace question, the delete and a repeated upload all come
  // between typing the name and its last use.
  name_ = name;
  if (ask == Ask::kLocalName) {
    if (slot_ < 0) {
      dialog_ = Dialog::kGalleryFull;
      host_->ShowDialog("", "$GUI_SAVE_SNAPSHOT_DIALOG_GALLERY_FULL_BODY_TEXT", "$GUI_YES", "$GUI_NO");
      return;
    }
    host_->SaveLocal(slot_, name_);
    return;
  }
  if (ask == Ask::kOnlineName) {
    if (freePlaces_ != 0) {
      Upload();
      return;
    }
    dialog_ = Dialog::kReplacePublished;
    host_->ShowDialog(kHeading, "$GUI_ONLINE_REPLACE_SNAPSHOT_TEXT", "$GUI_YES", "$GUI_NO");
  }
}

void SnapshotSaveFlow::OnFreeSlots(int32_t status, int32_t freePlaces) {
  if (status != 0) {
    dialog_ = Dialog::kEnd;
    host_->ShowDialog("$GUI_ONLINE_ERROR_DIALOG_TITLE", "$GUI_ONLINE_DISCONNECTED_BODY_TEXT",
                      "$GUI_ONLINE_ERROR_OK", nullptr);
    return;
  }
  freePlaces_ = freePlaces;
  ask_ = Ask::kOnlineName;
  host_->EnterName();
}

void SnapshotSaveFlow::OnReplaceChosen(int32_t index) {
  const Ask ask = ask_;
  ask_ = Ask::kNone;
  if (ask == Ask::kLocalReplace) {
    slot_ = index;
    host_->SaveLocal(slot_, name_);
  } else if (ask == Ask::kPublishedReplace) {
    // Remembered so that a failed delete can be repeated for the same entry without another pick.
    replaceEntry_ = index;
    host_->DeletePublished(index);
  }
}

void SnapshotSaveFlow::OnDeleted(int32_t status) {
  if (status != 0) {
    Retry(Dialog::kRetryDelete, "$GUI_MANAGE_FAILED_TO_DELETE_SNAPSHOT");
    return;
  }
  Upload();
}

void SnapshotSaveFlow::Upload() { host_->Upload(name_, permission_); }

void SnapshotSaveFlow::OnUploaded(uint32_t error, bool connected) {
  // Success is tested before the connection, so an upload that went through counts as saved even
  // if the connection has dropped since.
  if (error == 0) {
    dialog_ = Dialog::kSaved;
    host_->ShowDialog(kHeading, "$SNAPSHOT_SAVED_ONLINE", kOk, nullptr);
    return;
  }
  if (!connected) {
    dialog_ = Dialog::kEnd;
    host_->ShowDialog("$GUI_ONLINE_ERROR_DIALOG_TITLE", "$GUI_ONLINE_DISCONNECTED_BODY_TEXT",
                      "$GUI_ONLINE_ERROR_OK", nullptr);
    return;
  }
  if (error == kProfanityError) {
    Retry(Dialog::kRetryName, "$GUI_ONLINE_BAD_TITLE_MESSAGE");
  } else if (error == kTooLongError) {
    Retry(Dialog::kRetryName, "$GUI_ONLINE_ERR_TITLE_TOO_LONG");
  } else {
    Retry(Dialog::kRetryUpload, "$GUI_ONLINE_ERROR_SAVING_SNAPSHOT");
  }
}

void SnapshotSaveFlow::OnSavedLocal() {
  dialog_ = Dialog::kSaved;
  host_->ShowDialog(kHeading, "$SNAPSHOT_SAVED_OFFLINE", kOk, nullptr);
}

void SnapshotSaveFlow::Retry(Dialog kind, const char* body) {
  dialog_ = kind;
  host_->ShowDialog(kHeading, body, "$GUI_YES", "$GUI_NO");
}

void SnapshotSaveFlow::OnDialog(int32_t answer) {
  const Dialog dialog = dialog_;
  dialog_ = Dialog::kNone;
  // One-button messages are settled before the answer is looked at. Closing the saved message with
  // -1 therefore still ends as done, where the test below would cancel.
  switch (dialog) {
    case Dialog::kSaved:
      Finish(End::kDone);
      return;
    case Dialog::kEnd:
      Finish(End::kCancelled);
      return;
    default:
      break;
  }
  if (answer != 1) {
    Finish(End::kCancelled);
    return;
  }
  switch (dialog) {
    case Dialog::kGalleryFull:
      ask_ = Ask::kLocalReplace;
      host_->ChooseToReplace(false);
      break;
    case Dialog::kReplacePublished:
      ask_ = Ask::kPublishedReplace;
      host_->ChooseToReplace(true);
      break;
    case Dialog::kRetryDelete:
      host_->DeletePublished(replaceEntry_);
      break;
    // A free place count of 1 makes OnName upload at once. After a replacement the count is still
    // 0, and the player would be asked to give up a second item.
    case Dialog::kRetryName:
      // The store refused the name: a new one, then the upload again.
      freePlaces_ = 1;
      ask_ = Ask::kOnlineName;
      host_->EnterName();
      break;
    case Dialog::kRetryUpload:
      Upload();
      break;
    default:
      break;
  }
}

void SnapshotSaveFlow::Finish(End end) { end_ = end; }
