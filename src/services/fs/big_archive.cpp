/*
 * Serves the members of archive files as files of their own under the "big:" mount name.
 * BigDirectory turns an archive's header block into entries and a hash index, and BigHandler keeps
 * the archives in a linked list in the order they were added. Open finds an entry there and
 * returns a small handle; the bytes come from the archive's own file, which Seek places at the
 * member before Read takes from it. listLock_ is held shared for look-ups and exclusively for
 * changes to the list. Each archive's openMembers count keeps it from being removed while members
 * are in use.
 */
#include "services/fs/big_archive.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "services/fs/fs_report.h"

namespace qn::core {

using filesystem::Alert;
using filesystem::DisplayPath;
using filesystem::File;
using filesystem::FindData;
using filesystem::Manager;
using filesystem::Report;
using filesystem::Request;

namespace {

// Counted in bytes without the terminator; it applies both to adding an archive and to the archive
// part of a path in Open.
constexpr size_t kMaxArchivePath = 255;

// Most significant byte first: 01 02 03 with width 3 gives 0x010203. There is no bounds check, so
// callers must have made sure that `width` bytes exist, at most 8 of them.
uint64_t ReadBig(const uint8_t* p, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
// Only A to Z change; bytes of 0x80 and above pass through, so accented letters still compare by
// exact bytes.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// One opened member.
struct BigFileHandler {
  // Not owned. The openMembers count that Open raises keeps it alive until Close.
  BigArchive* archive = nullptr;
  uint32_t mode = 0;
  // Counted from the start of the archive; baseOffset is added when seeking.
  uint64_t entryOffset = 0;
  // Counted from the start of the member; Read uses it to stop at the member's end.
  uint64_t position = 0;
  uint64_t storedSize = 0;
  uint64_t fullSize = 0;  // 0 unless packed
};

// Cursor of one enumeration. `index` is the entry looked at last, and -1 stands before the first
// because FindNext steps forward before it looks.
struct FindStruct {
  BigArchive* archive = nullptr;
  int64_t index = -1;
  char pattern[256] = {};
};

}  // namespace

// ---------------------------------------------------------------------------
// Header blocks

BigKind BigDirectory::KindOf(const uint8_t* bytes, size_t length) {
  // Four bytes are required even for the two-byte magic, which keeps the memcmp below within
  // bounds.
  if (length < 4) return kBigNone;
  // The fourth byte is left unchecked here because it carries the field width, which Parse reads.
  if (bytes[0] == 'B' && bytes[1] == 'I' && bytes[2] == 'G') return kBigNames;
  if (bytes[0] == 0xC0 && bytes[1] == 0xFB) return kBigCompact;
  if (std::memcmp(bytes, "Viv4", 4) == 0) return kBigHashed;
  return kBigNone;
}

// Answers 0 when the bytes are too few to hold the size field or the kind is unknown. The compact
// kind's field does not count the four bytes up to its own end, hence the + 4: a stored 100 means
// a block of 104.
uint64_t BigDirectory::HeaderSizeOf(const uint8_t* bytes, size_t length) {
  switch (KindOf(bytes, length)) {
    case kBigNames:
    case kBigHashed:
      return length >= 16 ? ReadBig(bytes + 12, 4) : 0;
    case kBigCompact:
      return length >= 6 ? ReadBig(bytes + 2, 2) + 4 : 0;
    default:
      return 0;
  }
}

// Takes over the block, since entries keep only offsets into it for their names. Each failure goes
// through `fail`, which empties the entries and the index and resets the kind, so a half-read
// directory is never left behind.
bool BigDirectory::Parse(std::vector<uint8_t> block, uint64_t fileSize, std::string* error) {
  entries_.clear();
  index_.clear();
  block_ = std::move(block);
  kind_ = KindOf(block_.data(), block_.size());
  auto fail = [&](std::string message) {
    if (error != nullptr) *error = std::move(message);
    entries_.clear();
    index_.clear();
    kind_ = kBigNone;
    return false;
  };
  if (kind_ == kBigNone) return fail("not an archive (unknown magic)");
  // The compact header is magic, size and count of two bytes each; the other kinds have their
  // count at byte 8 and their size at byte 12.
  const size_t headerFixed = kind_ == kBigCompact ? 6 : 16;
  const uint8_t* bytes = block_.data();
  const size_t size = block_.size();
  if (size < headerFixed) {
    return fail("header block of " + std::to_string(size) + " bytes is shorter than the header");
  }
  if (size > fileSize) return fail("header block is larger than the archive");
  const uint64_t count = kind_ == kBigCompact ? ReadBig(bytes + 4, 2) : ReadBig(bytes + 8, 4);

  size_t directoryEnd = size;
  // An eight-byte trailer is recognised by a letter and three digits, such as "A123", at its
  // start. It is taken off the directory so that no entry or name search runs into it. The size
  // test keeps the look-back from reaching into the fixed header.
  trailer_ = size >= headerFixed + 8 && IsLetter(bytes[size - 8]) && IsDigit(bytes[size - 7]) &&
             IsDigit(bytes[size - 6]) && IsDigit(bytes[size - 5]);
  if (trailer_) directoryEnd -= 8;

  // Three bytes each is the compact layout; the names kind replaces both widths from its fourth
  // byte.
  int offsetWidth = 3;
  int sizeWidth = 3;
  if (kind_ == kBigNames) {
    const char width = static_cast<char>(bytes[3]);
    if (width == 'F') {
      offsetWidth = 4;
    } else if (width >= '1' && width <= '4') {
      offsetWidth = width - '0';
    } else {
      return fail(std::string("unknown field width '") + (width >= 32 && width < 127 ? width : '?') + "'");
    }
    sizeWidth = offsetWidth;
  }
  const size_t directoryBytes = directoryEnd - headerFixed;
  // The extra 1 is the terminator of an empty name.
  const size_t smallestEntry = kind_ == kBigHashed ? 16 : static_cast<size_t>(offsetWidth + sizeWidth) + 1;
  // Must come before reserve: it limits a count read from the file to what the block can hold.
  // With four-byte fields an entry takes at least 9 bytes, so 1000 directory bytes allow 111
  // entries. For the hashed kind this is also the only bounds check, as its entries have a fixed
  // 16 bytes.
  if (count > directoryBytes / smallestEntry) {
    return fail(std::to_string(count) + " entries do not fit a directory of " +
                std::to_string(directoryBytes) + " bytes");
  }
  entries_.reserve(static_cast<size_t>(count));
  size_t at = headerFixed;
  for (uint64_t i = 0; i < count; ++i) {
    BigEntry entry;
    if (kind_ == kBigHashed) {
      const uint8_t* e = bytes + at;
      entry.offset = ReadBig(e, 4);
      entry.size = ReadBig(e + 4, 4);
      const uint64_t packedSize = ReadBig(e + 8, 4);
      // A packed size of 0 marks a member stored as it is, so its stored size is the plain size.
      entry.storedSize = packedSize != 0 ? packedSize : entry.size;
      entry.hash = static_cast<uint32_t>(ReadBig(e + 12, 4));
      at += 16;
    } else {
      // Names longer than the minimum can use up the directory before `count` is reached, so each
      // entry is checked again.
      if (directoryEnd - at < static_cast<size_t>(offsetWidth + sizeWidth)) {
        return fail("entry " + std::to_string(i) + " runs past the directory");
      }
      entry.offset = ReadBig(bytes + at, offsetWidth);
      entry.size = entry.storedSize = ReadBig(bytes + at + offsetWidth, sizeWidth);
      at += static_cast<size_t>(offsetWidth + sizeWidth);
      const void* end = std::memchr(bytes + at, 0, directoryEnd - at);
      if (end == nullptr) return fail("name of entry " + std::to_string(i) + " is not terminated");
      entry.nameOffset = static_cast<uint32_t>(at);
      entry.nameLength = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - (bytes + at));
      at += entry.nameLength + 1;
    }
    // The subtraction avoids an overflowing sum, and the first test keeps it from going below
    // zero. In a file of 1000 bytes, offset 900 with 200 stored bytes is outside, since only 100
    // remain. The entry is kept so that Open can report it.
    entry.outside = entry.offset > fileSize || entry.storedSize > fileSize - entry.offset;
    entries_.push_back(entry);
  }
  BuildIndex();
  return true;
}

// The view points into block_ and is good only until the next Parse. The index is not checked.
std::string_view BigDirectory::name(size_t index) const {
  const BigEntry& e = entries_[index];
  if (kind_ == kBigHashed) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(block_.data()) + e.nameOffset, e.nameLength);
}

