/*
 * Connects the game to the memory-card service: it opens the service, issues requests such as
 * save, load and find, and records what the callbacks report. Open must come first, and a bootup
 * check must have made the save info before a save or a save check. A request clears its state and
 * hands the work to the service; Update steps the service, and the callbacks fill in the done flag
 * and result. Completion callbacks also blank the displayed message. The thread and mutex objects
 * lent to the service are released only after it is closed.
 */
#include "framework/storage/plimmc_iface.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "framework/memory/memory_handler.h"
#include "platform/folders/folders.h"
#include "services/core/print.h"

namespace StorageSystem {
namespace {

namespace mc = Plim::MemCard;

MemCardMutex* g_shared_mutex = nullptr;

constexpr int32_t kStatusNames = 15;

ITaggedAllocator* HeapOrDefault(ITaggedAllocator* heap) {
  return heap != nullptr ? heap : MemoryHandler::GetDefaultTaggedAllocator();
}

void* AllocTagged(ITaggedAllocator* heap, size_t size, const char* tag) {
  const AllocParam params(AllocTag::Name, tag);
  void* memory = heap->AllocWithParams(size, &params);
  if (memory == nullptr) Plim::PrintChannel(Plim::kPrintChAlert, "storage: no memory for %s\n", tag);
  return memory;
}

// The text must not be null; callers test for that first.
size_t WideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != u'\0') ++n;
  return n;
}

// Copies at most units - 1 characters and terminates.
void CopyWide(char16_t* out, size_t units, const char16_t* text) {
  size_t n = 0;
  if (text != nullptr) {
    // The bound leaves one unit for the terminator: with units 32, at most 31 are copied. A null
    // text skips the loop and gives an empty string.
    for (; n + 1 < units && text[n] != u'\0'; ++n) out[n] = text[n];
  }
  out[n] = u'\0';
}

// UTF-16 to UTF-8 for the log; unpaired surrogates become U+FFFD.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (size_t i = 0; text[i] != u'\0'; ++i) {
    uint32_t c = text[i];
    // Reading text[i + 1] stays inside the string, because text[i] is not the terminator and the
    // next unit is at worst the terminator itself.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which is written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // The low surrogate has been used up, so the loop must not see it again as an unpaired one.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // The value picks the length: below 0x80 one byte, below 0x800 two, below 0x10000 three,
    // otherwise four. U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// ---- Thread object ----

MemCardThread::MemCardThread(ITaggedAllocator* heap, Entry entry) : heap_(heap), entry_(entry) {}

// The resolved heap is stored in the object, so Release can return the memory to the same
// allocator even when the caller passed null.
MemCardThread* MemCardThread::Create(ITaggedAllocator* heap, Entry entry) {
  heap = HeapOrDefault(heap);
  void* memory = AllocTagged(heap, sizeof(MemCardThread), "MemCard::Static::Thread");
  return memory != nullptr ? new (memory) MemCardThread(heap, entry) : nullptr;
}

MemCardThread::~MemCardThread() {
  // A running thread still uses this object through Run, so its end is awaited before the memory
  // goes away.
  if (started_) Join();
}

// The new object shares the heap and entry function only; priority and stack size set on this one
// are not carried over.
Plim::MemCard::ThreadObject* MemCardThread::CreateAnother() { return Create(heap_, entry_); }

void MemCardThread::AddRef() { ++references_; }

// The count reaching zero destroys the object, so a caller must not touch it after giving up its
// reference.
void MemCardThread::Release() {
  if (--references_ != 0) return;
  // Copied out first, because heap_ may not be read once the destructor has run.
  ITaggedAllocator* heap = heap_;
  this->~MemCardThread();
  heap->Free(this, sizeof(MemCardThread));
}

void MemCardThread::SetStackSize(uint32_t bytes) { stack_size_ = bytes; }

int32_t MemCardThread::Run(uintptr_t argument) {
  // Start sets started_ only after ThreadCreate has returned. Waiting for it here keeps the entry
  // function from running while Start is still at work.
  auto* self = reinterpret_cast<MemCardThread*>(argument);
  while (!self->started_) Plim::ThreadSleep(1);
  return self->entry_(self);
}

