// The save store: console-style memory-card operations (boot-up check, save
// check, save, load, delete, find, autosave switch, card check and card
// monitoring) over one folder per save entry under a save root on the local
// disk.
//
// One service object exists at a time; its client creates it, steps it with
// Update once per frame and hears every result through the callbacks of
// `Client`. No call blocks on the user: each operation is a small state
// machine that advances one state per Update, and states that wait for the
// answer to a message stay put until AnswerMessage. Everything runs on the
// thread that calls Update and the operations (the main thread); the thread
// and mutex objects of the configuration are only held.
//
// Memory: the service state, its request chain and its load lists come from
// the allocator of the configuration, each block asked for with the default
// alignment only. Create answers null when that allocator refuses the
// service; a block refused later, in the middle of an operation, ends the
// process, as exhausting the game's memory-card heap does anyway.
//
// An entry is the file <root>/<name>/<name>: a 28-byte little-endian header
// ("20CM" magic, total size, header length, body length, checksums of the
// header data, of the body and of the header's first 24 bytes), the header
// data and the body. A save goes to a temporary file that replaces the entry
// only once it is complete and on the disk, readable by the user only. A load
// refuses, with STATUS_ENTRY_CORRUPTED and without touching the caller's
// buffers, a file whose header does not match its size, whose lengths exceed
// the caller's buffers or whose data checksums do not match.
#ifndef ZANVIL_SERVICES_MEMCARD_MEMCARD_H_
#define ZANVIL_SERVICES_MEMCARD_MEMCARD_H_

#include <cstddef>
#include <cstdint>

#include "framework/memory/allocator.h"

