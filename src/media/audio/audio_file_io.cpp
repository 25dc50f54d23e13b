/*
 * Serves the sound engine's file requests, from loaded file packages where it can and from loose
 * files otherwise. LoadFilePackage reads a package's header into memory and links the package at
 * the head of `packages`; the Open overloads search that list for reads, newest package first, and
 * then fall back on BuildPath and OpenLoose. Read and Write start overlapped transfers, and
 * Complete reports their end to the engine. Init must have made the device and the record pool
 * before that. A nonzero blockSize marks a descriptor as part of a package, whose handle is
 * shared.
 */
#include "media/audio/audio_file_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/overlapped/overlapped_file.h"

namespace sk = platform::soundkit;
namespace ov = platform::overlapped;

// The object constructed last, until it is destroyed; the fallback object made by Get is kept out
// of it.
AudioFileIO* AudioFileIO::sInstance = nullptr;

namespace {

// Starts at 1 because LoadFilePackage reports 0 when no package was loaded.
uint32_t g_nextPackageId = 1;

// One issued read or write: what its completion needs to find the engine's
// transfer again.
struct IoRecord {
  // Not owned: the engine's transfer has to stay alive until its callback has run.
  sk::Transfer* transfer;
  uint64_t offset;
  // Carried along because Complete is a free function and has no AudioFileIO to ask for the pool.
  sk::PoolId pool;
};

size_t Len16(const char16_t* s) {
  size_t n = 0;
  while (s != nullptr && s[n] != 0) ++n;
  return n;
}

// Appends `text` to the path of `*used` units; false when the result would
// reach the limit.
bool Append(char16_t* path, size_t* used, const char16_t* text) {
  const size_t n = Len16(text);
  // The new length may be at most kPathChars - 1, which leaves a unit for the terminator. On
  // failure the path and `*used` stay as they were.
  if (*used + n >= static_cast<size_t>(AudioFileIO::kPathChars)) return false;
  std::copy(text, text + n, path + *used);
  *used += n;
  path[*used] = 0;
  return true;
}

// Cuts a text that is too long without reporting it, so both callers check the length first.
void Copy(char16_t* to, const char16_t* from) {
  const size_t n = std::min<size_t>(Len16(from), AudioFileIO::kPathChars - 1);
  std::copy(from, from + n, to);
  to[n] = 0;
}

void Complete(void* context, int error, uint32_t bytes) {
  auto* record = static_cast<IoRecord*>(context);
  // Read out before the release, since the record's block may be handed out again afterwards. The
  // release comes before the callback, so a transfer started from inside the callback can already
  // take this block.
  sk::Transfer* transfer = record->transfer;
  sk::ReleaseBlock(record->pool, record);
  if (error != 0) {
    transfer->callback(transfer, sk::kFail);
    return;
  }
  transfer->sizeTransferred = bytes;
  transfer->callback(transfer, sk::kSuccess);
}

// Widens byte by byte, which is right for ASCII only; it is used for names made of digits and an
// extension.
std::u16string FromNarrow(const char* text) { return std::u16string(text, text + std::strlen(text)); }

}  // namespace

AudioFileIO::AudioFileIO() { sInstance = this; }

AudioFileIO::~AudioFileIO() {
  Term();
  // A newer object may have taken the place since; that one must stay reachable.
  if (sInstance == this) sInstance = nullptr;
}

AudioFileIO& AudioFileIO::Get() {
  if (sInstance != nullptr) return *sInstance;
  static AudioFileIO* own = [] {
    // The constructor sets sInstance, so the old value is put back. The fallback thus never counts
    // as the current instance, and an object constructed later takes over in Get. The fallback is
    // not deleted.
    AudioFileIO* saved = sInstance;
    auto* io = new AudioFileIO();
    sInstance = saved;
    return io;
  }();
  return *own;
}

AudioFileIO::Result AudioFileIO::Init(const sk::DeviceSettings& settings) {
  if (settings.schedulerType != 2) return sk::kFail;
  // A resolver set by someone else is left in place. ownsResolver_ tells Term whether there is one
  // of ours to take back.
  if (sk::GetFileLocationResolver() == nullptr) {
    sk::SetFileLocationResolver(this);
    ownsResolver_ = true;
  }
  deviceId = sk::CreateDevice(settings, this);
  // A failure here or at the pool leaves the earlier steps standing; Term undoes whatever was
  // made.
  if (deviceId == sk::kInvalidDevice) return sk::kFail;
  const uint32_t recordBytes = static_cast<uint32_t>(sizeof(IoRecord));
  // One record for each concurrent transfer, and at least one when the setting is 0. With 8
  // transfers and a record of 24 bytes the pool is 192 bytes.
  transferPool = sk::CreatePool(nullptr, std::max<uint32_t>(1, settings.maxConcurrentIO) * recordBytes,
                                recordBytes, 9, 0);
  return transferPool == sk::kInvalidPool ? sk::kFail : sk::kSuccess;
}

