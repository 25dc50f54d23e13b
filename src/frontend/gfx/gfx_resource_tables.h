// The tables of the interface resources that are loaded now: 80 "FEP" and
// 10 "TCA" record files (each with pointers to its up to 100 named
// records), the current "FCB" language file (up to 25 language records),
// 256 "SFT" files and 200 "GFX" movie files. An entry is free while its
// data is null. The tables belong to the program rather than to the movie
// manager: static construction builds them with every entry free and
// publishes them in `sInstance`; the five type handlers, which the movie
// manager registers, fill and empty them as resources arrive and leave.
//
// Stored layouts (little-endian): a record file has its record count at
// offset 8 and records from offset 16 of {name 64 bytes, length 32-bit,
// data}; a language file has its count at offset 8 and 316-byte records
// from offset 12 of {name 8, font movie 32, mapping count at 40, four
// 68-byte mappings {font 32, mapped font 32, style bits}}.
//
// Bad input: every count and length is checked against the resource's
// size before anything is stored (at most 100 records, 25 languages and 4
// mappings); a resource that fails is refused with a report on the alert
// channel and leaves the tables as they were. A full table refuses too.
// Main thread only.
#ifndef ZANVIL_FRONTEND_GFX_GFX_RESOURCE_TABLES_H_
#define ZANVIL_FRONTEND_GFX_GFX_RESOURCE_TABLES_H_

#include <cstddef>
#include <cstdint>

#include "services/streaming/resource_table.h"

// A loaded "FEP" or "TCA" file of named records.
struct GFxRecordFile {
  static constexpr int kMaxRecords = 100;
  static constexpr uint32_t kHeaderBytes = 16;
  static constexpr uint32_t kRecordHeaderBytes = 68;
  static constexpr uint32_t kNameBytes = 64;
  uint32_t nameHash = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t recordCount = 0;
  const uint8_t* records[kMaxRecords] = {};
  bool IsFree() const { return data == nullptr; }
};

// A loaded "SFT" file.
struct GFxFontFile {
  static constexpr int kNameChars = 256;
  char fileName[kNameChars] = {};  // the part of its name after the last '/'
  uint32_t nameHash = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  bool IsFree() const { return data == nullptr; }
};

// A loaded "GFX" movie file. The name id stays when the file leaves.
struct GFxMovieFile {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t nameId = 0;
  SAS::ResourceEntry* entry = nullptr;
  bool IsFree() const { return data == nullptr; }
};

// The current "FCB" file.
struct GFxLanguageFile {
  static constexpr int kMaxLanguages = 25;
  static constexpr uint32_t kHeaderBytes = 12;
  static constexpr uint32_t kRecordBytes = 316;
  const uint8_t* data = nullptr;
  uint32_t count = 0;
  const uint8_t* records[kMaxLanguages] = {};
};

// One language record, copied out of the file.
struct GFxFontMapping {
  char fontName[33] = {};
  char mappedFontName[33] = {};
  uint32_t styleBits = 0;
};
struct GFxLanguageRecord {
  static constexpr uint32_t kMaxMappings = 4;
  char name[9] = {};
  char fontMovie[33] = {};
  uint32_t mappingCount = 0;
  GFxFontMapping mappings[kMaxMappings];
};
// Copies a record of the file (the layout above); the texts are cut at
// their field sizes.
GFxLanguageRecord ReadLanguageRecord(const uint8_t* record);

struct GFxResourceTables {
  static constexpr int kFepFiles = 80;
  static constexpr int kTcaFiles = 10;
  static constexpr int kSftFiles = 256;
  static constexpr int kGfxFiles = 200;

  GFxResourceTables();
  ~GFxResourceTables();
  GFxResourceTables(const GFxResourceTables&) = delete;
  GFxResourceTables& operator=(const GFxResourceTables&) = delete;
  static GFxResourceTables* sInstance;

  GFxRecordFile fep[kFepFiles];
  GFxRecordFile tca[kTcaFiles];
  GFxFontFile sft[kSftFiles];
  GFxMovieFile gfx[kGfxFiles];
  GFxLanguageFile fcb;
};

// A record of the "TCA" files by name (any letter case), the earlier table
// entry first; {null, 0} when none has it.
struct GFxBlock {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};
GFxBlock TcaLookup(const char* recordName);
// The first "GFX" entry whose name id is HashIdString(fileName), free
// entries included (their data is null); null when none matches.
const GFxMovieFile* GfxFindFile(const char* fileName);

// The handlers of the five types. Arrival is Activate, removal Deactivate;
// CanHandle, Load and Unload take everything.
class GFxResourceHandler final : public SAS::TypeHandler {
 public:
  enum class Kind { kFep, kTca, kFcb, kSft, kGfx };
  explicit GFxResourceHandler(Kind kind) : mKind(kind) {}
  bool CanHandle(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Load(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Unload(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Activate(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  bool Deactivate(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  Kind kind() const { return mKind; }
  static const char* TypeName(Kind kind);

 private:
  Kind mKind;
};

// Checks a record file against its size; the reason of a refusal in
// `error`. Used by arrival and by the fuzz entry point.
bool ValidateRecordFile(const uint8_t* data, uint32_t size, const char** error);
bool ValidateLanguageFile(const uint8_t* data, uint32_t size, const char** error);

#endif  // ZANVIL_FRONTEND_GFX_GFX_RESOURCE_TABLES_H_
