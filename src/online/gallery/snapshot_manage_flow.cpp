/*
 * Carries out the manage choices for one gallery entry as a chain of host requests, each resumed
 * by the matching On* call. Publishing a local slot runs from the choice through a login if
 * needed, the check for free places, the deletion of a replaced item when there are none, and the
 * upload. While a dialog is open, `dialog_` records which question it asks, and OnDialog uses that
 * to pick the next step. Finish sets the end state and the outcome, which the owner reads through
 * the accessors.
 */
#include "online/gallery/snapshot_manage_flow.h"

#include "online/gallery/snapshot_save_flow.h"

namespace {
constexpr const char* kManageHeading = "$GUI_MANAGE_SNAPSHOT_POPUP_HEADING";
constexpr const char* kSaveHeading = "$GUI_SNAPSHOTSAVE_POPUP_HEADING";
// A message that only informs still gets a button: without one a player
// with a mouse could never close it.
constexpr const char* kOk = "$GUI_OK";
}  // namespace

void SnapshotManageFlow::Open(bool has, bool local, int32_t slot, const ContentHandle& item,
                              int32_t permission) {
  end_ = End::kRunning;
  outcome_ = Outcome::kNone;
  dialog_ = Dialog::kNone;
  naming_ = replacing_ = false;
  if (!has) {
    Finish(Outcome::kNone);
    return;
  }
  local_ = local;
  slot_ = slot;
  item_ = item;
  itemPermission_ = permission;
  // Code 6 marks an empty button and the offered codes are packed to the front. An online item
  // with permission 0 gives {1, 3, 6, 6}; a local slot being played gives {0, 1, 6, 6}.
  int32_t codes[4] = {6, 6, 6, 6};
  int n = 0;
  // A local slot always offers both: it may have been published before, but
  // what is published is not this slot.
  if (local || permission != 0) codes[n++] = 0;
  if (local || permission != 1) codes[n++] = 1;
  if (!local || !host_->PlayingSlot(slot)) codes[n++] = 3;
  host_->ShowChoice("$GUI_ONLINE_MANAGE_SNAPSHOT_MESSAGE", codes);
}

void SnapshotManageFlow::OnChoice(int32_t code) {
  // Kept so that a failed permission change can be sent again with the same value.
  code_ = code;
  if (code == 3) {
    dialog_ = Dialog::kConfirmDelete;
    host_->ShowDialog("$GUI_DELETE_SNAPSHOT_CONFIRMATION_DIALOG_TITLE",
                      "$GUI_ONLINE_MANAGE_SNAPSHOT_ARE_YOU_SURE", "$GUI_YES", "$GUI_NO");
    return;
  }
  if (!local_) {
    permission_ = code;
    host_->Busy(6, true);
    host_->SetPermission(code, item_);
    return;
  }
  permission_ = code == 1 || code == 2 ? code : 0;
  if (host_->ServiceReady()) {
    Publish();
  } else {
    host_->StartLogin();
  }
}

void SnapshotManageFlow::OnBack() {
  naming_ = false;
  Finish(Outcome::kNone);
}

void SnapshotManageFlow::OnLoginDone() {
  // The login can end without the player being signed in, so the service is asked again before
  // publishing.
  if (host_->ServiceReady()) {
    Publish();
  } else {
    Finish(Outcome::kNone);
  }
}

void SnapshotManageFlow::OnPermission(int32_t status) {
  host_->Busy(6, false);
  if (status == 0) {
    Finish(Outcome::kPermission);
  } else if (host_->ServiceReady()) {
    Retry(Dialog::kRetryPermission, kManageHeading, "$GUI_MANAGE_CHANGE_PERMISSION_FAILURE");
  } else {
    Disconnected();
  }
}

void SnapshotManageFlow::Publish() {
  host_->Busy(5, true);
  host_->RequestFreePublishSlots();
}

void SnapshotManageFlow::OnFreeSlots(int32_t status, int32_t freePlaces) {
  host_->Busy(5, false);
  if (status != 0) {
    Retry(Dialog::kRetryFreeSlots, kManageHeading, "$GUI_MANAGE_FAILED_TO_DETERMINE_IS_GALLERY_FULL");
  } else if (freePlaces != 0) {
    Upload();
  } else {
    dialog_ = Dialog::kReplace;
    host_->ShowDialog(kSaveHeading, "$GUI_ONLINE_REPLACE_SNAPSHOT_TEXT", "$GUI_YES", "$GUI_NO");
  }
}

void SnapshotManageFlow::OnReplaceChosen(const ContentHandle& item) {
  replaced_ = item;
  // Stays set through the deletion, so OnDeleted goes on to the upload, and a retry deletes the
  // replaced item and not `item_`.
  replacing_ = true;
  host_->Busy(3, true);
  host_->DeletePublished(replaced_);
}

