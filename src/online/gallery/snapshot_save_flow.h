// The snapshot save flow: where to save (online or offline), the name, a
// local gallery slot or a publish with a permission, replacing an item when
// a gallery is full, and the retries the content store's answers call for:
// a name the store finds profane or too long goes back to name entry, any
// other failed upload or delete is offered again, a lost connection ends
// the flow. The flow only decides; what it shows and asks goes through its
// host (dialogs, the choice popup, the text input, the gallery pick) and
// the host answers through the On* calls.
//
// Threads: main thread only. A published item chosen for replacement is
// deleted before the new upload (the store's quota leaves no other order);
// an upload that then fails is retried while the level is still in memory.
#ifndef ZANVIL_ONLINE_GALLERY_SNAPSHOT_SAVE_FLOW_H_
#define ZANVIL_ONLINE_GALLERY_SNAPSHOT_SAVE_FLOW_H_

#include <cstdint>
#include <string>

constexpr uint32_t kProfanityError = 0x00230014;  // LOCKER_ERR_PROFANITY_FILTER
constexpr uint32_t kTooLongError = 0x400C0000;    // ERR_STRING_TOO_LONG

class SnapshotSaveHost {
 public:
  virtual ~SnapshotSaveHost() = default;
  // Four button codes (4 online, 5 offline, 0 public, 1 private, 2 friends,
  // 6 none); answered by OnChoice or OnBack.
  virtual void ShowChoice(const char* messageKey, const int32_t codes[4]) = 0;
  // Two answers (1 go on, 0 stop) when `yes` is set, else one; OnDialog.
  virtual void ShowDialog(const char* title, const char* body, const char* yes, const char* no) = 0;
  // At most 21 characters; OnName or OnBack.
  virtual void EnterName() = 0;
  virtual bool ServiceReady() = 0;
  // The front end's login flow, for "online" while the service is not
  // ready; OnLoginDone.
  virtual void StartLogin() = 0;
  virtual int32_t FirstFreeLocalSlot() = 0;  // -1 when all six are used
  // The gallery in its replace mode (local slots or published items); OnReplaceChosen or OnBack.
  virtual void ChooseToReplace(bool published) = 0;
  virtual void RequestFreePublishSlots() = 0;                               // OnFreeSlots
  virtual void DeletePublished(int32_t entry) = 0;                          // OnDeleted
  virtual void SaveLocal(int32_t slot, const std::u16string& name) = 0;     // OnSavedLocal
  virtual void Upload(const std::u16string& name, int32_t permission) = 0;  // OnUploaded
};

class SnapshotSaveFlow {
 public:
  enum class End { kRunning, kDone, kCancelled };

  explicit SnapshotSaveFlow(SnapshotSaveHost* host) : host_(host) {}
  // Location 0 creation, 1 solution, 2 puzzle; `direct` saves locally
  // without asking where.
  void Open(int32_t location, bool direct);

  void OnChoice(int32_t code);
  void OnBack();
  // The login flow ended: online when the service is ready now, else the
  // save ends as cancelled.
  void OnLoginDone();
  void OnDialog(int32_t answer);
  void OnName(const std::u16string& name);
  void OnReplaceChosen(int32_t index);
  void OnFreeSlots(int32_t status, int32_t freePlaces);
  void OnDeleted(int32_t status);
  void OnSavedLocal();
  void OnUploaded(uint32_t error, bool connected);

  End end() const { return end_; }
  bool online() const { return online_; }
  int32_t targetSlot() const { return slot_; }
  int32_t location() const { return location_; }
  int32_t permission() const { return permission_; }

 private:
  enum class Ask {
    kNone,
    kLocation,
    kLogin,
    kPermission,
    kLocalName,
    kOnlineName,
    kLocalReplace,
    kPublishedReplace
  };
  enum class Dialog {
    kNone,
    kGalleryFull,
    kReplacePublished,
    kRetryDelete,
    kRetryName,
    kRetryUpload,
    kSaved,
    kEnd
  };

  void LocalSave();
  void OnlineSave();
  void Upload();
  void Retry(Dialog kind, const char* body);
  void Finish(End end);

  SnapshotSaveHost* host_;
  End end_ = End::kRunning;
  Ask ask_ = Ask::kNone;
  Dialog dialog_ = Dialog::kNone;
  int32_t location_ = 0;
  int32_t slot_ = -1;
  int32_t permission_ = 1;
  int32_t freePlaces_ = 0;
  int32_t replaceEntry_ = -1;
  bool online_ = false;
  std::u16string name_;
};

#endif  // ZANVIL_ONLINE_GALLERY_SNAPSHOT_SAVE_FLOW_H_