namespace Plim {
namespace MemCard {

// Task result of every completion.
enum Result : int32_t {
  RESULT_SUCCESS = 0,
  RESULT_FAILED = 1,
  RESULT_CANCELLED = 2,
  RESULT_RETRY = 3,
  RESULT_IN_PROGRESS = 4,
};

// Card status of every completion (13 has no name). Here only 0, 7, 8, 9, 11
// (the disk or the user's quota is full) and 12 (the save folder cannot be
// written: read-only or not allowed) occur.
enum Status : int32_t {
  STATUS_OK = 0,
  STATUS_NO_CARD = 1,
  STATUS_CARD_CHANGED = 2,
  STATUS_CARD_REMOVED = 3,
  STATUS_CARD_UNFORMATTED = 4,
  STATUS_CARD_DAMAGED = 5,
  STATUS_WRONG_DEVICE = 6,
  STATUS_CARD_ERROR = 7,
  STATUS_ENTRY_CORRUPTED = 8,
  STATUS_ENTRY_NOT_FOUND = 9,
  STATUS_ENTRY_DELETED = 10,
  STATUS_INSUFFICIENT_SPACE = 11,
  STATUS_CANNOTMOUNT = 12,
  STATUS_EXIT_TO_CARD_MANAGER = 14,
};
// "STATUS_OK" and so on; null for 13 and unknown values.
const char* StatusName(int32_t status);

// Operation codes, as Update answers them.
enum Operation : int32_t {
  kOpNone = 0,
  kOpCardCheck = 1,
  kOpBootupCheck = 2,
  kOpSaveCheck = 4,
  kOpSave = 8,
  kOpLoad = 16,
  kOpDelete = 32,
  kOpFind = 64,
  kOpAutosave = 128,
  kOpMonitorCardCheck = 256,
};

// Message identifiers handed to the configuration's text function.
enum MessageId : int32_t {
  kMsgMessagesVersion = 1,
  kMsgCompatibleVersion = 2,
  kMsgYes = 3,
  kMsgNo = 4,
  kMsgContinue = 5,
  kMsgHarddriveName = 6,
  kMsgSaveOverwriteConfirm = 7,
  kMsgSaveComplete = 8,
  kMsgSaveFailed = 9,
  kMsgLoadComplete = 10,
  kMsgLoadFailed = 11,
  kMsgDeleteConfirm = 12,
  kMsgDeleteComplete = 13,
  kMsgDeleteFailed = 14,
};

// Bits of SetMonitor's masks: a message whose bit is suppressed is not shown
// and the answer in brackets is taken for it.
enum MessageBit : uint32_t {
  kBitSaveOverwriteConfirm = 0x100,  // (YES)
  kBitSaveComplete = 0x400,
  kBitSaveFailed = 0x800,
  kBitLoadComplete = 0x4000,
  kBitLoadFailed = 0x8000,
  kBitDeleteConfirm = 0x10000,  // (YES)
  kBitDeleteComplete = 0x40000,
  kBitDeleteFailed = 0x80000,
};

constexpr int32_t kAnswerNo = 1;
constexpr int32_t kAnswerYes = 2;
constexpr int32_t kAnswerContinue = 1;

constexpr uint32_t kEntryMagic = 0x4D433032;  // "20CM"
constexpr uint32_t kEntryHeaderSize = 28;
constexpr size_t kMaxEntryName = 31;  // longer names are cut

// The entry checksum: 0 below 4 bytes; a most-significant-bit-first CRC over
// the run with no zero bytes appended ("abcd" gives 0x61626364).
uint32_t Checksum(const void* data, size_t size);

struct EntryHeader {
  uint32_t magic;
  uint32_t total_size;
  uint32_t header_length;
  uint32_t body_length;
  uint32_t header_checksum;
  uint32_t body_checksum;
  uint32_t self_checksum;
};
// The header of an entry holding these two blocks.
EntryHeader MakeEntryHeader(const void* header_data, uint32_t header_length, const void* body,
                            uint32_t body_length);
void EncodeEntryHeader(const EntryHeader& header, uint8_t out[kEntryHeaderSize]);
// Decodes the fields; false when the magic, the self checksum or the total
// size (against the file's length) is wrong.
bool DecodeEntryHeader(const uint8_t in[kEntryHeaderSize], uint64_t file_length, EntryHeader* header);

// Times are seconds since 2000-01-01 00:00 local time (0 for earlier times).
struct EntryInfo {
  char name[kMaxEntryName + 1];
  int32_t status;  // STATUS_OK, or STATUS_ENTRY_CORRUPTED when the file is missing or short
  uint32_t size;
  uint32_t user_data_size;
  uint32_t created;
  uint32_t modified;
  uint32_t accessed;
};

struct CardInfo {
  int32_t card_id;
  int32_t status;
  int32_t free_space;  // allocation units
  int32_t free_files;
  int32_t total_space;
  // Set when the true value is larger than the field can hold.
  int32_t free_is_lower_bound;
  int32_t total_is_lower_bound;
};

// Supplied by the client; the service reads the lengths and the message argument.
struct SaveInfo {
  const char16_t* display_text;
  const char16_t* message_argument;
  uint32_t header_length;
  uint32_t body_length;
};

struct LoadItem {
  const char* entry_name;
  const char16_t* message_argument;
};

// Reference-counted objects of the client that the service holds for the
// life of its card device. The operations are in the client's slot order.
class ThreadObject {
 public:
  virtual ThreadObject* CreateAnother() = 0;
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  virtual void SetStackSize(uint32_t bytes) = 0;
  virtual bool Start() = 0;
  virtual void Join() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  virtual void SetPriority(int32_t level) = 0;

 protected:
  virtual ~ThreadObject() = default;
};

class MutexObject {
 public:
  virtual MutexObject* GetShared() = 0;
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

