// The game's answers to the movie kit, gathered in one object: the kit's
// memory (partition "PartitionScaleform"), the translator of "$KEY" texts,
// the current language record, the file opener for movie and image urls,
// and the focus-raised and pointer-position callbacks of the movie manager.
//
// Urls: "Thumb:<name>" (thumbnails, exact case), "TCA:<record>", names
// ending "gfx" or shorter than three characters (movie files), "GAL:#<n>"
// (the thumbnail of save slot n, 0 to 5) and "GAL:<name>" (the online file
// cache). What the front end cannot reach itself (thumbnails, save slots,
// the online cache, the game's pointer release and the pointer state) comes
// through `InterfaceHooks`, installed by the start-up; unset hooks answer
// "nothing there".
//
// `FeImage` is a read-only file over memory it does not own. Bad input: its
// position is kept inside [0, size] whatever seek or skip asks, so a read
// never leaves the block; a "GAL:#" slot outside 0 to 5 opens nothing and
// is reported. Main thread only.
#ifndef ZANVIL_FRONTEND_GFX_ZANVIL_SCALEFORM_INTERFACE_H_
#define ZANVIL_FRONTEND_GFX_ZANVIL_SCALEFORM_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "frontend/gfx/gfx_resource_tables.h"
#include "platform/moviekit/moviekit.h"

class MemoryPartition;

class FeImage final : public platform::moviekit::File {
 public:
  FeImage(std::string path, const uint8_t* data, int32_t size);
  bool IsValid() override { return mValid; }
  int32_t Tell() override { return mPosition; }
  int32_t Length() override { return mSize; }
  int32_t Read(uint8_t* buffer, int32_t count) override;
  int32_t Skip(int32_t count) override;
  int32_t BytesAvailable() override { return mSize - mPosition; }
  // Origin 0 from the start, 1 from the position, 2 back from the end.
  int32_t Seek(int32_t offset, int32_t origin) override;
  bool Close() override;
  bool IsWritable() const { return false; }
  int32_t Write(const uint8_t*, int32_t) { return 0; }
  bool ChangeSize(int32_t size);
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
  const uint8_t* mData;
  int32_t mSize;
  int32_t mPosition = 0;
  bool mValid;
};

struct InterfaceBlock {
  const uint8_t* data = nullptr;
  int32_t size = 0;
};

struct InterfacePointerState {
  bool padPointer = false;
  float padX = 0, padY = 0;      // 800 x 450 units
  float mouseX = 0, mouseY = 0;  // 0..1 of the window
};

struct InterfaceHooks {
  // Queues a thumbnail; false when it cannot be loaded now.
  bool (*requestThumbnail)(const char* name) = nullptr;
  // The thumbnail's entry: true with data and size (0 while loading).
  bool (*findThumbnail)(const char* name, InterfaceBlock* block) = nullptr;
  InterfaceBlock (*slotThumbnail)(int32_t slot) = nullptr;
  InterfaceBlock (*cachedFile)(const char* name) = nullptr;
  // The game's pointer release step, run when a screen takes the input.
  void (*releasePointerInput)() = nullptr;
  InterfacePointerState (*pointerState)() = nullptr;
  const char* (*languageCode)() = nullptr;
  void (*backBufferSize)(int32_t* width, int32_t* height) = nullptr;
};

class ZanvilScaleformInterface {
 public:
  static constexpr int32_t kGallerySlots = 6;
  static constexpr int32_t kMaxArguments = 4;

  // The kit's system allocator over "PartitionScaleform".
  class Allocator {
   public:
    void* Alloc(size_t size, size_t alignment);
    bool Free(void* block, size_t size, size_t alignment);
    size_t Footprint() const;

   private:
    MemoryPartition* Partition();
    MemoryPartition* mPartition = nullptr;
    bool mLookedUp = false;
  };

  ZanvilScaleformInterface() = default;
  virtual ~ZanvilScaleformInterface() = default;

  Allocator* GetSysAlloc() { return &mAllocator; }
  void SetHooks(const InterfaceHooks& hooks) { mHooks = hooks; }
  const InterfaceHooks& Hooks() const { return mHooks; }

  // The translator: false when it sets no result (the kit keeps the text).
  bool Translate(const std::u16string& key, std::u16string* result) const;
  // The loader's states made from this object: the translator above, and a
  // command handler that ignores every script command of the movies.
  platform::moviekit::Translator CreateTranslator() const;
  platform::moviekit::CommandHandler CreateFSCommandHandler() const;
  // The language record of the current language code, compared without
  // regard to case with the current "FCB" file's records; false when none.
  bool GetLanguage(GFxLanguageRecord* record) const;
  std::unique_ptr<FeImage> OpenFile(const char* url) const;
  void OnFocusRaised();
  void GetPointerPosition(int32_t* x, int32_t* y) const;

 private:
  Allocator mAllocator;
  InterfaceHooks mHooks;
};

#endif  // ZANVIL_FRONTEND_GFX_ZANVIL_SCALEFORM_INTERFACE_H_
