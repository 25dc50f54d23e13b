// The game's storage-system module and its memory-card client.
//
// `Storage::System` is made by the game services, which start and stop it
// directly. Start makes the two heaps of the storage code ("StorageSystemsHeap"
// for the memory-card message table and icon list, "PMCHeap" for the client
// and the save store behind it), the message table, the icon list (its "ICO"
// handler registered with the streaming system) and the game's client
// `ClientPMCGameInterface`. The front end's storage task opens the client's
// service later; from then on the module steps it once in every update of
// the unpaused pass, so saves go on while game time is paused. Stop closes
// and destroys the client and everything else, each before the heap it
// lives on.
//
// Texts ("ENTRYTYPE", "TRC_MEMCARDSAVEGAMEFILENAME" and the message table's
// keys) come from the string-table finder and key filter given to
// SetTextSources before Start; without a finder there are none.
//
// The client's save header is 244 bytes (the length the storage task opens
// with; Open must not ask for more) and starts with the save-info record,
// little-endian: the nine date-and-time words, a zero word and the total
// sparks. The body is level storage's save image (8,058,880 bytes): every
// save first runs level storage's save hook when a level is loaded, and a
// load of the body hands the image to level storage to check. Before level
// storage exists, or while its image is of an unknown layout, the body
// buffer is null, so a save opened with a body length fails as the save
// store refuses it.
//
// Main thread only. A heap that cannot be made leaves what lives on it
// unmade, and the module runs without it.
#ifndef ZANVIL_GAMEPLAY_STORAGE_STORAGE_SYSTEM_H_
#define ZANVIL_GAMEPLAY_STORAGE_STORAGE_SYSTEM_H_

#include <cstdint>
#include <string>

#include "framework/memory/local_allocator.h"
#include "framework/module/module.h"
#include "framework/storage/memcard_messages.h"
#include "framework/storage/plimmc_iface.h"
#include "gameplay/storage/streaming_handler_registry.h"

namespace Storage {

class ClientPMCGameInterface final : public StorageSystem::PlimmcIface {
 public:
  static constexpr uint32_t kSaveHeaderLength = 244;
  // Byte offsets of the save-info record in the save header.
  static constexpr uint32_t kDateTimeOffset = 0;
  static constexpr uint32_t kZeroWordOffset = 36;
  static constexpr uint32_t kSparksOffset = 40;
  // The profile's name (UTF-16, at most kProfileNameUnits units, then zeros)
  // and its pointer-mode byte, read by the profiles menu.
  static constexpr uint32_t kProfileNameOffset = 44;
  static constexpr uint32_t kProfileNameUnits = 14;
  static constexpr uint32_t kPointerModeOffset = 74;

  using CompletionFunction = void (*)(void* context);

  // heap: the memory-card heap (see PlimmcIface).
  ClientPMCGameInterface(ITaggedAllocator* heap, StringTableFinder finder, StringKeyFilter filter);
  ~ClientPMCGameInterface() override;

  // Called after every message shown or cleared (null: none).
  void SetCompletionCallback(CompletionFunction function, void* context);

  void ShowMessage(const char16_t* text, int32_t option_count, const char16_t* const* options) override;
  void ClearMessage() override;
  void PerformBootupCheck(int32_t flag, bool load_entry) override;
  void LoadSaveGame(bool want_header, bool want_body) override;
  void SaveGame() override;
  // The working profile into the save image, then the save.
  void SaveProfile() override;
  void OnEntryLoaded(const char* entry_name) override;

  const uint8_t* save_header() const { return header_; }
  // Longer names are cut; null empties the name.
  void SetProfileName(const char16_t* name);
  // The name of the header last loaded or set, at most kProfileNameUnits units.
  std::u16string ProfileName() const;
  uint32_t HeaderSparks() const;
  uint8_t PointerMode() const { return header_[kPointerModeOffset]; }
  void SetPointerMode(uint8_t mode) { header_[kPointerModeOffset] = mode; }

  // The string-table text of a key; null when there is none or it is empty.
  const char16_t* FindText(const char* key) const;

 private:
  void Complete();
  void AttachSaveImage();

  StringTableFinder finder_;
  StringKeyFilter filter_;
  CompletionFunction completion_ = nullptr;
  void* completion_context_ = nullptr;
  uint8_t header_[kSaveHeaderLength] = {};
  bool body_wanted_ = false;
};

class System : public Module {
 public:
  static constexpr uint32_t kHeapSize = 0x8000;

  // The front end's storage message dialog: shown with the client's message,
  // or closed when has_message is false.
  using MessageDialogFunction = void (*)(System* system, bool has_message);

  System();
  ~System() override;
  static System* sInstance;

  const char* GetName() const override { return "Storage::System"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;

  // Where the client and the message table find their texts; takes effect
  // for what Start (or RecreateClient) makes afterwards.
  void SetTextSources(StringTableFinder finder, StringKeyFilter filter);
  // Installed by the front end; null removes it.
  static void SetMessageDialog(MessageDialogFunction function);
  // A dialog is there to put the save store's questions to the player.
  static bool HasMessageDialog();

  // Closes the client, drops it with its pending work and makes a new one.
  void RecreateClient();
  // Steps the client until the save store has finished writing (before the
  // process ends).
  void DrainClient();
  bool HasMessage() const;

  ClientPMCGameInterface* client() const { return client_; }
  LocalAllocator* storage_heap() const { return storage_heap_; }
  LocalAllocator* pmc_heap() const { return pmc_heap_; }
  MemCardMessages* messages() const { return messages_; }
  MemCardIconList* icons() const { return icons_; }

  bool started = false;

 private:
  static void OnClientMessage(void* context);
  void CreateClient();
  void DestroyClient();

  StringTableFinder finder_ = nullptr;
  StringKeyFilter filter_ = nullptr;
  LocalAllocator* storage_heap_ = nullptr;
  LocalAllocator* pmc_heap_ = nullptr;
  MemCardMessages* messages_ = nullptr;
  MemCardIconList* icons_ = nullptr;
  StreamingHandlerRegistry handlers_;
  ClientPMCGameInterface* client_ = nullptr;
  // What the dialog was last told: a message the client drops without
  // clearing it (an answer given in code) still closes the dialog.
  bool message_shown_ = false;
};

}  // namespace Storage

#endif  // ZANVIL_GAMEPLAY_STORAGE_STORAGE_SYSTEM_H_