void SnapshotManageFlow::Delete() {
  if (local_) {
    host_->ClearSlot(slot_);
    // Set before the dialog opens, because OnDialog finishes a kDone dialog with whatever
    // `outcome_` holds.
    outcome_ = Outcome::kDeleted;
    dialog_ = Dialog::kDone;
    host_->ShowDialog(kManageHeading, "$GUI_MANAGE_SNAPSHOT_DELETED_CONFIRMATION", kOk, nullptr);
    return;
  }
  replacing_ = false;
  host_->Busy(4, true);
  host_->DeletePublished(item_);
}

void SnapshotManageFlow::OnDeleted(int32_t status) {
  host_->Busy(replacing_ ? 3 : 4, false);
  if (status != 0) {
    Retry(Dialog::kRetryDelete, kManageHeading, "$GUI_MANAGE_FAILED_TO_DELETE_SNAPSHOT");
    return;
  }
  if (replacing_) {
    Upload();
    return;
  }
  outcome_ = Outcome::kDeleted;
  dialog_ = Dialog::kDone;
  host_->ShowDialog(kManageHeading, "$GUI_MANAGE_SNAPSHOT_DELETED_CONFIRMATION", kOk, nullptr);
}

void SnapshotManageFlow::Upload() {
  host_->Busy(2, true);
  host_->UploadSlot(slot_, permission_);
}

// The connection is tested before the error codes, so an upload that failed offline ends the flow
// instead of asking for another name.
void SnapshotManageFlow::OnUploaded(uint32_t error, bool connected) {
  host_->Busy(2, false);
  if (error == 0) {
    outcome_ = Outcome::kPublished;
    dialog_ = Dialog::kDone;
    host_->ShowDialog(kSaveHeading, "$SNAPSHOT_SAVED_ONLINE", kOk, nullptr);
  } else if (!connected) {
    Disconnected();
  } else if (error == kProfanityError) {
    Retry(Dialog::kRetryName, kSaveHeading, "$GUI_ONLINE_BAD_TITLE_MESSAGE");
  } else if (error == kTooLongError) {
    Retry(Dialog::kRetryName, kSaveHeading, "$GUI_ONLINE_ERR_TITLE_TOO_LONG");
  } else {
    Retry(Dialog::kRetryUpload, kManageHeading,
          replacing_ ? "$GUI_MANAGE_FAILED_TO_SUBMIT_CONTENT" : "$GUI_ONLINE_ERROR_SAVING_SNAPSHOT");
  }
}

void SnapshotManageFlow::OnName(const std::u16string& name) {
  // Drops a name that arrives when none was asked for, such as one after OnBack; it would
  // otherwise rename the slot and start an upload.
  if (!naming_) return;
  naming_ = false;
  host_->RenameSlot(slot_, name);
  Upload();
}

void SnapshotManageFlow::Retry(Dialog kind, const char* heading, const char* body) {
  dialog_ = kind;
  host_->ShowDialog(heading, body, "$GUI_YES", "$GUI_NO");
}

void SnapshotManageFlow::Disconnected() {
  dialog_ = Dialog::kEnd;
  host_->ShowDialog("$GUI_ONLINE_ERROR_DIALOG_TITLE", "$GUI_ONLINE_DISCONNECTED_BODY_TEXT",
                    "$GUI_ONLINE_ERROR_OK", nullptr);
}

void SnapshotManageFlow::OnDialog(int32_t answer) {
  const Dialog dialog = dialog_;
  // Cleared before the answer is handled, since a branch may open the next dialog: confirming a
  // local delete sets kDone, and clearing afterwards would lose it.
  dialog_ = Dialog::kNone;
  if (dialog == Dialog::kDone) {
    Finish(outcome_);
    return;
  }
  // The disconnect message has one button, so its answer doesn't matter; for the questions,
  // anything but 1 stops the flow.
  if (dialog == Dialog::kEnd || answer != 1) {
    Finish(Outcome::kNone);
    return;
  }
  switch (dialog) {
    case Dialog::kRetryPermission:
      host_->Busy(6, true);
      host_->SetPermission(code_, item_);
      break;
    case Dialog::kRetryFreeSlots:
      Publish();
      break;
    case Dialog::kReplace:
      host_->ChooseToReplace();
      break;
    case Dialog::kRetryDelete:
      host_->Busy(replacing_ ? 3 : 4, true);
      host_->DeletePublished(replacing_ ? replaced_ : item_);
      break;
    case Dialog::kRetryName:
      naming_ = true;
      host_->EnterName();
      break;
    case Dialog::kRetryUpload:
      // Goes straight to the upload and not through Publish, so the free places are not checked
      // again and no second item is offered for replacement.
      Upload();
      break;
    case Dialog::kConfirmDelete:
      Delete();
      break;
    default:
      break;
  }
}

void SnapshotManageFlow::Finish(Outcome outcome) {
  outcome_ = outcome;
  end_ = End::kDone;
}
