/*
 * Lays out sound packages as bytes, makes single banks, parses bank lists and turns them into
 * event-table text. FileIdOf ties these together: its hash heads each bank, detects banks listed
 * twice and picks an event's bucket. BuildPackage works out the section sizes first, writes header
 * and tables, then appends the file data and goes back to fill in where each file starts.
 */
#include "tools/soundpack/soundpack_writer.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace soundpack {

namespace {

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites bytes already in the vector; all four from `at` on must exist.
void Set32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::u16string Lower(std::u16string s) {
  for (char16_t& c : s) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return s;
}

// The result points into `files`, which must stay alive and unchanged while it is used.
std::vector<const PackedFile*> Sorted(const std::vector<PackedFile>& files) {
  std::vector<const PackedFile*> sorted;
  for (const PackedFile& f : files) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const PackedFile* a, const PackedFile* b) {
    return a->fileId != b->fileId ? a->fileId < b->fileId : a->languageId < b->languageId;
  });
  return sorted;
}

}  // namespace

std::vector<uint8_t> BuildPackage(const PackageSpec& spec) {
  // A block size of 0 would divide by zero in the padding below; 1 means no padding.
  const uint32_t block = std::max<uint32_t>(1, spec.blockSize);
  std::vector<Language> languages = spec.languages;
  for (Language& l : languages) l.name = Lower(l.name);
  // Sorted after lower-casing so the order holds for the names as written: "English" would
  // otherwise come before "dutch", as capitals sort first.
  std::sort(languages.begin(), languages.end(),
            [](const Language& a, const Language& b) { return a.name < b.name; });

  std::vector<uint8_t> map;
  if (!languages.empty()) {
    Put32(&map, static_cast<uint32_t>(languages.size()));
    // Name offsets count from the start of the map. With two languages the first name is at 4 + 16
    // = 20; if it has three letters it takes 8 bytes with its terminator, putting the next at 28.
    uint32_t nameAt = 4 + 8 * static_cast<uint32_t>(languages.size());
    for (const Language& l : languages) {
      Put32(&map, nameAt);
      Put32(&map, l.id);
      nameAt += 2 * static_cast<uint32_t>(l.name.size() + 1);
    }
    for (const Language& l : languages) {
      for (char16_t c : l.name) {
        map.push_back(static_cast<uint8_t>(c));
        map.push_back(static_cast<uint8_t>(c >> 8));
      }
      map.push_back(0);
      map.push_back(0);
    }
    while (map.size() % 4 != 0) map.push_back(0);
  }
  const std::vector<const PackedFile*> banks = Sorted(spec.banks);
  const std::vector<const PackedFile*> streams = Sorted(spec.streams);
  // An empty table takes no bytes at all, not even its count, matching the skip in the writing
  // loop.
  const uint32_t bankSize = banks.empty() ? 0 : 4 + 24 * static_cast<uint32_t>(banks.size());
  const uint32_t streamSize = streams.empty() ? 0 : 4 + 24 * static_cast<uint32_t>(streams.size());
  const uint32_t headerEnd = 24 + static_cast<uint32_t>(map.size()) + bankSize + streamSize;

  std::vector<uint8_t> out;
  out.insert(out.end(), {'A', 'K', 'P', 'K'});
  // The size leaves out the tag and this field itself. One bank and no languages give a header end
  // of 24 + 28 = 52, so 44 is written.
  Put32(&out, headerEnd - 8);
  Put32(&out, spec.version);
  Put32(&out, static_cast<uint32_t>(map.size()));
  Put32(&out, bankSize);
  Put32(&out, streamSize);
  out.insert(out.end(), map.begin(), map.end());
  std::vector<std::pair<size_t, const PackedFile*>> placements;
  for (const auto* table : {&banks, &streams}) {
    if (table->empty()) continue;
    Put32(&out, static_cast<uint32_t>(table->size()));
    for (const PackedFile* f : *table) {
      // Kept as an offset, not a pointer, because `out` may move its storage as it grows.
      placements.push_back({out.size(), f});
      Put32(&out, f->fileId);
      Put32(&out, block);
      Put32(&out, static_cast<uint32_t>(f->data.size()));
      Put32(&out, 0);
      Put32(&out, 0);  // start block, set below
      Put32(&out, f->languageId);
    }
  }
  for (const auto& [entryAt, file] : placements) {
    while (out.size() % block != 0) out.push_back(0);
    // The start is counted in blocks and sits after four 32-bit fields of the entry. With a header
    // end of 52 and blocks of 16, data begins at 64 and 4 is stored.
    Set32(&out, entryAt + 16, static_cast<uint32_t>(out.size() / block));
    out.insert(out.end(), file->data.begin(), file->data.end());
  }
  return out;
}

