// The framework's storage interface: the one object through which the game
// saves, finds, loads and deletes its profile entries in the save store.
//
// Toward the game it offers requests on numbered entries (the base name
// followed by the slot number: "ZANVIL0") and keeps, for each kind of
// request, a "done" flag and a result (RESULT_SUCCESS, RESULT_FAILED,
// RESULT_CANCELLED) plus small result records; the game's storage tasks poll
// them once per frame. Toward the save store it is the client: it creates the
// store on Open, puts the saves under <local application data>/Quelmarck/
// Zanvil (the current folder when there is no such folder), steps the store
// in Update, answers its callbacks and holds its messages until the player
// answers them. Every step is logged through the print function given to
// Open (nothing is logged before).
//
// Memory: the thread object, the mutex objects and the save info come from
// the memory-card heap given at construction (the game's "PMCHeap"), which
// the interface also hands to the store for all of its blocks; the heap
// must outlive the interface. When the heap refuses the save info, the
// boot-up check fails at once and the requests that need it keep failing.
//
// Main thread only; the thread object it makes for the store is never
// started and its mutexes are never locked. A request made before Open, or a
// save before a boot-up check has made the save info, ends at once as
// RESULT_FAILED. A load never accepts more than the buffer lengths given to
// Open.
#ifndef ZANVIL_FRAMEWORK_STORAGE_PLIMMC_IFACE_H_
#define ZANVIL_FRAMEWORK_STORAGE_PLIMMC_IFACE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/memory/allocator.h"
#include "services/core/core_threads.h"
#include "services/memcard/memcard.h"

namespace StorageSystem {

class PlimmcIface;

// Receives each log line, without a newline.
using PrintFunction = void (*)(const char* text);

struct OpenSettings {
  PlimmcIface* client;
  const char16_t* game_title;
  const char16_t* entry_type;
  const char16_t* entry_content;
  uint32_t header_length;
  uint32_t body_length;
  PrintFunction print;
  Plim::MemCard::MessageTextFunction message_text;
};

struct RequestState {
  int32_t done;
  int32_t result;
};

struct BootupResult {
  int32_t done;
  int32_t corrupted;
  int32_t port;
  int32_t save_found;
  int32_t extra;
  int32_t status;
  const char* entry_name;
  const char16_t* display_text;
  // The found word counts only when the check ended well or with a corrupted entry.
  bool SaveFound() const {
    return (status == Plim::MemCard::STATUS_OK || status == Plim::MemCard::STATUS_ENTRY_CORRUPTED) &&
           save_found != 0;
  }
};

struct MonitorState {
  int32_t done;
  int32_t on;
  int32_t cancelled;
};

struct FindResults {
  static constexpr int32_t kMaxEntries = 3;
  int32_t done;
  int32_t status;
  int32_t result;
  int32_t count;
  char names[kMaxEntries][32];
  int32_t corrupted[kMaxEntries];
  Plim::MemCard::EntryInfo info[kMaxEntries];
  uint32_t LastModified(int32_t i) const { return info[i].modified; }
  const char* InfoName(int32_t i) const { return info[i].name; }
};

// The thread object handed to the save store: reference-counted, made with
// count 1 on a heap ("MemCard::Static::Thread") and given back to it by the
// last release. Start runs the entry on a core thread once it has been told
// it started.
class MemCardThread : public Plim::MemCard::ThreadObject {
 public:
  using Entry = int32_t (*)(MemCardThread* thread);
  static constexpr uint32_t kDefaultStackSize = 4096;

  // Null when the heap refuses the memory.
  static MemCardThread* Create(ITaggedAllocator* heap, Entry entry = nullptr);
  ThreadObject* CreateAnother() override;
  void AddRef() override;
  void Release() override;
  void SetStackSize(uint32_t bytes) override;
  bool Start() override;
  void Join() override;
  void Sleep(uint32_t milliseconds) override;
  void SetPriority(int32_t level) override;
  int32_t references() const { return references_; }

 protected:
  ~MemCardThread() override;

 private:
  MemCardThread(ITaggedAllocator* heap, Entry entry);
  static int32_t Run(uintptr_t argument);

