// The tables of the interface resources that are loaded now, kept by the
// interface-kit manager's resource handlers: 80 "FEP" files and 10 "TCA"
// files (each with pointers to its up to 100 named records) and 256 "SFT"
// files. An entry is free while its data is null. The tables belong to the
// program rather than to the manager: static construction builds them with
// every entry free and publishes them in `sInstance`; the handlers, which
// the movie manager registers, fill and empty them as files arrive and
// leave, and refuse a file when its table is full. Main thread only.
#ifndef ZANVIL_FRONTEND_PRESENTATION_GFX_RESOURCE_TABLES_H_
#define ZANVIL_FRONTEND_PRESENTATION_GFX_RESOURCE_TABLES_H_

#include <cstdint>

// A loaded "FEP" or "TCA" file of named records.
struct GFxRecordFile {
  static constexpr int kMaxRecords = 100;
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

struct GFxResourceTables {
  static constexpr int kFepFiles = 80;
  static constexpr int kTcaFiles = 10;
  static constexpr int kSftFiles = 256;

  GFxResourceTables();
  ~GFxResourceTables();
  GFxResourceTables(const GFxResourceTables&) = delete;
  GFxResourceTables& operator=(const GFxResourceTables&) = delete;
  static GFxResourceTables* sInstance;

  GFxRecordFile fep[kFepFiles];
  GFxRecordFile tca[kTcaFiles];
  GFxFontFile sft[kSftFiles];
};

#endif  // ZANVIL_FRONTEND_PRESENTATION_GFX_RESOURCE_TABLES_H_
