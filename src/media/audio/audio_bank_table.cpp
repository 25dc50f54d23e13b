#include "media/audio/audio_bank_table.h"

#include <optional>

#include "platform/soundkit/sound_kit.h"

namespace sk = platform::soundkit;

namespace {
std::optional<AudioBankTable> g_table;
}  // namespace

AudioBankTable* AudioBankTable::Install() {
  if (!g_table.has_value()) g_table.emplace();
  return &*g_table;
}

AudioBankTable* AudioBankTable::Get() { return g_table.has_value() ? &*g_table : nullptr; }

void AudioBankTable::Remove() { g_table.reset(); }

// The streaming system must never call a handler that no longer exists.
AudioBankTable::~AudioBankTable() { SAS::UnregisterTypeHandler(this); }

bool AudioBankTable::CanHandle(void*, uint32_t, SAS::ResourceEntry*) { return true; }
// The streaming system has read the bytes already.
bool AudioBankTable::Load(void*, uint32_t, SAS::ResourceEntry*) { return true; }
bool AudioBankTable::Unload(void*, uint32_t, SAS::ResourceEntry*) { return true; }

// The resource stays active for the streaming system whatever the engine
// makes of the bank.
bool AudioBankTable::Activate(void* data, uint32_t size, SAS::ResourceEntry*) {
  sk::BankId bank = 0xFFFFFFFFu;
  if (sk::LoadBank(data, size, &bank) != sk::kSuccess) return true;
  for (int i = 0; i < kSlots; ++i) {
    if (keys[i] == nullptr) {
      keys[i] = data;
      bankIds[i] = bank;
      return true;
    }
  }
  sk::UnloadBank(bank);
  return false;
}

bool AudioBankTable::Deactivate(void* data, uint32_t, SAS::ResourceEntry*) {
  for (int i = 0; i < kSlots; ++i) {
    if (keys[i] != nullptr && keys[i] == data) {
      sk::UnloadBank(bankIds[i]);
      keys[i] = nullptr;
      return true;
    }
  }
  return false;
}
