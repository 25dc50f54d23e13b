// Look-ups over loaded sound data: the bank that a sound event needs, from
// the current event table, and the motion look-up table of the motion banks
// in use, with the banks that a motion's sound channels need.
//
// Records are read in place inside the block that holds them (a converted
// resource's clone block, or any block that passed relocation), so every
// look-up takes the record together with its block.
//
// Threading: main thread only. The current event table is one process-wide
// setting, made current by the owner of the event-table objects when one
// comes into use and cleared when it goes. Bad input: an event with no name,
// a bank index past the table's bank list or an empty bank name finds no bank.
#ifndef ZANVIL_DATAMODEL_SCHEMA_CONTENT_SOUND_LOOKUP_H_
#define ZANVIL_DATAMODEL_SCHEMA_CONTENT_SOUND_LOOKUP_H_

#include <array>
#include <cstdint>
#include <vector>

#include "datamodel/schema_content/content_records.h"

namespace datamodel {

// The stream kind under which a bank found here is requested and released.
constexpr const char* kSoundBankStreamKind = "AUDIO_WWISE_SOUNDBANK";

// The bank file name that `table` gives the event (`name`, `id`), or null.
const char* FindSoundBank(const DobWwiseEventTable& table, const StoredBlock& block, const char* name,
                          uint32_t id);

// Makes `table` (held in `block`) the current event table; null clears it.
void SetCurrentEventTable(const DobWwiseEventTable* table, const StoredBlock* block);
// Clears the current table when it is `table` (an object going out of use
// that was replaced meanwhile leaves its successor current).
void ReleaseCurrentEventTable(const DobWwiseEventTable* table);
const DobWwiseEventTable* CurrentEventTable();
// `FindSoundBank` on the current table; null when no table is current.
const char* FindCurrentSoundBank(const char* name, uint32_t id);

// A motion found in the table, with the block that holds it.
struct MotionRef {
  const DobMotionBankContainer* container = nullptr;
  const StoredBlock* block = nullptr;
};

// The 256-bucket table of the motions of the banks in use, keyed by the
// low 8 bits of each motion's name hash; the bank linked last is found first.
// The chain lives here, not in the records' run-time link word.
class MotionTable {
 public:
  void Link(const DobMotionBank& bank, const StoredBlock& block);
  void Unlink(const DobMotionBank& bank);
  // The first motion whose name hash equals `hash`; a missing or empty
  // `name` finds nothing.
  MotionRef Find(const char* name, uint32_t hash) const;
  // The same by the hash alone (a playing motion knows only its name's hash).
  MotionRef FindByHash(uint32_t hash) const;

 private:
  struct Node {
    const DobMotionBankContainer* container;
    const StoredBlock* block;
    const DobMotionBank* bank;
    uint32_t hash;
  };
  // Each bucket keeps its chain oldest first; look-ups walk it backwards.
  std::array<std::vector<Node>, 256> mBuckets;
};

// The bank of every sound channel of every entry of `motion`, in order, as
// the current event table gives them (channels without a bank are skipped).
std::vector<const char*> MotionSoundBanks(const MotionRef& motion);

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_SCHEMA_CONTENT_SOUND_LOOKUP_H_
