// Writes sound packages ("AKPK"): a language map of lower-case UTF-16 names,
// a sound-bank table and a streamed-file table of 24-byte entries sorted by
// (file id, language id), then each file's bytes starting on a block
// boundary. Also makes the stand-in engine's banks: the bank id (FNV-1 of
// the lower-cased name without its extension) in the first four bytes, then
// opaque bytes.
#ifndef ZANVIL_TOOLS_SOUNDPACK_SOUNDPACK_WRITER_H_
#define ZANVIL_TOOLS_SOUNDPACK_SOUNDPACK_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace soundpack {

struct PackedFile {
  uint32_t fileId = 0;
  uint32_t languageId = 0;  // 0: the same for every language
  std::vector<uint8_t> data;
};

struct Language {
  std::u16string name;  // written lower-cased
  uint32_t id = 0;
};

struct PackageSpec {
  uint32_t blockSize = 16;
  uint32_t version = 1;
  std::vector<Language> languages;
  std::vector<PackedFile> banks;
  std::vector<PackedFile> streams;
};

std::vector<uint8_t> BuildPackage(const PackageSpec& spec);

// FNV-1 of the lower-cased name, cut at its first '.'.
uint32_t FileIdOf(const std::string& name);
std::vector<uint8_t> BuildBank(const std::string& name, const std::vector<uint8_t>& payload);

// One bank of a bank list: its file name ("Objects.bnk"), its sound lines
// as the stand-in engine reads them, the events those lines name, and the
// size its file is padded to (0: as long as its lines), standing for the
// recorded sound a real bank carries.
struct BankSource {
  std::string fileName;
  std::string lines;
  std::vector<std::string> events;
  uint32_t paddedSize = 0;
};

// Reads a bank list: "bank FILE [BYTES]" starts a bank, each "tone", "chord",
// "music", "tempo" or "stop" line after it is one of its sounds; blank lines
// and lines from '#' are skipped. False, with a message, for a sound before
// any bank, another kind of line or a bank listed twice.
bool ReadBankList(const std::string& text, std::vector<BankSource>* banks, std::string* error);

// The data-resource text of a sound-event table (`objectName`, of type
// DobWwiseEventTable) naming, for every event of every bank, that bank:
// each event in the bucket of its id's low byte, in list order.
std::string EventTableText(const std::string& objectName, const std::vector<BankSource>& banks);

}  // namespace soundpack

#endif  // ZANVIL_TOOLS_SOUNDPACK_SOUNDPACK_WRITER_H_
