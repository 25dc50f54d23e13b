// .big archives and the archive device "big:".
//
// An archive is one file holding many: a header block (header, directory and
// an optional 8-byte trailer) at its front, the members' bytes after it. All
// numbers are big-endian. Three kinds exist: "BIG" + width character (a name
// directory with 1- to 4-byte fields), 0xC0FB (a compact name directory with
// 3-byte fields) and "Viv4" (a hashed directory without names, 16-byte
// entries: offset, size, packed size, djb2 hash of the name over its bytes
// taken unsigned). Names of the name directories are compared without regard
// to ASCII case; hashed names must be given exactly as they were packed.
//
// `BigDirectory` parses and checks a header block; `BigHandler` is the
// file-system device that serves members of every added archive. Member reads
// run on the worker of the drive that holds the archive.
//
// Threads: archives are added and removed by one thread at a time (the main
// thread); opens run on the null device's worker. The archive list is guarded
// by a reader-writer lock, so archives may come and go while opens run.
// An archive with open members cannot be removed (refused and reported).
//
// Bad input: a header block that is too short, claims more bytes than the
// file has, uses an unknown field width, holds entries or names that run past
// the directory, or members that lie outside the file refuses the whole
// archive with a message naming the archive and the fault. Packed members
// (which this system cannot unpack) fail to open.
#ifndef ZANVIL_SERVICES_FS_BIG_ARCHIVE_H_
#define ZANVIL_SERVICES_FS_BIG_ARCHIVE_H_

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "services/fs/file_system.h"

namespace qn::core {

inline constexpr const char kBigArchiveAllocTag[] = "BigFileHandler";

enum BigKind : int { kBigNames = 0, kBigCompact = 1, kBigHashed = 2, kBigNone = 3 };

struct BigEntry {
  uint64_t offset = 0;      // of the member's bytes from the start of the archive
  uint64_t storedSize = 0;  // bytes in the archive
  uint64_t size = 0;        // bytes as a file (differs from storedSize when packed)
  uint32_t hash = 0;        // kind 2
  uint32_t nameOffset = 0;  // kinds 0 and 1: the name's place in the header block
  uint32_t nameLength = 0;
  // The member's bytes lie (partly) past the end of the file, as in a cut-off
  // copy: it fails to open, the archive's other members stay readable.
  bool outside = false;
  bool packed() const { return storedSize != size; }
};

class BigDirectory {
 public:
  // The kind from the first bytes (at least 4 are needed to tell).
  static BigKind KindOf(const uint8_t* bytes, size_t length);
  // The header block's size from the first 16 bytes (kind 1 needs 6); 0 when
  // the bytes are not an archive or too short to tell.
  static uint64_t HeaderSizeOf(const uint8_t* bytes, size_t length);

  // Checks and indexes a whole header block of an archive of `fileSize`
  // bytes. False with `error` set on any fault.
  bool Parse(std::vector<uint8_t> block, uint64_t fileSize, std::string* error);

  BigKind kind() const { return kind_; }
  size_t count() const { return entries_.size(); }
  const BigEntry& entry(size_t index) const { return entries_[index]; }
  std::string_view name(size_t index) const;
  bool hasTrailer() const { return trailer_; }
  const std::vector<uint8_t>& block() const { return block_; }
  // Name directories: by name without regard to case; hashed: by djb2 hash.
  const BigEntry* Find(std::string_view memberName) const;
  const BigEntry* FindByName(std::string_view memberName) const;

 private:
  void BuildIndex();
  uint32_t KeyOf(std::string_view name) const;
  bool Matches(size_t index, uint32_t key, std::string_view memberName) const;
  const BigEntry* Lookup(std::string_view memberName) const;

  BigKind kind_ = kBigNone;
  bool trailer_ = false;
  std::vector<uint8_t> block_;
  std::vector<BigEntry> entries_;
  std::vector<uint32_t> index_;  // hash table over entries_, built by Parse
};

uint32_t BigNameHash(std::string_view name);
// The archive's enumeration match: '*' and '?', case-sensitive; "abc*" does
// not match "abc".
bool BigWildcardMatch(const char* name, const char* pattern);

struct BigArchive {
  BigArchive* next = nullptr;
  filesystem::File* file = nullptr;  // the archive's own open file
  BigDirectory directory;
  std::string name;         // the path it was added with
  uint64_t baseOffset = 0;  // of the archive file on its device (0 for a plain file)
  std::atomic<int32_t> openMembers{0};
};

class BigHandler : public filesystem::Device {
 public:
  BigHandler();
  ~BigHandler() override;

  // Opens and checks the archive at `path` through the file system; null
  // when it cannot be used. A damaged archive is reported on the file channel
  // and in one line on the alert channel, and `why` (when given) gets what is
  // wrong with it; a missing one leaves `why` empty.
  BigArchive* AddArchiveFromFile(const char* path, std::string* why = nullptr);
  // False (and reported) while members of it are open.
  bool RemoveArchive(BigArchive* archive);
  bool FindInArchives(const char* name, uint64_t* positionBase, uint64_t* offset);
  size_t ArchiveCount();

  void* Open(const char* path, uint32_t mode, filesystem::File** parent) override;
  void Close(void* handle) override;
  uint64_t Read(void* handle, void* buffer, uint64_t count, Device* rootDevice, void* rootHandle) override;
  uint64_t Seek(void* handle, uint64_t offset, int origin, Device* rootDevice, void* rootHandle) override;
  uint64_t GetSize(void* handle) override;
  uint64_t GetPhysicalOffset(void* handle) override;
  bool OpensInMemory() const override { return true; }
  void* FindFirst(const char* pattern, filesystem::FindData* data) override;
  bool FindNext(void* find, filesystem::FindData* data) override;
  bool FindClose(void* find) override;

 private:
  void CloseArchiveFile(filesystem::File* file);

  std::shared_mutex listLock_;
  BigArchive* first_ = nullptr;
  BigArchive* last_ = nullptr;
  size_t count_ = 0;
};

}  // namespace qn::core

#endif  // ZANVIL_SERVICES_FS_BIG_ARCHIVE_H_