void AudioFileIO::Term() {
  // Cleared only if it is still this object, so a resolver installed in the meantime survives.
  if (ownsResolver_ && sk::GetFileLocationResolver() == this) sk::SetFileLocationResolver(nullptr);
  ownsResolver_ = false;
  // The device goes before the pool from which its transfers take their records. Resetting each id
  // lets Term run again, as it does from the destructor after an explicit call.
  if (deviceId != sk::kInvalidDevice) sk::DestroyDevice(deviceId);
  deviceId = sk::kInvalidDevice;
  if (transferPool != sk::kInvalidPool) sk::DestroyPool(transferPool);
  transferPool = sk::kInvalidPool;
  while (packages != nullptr) {
    AudioFilePackage* next = packages->next;
    DestroyPackage(packages);
    packages = next;
  }
}

// Takes the longer of the two subfolders, because a path holds at most one of them. The file name
// is not counted; Append checks that when the path is built.
bool AudioFileIO::PathFits(const char16_t* base) const {
  const size_t longer = std::max(Len16(bankPath), Len16(audioSourcePath));
  return Len16(base) + longer + Len16(languageDirectory) <= kPathChars - 1;
}

AudioFileIO::Result AudioFileIO::SetBasePath(const char16_t* path) {
  if (path == nullptr || !PathFits(path)) return sk::kInvalidParameter;
  Copy(basePath, path);
  return sk::kSuccess;
}

AudioFileIO::Result AudioFileIO::SetLanguageDirectory(const char16_t* directory) {
  if (directory == nullptr) return sk::kInvalidParameter;
  const size_t longer = std::max(Len16(bankPath), Len16(audioSourcePath));
  if (Len16(basePath) + longer + Len16(directory) > kPathChars - 1) return sk::kInvalidParameter;
  Copy(languageDirectory, directory);
  // The new directory stays set even if a package lacks the language. Every package is still
  // tried, and the last failure is the answer.
  Result last = sk::kSuccess;
  for (AudioFilePackage* p = packages; p != nullptr; p = p->next) {
    const Result r = ApplyLanguage(*p);
    if (r != sk::kSuccess) last = r;
  }
  return last;
}

// Looks up the language directory's name in the package and stores its id. The id is first reset
// to 0, so a package without the language, or an empty directory, ends up with no language instead
// of the previous one.
AudioFileIO::Result AudioFileIO::ApplyLanguage(AudioFilePackage& package) {
  size_t n = Len16(languageDirectory);
  // Dropped without a look at it, so the directory must end in a separator: "English/" is looked
  // up as "english".
  if (n > 0) --n;  // the separator
  package.lookup.currentLanguage = 0;
  if (n == 0 || package.lookup.languageMap == nullptr) return sk::kSuccess;
  std::u16string name(languageDirectory, n);
  for (char16_t& c : name) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  const uint32_t id = FindAudioPackageLanguage(package.lookup, name.data(), name.size());
  // Only the low 16 bits decide whether the language was found.
  if ((id & 0xFFFFu) == 0) return sk::kInvalidLanguage;
  package.lookup.currentLanguage = id;
  return sk::kSuccess;
}

// Also takes a half-built package, skipping what was not yet made. The block is returned before
// its pool is destroyed. The package is not unlinked here; Term moves the list head on by itself.
void AudioFileIO::DestroyPackage(AudioFilePackage* package) {
  if (package == nullptr) return;
  if (package->file != nullptr) ov::Close(package->file);
  if (package->block != nullptr) sk::ReleaseBlock(package->poolId, package->block);
  if (package->poolId != sk::kInvalidPool) sk::DestroyPool(package->poolId);
  delete package;
}