// The look-up key of a name: djb2 over the bytes as they are (hashed kind,
// whose entries carry it) or over the ASCII-folded bytes (name kinds, which
// compare without regard to case).
uint32_t BigDirectory::KeyOf(std::string_view name) const {
  if (kind_ == kBigHashed) return BigNameHash(name);
  uint32_t h = 5381;
  for (char c : name) h = h * 33 + static_cast<uint8_t>(FoldAscii(c));
  return h;
}

// For the hashed kind equal hashes count as equal names, since there is no text to compare; that
// is why BuildIndex may pass an empty name there. For the name kinds the key only picks the
// starting slot and the text decides.
bool BigDirectory::Matches(size_t index, uint32_t key, std::string_view memberName) const {
  const BigEntry& e = entries_[index];
  if (kind_ == kBigHashed) return e.hash == key;
  return e.nameLength == memberName.size() && EqualNoCase(name(index), memberName);
}

// An open-addressed table of entry numbers (+1, 0 = empty) at most half
// full. Entries go in in directory order and a name already present is not
// added again, so a look-up finds the first entry of that name, as a walk
// from the front would.
void BigDirectory::BuildIndex() {
  index_.clear();
  if (entries_.empty()) return;
  // A power of two lets `& mask` stand for the remainder: 100 entries need at least 200 slots and
  // get 256. The free half also guarantees that each probe meets an empty slot and ends.
  size_t slots = 16;
  while (slots < entries_.size() * 2) slots *= 2;
  index_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string_view entryName = name(i);
    const uint32_t key = kind_ == kBigHashed ? entries_[i].hash : KeyOf(entryName);
    // A taken slot sends the probe to the next one, wrapping at the end; Lookup has to step in the
    // same way.
    for (size_t at = key & mask;; at = (at + 1) & mask) {
      if (index_[at] == 0) {
        index_[at] = static_cast<uint32_t>(i + 1);
        break;
      }
      if (Matches(index_[at] - 1, key, entryName)) break;  // an earlier entry wins
    }
  }
}