  ITaggedAllocator* heap_;
  int32_t references_ = 1;
  Entry entry_;
  uint32_t stack_size_ = kDefaultStackSize;
  Plim::ThreadRecord record_{};
  int32_t priority_ = 0;
  std::atomic<bool> started_{false};
};

// The mutex object handed to the save store (a core critical section),
// made on a heap ("MemCard::Static::Mutex") like the thread object.
class MemCardMutex : public Plim::MemCard::MutexObject {
 public:
  // Null when the heap refuses the memory.
  static MemCardMutex* Create(ITaggedAllocator* heap);
  // The process-wide second mutex the interface makes; null before.
  MutexObject* GetShared() override;
  void AddRef() override;
  void Release() override;
  void Lock() override;
  void Unlock() override;
  int32_t references() const { return references_; }

 protected:
  ~MemCardMutex() override;

 private:
  friend class PlimmcIface;
  explicit MemCardMutex(ITaggedAllocator* heap);

  ITaggedAllocator* heap_;
  int32_t references_ = 1;
  Plim::CriticalSectionRecord section_{};
};

class PlimmcIface : public Plim::MemCard::Client {
 public:
  static constexpr int32_t kMessageUnits = 300;
  static constexpr int32_t kOptionUnits = 64;
  static constexpr int32_t kOptionRows = 4;
  static constexpr int32_t kTextUnits = 96;

  // heap: the memory-card heap (null: the default allocator).
  explicit PlimmcIface(ITaggedAllocator* heap = nullptr);
  ~PlimmcIface() override;
  PlimmcIface(const PlimmcIface&) = delete;
  PlimmcIface& operator=(const PlimmcIface&) = delete;

  // ---- Callbacks of the save store ----
  void ShowMessage(const char16_t* text, int32_t option_count, const char16_t* const* options) override;
  void ClearMessage() override;
  void OnBootupCheckDone(int32_t status, int32_t port, int32_t save_found, int32_t extra) override;
  void OnSaveCheckDone(int32_t result, int32_t status) override;
  void OnEntrySaved(const char* entry_name) override;
  int32_t OnLoadReady(const char* entry_name, uint32_t header_length, uint32_t body_length,
                      void** header_buffer, void** body_buffer) override;
  int32_t OnCheckLoadedData(const void* body) override;
  void OnEntryLoaded(const char* entry_name) override;
  void OnEntryDeleted(const char* entry_name) override;
  void OnClearEntries() override;
  void OnEntryFound(const Plim::MemCard::EntryInfo& info) override;
  void OnFindEntriesDone(int32_t status) override;
  void OnRetrying(int32_t status) override;
  void OnOperationFailed(int32_t result, int32_t status) override;
  void OnCardChecked(const Plim::MemCard::CardInfo& info) override;
  void OnSetAutosaveDone(int32_t result, int32_t status, int32_t on) override;
  void OnCardRemoved() override;
  void OnSetMonitorDone(int32_t status, int32_t monitor_mode) override;
  void OnCardStatus(int32_t result, int32_t status) override;
  void OnCardChanged(int32_t status) override;

  // ---- The game's side ----
  virtual void Update();
  virtual void Close();
  virtual const BootupResult& GetBootupResult() const { return bootup_; }
  virtual const RequestState& GetSaveCheckResult() const { return save_check_; }
  virtual void FindFiles();
  virtual const FindResults& GetFindResults() const { return find_; }
  virtual const MonitorState& GetMonitorState() const { return monitor_; }
  // The 1-based option; ignored unless a message awaits an answer.
  virtual void AnswerMessage(int32_t option);
  virtual void CreateService(const Plim::MemCard::Configuration& configuration, const OpenSettings& settings);
  virtual void GetServiceConfig(Plim::MemCard::Configuration* configuration, const OpenSettings& settings);
  // Null when the heap refuses the memory; later calls give the same record.
  virtual Plim::MemCard::SaveInfo* CreateSaveInfo();
  virtual void PrepareSave() {}
  virtual void ExitToCardManager(int32_t /*port*/, int32_t /*save_found*/, int32_t /*extra*/) {}
  virtual void Open(const OpenSettings& settings);
  virtual void PerformBootupCheck(int32_t flag, bool load_entry);
  virtual void SetAutosave(bool on);
  virtual void LoadSaveGame(bool want_header, bool want_body);
  virtual void DeleteSaveGame();
  virtual void SaveGame();
  // Saves the live profile into the current entry; the game's client copies
  // the profile into what it saves first, the base saves what it holds.
  virtual void SaveProfile() { SaveGame(); }
  virtual void BeforeBootupCheck() {}

