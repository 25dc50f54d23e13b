/*
 * Finds the bank a sound event needs and the motions in use, both through 256 buckets picked by
 * the low byte of a hash. FindSoundBank searches a given event table, and FindCurrentSoundBank
 * runs it on the current one. MotionTable collects motions as banks are linked; MotionSoundBanks
 * walks a found motion's channels and asks the current table for their banks. Pointers to records
 * and blocks are kept and returned, so the blocks must outlive their use.
 */
#include "datamodel/schema_content/sound_lookup.h"

#include <algorithm>

namespace datamodel {

namespace {

struct CurrentTable {
  const DobWwiseEventTable* table = nullptr;
  const StoredBlock* block = nullptr;
};

CurrentTable& Current() {
  static CurrentTable current;
  return current;
}

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

const char* FindSoundBank(const DobWwiseEventTable& table, const StoredBlock& block, const char* name,
                          uint32_t id) {
  if (Empty(name)) return nullptr;
  // Id 0x1234, for example, goes to bucket 0x34, that is 52; the full id is still compared below
  // because different ids can share a bucket.
  const WwiseHashTableHead& head = table.HashTable[id & 255];
  const WwiseEventSoundBankEntry* entries = head.Entries.In(block);
  const WwiseSoundBankFileName* files = table.SoundBankFileNames.In(block);
  for (uint32_t i = 0; entries != nullptr && i < head.Entries.count; ++i) {
    // As unsigned, a negative index such as -1 becomes 4294967295 and fails the same range test.
    const WwiseEventSoundBankEntry& entry = entries[i];
    // An index past the bank list is passed over, not taken as the answer.
    if (entry.Event.hash != id ||
        static_cast<uint32_t>(entry.SoundBankIndex) >= table.SoundBankFileNames.count) {
      continue;
    }
    const char* file = files[entry.SoundBankIndex].FileName.In(block);
    // The first usable entry decides: an empty bank name ends the search with null, even if a
    // later entry has the same id.
    return Empty(file) ? nullptr : file;
  }
  return nullptr;
}

void SetCurrentEventTable(const DobWwiseEventTable* table, const StoredBlock* block) {
  Current() = table != nullptr && block != nullptr ? CurrentTable{table, block} : CurrentTable{};
}

void ReleaseCurrentEventTable(const DobWwiseEventTable* table) {
  if (Current().table == table) Current() = CurrentTable{};
}

const DobWwiseEventTable* CurrentEventTable() { return Current().table; }

const char* FindCurrentSoundBank(const char* name, uint32_t id) {
  const CurrentTable& c = Current();
  return c.table == nullptr ? nullptr : FindSoundBank(*c.table, *c.block, name, id);
}

void MotionTable::Link(const DobMotionBank& bank, const StoredBlock& block) {
  const DobMotionBankContainer* motions = bank.Motions.In(block);
  for (uint32_t i = 0; motions != nullptr && i < bank.Motions.count; ++i) {
    uint32_t hash = motions[i].MotionName.hash;
    // The node keeps the addresses of the record, block and bank, so all three must stay in place
    // until the bank is unlinked.
    mBuckets[hash & 255].push_back(Node{&motions[i], &block, &bank, hash});
  }
}

void MotionTable::Unlink(const DobMotionBank& bank) {
  for (std::vector<Node>& bucket : mBuckets) {
    // The remaining nodes keep their order, so an older motion with the same hash becomes the
    // answer again.
    bucket.erase(std::remove_if(bucket.begin(), bucket.end(), [&](const Node& n) { return n.bank == &bank; }),
                 bucket.end());
  }
}

MotionRef MotionTable::Find(const char* name, uint32_t hash) const {
  if (Empty(name)) return MotionRef{};
  return FindByHash(hash);
}

MotionRef MotionTable::FindByHash(uint32_t hash) const {
  const std::vector<Node>& bucket = mBuckets[hash & 255];
  for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
    if (it->hash == hash) return MotionRef{it->container, it->block};
  }
  return MotionRef{};
}

std::vector<const char*> MotionSoundBanks(const MotionRef& motion) {
  std::vector<const char*> banks;
  if (motion.container == nullptr) return banks;
  const StoredBlock& block = *motion.block;
  const DobMotionBankEntry* entries = motion.container->Entries.In(block);
  for (uint32_t i = 0; entries != nullptr && i < motion.container->Entries.count; ++i) {
    const DobMotionChannelWwiseEvent* channels = entries[i].Wwise.In(block);
    for (uint32_t k = 0; channels != nullptr && k < entries[i].Wwise.count; ++k) {
      const StoredString& event = channels[k].EventName;
      if (const char* bank = FindCurrentSoundBank(event.In(block), event.hash)) banks.push_back(bank);
    }
  }
  return banks;
}

}  // namespace datamodel