// Fails without an entry function, when already started, or while a thread handle is still held. A
// failed creation leaves started_ false, so the destructor will not try to join.
bool MemCardThread::Start() {
  // The core threads bring their own stacks, so no stack buffer is made here.
  if (entry_ == nullptr || started_ || record_.handle != nullptr) return false;
  if (!Plim::ThreadCreate(&record_, &MemCardThread::Run, reinterpret_cast<uintptr_t>(this), stack_size_,
                          priority_)) {
    return false;
  }
  // This releases the new thread from its wait in Run.
  started_ = true;
  return true;
}

// Does nothing without a handle, so it may be called on a thread that was never started.
void MemCardThread::Join() {
  if (record_.handle == nullptr) return;
  Plim::ThreadJoin(&record_, 0);
  Plim::ThreadTerminate(&record_);  // closes the ended thread's handle
  // Keeps the destructor from joining a second time.
  started_ = false;
}

void MemCardThread::Sleep(uint32_t milliseconds) { Plim::ThreadSleep(milliseconds); }

// The level is remembered as well as applied: set before Start, it is used at creation; set later,
// it also changes the live thread.
void MemCardThread::SetPriority(int32_t level) {
  priority_ = level;
  if (record_.handle != nullptr) Plim::ThreadSetPriority(&record_, level);
}

// ---- Mutex object ----

MemCardMutex::MemCardMutex(ITaggedAllocator* heap) : heap_(heap) { Plim::CriticalSectionInit(&section_); }

MemCardMutex* MemCardMutex::Create(ITaggedAllocator* heap) {
  heap = HeapOrDefault(heap);
  void* memory = AllocTagged(heap, sizeof(MemCardMutex), "MemCard::Static::Mutex");
  return memory != nullptr ? new (memory) MemCardMutex(heap) : nullptr;
}

MemCardMutex::~MemCardMutex() {
  Plim::CriticalSectionDelete(&section_);
  // Only the mutex that was published as shared clears the pointer; the interface's other mutex
  // leaves it alone.
  if (g_shared_mutex == this) g_shared_mutex = nullptr;
}

Plim::MemCard::MutexObject* MemCardMutex::GetShared() { return g_shared_mutex; }

void MemCardMutex::AddRef() { ++references_; }

// Works like the thread's Release: the last reference runs the destructor, and the heap pointer is
// saved beforehand because the object is gone when Free is called.
void MemCardMutex::Release() {
  if (--references_ != 0) return;
  ITaggedAllocator* heap = heap_;
  this->~MemCardMutex();
  heap->Free(this, sizeof(MemCardMutex));
}

void MemCardMutex::Lock() { Plim::CriticalSectionEnter(&section_); }

void MemCardMutex::Unlock() { Plim::CriticalSectionLeave(&section_); }

// ---- The interface ----

PlimmcIface::PlimmcIface(ITaggedAllocator* heap) : heap_(HeapOrDefault(heap)) {
  // The store takes whichever of these exist; it needs none of them to work.
  thread_ = MemCardThread::Create(heap_);
  mutex_ = MemCardMutex::Create(heap_);
  shared_mutex_ = MemCardMutex::Create(heap_);
  // Published for GetShared, and null if the allocation was refused.
  g_shared_mutex = shared_mutex_;
}

PlimmcIface::~PlimmcIface() {
  // The service was given thread_ and mutex_ in its configuration, so it is shut down before these
  // references are dropped.
  Close();
  if (thread_ != nullptr) thread_->Release();
  if (mutex_ != nullptr) mutex_->Release();
  if (shared_mutex_ != nullptr) shared_mutex_->Release();
  if (save_info_ != nullptr) heap_->Free(save_info_, sizeof *save_info_);
}

// Without a print function from Open the line is dropped. Output is cut at 511 characters, since
// vsnprintf keeps one byte for the terminator.
void PlimmcIface::Log(const char* format, ...) {
  if (print_ == nullptr) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  print_(text);
}

