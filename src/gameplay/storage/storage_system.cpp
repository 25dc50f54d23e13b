/*
 * Carries out the game's saves and loads on the memory card and keeps a message dialog in step
 * with them. Before each request the client points its base class at its own header array and at
 * level storage's image; a finished load comes back through OnEntryLoaded. The module owns the
 * client and steps it from Update. Message changes travel the other way, through a plain callback
 * that compares them with message_shown_ and then calls the shared dialog function. Text sources
 * are handed over when the message table and client are made, so they must be set before Start.
 */
#include "gameplay/storage/storage_system.h"

#include <cstring>
#include <new>

#include "framework/locale/locale.h"
#include "framework/memory/memory_handler.h"
#include "framework/text/name_hash.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/unlock/unlock_manager.h"
#include "services/core/print.h"
#include "services/memcard/memcard.h"

namespace Storage {
namespace {

// Shared by every System and independent of Start and Stop, so a dialog can be installed before
// the module runs.
System::MessageDialogFunction g_message_dialog = nullptr;

// Writes the low byte first whatever the host's byte order: 2024 (0x7E8) becomes E8 07 00 00.
void PutU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

// The heap object is built by placement new in MemoryHandler memory, so it must be released
// through DestroyHeap and not by delete.
LocalAllocator* MakeHeap(const char* name, const char* tag) {
  void* memory = MemoryHandler::Alloc(sizeof(LocalAllocator), tag, __FILE__, __LINE__);
  if (memory == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "storage: no memory for the %s heap\n", name);
    return nullptr;
  }
  auto* heap =
      new (memory) LocalAllocator(System::kHeapSize, name, MemoryHandler::GetDefaultTaggedAllocator());
  // The constructor reports failure only through created(), and an object that failed must still
  // be destroyed before its memory is freed.
  if (!heap->created()) {
    heap->~LocalAllocator();
    MemoryHandler::Free(memory);
    Plim::PrintChannel(Plim::kPrintChAlert, "storage: the %s heap could not be made\n", name);
    return nullptr;
  }
  return heap;
}

// Takes the pointer by reference to null it, and accepts null, so Stop can pass a heap that was
// never made.
void DestroyHeap(LocalAllocator*& heap) {
  if (heap == nullptr) return;
  heap->~LocalAllocator();
  MemoryHandler::Free(heap);
  heap = nullptr;
}

}  // namespace

// ---- The client ----

ClientPMCGameInterface::ClientPMCGameInterface(ITaggedAllocator* heap, StringTableFinder finder,
                                               StringKeyFilter filter)
    : PlimmcIface(heap), finder_(finder), filter_(filter) {
  SetBaseName("ZANVIL");
  AttachSaveImage();
}

void ClientPMCGameInterface::AttachSaveImage() {
  // The body is level storage's save image once it exists. An image of an
  // unknown layout is never written over: saves then carry no body, which
  // the save store refuses.
  LevelStorage& storage = LevelStorage::Get();
  // Worked out afresh for each request, because level storage may be initialised or turn read-only
  // after the client was made.
  SetBuffers(header_, storage.initialised() && !storage.read_only() ? storage.image() : nullptr);
}

ClientPMCGameInterface::~ClientPMCGameInterface() = default;

void ClientPMCGameInterface::SetCompletionCallback(CompletionFunction function, void* context) {
  completion_ = function;
  completion_context_ = context;
}

void ClientPMCGameInterface::Complete() {
  if (completion_ != nullptr) completion_(completion_context_);
}

const char16_t* ClientPMCGameInterface::FindText(const char* key) const {
  if (finder_ == nullptr) return nullptr;
  if (filter_ != nullptr) {
    // The filter may swap the key for another; null from it keeps the key as given.
    const char* filtered = filter_(key);
    if (filtered != nullptr) key = filtered;
  }
  const char16_t* text = finder_(HashNameNoCase(key));
  return text != nullptr && text[0] != u'\0' ? text : nullptr;
}

void ClientPMCGameInterface::ShowMessage(const char16_t* text, int32_t option_count,
                                         const char16_t* const* options) {
  // The base class goes first, since the callback run by Complete reads message_text() to decide
  // whether a message is up.
  PlimmcIface::ShowMessage(text, option_count, options);
  Complete();
}

