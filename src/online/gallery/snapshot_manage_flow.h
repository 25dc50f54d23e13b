// The snapshot manage flow, opened by the gallery for one entry: an online
// item's permission changed or the item deleted, a local slot published
// (with a permission, replacing an own published item when the player's
// published gallery is full) or cleared. Every content-store failure offers
// the step again; a name the store refuses goes back to name entry; a lost
// connection ends the flow after saying so. The flow only decides; its
// host shows and asks (the choice popup, dialogs, the text input, the
// gallery's replace mode, the login) and answers through the On* calls.
//
// Threads: main thread only. A published item chosen for replacement is
// deleted before the upload (the store's quota leaves no other order); a
// failed upload is then offered again while the slot is still there.
#ifndef ZANVIL_ONLINE_GALLERY_SNAPSHOT_MANAGE_FLOW_H_
#define ZANVIL_ONLINE_GALLERY_SNAPSHOT_MANAGE_FLOW_H_

#include <cstdint>
#include <string>

#include "online/locker/content_view.h"

class SnapshotManageHost {
 public:
  virtual ~SnapshotManageHost() = default;
  // Button codes 0 public, 1 private, 2 friends, 3 delete, 6 none; OnChoice or OnBack.
  virtual void ShowChoice(const char* messageKey, const int32_t codes[4]) = 0;
  // Two answers (1 go on, 0 stop) when `yes` is given, else one; OnDialog.
  virtual void ShowDialog(const char* title, const char* body, const char* yes, const char* no) = 0;
  virtual void EnterName() = 0;  // OnName or OnBack
  virtual bool ServiceReady() = 0;
  virtual void StartLogin() = 0;  // OnLoginDone
  // The slot is the one played in user-slot mode (it cannot be deleted).
  virtual bool PlayingSlot(int32_t slot) = 0;
  virtual void SetPermission(int32_t permission, const ContentHandle& item) = 0;  // OnPermission
  virtual void RequestFreePublishSlots() = 0;                                     // OnFreeSlots
  virtual void ChooseToReplace() = 0;                           // OnReplaceChosen(handle) or OnBack
  virtual void DeletePublished(const ContentHandle& item) = 0;  // OnDeleted
  virtual void ClearSlot(int32_t slot) = 0;
  virtual void RenameSlot(int32_t slot, const std::u16string& name) = 0;
  virtual void UploadSlot(int32_t slot, int32_t permission) = 0;  // OnUploaded
  virtual void Busy(int32_t, bool) {}
};

class SnapshotManageFlow {
 public:
  enum class End { kRunning, kDone };
  enum class Outcome { kNone, kPermission, kPublished, kDeleted };

  explicit SnapshotManageFlow(SnapshotManageHost* host) : host_(host) {}
  // `slot` is the local slot for a local entry; the item is an online
  // entry's handle. Without an entry (`has` false) the flow ends at once.
  void Open(bool has, bool local, int32_t slot, const ContentHandle& item, int32_t permission);

  void OnChoice(int32_t code);
  void OnBack();
  void OnDialog(int32_t answer);
  void OnName(const std::u16string& name);
  void OnLoginDone();
  void OnPermission(int32_t status);
  void OnFreeSlots(int32_t status, int32_t freePlaces);
  void OnReplaceChosen(const ContentHandle& item);
  void OnDeleted(int32_t status);
  void OnUploaded(uint32_t error, bool connected);

  End end() const { return end_; }
  Outcome outcome() const { return outcome_; }
  int32_t code() const { return code_; }
  int32_t permission() const { return permission_; }

 private:
  enum class Dialog {
    kNone,
    kRetryPermission,
    kRetryFreeSlots,
    kReplace,
    kRetryDelete,
    kRetryName,
    kRetryUpload,
    kConfirmDelete,
    kDone,
    kEnd
  };

  void Publish();
  void Upload();
  void Delete();
  void Retry(Dialog kind, const char* heading, const char* body);
  void Disconnected();
  void Finish(Outcome outcome);

  SnapshotManageHost* host_;
  End end_ = End::kDone;
  Outcome outcome_ = Outcome::kNone;
  Dialog dialog_ = Dialog::kNone;
  bool local_ = false, naming_ = false, replacing_ = false;
  int32_t slot_ = -1, code_ = 6, permission_ = 0, itemPermission_ = 0;
  ContentHandle item_, replaced_;
};

#endif  // ZANVIL_ONLINE_GALLERY_SNAPSHOT_MANAGE_FLOW_H_
