/*
 * Keeps track of the interface resources in memory and finds them by name. An arriving block goes
 * through Activate, which normalises its name, checks its counts and lengths where the type has
 * them, and fills a table entry; Deactivate frees that entry, and TcaLookup and GfxFindFile search
 * the tables. Entries hold pointers into the resource's own memory and not copies, so that memory
 * must stay in place until Deactivate. Both directions work on the tables published in sInstance
 * and return false while there are none.
 */
#include "frontend/gfx/gfx_resource_tables.h"

#include <strings.h>

#include <cstring>

#include "framework/text/name_hash.h"
#include "services/core/print.h"

// Set to null before any constructor runs, so a lookup made too early finds no tables instead of a
// stray pointer.
GFxResourceTables* GFxResourceTables::sInstance = nullptr;

// The tables built last become the current ones.
GFxResourceTables::GFxResourceTables() { sInstance = this; }

GFxResourceTables::~GFxResourceTables() {
  // Tables that another object has already replaced leave the newer pointer alone.
  if (sInstance == this) sInstance = nullptr;
}

namespace {

constexpr size_t kNameScan = 256;

// Puts the value together byte by byte, so it works at any alignment and on any host. Records
// follow each other without padding, so their length fields can lie at odd offsets. The bytes 10
// 01 00 00 (hex) give 0x110, or 272.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// '\' becomes '/' in the first 256 characters; the rest is dropped.
void NormaliseName(const SAS::ResourceEntry* entry, char (&out)[kNameScan + 1]) {
  // A missing entry or name counts as the empty name, so the callers need no check of their own.
  const char* name = entry != nullptr && entry->name != nullptr ? entry->name : "";
  size_t n = 0;
  for (; n < kNameScan && name[n] != '\0'; ++n) out[n] = name[n] == '\\' ? '/' : name[n];
  out[n] = '\0';
}

// "Interface/Menu.gfx" gives "Menu.gfx". The result points into the argument and lives no longer
// than it does.
const char* AfterLastSlash(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash != nullptr ? slash + 1 : name;
}

// `out` needs room for bytes + 1 characters, because a field filled to its last byte has no
// terminating zero of its own.
void CopyField(char* out, const uint8_t* field, size_t bytes) {
  size_t n = 0;
  while (n < bytes && field[n] != 0) {
    out[n] = static_cast<char>(field[n]);
    ++n;
  }
  out[n] = '\0';
}

// Returns false, so that a caller can report and refuse in one statement.
bool Refuse(const char* type, const char* name, const char* why) {
  Plim::PrintChannel(Plim::kPrintChAlert, "interface resource %s \"%s\" refused: %s\n", type, name, why);
  return false;
}

// Takes the first free entry. A second file of the same name is not looked for and gets an entry
// of its own.
bool ArriveRecordFile(GFxRecordFile* table, int count, const char* type, const uint8_t* data, uint32_t size,
                      const char* name) {
  const char* error = nullptr;
  // Must come before the walk below, which checks no bounds: it relies on at most 100 records, all
  // of them inside the block.
  if (!ValidateRecordFile(data, size, &error)) return Refuse(type, name, error);
  for (int i = 0; i < count; ++i) {
    GFxRecordFile& f = table[i];
    if (!f.IsFree()) continue;
    f.nameHash = StringHashUntil(name, 0);
    f.data = data;
    f.size = size;
    f.recordCount = ReadU32(data + 8);
    uint32_t offset = GFxRecordFile::kHeaderBytes;
    for (uint32_t r = 0; r < f.recordCount; ++r) {
      // With lengths 10 and 20, the records start at 16 and at 16 + 68 + 10 = 94.
      f.records[r] = data + offset;
      offset += GFxRecordFile::kRecordHeaderBytes + ReadU32(data + offset + GFxRecordFile::kNameBytes);
    }
    return true;
  }
  return Refuse(type, name, "its table is full");
}

// Finds the entry by the hash of its whole normalised name and frees the first match. A name that
// is not there also counts as removed, so the result is true either way.
bool RemoveRecordFile(GFxRecordFile* table, int count, const char* name) {
  const uint32_t hash = StringHashUntil(name, 0);
  for (int i = 0; i < count; ++i) {
    GFxRecordFile& f = table[i];
    if (f.IsFree() || f.nameHash != hash) continue;
    f = GFxRecordFile();
    return true;
  }
  return true;
}

}  // namespace