// Opens the file twice: `reader` serves to read the header and is closed on every path, while the
// handle from OpenLoose stays with the package for streaming. The package is linked only after its
// header has parsed, so the failures before that have no list to repair.
AudioFileIO::Result AudioFileIO::LoadFilePackage(const char16_t* name, uint32_t* packageId) {
  if (packageId != nullptr) *packageId = 0;
  if (name == nullptr || Len16(name) >= static_cast<size_t>(kPathChars)) return sk::kInvalidParameter;
  char16_t path[kPathChars] = {};
  size_t used = 0;
  if (!Append(path, &used, basePath) || !Append(path, &used, name)) return sk::kFail;

  ov::FileError error = ov::FileError::kNone;
  ov::File* reader = ov::Open(path, ov::Access::kRead, ov::Create::kOpenExisting, &error);
  if (reader == nullptr) {
    return error == ov::FileError::kFileNotFound || error == ov::FileError::kPathNotFound ? sk::kFileNotFound
                                                                                          : sk::kFail;
  }
  const uint64_t fileBytes = ov::Size(reader);
  uint8_t prefix[8];
  uint32_t got = 0;
  uint32_t headerSize = 0;
  // The prefix tells how many header bytes follow it. With a headerSize of 100, the code reads 100
  // bytes from offset 8 and parses 108.
  if (!ov::ReadAt(reader, 0, prefix, 8, &got) || got != 8 ||
      !ReadAudioPackagePrefix(prefix, 8, fileBytes, &headerSize)) {
    ov::Close(reader);
    return sk::kFail;
  }
  bool sync = false;
  FileDesc desc;
  FileSystemFlags flags;
  const Result opened = OpenLoose(path, sk::kOpenRead, &sync, &desc);
  if (opened != sk::kSuccess) {
    ov::Close(reader);
    return opened;
  }
  auto* package = new AudioFilePackage();
  package->file = static_cast<ov::File*>(desc.handle);
  package->fileBytes = fileBytes;
  // Summed in 64 bits so that a huge headerSize cannot wrap to a small block. A sum above 32 bits
  // skips the pool and ends in the failure below.
  const uint64_t blockBytes = static_cast<uint64_t>(headerSize) + 8 + sizeof(AudioFilePackage);
  if (blockBytes <= 0xFFFFFFFFull) {
    package->poolId = sk::CreatePool(nullptr, static_cast<uint32_t>(blockBytes),
                                     static_cast<uint32_t>(blockBytes), 9, 2048);
  }
  if (package->poolId != sk::kInvalidPool)
    package->block = static_cast<uint8_t*>(sk::GetBlock(package->poolId));
  if (package->block == nullptr) {
    ov::Close(reader);
    DestroyPackage(package);
    return sk::kFail;
  }
  package->packageId = g_nextPackageId++;
  // The prefix goes back in front, so the parser sees the header laid out as in the file.
  std::memcpy(package->block, prefix, 8);
  if (!ov::ReadAt(reader, 8, package->block + 8, headerSize, &got) || got != headerSize) {
    ov::Close(reader);
    DestroyPackage(package);
    return sk::kFail;
  }
  ov::Close(reader);
  if (!ParseAudioPackageHeader(package->block, static_cast<size_t>(headerSize) + 8, fileBytes,
                               &package->lookup)) {
    DestroyPackage(package);
    return sk::kFail;
  }
  package->next = packages;
  packages = package;
  if (packageId != nullptr) *packageId = package->packageId;
  // May answer kInvalidLanguage although the package is loaded, linked and has its id reported; a
  // failed answer alone does not mean that nothing was loaded.
  return ApplyLanguage(*package);
}

// Joins base path, bank path, language directory and name, in this order. With "snd/", "banks/"
// and "english/", a language-specific bank "a.bnk" becomes "snd/banks/english/a.bnk". Without
// flags it is base path and name alone.
AudioFileIO::Result AudioFileIO::BuildPath(const char16_t* name, const FileSystemFlags* flags,
                                           char16_t* out) const {
  if (name == nullptr || out == nullptr || Len16(name) >= static_cast<size_t>(kPathChars))
    return sk::kInvalidParameter;
  out[0] = 0;
  size_t used = 0;
  // For this pair of ids the name is used without the base path.
  const bool noBase = flags != nullptr && flags->companyId == 0 && flags->codecId == 201;
  if (!noBase && !Append(out, &used, basePath)) return sk::kFail;
  if (flags != nullptr && flags->companyId == 0 && flags->codecId == 0 && !Append(out, &used, bankPath))
    return sk::kFail;
  if (flags != nullptr && flags->languageSpecific && !Append(out, &used, languageDirectory)) return sk::kFail;
  return Append(out, &used, name) ? sk::kSuccess : sk::kFail;
}