const BigEntry* BigDirectory::Lookup(std::string_view memberName) const {
  // Without entries there is no table, and size() - 1 would wrap around.
  if (index_.empty()) return nullptr;
  const uint32_t key = KeyOf(memberName);
  const size_t mask = index_.size() - 1;
  for (size_t at = key & mask; index_[at] != 0; at = (at + 1) & mask) {
    if (Matches(index_[at] - 1, key, memberName)) return &entries_[index_[at] - 1];
  }
  return nullptr;
}

// Refuses the hashed kind, where a hit would rest on the hash alone; Find accepts such a hit.
const BigEntry* BigDirectory::FindByName(std::string_view memberName) const {
  if (kind_ == kBigHashed) return nullptr;
  return Lookup(memberName);
}

const BigEntry* BigDirectory::Find(std::string_view memberName) const { return Lookup(memberName); }

// Case counts here: "a" gives 5381 * 33 + 97 = 177670 and "A" gives 177638. The sum wraps at 32
// bits, and the cast keeps bytes of 0x80 and above from being added as negative numbers.
uint32_t BigNameHash(std::string_view name) {
  uint32_t h = 5381;
  for (char c : name) h = h * 33 + static_cast<uint8_t>(c);
  return h;
}

// Compares bytes exactly, so unlike Lookup it minds case, and '*' also runs across '/'. An empty
// name matches only an empty pattern.
bool BigWildcardMatch(const char* name, const char* pattern) {
  if (*name == 0) return *pattern == 0;
  while (*name != 0) {
    if (*pattern == '*') {
      while (*pattern == '*') ++pattern;
      if (*pattern == 0) return true;
      // Tries the rest of the pattern at each remaining position: "*.txt" against "a/b.txt" fails
      // at the first three and succeeds at ".txt".
      for (const char* rest = name; *rest != 0; ++rest) {
        if (BigWildcardMatch(rest, pattern)) return true;
      }
      return false;
    }
    if (*pattern == 0) return false;
    if (*pattern != '?' && *pattern != *name) return false;
    ++pattern;
    ++name;
  }
  return *pattern == 0;
}