bool ValidateRecordFile(const uint8_t* data, uint32_t size, const char** error) {
  if (data == nullptr || size < GFxRecordFile::kHeaderBytes) {
    *error = "shorter than its header";
    return false;
  }
  const uint32_t count = ReadU32(data + 8);
  if (count > static_cast<uint32_t>(GFxRecordFile::kMaxRecords)) {
    *error = "more than 100 records";
    return false;
  }
  // 64 bits wide, because a stored length can be up to 0xFFFFFFFF; a 32-bit sum would wrap round
  // and appear to fit.
  uint64_t offset = GFxRecordFile::kHeaderBytes;
  for (uint32_t r = 0; r < count; ++r) {
    // The record's header must fit before its length field may be read.
    if (offset + GFxRecordFile::kRecordHeaderBytes > size) {
      *error = "a record runs past the end";
      return false;
    }
    const uint32_t length = ReadU32(data + offset + GFxRecordFile::kNameBytes);
    offset += uint64_t{GFxRecordFile::kRecordHeaderBytes} + length;
    if (offset > size) {
      *error = "a record's length runs past the end";
      return false;
    }
  }
  // Bytes after the last record are accepted, and so is a file of just a header with a count of 0.
  return true;
}

bool ValidateLanguageFile(const uint8_t* data, uint32_t size, const char** error) {
  if (data == nullptr || size < GFxLanguageFile::kHeaderBytes) {
    *error = "shorter than its header";
    return false;
  }
  const uint32_t count = ReadU32(data + 8);
  if (count > static_cast<uint32_t>(GFxLanguageFile::kMaxLanguages)) {
    *error = "more than 25 languages";
    return false;
  }
  // The count is at most 25 here, so the languages need at most 12 + 316 * 25 = 7912 bytes.
  if (GFxLanguageFile::kHeaderBytes + uint64_t{GFxLanguageFile::kRecordBytes} * count > size) {
    *error = "its languages run past the end";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = data + GFxLanguageFile::kHeaderBytes + GFxLanguageFile::kRecordBytes * i;
    // The mapping count follows the 8-byte name and the 32-byte font movie. The check above made
    // sure that it lies inside the block.
    if (ReadU32(record + 40) > GFxLanguageRecord::kMaxMappings) {
      *error = "a language has more than 4 font mappings";
      return false;
    }
  }
  return true;
}

GFxLanguageRecord ReadLanguageRecord(const uint8_t* record) {
  GFxLanguageRecord out;
  if (record == nullptr) return out;
  CopyField(out.name, record, 8);
  CopyField(out.fontMovie, record + 8, 32);
  out.mappingCount = ReadU32(record + 40);
  // Keeps the count within the array for a record that did not pass ValidateLanguageFile.
  if (out.mappingCount > GFxLanguageRecord::kMaxMappings) out.mappingCount = GFxLanguageRecord::kMaxMappings;
  // Reads all four mappings whatever the count says. The record has a fixed size, and the last
  // mapping ends at 44 + 4 * 68 = 316.
  for (uint32_t m = 0; m < GFxLanguageRecord::kMaxMappings; ++m) {
    const uint8_t* mapping = record + 44 + 68 * m;
    CopyField(out.mappings[m].fontName, mapping, 32);
    CopyField(out.mappings[m].mappedFontName, mapping + 32, 32);
    out.mappings[m].styleBits = ReadU32(mapping + 64);
  }
  return out;
}

GFxBlock TcaLookup(const char* recordName) {
  GFxResourceTables* t = GFxResourceTables::sInstance;
  if (t == nullptr || recordName == nullptr) return {};
  for (const GFxRecordFile& f : t->tca) {
    if (f.IsFree()) continue;
    for (uint32_t r = 0; r < f.recordCount; ++r) {
      char name[GFxRecordFile::kNameBytes + 1];
      // Copied out first, because strcasecmp needs a terminating zero that a name of the full 64
      // bytes lacks.
      CopyField(name, f.records[r], GFxRecordFile::kNameBytes);
      if (strcasecmp(name, recordName) != 0) continue;
      // Points into the loaded file, so the block is valid until that file leaves. A record of
      // length 0 gives a non-null pointer with size 0.
      return {f.records[r] + GFxRecordFile::kRecordHeaderBytes,
              ReadU32(f.records[r] + GFxRecordFile::kNameBytes)};
    }
  }
  return {};
}

const GFxMovieFile* GfxFindFile(const char* fileName) {
  GFxResourceTables* t = GFxResourceTables::sInstance;
  if (t == nullptr || fileName == nullptr) return nullptr;
  const uint32_t id = HashIdString(fileName);
  for (const GFxMovieFile& f : t->gfx) {
    // Free entries are not skipped, so the caller has to test `data` before using the file.
    if (f.nameId == id) return &f;
  }
  return nullptr;
}