 protected:
  virtual ~MutexObject() = default;
};

// Maps a message identifier to its template; "%1" stands for the message's
// argument. The text may live only until the next call.
using MessageTextFunction = const char16_t* (*)(int32_t id);

struct Configuration {
  // Every block of the service comes from here (null: the default
  // allocator); it must outlive the service.
  ITaggedAllocator* allocator;
  ThreadObject* thread;
  MutexObject* mutex;
  MessageTextFunction message_text;
};

// Stored, used by no operation.
struct Settings {
  char16_t game_title[32];
  int32_t word0;
  int32_t word1;
  int32_t flag;
};

// The client's callbacks, in the slots of its table. Texts handed over live
// until the service's fifth message after them; entry names until the call
// returns.
class Client {
 public:
  virtual void ShowMessage(const char16_t* text, int32_t option_count, const char16_t* const* options) = 0;
  virtual void ClearMessage() = 0;
  virtual void OnBootupCheckDone(int32_t status, int32_t port, int32_t save_found, int32_t extra) = 0;
  virtual void OnSaveCheckDone(int32_t result, int32_t status) = 0;
  virtual void OnEntrySaved(const char* entry_name) = 0;
  // 0 accepts and fills both buffers (each large enough for its length); 1 refuses.
  virtual int32_t OnLoadReady(const char* entry_name, uint32_t header_length, uint32_t body_length,
                              void** header_buffer, void** body_buffer) = 0;
  virtual int32_t OnCheckLoadedData(const void* body) = 0;
  virtual void OnEntryLoaded(const char* entry_name) = 0;
  virtual void OnEntryDeleted(const char* entry_name) = 0;
  virtual void OnClearEntries() = 0;
  virtual void OnEntryFound(const EntryInfo& info) = 0;
  virtual void OnFindEntriesDone(int32_t status) = 0;
  virtual void OnRetrying(int32_t status) = 0;
  virtual void OnOperationFailed(int32_t result, int32_t status) = 0;
  virtual void OnCardChecked(const CardInfo& info) = 0;
  virtual void OnSetAutosaveDone(int32_t result, int32_t status, int32_t on) = 0;
  virtual void OnCardRemoved() = 0;
  virtual void OnSetMonitorDone(int32_t status, int32_t monitor_mode) = 0;
  virtual void OnCardStatus(int32_t result, int32_t status) = 0;
  virtual void OnCardChanged(int32_t status) = 0;

 protected:
  virtual ~Client() = default;
};

struct Service;

// Creates the service on the first call (null when its allocator refuses
// the memory); later calls return it unchanged.
Service* Create(const Configuration& configuration, Client* client, const Settings& settings);
void Destroy();
// Runs one state of the current operation; answers the current operation
// code afterwards (0 when idle, kOpMonitorCardCheck while monitoring checks
// the card). The elapsed time is not used.
int32_t Update(int32_t elapsed_ms);
// Stores the absolute form of the path as the save root ("." until then).
void SetRoot(const char* path);
// The save root (valid until the next SetRoot); "" without a service.
const char* Root();
// The status of a write that failed with this system error number.
int32_t WriteFailureStatus(int error);
// Keeps a damaged entry out of the way of new saves: its folder is renamed
// to "<name>-damaged" (or "<name>-damaged2" and on when taken), at once and
// on the calling thread. False when there is no such folder or the rename
// failed; `new_name` (may be null) receives the folder's new name.
bool SetEntryAside(const char* entry_name, char* new_name, size_t new_name_size);
// False while a save writes its file or a delete removes files.
bool IsIdle();

// Operations: each returns at once; its end arrives through the callbacks.
// Without a service they do nothing. Started while another runs, an operation
// waits for it in the next slot of the running chain (replacing what waited
// there); BootupCheck abandons whatever runs and starts afresh.
void CheckCard(int32_t word);
void BootupCheck(int32_t options, int32_t item_count, const LoadItem* items);
void SaveCheck(const char* entry_name, const SaveInfo* info);
// The buffers are read when the file is written and must stay valid until then.
void Save(const char* entry_name, const void* header, const void* body, const SaveInfo* info);
// Reads into the buffers given (null: not wanted), each at most its capacity;
// with neither buffer the client's OnLoadReady supplies both.
void Load(const char* entry_name, void* header, uint32_t header_capacity, void* body, uint32_t body_capacity,
          const char16_t* message_argument);
void Delete(const char* entry_name, const char16_t* message_argument);
void DeleteList(int32_t count, const char* const* entry_names, const char16_t* message_argument);
// Reports every folder of the root that matches the pattern ('*' and '?',
// letters in either case).
void Find(const char* pattern);
// On completes at the next Update, off at once.
void SetAutosave(bool on, const char* entry_name);

// The 1-based option chosen for the message on show (0: none yet).
void AnswerMessage(int32_t option);
// Mode 1 suppresses the bits, mode 2 forces them shown, any other clears both.
void SetMonitor(int32_t mode, uint32_t bits);
// Card monitoring: one card check per Update, changes reported through OnCardStatus.
void SetMonitorMode(bool on);

}  // namespace MemCard
}  // namespace Plim

#endif  // ZANVIL_SERVICES_MEMCARD_MEMCARD_H_