void PlimmcIface::LogWide(const char* prefix, const char16_t* text) {
  if (print_ == nullptr) return;
  if (text == nullptr) {
    Log("Display NULL str");
    return;
  }
  // The text is converted to UTF-8 first; the limit in Log then applies to bytes, so a long
  // non-Latin text is cut sooner.
  Log("%s%s", prefix, Narrow(text).c_str());
}

void PlimmcIface::LogBanner(const char* format, ...) {
  if (print_ == nullptr) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Log("**************************************************************");
  Log("*");
  // Passed as an argument and not as the format, so a percent sign in an entry name is printed as
  // it is.
  Log("%s", line);
  Log("*");
}

void PlimmcIface::LogResult(int32_t result) {
  switch (result) {
    case mc::RESULT_SUCCESS:
      Log("TaskResult: RESULT_SUCCESS;");
      break;
    case mc::RESULT_FAILED:
      Log("TaskResult: RESULT_FAILED;");
      break;
    case mc::RESULT_CANCELLED:
      Log("TaskResult: RESULT_CANCELLED;");
      break;
    default:
      Log("Unknown TaskResult: %d", result);
      break;
  }
}

void PlimmcIface::LogStatus(int32_t status) {
  // Statuses from 15 up are not looked up; they are logged by number, as is a status whose name
  // comes back null.
  const char* name = status < kStatusNames ? mc::StatusName(status) : nullptr;
  if (name != nullptr) {
    Log("CardStatus: %s", name);
  } else {
    Log("Unknown CardStatus: %d", status);
  }
}

// Base name "save" with slot 3 gives "save3". Each request calls this first, so a changed base
// name or slot takes effect with the next request.
void PlimmcIface::FormatEntryName() {
  // The store cuts names to 31 characters too, so the two always agree.
  const std::string name = std::string(base_name_) + std::to_string(slot_);
  std::snprintf(entry_name_, sizeof entry_name_, "%s", name.c_str());
}

// Blanks every option row and not just those in use, so that no old text is left behind.
void PlimmcIface::EmptyDisplay() {
  message_[0] = u'\0';
  for (auto& row : options_) row[0] = u'\0';
  option_count_ = 0;
}

void PlimmcIface::SetBaseName(const char* base_name) {
  std::snprintf(base_name_, sizeof base_name_, "%s", base_name ? base_name : "");
}

// The interface keeps these pointers without owning them. They must be large enough for the header
// and body lengths given to Open, because OnLoadReady checks file lengths against those and not
// against the buffers.
void PlimmcIface::SetBuffers(void* header_buffer, void* body_buffer) {
  header_buffer_ = header_buffer;
  body_buffer_ = body_buffer;
}

void PlimmcIface::SetMessageArgument(const char16_t* text) {
  CopyWide(message_argument_, kMessageUnits, text);
}

// Gate in front of the requests. When it refuses, it completes the given state as failed, so that
// a caller waiting for done is not left waiting. Bootup check and find pass null because they keep
// their results in other structures and fill those in themselves.
bool PlimmcIface::CanAsk(RequestState* state, bool needs_save_info) {
  if (service_ != nullptr && (!needs_save_info || save_info_ != nullptr)) return true;
  Log(service_ == nullptr ? "*\tNo memory-card service: open it first"
                          : "*\tNo save info: run a bootup check first");
  last_status_ = mc::STATUS_CARD_ERROR;
  if (state != nullptr) {
    state->done = 1;
    state->result = mc::RESULT_FAILED;
  }
  return false;
}

// ---- Opening and stepping ----

void PlimmcIface::Open(const OpenSettings& settings) {
  CopyWide(entry_content_, kTextUnits, settings.entry_content);
  CopyWide(entry_type_, kTextUnits, settings.entry_type);
  header_length_ = settings.header_length;
  body_length_ = settings.body_length;
  print_ = settings.print;
  // Display, pending question and find results start empty, so nothing from an earlier session
  // shows through.
  EmptyDisplay();
  awaiting_answer_ = false;
  find_ = FindResults{};
  mc::Configuration configuration{};
  GetServiceConfig(&configuration, settings);
  CreateService(configuration, settings);
}