void ClientPMCGameInterface::ClearMessage() {
  PlimmcIface::ClearMessage();
  Complete();
}

void ClientPMCGameInterface::PerformBootupCheck(int32_t flag, bool load_entry) {
  if (FindText("TRC_MEMCARDSAVEGAMEFILENAME") != nullptr) {
    // The entry keeps its base name here; skipping the check instead would
    // leave the boot-up result pending for good.
    Plim::PrintChannel(Plim::kPrintChDebug, "storage: localised save file name not used\n");
  }
  // A check that loads the entry fills the save image, which level storage
  // then takes in (its profile, unlocks and levels).
  AttachSaveImage();
  // Remembered because the entry arrives in a later update, where OnEntryLoaded needs to know
  // whether the body was asked for.
  body_wanted_ = load_entry;
  PlimmcIface::PerformBootupCheck(flag, load_entry);
}

void ClientPMCGameInterface::LoadSaveGame(bool want_header, bool want_body) {
  const char16_t* entry_type = FindText("ENTRYTYPE");
  SetMessageArgument(entry_type != nullptr ? entry_type : u"@@@SaveGame@@@");
  AttachSaveImage();
  body_wanted_ = want_body;
  PlimmcIface::LoadSaveGame(want_header, want_body);
}

void ClientPMCGameInterface::OnEntryLoaded(const char* entry_name) {
  PlimmcIface::OnEntryLoaded(entry_name);
  LevelStorage& storage = LevelStorage::Get();
  // A load of the header alone brings no new image, so level storage is not told to take one in.
  if (body_wanted_ && storage.initialised()) storage.OnImageLoaded();
}

void ClientPMCGameInterface::SaveGame() {
  LevelStorage& storage = LevelStorage::Get();
  // The hook runs before the store is started, so the body written holds the current level;
  // without a loaded level the image goes out as it stands.
  if (storage.initialised() && storage.host().LevelLoaded()) storage.SaveCurrent();
  AttachSaveImage();
  DateTimeRecord now;
  CaptureDateTime(&now, true);
  // Nine words fill bytes 0 to 35, which is why the zero word sits at 36 and the sparks at 40.
  for (uint32_t i = 0; i < 9; ++i) {
    PutU32(header_ + kDateTimeOffset + 4 * i, static_cast<uint32_t>(now.fields[i]));
  }
  PutU32(header_ + kZeroWordOffset, 0);
  PutU32(header_ + kSparksOffset, static_cast<uint32_t>(UnlockManager::Get().GetTotalSparks()));
  PlimmcIface::SaveGame();
}

void ClientPMCGameInterface::SaveProfile() {
  LevelStorage::Get().StoreProfile();
  SaveGame();
}

