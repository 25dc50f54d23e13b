// The sound-bank handler: the streaming system's type handler for sound
// banks ("AUDIO_WWISE_SOUNDBANK" resources), with 128 slots that pair a
// bank's resource data with the sound engine's id of the bank. `Install`
// builds the process's record during static construction, linked into no
// handler list; the audio module registers it when it starts and
// unregisters it when it shuts down. An arriving bank's bytes go to the
// sound engine; a bank the engine refuses is not remembered and still counts
// as active for the streaming system. A bank that finds every slot taken is
// unloaded from the engine again at once and its activation answers no, so
// no bank stays loaded that nothing could unload. Main thread only.
#ifndef ZANVIL_MEDIA_AUDIO_AUDIO_BANK_TABLE_H_
#define ZANVIL_MEDIA_AUDIO_AUDIO_BANK_TABLE_H_

#include <cstdint>

#include "services/streaming/resource_table.h"

class AudioBankTable final : public SAS::TypeHandler {
 public:
  static constexpr int kSlots = 128;
  static constexpr const char* kResourceType = "AUDIO_WWISE_SOUNDBANK";

  // Builds the record (every slot empty) unless it exists; answers it.
  static AudioBankTable* Install();
  // The record, or null before `Install` and after `Remove`.
  static AudioBankTable* Get();
  // Unregisters and destroys the record.
  static void Remove();

  AudioBankTable() = default;
  ~AudioBankTable() override;
  AudioBankTable(const AudioBankTable&) = delete;
  AudioBankTable& operator=(const AudioBankTable&) = delete;

  bool CanHandle(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  bool Load(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  bool Unload(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  // False only when the table was full.
  bool Activate(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  // True when a slot held the data; that slot is freed.
  bool Deactivate(void* data, uint32_t size, SAS::ResourceEntry* entry) override;

  uint32_t bankIds[kSlots] = {};
  const void* keys[kSlots] = {};  // the resource data; null = free slot
};

#endif  // ZANVIL_MEDIA_AUDIO_AUDIO_BANK_TABLE_H_