// The service allocates from this interface's heap and may receive a null thread or mutex when
// their creation was refused.
void PlimmcIface::GetServiceConfig(mc::Configuration* configuration, const OpenSettings& settings) {
  configuration->allocator = heap_;
  configuration->thread = thread_;
  configuration->mutex = mutex_;
  configuration->message_text = settings.message_text;
}

void PlimmcIface::CreateService(const mc::Configuration& configuration, const OpenSettings& settings) {
  mc::Settings service_settings{};
  CopyWide(service_settings.game_title, 32, settings.game_title);
  service_settings.word0 = 0;
  service_settings.word1 = 0;
  service_settings.flag = 1;
  // Passing this makes the interface the receiver of the service's callbacks.
  service_ = mc::Create(configuration, this, service_settings);

  std::string root;
  if (platform::folders::LocalAppDataFolder(&root)) {
    // A fresh user has no data folder yet: every missing level is made.
    for (size_t at = root.find('/', 1); at != std::string::npos; at = root.find('/', at + 1)) {
      platform::folders::MakeFolder(root.substr(0, at));
    }
    platform::folders::MakeFolder(root);
    root += "/Quelmarck";
    platform::folders::MakeFolder(root);
    root += "/Zanvil";
    platform::folders::MakeFolder(root);
  } else {
    // Without a user data folder the saves go under the current directory.
    root = ".";
  }
  mc::SetRoot(root.c_str());
}

std::string PlimmcIface::EntryNameForSlot(int32_t slot) const {
  // Cut as the store cuts entry names.
  return (std::string(base_name_) + std::to_string(slot)).substr(0, sizeof entry_name_ - 1);
}

const char* PlimmcIface::save_folder() const { return service_ != nullptr ? mc::Root() : ""; }

// The entry name serves as both folder and file name: root "R" and entry "save3" give
// "R/save3/save3". The result is empty before Open and before a name has been formed.
std::string PlimmcIface::entry_path() const {
  if (service_ == nullptr || entry_name_[0] == '\0') return "";
  return std::string(mc::Root()) + "/" + entry_name_ + "/" + entry_name_;
}

// Returns the full path of the moved entry, or an empty string when there is no service or it
// could not move the entry.
std::string PlimmcIface::SetEntryAside() {
  char moved[64] = {};
  if (service_ == nullptr || !mc::SetEntryAside(entry_name_, moved, sizeof moved)) return "";
  Log("*\tDamaged entry %s kept aside as %s", entry_name_, moved);
  return std::string(mc::Root()) + "/" + moved;
}

void PlimmcIface::Update() {
  if (service_ == nullptr) return;
  // Must be called repeatedly while a request is open, as this is what steps the service. The
  // returned operation is kept for OnOperationFailed.
  current_operation_ = mc::Update(static_cast<int32_t>(Plim::GetSystemTickCount()));
  // Gives up a moment of processor time on each step while an operation is under way; an idle
  // service costs no sleep.
  if (current_operation_ != mc::kOpNone) Plim::ThreadSleep(1);
}

// Clearing service_ makes a second Close do nothing and makes CanAsk refuse later requests.
void PlimmcIface::Close() {
  if (service_ == nullptr) return;
  mc::Destroy();
  service_ = nullptr;
}

// Allocated on the first bootup check and reused afterwards; null if the heap refuses, in which
// case the next call tries again.
Plim::MemCard::SaveInfo* PlimmcIface::CreateSaveInfo() {
  if (save_info_ == nullptr) {
    void* memory = AllocTagged(heap_, sizeof(mc::SaveInfo), "MemCard::Static::SaveInfo");
    if (memory != nullptr) save_info_ = new (memory) mc::SaveInfo{};
  }
  return save_info_;
}

// ---- Requests ----