// Builds the file name from the id, so the flags are required here: the codec picks both folder
// and extension. Id 77 with codec 4 gives "77.ogg" under the audio source path.
AudioFileIO::Result AudioFileIO::BuildPath(uint32_t fileId, const FileSystemFlags* flags,
                                           char16_t* out) const {
  if (out == nullptr || flags == nullptr || flags->companyId > 1) return sk::kFail;
  out[0] = 0;
  size_t used = 0;
  if (!Append(out, &used, basePath) || !Append(out, &used, flags->codecId != 0 ? audioSourcePath : bankPath))
    return sk::kFail;
  if (flags->languageSpecific && !Append(out, &used, languageDirectory)) return sk::kFail;
  // The longest name, "4294967295.bnk", has 14 units, and the terminator makes 15.
  if (used + 15 >= static_cast<size_t>(kPathChars)) return sk::kFail;
  const char* format = flags->codecId == 0   ? "%u.bnk"
                       : flags->codecId == 3 ? "%u.xma"
                       : flags->codecId == 4 ? "%u.ogg"
                                             : "%u.wav";
  char narrow[24];
  std::snprintf(narrow, sizeof narrow, format, fileId);
  return Append(out, &used, FromNarrow(narrow).c_str()) ? sk::kSuccess : sk::kFail;
}

AudioFileIO::Result AudioFileIO::OpenLoose(const char16_t* path, OpenMode mode, bool* syncOpen,
                                           FileDesc* out) {
  if (path == nullptr || out == nullptr) return sk::kInvalidParameter;
  ov::Access access;
  ov::Create create;
  switch (mode) {
    case sk::kOpenRead:
      access = ov::Access::kRead;
      create = ov::Create::kOpenExisting;
      break;
    case sk::kOpenWrite:
      access = ov::Access::kWrite;
      create = ov::Create::kOpenAlways;
      break;
    case sk::kOpenWriteOverwrite:
      access = ov::Access::kWrite;
      create = ov::Create::kCreateAlways;
      break;
    case sk::kOpenReadWrite:
      access = ov::Access::kReadWrite;
      create = ov::Create::kOpenAlways;
      break;
    default:
      out->handle = nullptr;
      return sk::kInvalidParameter;
  }
  ov::FileError error = ov::FileError::kNone;
  ov::File* file = ov::Open(path, access, create, &error);
  if (file == nullptr) {
    return error == ov::FileError::kFileNotFound || error == ov::FileError::kPathNotFound ? sk::kFileNotFound
                                                                                          : sk::kFail;
  }
  out->fileSize = static_cast<int64_t>(ov::Size(file));
  out->sector = 0;
  // Zero marks a loose file, which Close really closes and Cancel may cancel.
  out->blockSize = 0;
  out->custom = nullptr;
  out->handle = file;
  out->deviceId = deviceId;
  if (syncOpen != nullptr) *syncOpen = true;
  return sk::kSuccess;
}

// Fills `out` from a package's tables. The flags must not be null; both callers check that first.
bool AudioFileIO::FindPackaged(AudioFilePackage& package, uint32_t fileId, const FileSystemFlags* flags,
                               FileDesc* out) {
  const AudioPackageLookup& l = package.lookup;
  // A bank is looked up in the bank table only if that table has entries; otherwise the search
  // goes to the stream table.
  const bool bank = flags->codecId == 0 && AudioPackageTableCount(l.bankTable, l.bankTableSize) > 0;
  const uint8_t* table = bank ? l.bankTable : l.streamTable;
  const uint32_t size = bank ? l.bankTableSize : l.streamTableSize;
  // Language 0 stands for files that do not depend on the language.
  const uint32_t language = flags->languageSpecific ? l.currentLanguage : 0;
  AudioPackageEntry entry;
  if (!FindAudioPackageEntry(table, size, fileId, language, &entry)) return false;
  out->fileSize = static_cast<int64_t>(entry.fileSize);
  // Counted in blocks, not bytes: block 3 at a block size of 2048 begins at byte 6144.
  out->sector = entry.startBlock;
  out->blockSize = entry.blockSize;
  out->custom = nullptr;
  // The package's own handle, shared by every descriptor opened from it.
  out->handle = package.file;
  out->deviceId = deviceId;
  return true;
}