// ---------------------------------------------------------------------------
// The device

BigHandler::BigHandler() { AddMountName("big:"); }

// Frees the archives without looking at openMembers or taking the lock, so member handles must be
// closed and other calls finished before this runs.
BigHandler::~BigHandler() {
  while (first_ != nullptr) {
    BigArchive* archive = first_;
    first_ = archive->next;
    CloseArchiveFile(archive->file);
    delete archive;
  }
}

// Waits for the close to finish, because the request lives on this stack frame.
void BigHandler::CloseArchiveFile(File* file) {
  if (file == nullptr) return;
  Manager* manager = Manager::Get();
  Request request;
  manager->Close(&request, file, nullptr, nullptr, 0);
  manager->Wait(kWaitForever, &request);
}

// The returned archive stays owned by the handler. On null, `why` holds the reason for a refusal
// and stays empty when the file could not be opened, which lets a caller tell the two apart.
BigArchive* BigHandler::AddArchiveFromFile(const char* path, std::string* why) {
  if (why != nullptr) why->clear();
  if (std::strlen(path) > kMaxArchivePath) {
    Report("archive path longer than %zu characters refused", kMaxArchivePath);
    Alert("an archive path longer than %zu characters was refused; that archive is not available",
          kMaxArchivePath);
    if (why != nullptr) *why = "its path is too long";
    return nullptr;
  }
  Manager* manager = Manager::Get();
  Request request;
  manager->Open(path, 0, nullptr, 0, nullptr, &request);
  File* file = manager->GetFile(&request);
  if (file == nullptr) return nullptr;  // a missing archive is skipped quietly

  // Closes the file as well, so each failure after the open has to leave through here.
  auto refuse = [&](const std::string& wrong) -> BigArchive* {
    const std::string shown = DisplayPath(path);
    Report("archive %s refused: %s", shown.c_str(), wrong.c_str());
    Alert("archive %s refused: %s; its contents are not available", shown.c_str(), wrong.c_str());
    if (why != nullptr) *why = wrong;
    CloseArchiveFile(file);
    return nullptr;
  };
  uint8_t head[16] = {};
  manager->Read(&request, file, head, 0, sizeof(head), nullptr, nullptr, 0);
  const uint64_t got = manager->GetBytesTransferred(&request);
  if (BigDirectory::KindOf(head, got) == kBigNone) return refuse("not an archive (unknown magic)");
  const uint64_t headerSize = BigDirectory::HeaderSizeOf(head, got);
  if (headerSize == 0) return refuse("the file is too short to hold a header");
  // Checked before the allocation below, which takes its size from the file.
  if (headerSize > file->size) {
    return refuse("header block of " + std::to_string(headerSize) + " bytes is larger than the file (" +
                  std::to_string(file->size) + " bytes)");
  }
  std::vector<uint8_t> block(static_cast<size_t>(headerSize));  // tag: AddArchiveFromFile (path)
  // The bytes already read are reused: a block of 100 copies 16 and reads 84 more from offset 16.
  // A compact block may be shorter than 16, hence the minimum.
  const size_t copied = static_cast<size_t>(std::min<uint64_t>(got, headerSize));
  std::memcpy(block.data(), head, copied);
  if (headerSize > copied) {
    manager->Read(&request, file, block.data() + copied, copied, headerSize - copied, nullptr, nullptr, 0);
    if (manager->GetBytesTransferred(&request) != headerSize - copied) {
      return refuse("header block is truncated");
    }
  }
  auto archive = std::make_unique<BigArchive>();  // tag: kBigArchiveAllocTag
  std::string error;
  if (!archive->directory.Parse(std::move(block), file->size, &error)) return refuse(error);
  archive->file = file;
  archive->name = path;
  // Where the archive begins inside the file that really holds its bytes; Seek and
  // GetPhysicalOffset build on it.
  archive->baseOffset = file->device->GetPhysicalOffset(file->handle);
  size_t outside = 0;
  for (size_t i = 0; i < archive->directory.count(); ++i)
    outside += archive->directory.entry(i).outside ? 1 : 0;
  if (outside > 0) {
    // A cut-off copy: what is whole stays readable, the player hears what is not.
    const std::string shown = DisplayPath(path);
    Report("archive %s: %zu of %zu members lie past the end of the file", shown.c_str(), outside,
           archive->directory.count());
    Alert(
        "archive %s is cut short: %zu of %zu members lie past the end of the file; those members are not "
        "available",
        shown.c_str(), outside, archive->directory.count());
  }

  // Taken only now, so that look-ups do not wait for the file reads and never see an unfinished
  // archive.
  std::unique_lock<std::shared_mutex> guard(listLock_);
  BigArchive* added = archive.release();
  // Appending keeps the search order: when two archives hold the same name, the one added first
  // answers.
  if (last_ != nullptr) {
    last_->next = added;
  } else {
    first_ = added;
  }
  last_ = added;
  ++count_;
  return added;
}