  void CheckCard();
  void SaveCheck();
  void MonitorOn();
  void MonitorOff();
  // True when the name equals, byte for byte, one of the entries the last find kept.
  bool IsKnownEntry(const char* name) const;
  // The entry name of a slot: the base name followed by the number ("ZANVIL0").
  std::string EntryNameForSlot(int32_t slot) const;
  // Where the saves are: the save store's root folder ("" before Open). The
  // one place the game learns the saves' location.
  const char* save_folder() const;
  // The file of the current entry under the save folder ("" before Open).
  std::string entry_path() const;
  // Moves the current entry, found damaged, out of the way of new saves
  // ("<entry>-damaged" beside it); the folder it now has, or "" when nothing
  // was moved.
  std::string SetEntryAside();

  // ---- Set by the game's client class ----
  void SetSlot(int32_t slot) { slot_ = slot; }
  int32_t slot() const { return slot_; }
  // The entry name of a slot: the base name followed by the slot number, cut
  // to 31 characters as the entry names are.
  void EntryNameOf(int32_t slot, char (&name)[32]) const;
  // At most 31 characters are kept.
  void SetBaseName(const char* base_name);
  // The save header and save image; each must hold the length given to Open.
  void SetBuffers(void* header_buffer, void* body_buffer);
  // Shown in the load-failed and delete messages.
  void SetMessageArgument(const char16_t* text);

  // ---- Polled by the game's storage tasks ----
  const RequestState& card_check() const { return card_check_; }
  const RequestState& save() const { return save_; }
  const RequestState& load() const { return load_; }
  int32_t load_corrupted() const { return load_corrupted_; }
  const RequestState& delete_state() const { return delete_; }
  const RequestState& autosave() const { return autosave_; }
  int32_t autosave_on() const { return autosave_on_; }
  int32_t card_removed() const { return card_removed_; }
  // The game has heard of the removal / has answered the message its own way.
  void ClearCardRemoved() { card_removed_ = 0; }
  void ClearAwaitingAnswer() { awaiting_answer_ = false; }
  int32_t last_status() const { return last_status_; }
  const char* entry_name() const { return entry_name_; }
  const char16_t* message_text() const { return message_; }
  const char16_t* option_text(int32_t row) const { return options_[row]; }
  int32_t option_count() const { return option_count_; }
  bool awaiting_answer() const { return awaiting_answer_; }
  bool has_service() const { return service_ != nullptr; }

 private:
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogWide(const char* prefix, const char16_t* text);
  void LogBanner(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogResult(int32_t result);
  void LogStatus(int32_t status);
  void FormatEntryName();
  void EmptyDisplay();
  // False, with the request failed at once, when there is no store to ask.
  bool CanAsk(RequestState* state, bool needs_save_info);

  int32_t slot_ = 0;
  void* header_buffer_ = nullptr;
  void* body_buffer_ = nullptr;
  char16_t message_argument_[kMessageUnits] = {};
  char entry_name_[32] = {};
  char base_name_[32] = {};
  ITaggedAllocator* heap_;
  Plim::MemCard::SaveInfo* save_info_ = nullptr;

  RequestState card_check_{0, 0};
  RequestState save_{1, 0};
  RequestState load_{1, 0};
  int32_t load_corrupted_ = 0;
  RequestState delete_{1, 0};
  RequestState autosave_{1, 0};
  int32_t autosave_on_ = 0;
  int32_t card_removed_ = 0;
  int32_t last_status_ = 0;

  char16_t message_[kMessageUnits] = {};
  char16_t options_[kOptionRows][kOptionUnits] = {};
  int32_t option_count_ = 0;
  bool awaiting_answer_ = false;

  Plim::MemCard::Service* service_ = nullptr;
  int32_t current_operation_ = 0;
  MemCardThread* thread_ = nullptr;
  MemCardMutex* mutex_ = nullptr;
  MemCardMutex* shared_mutex_ = nullptr;

  char16_t entry_content_[kTextUnits] = {};
  char16_t entry_type_[kTextUnits] = {};
  uint32_t header_length_ = 0;
  uint32_t body_length_ = 0;
  PrintFunction print_ = nullptr;

  BootupResult bootup_{};
  MonitorState monitor_{1, 0, 0};
  FindResults find_{};
  RequestState save_check_{1, 0};
};

}  // namespace StorageSystem

#endif  // ZANVIL_FRAMEWORK_STORAGE_PLIMMC_IFACE_H_