AudioFileIO::Result AudioFileIO::Open(const char16_t* name, OpenMode mode, const FileSystemFlags* flags,
                                      bool* syncOpen, FileDesc* out) {
  if (name == nullptr || out == nullptr) return sk::kInvalidParameter;
  if (mode == sk::kOpenRead && flags != nullptr && flags->companyId == 0 && flags->codecId == 0) {
    for (AudioFilePackage* p = packages; p != nullptr; p = p->next) {
      // Without this, FindPackaged would look for the bank's id in the stream table.
      if (p->lookup.bankTable == nullptr) continue;
      std::string narrow;
      // The id is made from the name up to its first dot, so "init.bnk" is looked up as "init".
      // Units are narrowed to char, which suits ASCII names.
      for (const char16_t* c = name; *c != 0 && *c != u'.'; ++c) narrow.push_back(static_cast<char>(*c));
      const uint32_t id = sk::GetIDFromString(narrow.c_str());
      if (id != 0xFFFFFFFFu && FindPackaged(*p, id, flags, out)) {
        if (syncOpen != nullptr) *syncOpen = true;
        return sk::kSuccess;
      }
    }
  }
  char16_t path[kPathChars];
  const Result built = BuildPath(name, flags, path);
  if (built != sk::kSuccess) return built;
  return OpenLoose(path, mode, syncOpen, out);
}

AudioFileIO::Result AudioFileIO::Open(uint32_t fileId, OpenMode mode, const FileSystemFlags* flags,
                                      bool* syncOpen, FileDesc* out) {
  if (out == nullptr) return sk::kInvalidParameter;
  // Unlike the open by name, this also finds streamed files, whatever their codec. Null flags skip
  // the packages and then fail in BuildPath.
  if (mode == sk::kOpenRead && flags != nullptr && flags->companyId == 0) {
    for (AudioFilePackage* p = packages; p != nullptr; p = p->next) {
      if (FindPackaged(*p, fileId, flags, out)) {
        if (syncOpen != nullptr) *syncOpen = true;
        return sk::kSuccess;
      }
    }
  }
  char16_t path[kPathChars];
  const Result built = BuildPath(fileId, flags, path);
  if (built != sk::kSuccess) return built;
  return OpenLoose(path, mode, syncOpen, out);
}

// The package's own file stays open for the package's life.
AudioFileIO::Result AudioFileIO::Close(FileDesc& file) {
  if (file.blockSize != 0) return sk::kSuccess;
  const bool ok = ov::Close(static_cast<ov::File*>(file.handle));
  file.handle = nullptr;
  return ok ? sk::kSuccess : sk::kFail;
}

uint32_t AudioFileIO::GetBlockSize(FileDesc& file) { return file.blockSize != 0 ? file.blockSize : 2048; }

AudioFileIO::Result AudioFileIO::GetDeviceDesc(sk::DeviceDesc*) { return sk::kFail; }

AudioFileIO::Result AudioFileIO::Read(FileDesc& file, const sk::Heuristics&, sk::Transfer& transfer) {
  auto* record = static_cast<IoRecord*>(sk::GetBlock(transferPool));
  // The pool is empty when more transfers are under way than Init made records for.
  if (record == nullptr) return sk::kFail;
  *record = IoRecord{&transfer, transfer.position, transferPool};
  // Once the request is accepted, the record belongs to Complete, which releases it. A refused
  // request gives it back here and reports through the return value.
  if (!ov::ReadEx(static_cast<ov::File*>(file.handle), transfer.position, transfer.buffer,
                  transfer.bufferSize, &Complete, record)) {
    sk::ReleaseBlock(transferPool, record);
    return sk::kFail;
  }
  return sk::kSuccess;
}

AudioFileIO::Result AudioFileIO::Write(FileDesc& file, const sk::Heuristics&, sk::Transfer& transfer) {
  auto* record = static_cast<IoRecord*>(sk::GetBlock(transferPool));
  if (record == nullptr) return sk::kFail;
  *record = IoRecord{&transfer, transfer.position, transferPool};
  // Writes requestedSize bytes, whereas Read asks for the whole bufferSize.
  if (!ov::WriteEx(static_cast<ov::File*>(file.handle), transfer.position, transfer.buffer,
                   transfer.requestedSize, &Complete, record)) {
    sk::ReleaseBlock(transferPool, record);
    return sk::kFail;
  }
  return sk::kSuccess;
}

void AudioFileIO::Cancel(FileDesc& file, sk::Transfer&, bool& cancelAll) {
  // The cancel works on the whole handle, not on one transfer. It is therefore left out when the
  // engine wants a single transfer cancelled, or when the handle is a package's and other files
  // are read through it; those transfers run to their normal end.
  if (file.blockSize == 0 && cancelAll) ov::CancelIo(static_cast<ov::File*>(file.handle));
}