const char* GFxResourceHandler::TypeName(Kind kind) {
  switch (kind) {
    case Kind::kFep:
      return "FEP";
    case Kind::kTca:
      return "TCA";
    case Kind::kFcb:
      return "FCB";
    case Kind::kSft:
      return "SFT";
    case Kind::kGfx:
      return "GFX";
  }
  return "?";
}

bool GFxResourceHandler::Activate(void* block, uint32_t size, SAS::ResourceEntry* entry) {
  const uint8_t* data = static_cast<const uint8_t*>(block);
  char name[kNameScan + 1];
  NormaliseName(entry, name);
  const char* type = TypeName(mKind);
  GFxResourceTables* t = GFxResourceTables::sInstance;
  if (t == nullptr) return Refuse(type, name, "no resource tables");
  switch (mKind) {
    case Kind::kFep:
      return ArriveRecordFile(t->fep, GFxResourceTables::kFepFiles, type, data, size, name);
    case Kind::kTca:
      return ArriveRecordFile(t->tca, GFxResourceTables::kTcaFiles, type, data, size, name);
    case Kind::kFcb: {
      const char* error = nullptr;
      if (!ValidateLanguageFile(data, size, &error)) return Refuse(type, name, error);
      // A new language file replaces the current one without a refusal. The reset clears record
      // pointers beyond the new count.
      t->fcb = GFxLanguageFile();
      t->fcb.data = data;
      t->fcb.count = ReadU32(data + 8);
      for (uint32_t i = 0; i < t->fcb.count; ++i) {
        t->fcb.records[i] = data + GFxLanguageFile::kHeaderBytes + GFxLanguageFile::kRecordBytes * i;
      }
      return true;
    }
    case Kind::kSft:
      if (data == nullptr) return Refuse(type, name, "no data");
      for (GFxFontFile& f : t->sft) {
        if (!f.IsFree()) continue;
        // The hash covers the whole path, which Deactivate compares, while fileName keeps just the
        // last part.
        f.nameHash = StringHashUntil(name, 0);
        std::strncpy(f.fileName, AfterLastSlash(name), GFxFontFile::kNameChars - 1);
        // strncpy writes no terminating zero when the name fills the field.
        f.fileName[GFxFontFile::kNameChars - 1] = '\0';
        f.data = data;
        f.size = size;
        return true;
      }
      return Refuse(type, name, "its table is full");
    case Kind::kGfx: {
      // Refused without a report, unlike the other failures here.
      if (data == nullptr || entry == nullptr) return false;
      GFxMovieFile* free = nullptr;
      for (GFxMovieFile& f : t->gfx) {
        if (f.IsFree()) {
          free = &f;
          break;
        }
      }
      if (free == nullptr) return Refuse(type, name, "its table is full");
      // An empty movie is accepted but takes no entry. This comes after the search, so a full
      // table refuses even an empty one.
      if (size == 0) return true;
      free->data = data;
      free->size = size;
      free->entry = entry;
      // A name without any folder is its own base name.
      free->nameId = HashIdString(AfterLastSlash(name));
      return true;
    }
  }
  return false;
}

// Record files and "SFT" files are found by name, the language file and movies by the address of
// their block.
bool GFxResourceHandler::Deactivate(void* block, uint32_t, SAS::ResourceEntry* entry) {
  const uint8_t* data = static_cast<const uint8_t*>(block);
  GFxResourceTables* t = GFxResourceTables::sInstance;
  if (t == nullptr) return false;
  char name[kNameScan + 1];
  NormaliseName(entry, name);
  switch (mKind) {
    case Kind::kFep:
      return RemoveRecordFile(t->fep, GFxResourceTables::kFepFiles, name);
    case Kind::kTca:
      return RemoveRecordFile(t->tca, GFxResourceTables::kTcaFiles, name);
    case Kind::kFcb:
      // If a newer language file has already arrived, the old one leaving must not remove it.
      if (t->fcb.data == data) t->fcb = GFxLanguageFile();
      return true;
    case Kind::kSft: {
      const uint32_t hash = StringHashUntil(name, 0);
      for (GFxFontFile& f : t->sft) {
        if (f.IsFree() || f.nameHash != hash) continue;
        f = GFxFontFile();
        return true;
      }
      // Unlike a record file, a font file that is not found is reported as a failure.
      return false;
    }
    case Kind::kGfx:
      // Free entries have null data, so a null block would match one of them.
      if (data == nullptr || entry == nullptr) return false;
      for (GFxMovieFile& f : t->gfx) {
        if (f.data != data) continue;
        // Cleared field by field, because nameId has to survive; assigning a fresh entry would
        // wipe it.
        f.data = nullptr;
        f.size = 0;
        f.entry = nullptr;
        return true;
      }
      return false;
  }
  return false;
}