void PlimmcIface::PerformBootupCheck(int32_t /*flag*/, bool load_entry) {
  FormatEntryName();
  LogBanner("*\tPerforming bootup check...");
  // Cleared before the request is made, so that a completion reported by a callback is not wiped
  // out afterwards.
  bootup_.done = 0;
  bootup_.corrupted = 0;
  if (!CanAsk(nullptr, false)) {
    bootup_.done = 1;
    bootup_.status = mc::STATUS_CARD_ERROR;
    return;
  }
  mc::SaveInfo* info = CreateSaveInfo();
  if (info == nullptr) {
    Log("*\tNo memory for the save info");
    bootup_.done = 1;
    bootup_.status = mc::STATUS_CARD_ERROR;
    return;
  }
  // The save info points into this object's own arrays and holds no copies, so a later Open that
  // rewrites them changes what it shows. An empty type text is passed as null.
  info->display_text = entry_type_[0] != u'\0' ? entry_type_ : nullptr;
  info->message_argument = entry_content_;
  info->header_length = header_length_;
  info->body_length = body_length_;
  LogWide("", info->display_text);
  LogWide("", info->message_argument);
  BeforeBootupCheck();
  bootup_.entry_name = entry_name_;
  bootup_.display_text = entry_type_;
  // With load_entry the current entry is handed over as the single item to load; otherwise the
  // list is empty.
  if (load_entry) {
    const mc::LoadItem item{entry_name_, entry_type_};
    mc::BootupCheck(0, 1, &item);
  } else {
    mc::BootupCheck(0, 0, nullptr);
  }
}

void PlimmcIface::SaveGame() {
  FormatEntryName();
  LogBanner("*\tSaving: %s...", entry_name_);
  // Runs before the gate, so preparation happens even when the save is then refused.
  PrepareSave();
  save_.done = 0;
  save_.result = 0;
  // Needs the save info, which only a bootup check creates.
  if (!CanAsk(&save_, true)) return;
  mc::Save(entry_name_, header_buffer_, body_buffer_, save_info_);
}

void PlimmcIface::LoadSaveGame(bool want_header, bool want_body) {
  FormatEntryName();
  LogBanner("*Loading Save Game: %s...", entry_name_);
  load_.result = 0;
  load_corrupted_ = 0;
  load_.done = 0;
  if (!CanAsk(&load_, false)) return;
  // An unwanted part is passed as a null buffer, although its length is still given.
  mc::Load(entry_name_, want_header ? header_buffer_ : nullptr, header_length_,
           want_body ? body_buffer_ : nullptr, body_length_, message_argument_);
}

void PlimmcIface::DeleteSaveGame() {
  FormatEntryName();
  LogBanner("*Deleting : %s...", entry_name_);
  delete_.result = 0;
  delete_.done = 0;
  if (!CanAsk(&delete_, false)) return;
  mc::Delete(entry_name_, message_argument_);
}

void PlimmcIface::FindFiles() {
  FormatEntryName();
  LogBanner("*\tFinding files matching: %s...", entry_name_);
  find_.done = 0;
  find_.result = 0;
  // Drops the previous matches at once; OnEntryFound then counts up again from zero.
  find_.count = 0;
  if (!CanAsk(nullptr, false)) {
    find_.done = 1;
    find_.result = mc::RESULT_FAILED;
    find_.status = mc::STATUS_CARD_ERROR;
    return;
  }
  char pattern[40];
  // Uses the base name without the slot, so "save" searches for "save*" and covers every slot.
  std::snprintf(pattern, sizeof pattern, "%s*", base_name_);
  mc::Find(pattern);
}

// Like SaveGame it needs the save info, but it passes no buffers.
void PlimmcIface::SaveCheck() {
  FormatEntryName();
  LogBanner("*\tSave Check : %s...", entry_name_);
  save_check_.done = 0;
  save_check_.result = 0;
  if (!CanAsk(&save_check_, true)) return;
  mc::SaveCheck(entry_name_, save_info_);
}

// Completes at once, without asking the service, and therefore also works before Open.
void PlimmcIface::CheckCard() {
  FormatEntryName();
  LogBanner("*\tCheckCard: ...");
  last_status_ = mc::STATUS_OK;
  card_check_.done = 1;
  card_check_.result = mc::RESULT_SUCCESS;
}

// This only asks for the change; autosave_on_ follows in OnSetAutosaveDone once the service has
// agreed.
void PlimmcIface::SetAutosave(bool on) {
  FormatEntryName();
  LogBanner("*Setting autosave: %s...", on ? "ON" : "OFF");
  autosave_.done = 0;
  autosave_.result = 0;
  if (!CanAsk(&autosave_, false)) return;
  mc::SetAutosave(on, entry_name_);
}