uint32_t FileIdOf(const std::string& name) {
  uint32_t h = 0x811C9DC5u;
  for (char c : name) {
    if (c == '.') break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Multiplying before the xor is what makes this FNV-1; swapping them would change every id.
    // The cast keeps a negative char from spreading its sign into the high bits.
    h = (h * 16777619u) ^ static_cast<uint8_t>(c);
  }
  return h;
}

std::vector<uint8_t> BuildBank(const std::string& name, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> bank;
  Put32(&bank, FileIdOf(name));
  bank.insert(bank.end(), payload.begin(), payload.end());
  return bank;
}

bool ReadBankList(const std::string& text, std::vector<BankSource>* banks, std::string* error) {
  // After a failure the list still holds the banks read before the bad line.
  banks->clear();
  std::istringstream lines(text);
  std::string line;
  // Blank and comment lines are counted too, so the number in a message is the line's place in the
  // text.
  for (int number = 1; std::getline(lines, line); ++number) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string kind, name;
    if (!(words >> kind)) continue;
    if (!(words >> name)) {
      *error = "line " + std::to_string(number) + ": \"" + kind + "\" names nothing";
      return false;
    }
    if (kind == "bank") {
      for (const BankSource& b : *banks) {
        // Compares ids, not spelling: "Objects.bnk" and "objects" count as the same bank.
        if (FileIdOf(b.fileName) == FileIdOf(name)) {
          *error = "line " + std::to_string(number) + ": bank " + name + " listed twice";
          return false;
        }
      }
      BankSource bank{name, "", {}, 0};
      long long bytes = 0;
      if (words >> bytes) {
        // 64 << 20 is 67108864 bytes, and that size itself is still accepted.
        if (bytes < 0 || bytes > (64 << 20)) {
          *error =
              "line " + std::to_string(number) + ": bank " + name + " padded to " + std::to_string(bytes);
          return false;
        }
        bank.paddedSize = static_cast<uint32_t>(bytes);
      }
      banks->push_back(std::move(bank));
      continue;
    }
    if (kind != "tone" && kind != "chord" && kind != "music" && kind != "tempo" && kind != "stop") {
      *error = "line " + std::to_string(number) + ": unknown line \"" + kind + "\"";
      return false;
    }
    if (banks->empty()) {
      *error = "line " + std::to_string(number) + ": sound " + name + " before any bank";
      return false;
    }
    // The line goes in whole, without its comment; getline dropped the line end, so it is put
    // back.
    banks->back().lines += line + "\n";
    banks->back().events.push_back(name);
  }
  return true;
}

std::string EventTableText(const std::string& objectName, const std::vector<BankSource>& banks) {
  std::vector<std::string> buckets(256);
  for (size_t b = 0; b < banks.size(); ++b) {
    for (const std::string& event : banks[b].events) {
      // The low byte of the id picks the bucket: an id ending in 0x1F goes to bucket 31. The index
      // is the bank's place in the list, the same order in which the file names are written.
      buckets[FileIdOf(event) & 255] +=
          "{ Event \"" + event + "\" SoundBankIndex " + std::to_string(b) + " } ";
    }
  }
  std::string text = "object " + objectName + " DobWwiseEventTable {\n  SoundBankFileNames [";
  for (const BankSource& bank : banks) text += " { FileName \"" + bank.fileName + "\" }";
  text += " ]\n  HashTable [\n";
  // Empty buckets are written as well, since a bucket is known only by its position.
  for (const std::string& bucket : buckets) text += "    { Entries [ " + bucket + "] }\n";
  return text + "  ]\n}\n";
}

}  // namespace soundpack