bool BigHandler::RemoveArchive(BigArchive* archive) {
  {
    std::unique_lock<std::shared_mutex> guard(listLock_);
    BigArchive* previous = nullptr;
    BigArchive* at = first_;
    // The pointer is only compared until it is found in the list, so one that was already removed
    // gives false without being followed.
    while (at != nullptr && at != archive) {
      previous = at;
      at = at->next;
    }
    if (at == nullptr) return false;
    // The exclusive lock makes this check hold: Open raises the count under the shared lock, so no
    // member can be opened between here and the unlinking.
    if (archive->openMembers.load() != 0) {
      Report("archive %s not removed: %d members are still open", DisplayPath(archive->name.c_str()).c_str(),
             archive->openMembers.load());
      return false;
    }
    (previous != nullptr ? previous->next : first_) = archive->next;
    if (last_ == archive) last_ = previous;
    --count_;
  }
  // The archive is out of the list by now, so the wait for the close need not hold up other
  // threads.
  CloseArchiveFile(archive->file);
  delete archive;
  return true;
}

size_t BigHandler::ArchiveCount() {
  std::shared_lock<std::shared_mutex> guard(listLock_);
  return count_;
}

bool BigHandler::FindInArchives(const char* name, uint64_t* positionBase, uint64_t* offset) {
  std::shared_lock<std::shared_mutex> guard(listLock_);
  uint64_t index = 0;
  // `index` counts the archives passed over too. One with base offset 0 gets a made-up base of 2 *
  // index * 2^32, so the fourth gets 0x600000000. Offsets fit in 32 bits, so two such archives
  // never share a position. The outputs are untouched when nothing is found.
  for (BigArchive* a = first_; a != nullptr; a = a->next, ++index) {
    const BigEntry* entry = a->directory.Find(name);
    if (entry == nullptr) continue;
    *positionBase = a->baseOffset != 0 ? a->baseOffset : (2 * index) << 32;
    *offset = entry->offset;
    return true;
  }
  return false;
}