// Each bit is a separate call. MonitorOff goes through the same three bits, so the two lists must
// stay alike.
void PlimmcIface::MonitorOn() {
  for (uint32_t bit : {1u, 1024u, 512u}) mc::SetMonitor(1, bit);
}

void PlimmcIface::MonitorOff() {
  for (uint32_t bit : {1u, 1024u, 512u}) mc::SetMonitor(0, bit);
}

// Builds the name as FormatEntryName does, but for a given slot and without changing the current
// entry name.
void PlimmcIface::EntryNameOf(int32_t slot, char (&name)[32]) const {
  const std::string text = std::string(base_name_) + std::to_string(slot);
  std::snprintf(name, sizeof name, "%s", text.c_str());
}

// Looks through the results of the last find, so it knows nothing until FindFiles has delivered
// entries. The comparison respects case.
bool PlimmcIface::IsKnownEntry(const char* name) const {
  if (name == nullptr) return false;
  const int32_t count = find_.count < FindResults::kMaxEntries ? find_.count : FindResults::kMaxEntries;
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(find_.names[i], name) == 0) return true;
  }
  return false;
}

// ---- Messages ----

void PlimmcIface::ShowMessage(const char16_t* text, int32_t option_count, const char16_t* const* options) {
  Log(">>>ShowMessage: ENTER");
  if (text == nullptr) {
    Log("Display NULL str");
    message_[0] = u'\0';
  } else {
    LogWide("", text);
    // A text that does not fit is not shown at all rather than cut.
    if (WideLength(text) < static_cast<size_t>(kMessageUnits)) {
      CopyWide(message_, kMessageUnits, text);
    } else {
      message_[0] = u'\0';
    }
  }
  // Limits the count to the rows that exist: -1 becomes 0, and anything above kOptionRows becomes
  // kOptionRows.
  const int32_t rows = option_count < 0 ? 0 : (option_count < kOptionRows ? option_count : kOptionRows);
  option_count_ = rows;
  // Goes through all rows, including unused ones, so that options of an earlier message disappear.
  // A missing option leaves its row blank but still counted, which keeps row numbers in step with
  // the service's options.
  for (int32_t i = 0; i < kOptionRows; ++i) {
    options_[i][0] = u'\0';
    if (i >= rows || options == nullptr || options[i] == nullptr) continue;
    if (WideLength(options[i]) < static_cast<size_t>(kOptionUnits - 1)) {
      CopyWide(options_[i], kOptionUnits, options[i]);
    }
    Log("\tOption %d:", i + 1);
    LogWide("\t", options[i]);
  }
  // Lets AnswerMessage through; a message with zero options expects no answer.
  if (option_count != 0) awaiting_answer_ = true;
  Log(">>>ShowMessage: EXIT");
}

void PlimmcIface::ClearMessage() {
  EmptyDisplay();
  Log(">>>Message cleared");
}

void PlimmcIface::AnswerMessage(int32_t option) {
  // An answer is passed on only while a question is open, so a repeated key press does not reach
  // the service twice.
  if (!awaiting_answer_) return;
  mc::AnswerMessage(option);
  awaiting_answer_ = false;
  EmptyDisplay();
}

// ---- Callbacks ----

void PlimmcIface::OnBootupCheckDone(int32_t status, int32_t port, int32_t save_found, int32_t extra) {
  Log("Bootup check done");
  LogStatus(status);
  Log("\tFirst good card found in port 0x%x", static_cast<unsigned>(port));
  Log("\tSave found: %s", save_found != 0 ? "yes" : "no");
  if (status == mc::STATUS_EXIT_TO_CARD_MANAGER) {
    Log("\tExiting to card manager... %d free blocks are required to save games", extra);
    // The card manager is entered only for this status, and before the results below are stored.
    ExitToCardManager(port, save_found, extra);
  }
  bootup_.port = port;
  bootup_.save_found = save_found;
  bootup_.extra = extra;
  bootup_.status = status;
  bootup_.done = 1;
  if (status == mc::STATUS_ENTRY_CORRUPTED) bootup_.corrupted = 1;
  EmptyDisplay();
}