void ClientPMCGameInterface::SetProfileName(const char16_t* name) {
  uint8_t* out = header_ + kProfileNameOffset;
  // Clears 2 * 15 = 30 bytes, offsets 44 to 73, so nothing of a longer old name remains and the
  // pointer-mode byte at 74 is untouched.
  std::memset(out, 0, 2 * (kProfileNameUnits + 1));
  for (uint32_t i = 0; name != nullptr && i < kProfileNameUnits && name[i] != u'\0'; ++i) {
    out[2 * i] = static_cast<uint8_t>(name[i] & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
}

std::u16string ClientPMCGameInterface::ProfileName() const {
  // A loaded header is untrusted: the name ends at its zero or its limit.
  std::u16string name;
  const uint8_t* in = header_ + kProfileNameOffset;
  for (uint32_t i = 0; i < kProfileNameUnits; ++i) {
    const char16_t c = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    if (c == u'\0') break;
    name.push_back(c);
  }
  return name;
}

// Reads back what PutU32 stored, so this is the total of the header last saved or loaded and not
// the live count.
uint32_t ClientPMCGameInterface::HeaderSparks() const {
  const uint8_t* p = header_ + kSparksOffset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// ---- The module ----

System* System::sInstance = nullptr;

System::System() { sInstance = this; }

System::~System() {
  Stop();
  // A later System may have taken over sInstance; only the current holder clears it.
  if (sInstance == this) sInstance = nullptr;
}

void System::SetTextSources(StringTableFinder finder, StringKeyFilter filter) {
  finder_ = finder;
  filter_ = filter;
}

void System::SetMessageDialog(MessageDialogFunction function) { g_message_dialog = function; }
bool System::HasMessageDialog() { return g_message_dialog != nullptr; }

ModuleResult System::Start() {
  if (started) return ModuleResult::AlreadyDone;
  started = true;
  SetUpdatePass(1);
  storage_heap_ = MakeHeap("StorageSystemsHeap", "StorageSystem::Static::MISC");
  pmc_heap_ = MakeHeap("PMCHeap", "MemCard::Static::PlimMemcardAllocator");
  // A failed heap does not fail Start: the table and icon list stay null here, and CreateClient
  // makes the same check for its own heap.
  if (storage_heap_ != nullptr) {
    messages_ = MemCardMessages::Create(storage_heap_, finder_, filter_);
    icons_ = MemCardIconList::Create(storage_heap_, &handlers_);
  }
  CreateClient();
  return ModuleResult::Done;
}

ModuleResult System::Stop() {
  if (!started) return ModuleResult::AlreadyDone;
  // The client goes before its heap, and the list and table before theirs; swapping these would
  // destroy objects whose memory is already gone.
  DestroyClient();
  DestroyHeap(pmc_heap_);
  MemCardIconList::Destroy(icons_);  // unregisters "ICO"
  icons_ = nullptr;
  MemCardMessages::Destroy(messages_);
  messages_ = nullptr;
  DestroyHeap(storage_heap_);
  started = false;
  return ModuleResult::Done;
}

ModuleResult System::Update(const int32_t* /*time*/) {
  if (client_ != nullptr && client_->has_service()) client_->Update();
  // Polls for a message that vanished without ClearMessage, which would otherwise leave the dialog
  // open.
  if (message_shown_ && !HasMessage()) OnClientMessage(this);
  return ModuleResult::Done;
}

void System::CreateClient() {
  if (pmc_heap_ == nullptr) return;
  void* memory = MemoryHandler::Alloc(sizeof(ClientPMCGameInterface), "Storage::ClientPMCGameInterface",
                                      __FILE__, __LINE__);
  if (memory == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "storage: no memory for the memory-card client\n");
    return;
  }
  client_ = new (memory) ClientPMCGameInterface(pmc_heap_, finder_, filter_);
  client_->SetCompletionCallback(&System::OnClientMessage, this);
}

void System::DestroyClient() {
  if (client_ == nullptr) return;
  // The dialog shows the client's texts: it goes first.
  if (message_shown_) {
    // Cleared before the client closes, so a ClearMessage during Close finds nothing shown and the
    // dialog is not closed twice.
    message_shown_ = false;
    if (g_message_dialog != nullptr) g_message_dialog(this, false);
  }
  // Closing destroys the save store, and with it any operation still pending.
  client_->Close();
  client_->~ClientPMCGameInterface();
  MemoryHandler::Free(client_);
  client_ = nullptr;
}

void System::RecreateClient() {
  // Does nothing when no client exists, so it cannot make up for one that Start failed to create.
  // The new client has no service until it is opened again.
  if (client_ == nullptr) return;
  DestroyClient();
  CreateClient();
}

void System::DrainClient() {
  if (client_ == nullptr || !client_->has_service()) return;
  // Blocks the caller. Each turn answers 0, so that a waiting message cannot hold up the store,
  // and then steps it.
  while (!Plim::MemCard::IsIdle()) {
    client_->AnswerMessage(0);
    client_->Update();
  }
}

bool System::HasMessage() const { return client_ != nullptr && client_->message_text()[0] != u'\0'; }

void System::OnClientMessage(void* context) {
  auto* system = static_cast<System*>(context);
  const bool has_message = system->HasMessage();
  // A message cleared twice (by its answer, then by the store) closes once.
  if (!has_message && !system->message_shown_) return;
  // Updated before the dialog is called, so a dialog that clears the message at once sees the
  // right state. A new message over a shown one is reported again with true.
  system->message_shown_ = has_message;
  if (g_message_dialog != nullptr) g_message_dialog(system, has_message);
}

}  // namespace Storage