// Takes "big:member", searched in all archives, or "big:archive|member", searched in one.
// "big:/data/a.big|x/y.txt" looks for x/y.txt in the archive data/a.big.
void* BigHandler::Open(const char* path, uint32_t mode, File** parent) {
  if (std::strncmp(path, "big:", 4) == 0) path += 4;
  if (IsSeparator(path[0])) ++path;
  std::string_view member(path);
  std::string_view archiveName;
  // A separate flag, because the part before the bar may be empty and still counts as a named
  // archive.
  bool named = false;
  if (const char* bar = std::strchr(path, '|')) {
    archiveName = std::string_view(path, static_cast<size_t>(bar - path));
    if (archiveName.size() > kMaxArchivePath) return nullptr;
    member = std::string_view(bar + 1);
    named = true;
  }
  // Held until openMembers is raised, so the archive cannot be removed between the look-up and the
  // count.
  std::shared_lock<std::shared_mutex> guard(listLock_);
  for (BigArchive* a = first_; a != nullptr; a = a->next) {
    const BigEntry* entry = nullptr;
    if (named) {
      std::string_view stored(a->name);
      // The stored path loses its device prefix: "disc:data/a.big" compares as "data/a.big". The
      // comparison is exact, in case and separators too.
      const size_t colon = stored.find(':');
      if (colon != std::string_view::npos) stored.remove_prefix(colon + 1);
      if (stored != archiveName) continue;
      entry = a->directory.Find(member);
      // A named archive is the only candidate, so a miss ends the search; without a name the next
      // archive is tried.
      if (entry == nullptr) return nullptr;
    } else {
      entry = a->directory.Find(member);
      if (entry == nullptr) continue;
    }
    // No unpacker exists here: a packed member would read as empty.
    if (entry->packed()) return nullptr;
    // This also ends the search: a later archive with the same member name is not tried.
    if (entry->outside) {
      Report("archive %s: member %.*s lies past the end of the file (offset %llu, %llu bytes); not opened",
             DisplayPath(a->name.c_str()).c_str(), static_cast<int>(member.size()), member.data(),
             static_cast<unsigned long long>(entry->offset),
             static_cast<unsigned long long>(entry->storedSize));
      return nullptr;
    }
    auto* handler = new BigFileHandler();  // tag: kBigArchiveAllocTag
    handler->archive = a;
    handler->mode = mode;
    handler->entryOffset = entry->offset;
    handler->storedSize = entry->storedSize;
    a->openMembers.fetch_add(1);
    // Tells the caller which file holds the bytes; Read and Seek later get that file's device and
    // handle as the root.
    if (parent != nullptr) *parent = a->file;
    return handler;
  }
  return nullptr;
}

void BigHandler::Close(void* handle) {
  auto* handler = static_cast<BigFileHandler*>(handle);
  if (handler == nullptr) return;
  // Must be the last use of the archive, as RemoveArchive may free it once the count is 0.
  handler->archive->openMembers.fetch_sub(1);
  delete handler;
}

// Reads from wherever the root handle stands, so Seek has to place it first. The count is cut at
// the member's end: with 100 bytes stored and position 90, a request for 50 gets 10. Without that
// the next member's bytes would follow.
uint64_t BigHandler::Read(void* handle, void* buffer, uint64_t count, Device* rootDevice, void* rootHandle) {
  auto* handler = static_cast<BigFileHandler*>(handle);
  // Seek accepts offsets past the end, so the difference is taken only when it is positive.
  const uint64_t remaining =
      handler->storedSize > handler->position ? handler->storedSize - handler->position : 0;
  const uint64_t wanted = std::min(count, remaining);
  if (wanted == 0) return 0;
  const uint64_t got = rootDevice->Read(rootHandle, buffer, wanted, rootDevice, rootHandle);
  handler->position += got;
  return got;
}

// The offset is absolute within the member, and the unnamed mode argument is ignored. With the
// archive at 4096 and the entry at 512, offset 10 moves the root to 4618.
uint64_t BigHandler::Seek(void* handle, uint64_t offset, int, Device* rootDevice, void* rootHandle) {
  auto* handler = static_cast<BigFileHandler*>(handle);
  // The root is the file that holds the bytes; a nested archive's base offset
  // places its members within it.
  rootDevice->Seek(rootHandle, handler->archive->baseOffset + handler->entryOffset + offset, 0, rootDevice,
                   rootHandle);
  handler->position = offset;
  return offset;
}