void PlimmcIface::OnSaveCheckDone(int32_t result, int32_t status) {
  Log("Save check done");
  LogResult(result);
  LogStatus(status);
  EmptyDisplay();
  save_check_.done = 1;
  save_check_.result = result;
  last_status_ = status;
  Log("m_CardStatus %d:", last_status_);
}

void PlimmcIface::OnEntrySaved(const char* entry_name) {
  Log("Entry %s saved successfully", entry_name);
  save_.done = 1;
  save_.result = mc::RESULT_SUCCESS;
  EmptyDisplay();
}

// Tells the service where to put the loaded data. With a body length of 4096 given to Open, an
// entry claiming 4097 is refused with 1 and the output pointers stay untouched. A part of length
// zero needs no buffer.
int32_t PlimmcIface::OnLoadReady(const char* entry_name, uint32_t header_length, uint32_t body_length,
                                 void** header_buffer, void** body_buffer) {
  Log("LoadReady %s: ( %u for header ) & ( %u for body ) buffers", entry_name, header_length, body_length);
  load_.done = 0;
  load_.result = 0;
  load_corrupted_ = 0;
  // The lengths come from the file: more than the buffers hold is a damaged entry.
  if ((header_length != 0 && (header_buffer_ == nullptr || header_length > header_length_)) ||
      (body_length != 0 && (body_buffer_ == nullptr || body_length > body_length_))) {
    Log("*Loading Failed: entry larger than its buffers");
    return 1;
  }
  *header_buffer = header_buffer_;
  *body_buffer = body_buffer_;
  return 0;
}

int32_t PlimmcIface::OnCheckLoadedData(const void* /*body*/) {
  Log("Check validity of loaded data");
  return 0;
}

void PlimmcIface::OnEntryLoaded(const char* entry_name) {
  Log("Entry %s loaded successfully", entry_name);
  load_.done = 1;
  load_.result = mc::RESULT_SUCCESS;
  EmptyDisplay();
}

void PlimmcIface::OnEntryDeleted(const char* entry_name) {
  Log("Entry %s deleted successfully", entry_name);
  delete_.done = 1;
  delete_.result = mc::RESULT_SUCCESS;
  EmptyDisplay();
}

void PlimmcIface::OnClearEntries() { Log("Clearing entries - NOT IMPLMENTED"); }

void PlimmcIface::OnEntryFound(const mc::EntryInfo& info) {
  Log("Entry found:");
  Log("\tName: %s", info.name);
  Log("\tStatus: %s", info.status == mc::STATUS_OK ? "STATUS_OK" : "STATUS_ENTRY_CORRUPTED");
  Log("\tEntry Blocks: %u", info.size);
  Log("\tUser Data Size: %u", info.user_data_size);
  Log("\tCreated: %u", info.created);
  Log("\tLast modified: %u", info.modified);
  Log("\tLast accessed: %u", info.accessed);
  // Entries that were not found, and those beyond kMaxEntries, are logged but not stored, which
  // keeps the index below inside the arrays.
  if (info.status == mc::STATUS_ENTRY_NOT_FOUND || find_.count >= FindResults::kMaxEntries) return;
  // names, info and corrupted are parallel arrays: index i means the same entry in each.
  const int32_t i = find_.count++;
  std::snprintf(find_.names[i], sizeof find_.names[i], "%s", info.name);
  find_.info[i] = info;
  find_.corrupted[i] = info.status == mc::STATUS_ENTRY_CORRUPTED ? 1 : 0;
}

void PlimmcIface::OnFindEntriesDone(int32_t status) {
  Log("Find entries done");
  LogStatus(status);
  EmptyDisplay();
  last_status_ = status;
  find_.done = 1;
  find_.status = status;
  // The search itself has succeeded even if nothing matched; callers tell the difference by count.
  find_.result = mc::RESULT_SUCCESS;
}

void PlimmcIface::OnRetrying(int32_t status) { Log("Retrying; status = %d...", status); }

// Common end for failed operations: records the status, blanks the display and then completes the
// state of the request concerned.
void PlimmcIface::OnOperationFailed(int32_t result, int32_t status) {
  LogResult(result);
  LogStatus(status);
  Log("m_CardStatus %d:", status);
  EmptyDisplay();
  last_status_ = status;
  const bool corrupted = status == mc::STATUS_ENTRY_CORRUPTED;
  // The failure is credited to the operation that Update last stored. One without a case here
  // leaves its trace only in last_status_.
  switch (current_operation_) {
    case mc::kOpBootupCheck:
      bootup_.done = 1;
      bootup_.status = status;
      if (corrupted) {
        bootup_.corrupted = 1;
        Log("*Loading Failed: load data corrupted");
      }
      break;
    case mc::kOpSaveCheck:
      save_check_ = {1, result};
      break;
    case mc::kOpSave:
      save_ = {1, result};
      break;
    case mc::kOpLoad:
      load_ = {1, result};
      if (corrupted) {
        // Kept apart from the result, so callers can tell a damaged entry from other load
        // failures.
        load_corrupted_ = 1;
        Log("*Loading Failed: load data corrupted");
      }
      break;
    case mc::kOpDelete:
      delete_ = {1, result};
      break;
    case mc::kOpFind:
      find_.done = 1;
      find_.result = result;
      find_.status = status;
      break;
    case mc::kOpAutosave:
      autosave_ = {1, result};
      break;
    default:
      break;
  }
}

void PlimmcIface::OnCardChecked(const mc::CardInfo& info) {
  Log("Card Checked...");
  Log("\tCardId: [%d]", info.card_id);
  // A plus sign marks a value that is only a lower bound: 2000 is then logged as "2000+".
  Log("\tFree space: %d%s", info.free_space, info.free_is_lower_bound ? "+" : "");
  Log("\tTotal space: %d%s", info.total_space, info.total_is_lower_bound ? "+" : "");
  Log("\tFree files: %d", info.free_files);
  if (info.status == mc::STATUS_CARD_UNFORMATTED) Log("\tCard is unformatted");
  if (info.status == mc::STATUS_NO_CARD) Log("\tCard not found");
  card_check_ = {1, mc::RESULT_SUCCESS};
  last_status_ = info.status;
  EmptyDisplay();
}

// On failure autosave_on_ keeps its earlier value, and only then is the status recorded.
void PlimmcIface::OnSetAutosaveDone(int32_t result, int32_t status, int32_t on) {
  EmptyDisplay();
  autosave_ = {1, result};
  if (result == mc::RESULT_SUCCESS) {
    Log("\tSetAutosave succeeded:");
    autosave_on_ = on == 1 ? 1 : 0;
    Log(autosave_on_ ? "\tAutosave enabled" : "\tAutosave disabled");
  } else {
    Log("\tSetAutosave failed: ");
    LogStatus(status);
    last_status_ = status;
  }
}

void PlimmcIface::OnCardRemoved() {
  Log("\tCard was removed!");
  // Autosave counts as off once the card is gone.
  autosave_on_ = 0;
  card_removed_ = 1;
}

void PlimmcIface::OnSetMonitorDone(int32_t status, int32_t monitor_mode) {
  Log("\tSetMonitor done: ");
  LogStatus(status);
  last_status_ = status;
  monitor_.done = 1;
  // Only mode 1 leaves the monitor marked as on; mode 2 also records that the user cancelled.
  if (monitor_mode == 1) {
    monitor_.on = 1;
    Log("\tMonitor on");
  } else if (monitor_mode == 2) {
    monitor_.on = 0;
    monitor_.cancelled = 1;
    Log("\tMonitor on, user cancelled");
  } else {
    monitor_.on = 0;
    Log("\tMonitor off");
  }
  EmptyDisplay();
}

// Logs the result and then takes the same path as a card change, so both end up in last_status_.
void PlimmcIface::OnCardStatus(int32_t result, int32_t status) {
  LogResult(result);
  OnCardChanged(status);
}

void PlimmcIface::OnCardChanged(int32_t status) {
  Log("CardChanged callback:");
  LogStatus(status);
  last_status_ = status;
}

}  // namespace StorageSystem