uint64_t BigHandler::GetSize(void* handle) { return static_cast<BigFileHandler*>(handle)->storedSize; }

// This is what makes nesting work: for an archive that is itself a member, AddArchiveFromFile gets
// its baseOffset from here, with the outer offsets already added.
uint64_t BigHandler::GetPhysicalOffset(void* handle) {
  auto* handler = static_cast<BigFileHandler*>(handle);
  return handler->archive->baseOffset + handler->entryOffset;
}

// Brings the pattern into the form FindNext gives to names: no device prefix, '/' as separator and
// none at the end. The handle is released with FindClose; null means that nothing matched or the
// pattern is longer than 255 bytes.
void* BigHandler::FindFirst(const char* pattern, FindData* data) {
  if (const char* colon = std::strchr(pattern, ':')) {
    pattern = colon + 1;
    if (IsSeparator(pattern[0])) ++pattern;
  }
  auto find = std::make_unique<FindStruct>();  // tag: BigHandler::FindStruct
  if (std::strlen(pattern) >= sizeof(find->pattern)) return nullptr;
  std::strcpy(find->pattern, pattern);
  for (char* c = find->pattern; *c != 0; ++c) {
    if (*c == '\\') *c = '/';
  }
  for (size_t n = std::strlen(find->pattern); n > 0 && find->pattern[n - 1] == '/'; --n)
    find->pattern[n - 1] = 0;
  {
    std::shared_lock<std::shared_mutex> guard(listLock_);
    // The block around this releases the lock before FindNext takes it, since a thread must not
    // lock a shared_mutex it already holds.
    find->archive = first_;
  }
  FindData scratch;
  if (!FindNext(find.get(), data != nullptr ? data : &scratch)) return nullptr;
  return find.release();
}

// Goes through the archives in list order, so a name held by two of them is reported twice. The
// lock is dropped between calls, and the archive is therefore looked up again each time.
bool BigHandler::FindNext(void* findHandle, FindData* data) {
  auto* find = static_cast<FindStruct*>(findHandle);
  if (find == nullptr || data == nullptr) return false;
  std::shared_lock<std::shared_mutex> guard(listLock_);
  // An archive removed since the last step ends the enumeration.
  BigArchive* a = first_;
  while (a != nullptr && a != find->archive) a = a->next;
  if (a == nullptr) return false;
  std::string name;
  for (;;) {
    ++find->index;
    // Hashed archives carry no names to match, so they are skipped whole.
    if (find->index >= static_cast<int64_t>(a->directory.count()) || a->directory.kind() == kBigHashed) {
      a = a->next;
      // Saved before the null test, so that calls after the end find no archive and answer false
      // again.
      find->archive = a;
      find->index = -1;
      if (a == nullptr) return false;
      continue;
    }
    name.assign(a->directory.name(static_cast<size_t>(find->index)));
    std::replace(name.begin(), name.end(), '\\', '/');
    while (!name.empty() && name.back() == '/') name.pop_back();
    // The pattern is matched against the whole path, although only its last part is handed back.
    if (name.find('\0') == std::string::npos && BigWildcardMatch(name.c_str(), find->pattern)) break;
  }
  const BigEntry& entry = a->directory.entry(static_cast<size_t>(find->index));
  *data = FindData();
  data->attributes = filesystem::kFindReadOnly;
  data->size = entry.size;
  // "data/ui/a.tga" is reported as "a.tga", cut if needed to leave room for the terminator.
  const size_t slash = name.find_last_of('/');
  const std::string bare = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t length = std::min(bare.size(), sizeof(data->name) - 1);
  std::memcpy(data->name, bare.data(), length);
  data->name[length] = 0;
  return true;
}

// Frees only the cursor; the archive it points to belongs to the handler.
bool BigHandler::FindClose(void* find) {
  if (find == nullptr) return false;
  delete static_cast<FindStruct*>(find);
  return true;
}

}  // namespace qn::core
