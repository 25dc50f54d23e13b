/*
 * Holds the runtime behind the Tdf objects: memory groups, strings and blobs that either own or
 * borrow their bytes, unions, variables, and a registry that makes objects by id. Operations on
 * whole objects are visitors: an object's visit hands each member to the visitor together with the
 * matching member of a reference object. Copying and compacting both walk twice, first to add up
 * the bytes and then to place strings one after another in a single auxiliary block that belongs
 * to the root object. Strings in that block do not own their text, so the block must outlive them
 * or be replaced only after they have moved.
 */
#include "service/tdf/tdf.h"

#include <string.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace Vexil {

// ---- Memory groups -----------------------------------------------------------

namespace {

class ProcessHeap : public IAllocator {
 public:
  // malloc(0) may return null, which callers would take for a failed allocation, so at least one
  // byte is requested.
  void* Alloc(size_t size, const char*, uint32_t) override { return std::malloc(size ? size : 1); }
  void Free(void* block, size_t) override { std::free(block); }
};

ProcessHeap g_process_heap;
IAllocator* g_allocators[kAllocatorCount] = {};

}  // namespace

// A null allocator puts the group back on the process heap. GroupFree looks the allocator up
// again, so a group's allocator must not change while blocks from it are still in use.
void SetGroupAllocator(int index, IAllocator* allocator) {
  if (index >= 0 && index < kAllocatorCount) g_allocators[index] = allocator;
}

// The low seven bits choose the allocator and the top bit is ignored here: 0x83 and 0x03 both give
// index 3. A group without its own allocator uses the process heap; an index beyond the table
// gives null.
IAllocator* GetGroupAllocator(uint8_t group) {
  int index = group & 0x7F;
  if (index >= kAllocatorCount) return nullptr;
  return g_allocators[index] ? g_allocators[index] : &g_process_heap;
}

// The group's top bit becomes the allocator's last argument: 0 when set, 1 when clear. A group
// outside the table yields null, just like an exhausted allocator.
void* GroupAlloc(uint8_t group, size_t size) {
  IAllocator* a = GetGroupAllocator(group);
  return a ? a->Alloc(size, nullptr, (group & 0x80) ? 0u : 1u) : nullptr;
}

// The size is passed as 0 because it is not known here, so an installed allocator has to find a
// block's size by itself.
void GroupFree(uint8_t group, void* block) {
  if (!block) return;
  IAllocator* a = GetGroupAllocator(group);
  if (a) a->Free(block, 0);
}

// ---- Tags ------------------------------------------------------------------------

void TdfTagText(uint32_t tag_word, char out[5]) {
  // The tag sits in the upper 24 bits as four 6-bit groups, first character highest. Adding 32
  // maps a group to ASCII, and a zero group ends a shorter tag: 0x84000000 gives groups 33 and 0,
  // hence "A".
  uint32_t tag = tag_word >> 8;
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t group = (tag >> (18 - 6 * i)) & 0x3F;
    if (group == 0) break;
    out[n++] = static_cast<char>(group + 32);
  }
  out[n] = '\0';
}

// ---- TdfString ---------------------------------------------------------------------

namespace {
// Shared by empty strings so that their text pointer is a valid terminated string. It is constant,
// so code must check kOwnsBuffer before writing through text_.
const char kEmptyText[1] = {'\0'};
}

TdfString::TdfString(uint8_t group) : text_(kEmptyText), group_(group), flags_(kCopyOnCopy) {}

TdfString::TdfString(const char* text, uint8_t group) : TdfString(group) { set(text); }

// Duplicates the text or shares the pointer, as the source's kCopyOnCopy flag says. When shared,
// the flag is cleared here too, so copies of this copy share as well, and the source's text has to
// outlive them all.
TdfString::TdfString(const TdfString& source, uint8_t group) : TdfString(group) {
  if (source.length_ == 0) return;
  if (source.flags_ & kCopyOnCopy) {
    set(source.text_, source.length_);
  } else {
    text_ = source.text_;
    length_ = source.length_;
    flags_ &= static_cast<uint8_t>(~(kOwnsBuffer | kCopyOnCopy));
  }
}

// Frees the text only if this string owns it; borrowed text is just dropped. Either way the string
// ends up empty and valid, pointing at the shared empty text.
void TdfString::release() {
  if (flags_ & kOwnsBuffer) {
    // A secret must not outlive its string in freed memory.
    if (flags_ & kSecret) explicit_bzero(const_cast<char*>(text_), length_);
    GroupFree(group_, const_cast<char*>(text_));
  }
  flags_ &= static_cast<uint8_t>(~kOwnsBuffer);
  text_ = kEmptyText;
  length_ = 0;
}

// A null or empty text clears the string whatever the length says, and a length of 0 with other
// text means "measure it". False means that memory ran out, and the string is then empty.
bool TdfString::set(const char* text, uint32_t length) {
  if (!text || text[0] == '\0') {
    if (flags_ & kOwnsBuffer) {
      if (flags_ & kSecret) explicit_bzero(const_cast<char*>(text_), length_);
      const_cast<char*>(text_)[0] = '\0';
    } else {
      text_ = kEmptyText;
    }
    length_ = 0;
    return true;
  }
  if (length == 0) length = static_cast<uint32_t>(std::strlen(text));
  // No capacity is kept, so length_ stands in for it. After "abcdef" is replaced by "abc", the
  // buffer counts as three characters long, and setting "abcde" allocates again.
  if (!(flags_ & kOwnsBuffer) || length_ < length) {
    char* buffer = static_cast<char*>(GroupAlloc(group_, static_cast<size_t>(length) + 1));
    if (!buffer) {
      release();
      return false;
    }
    release();
    text_ = buffer;
    flags_ |= kOwnsBuffer;
  }
  char* out = const_cast<char*>(text_);
  std::memmove(out, text, length);
  out[length] = '\0';
  // A shorter secret leaves the tail of the old one behind the new terminator. Going from 8
  // characters to 3 clears the 5 bytes at offsets 4 to 8, the old terminator included.
  if ((flags_ & kSecret) && length_ > length) explicit_bzero(out + length + 1, length_ - length);
  length_ = length;
  return true;
}

// Borrows the text, which the caller must keep alive. The result points just past the terminator,
// so strings packed one after another can be taken in turn: for "ab\0cd\0" it points at "cd".
const char* TdfString::setReference(const char* text) {
  release();
  if (!text) return nullptr;
  text_ = text;
  length_ = static_cast<uint32_t>(std::strlen(text));
  return text + length_ + 1;
}

// Moves the text into a block owned by someone else, leaving this string a borrower. The
// destination needs room for the text and its terminator; the returned position is where the next
// string goes.
char* TdfString::copyToBlock(const char* text, char* destination) {
  // The text may be this string's own buffer: copy before releasing it.
  size_t n = std::strlen(text);
  std::memmove(destination, text, n + 1);
  release();
  text_ = destination;
  length_ = static_cast<uint32_t>(n);
  return destination + n + 1;
}

// ---- TdfBlob -------------------------------------------------------------------------

TdfBlob::~TdfBlob() { FreeOwned(); }

// Clears only the data pointer; callers set size, capacity and the ownership flag themselves. A
// secret is wiped over its whole capacity, since bytes beyond the current size may hold earlier
// content.
void TdfBlob::FreeOwned() {
  if ((flags_ & kOwns) && data_) {
    if (flags_ & kSecret) explicit_bzero(data_, capacity_);
    GroupFree(group_, data_);
  }
  data_ = nullptr;
}

void TdfBlob::setReference(const uint8_t* data, uint32_t size) {
  FreeOwned();
  data_ = const_cast<uint8_t*>(data);
  capacity_ = size;
  size_ = size;
  flags_ &= static_cast<uint8_t>(~kOwns);
}

// Makes the capacity exactly this size, so a smaller request reallocates too. The new buffer is
// obtained before the old one goes, so a failure changes nothing. With keep, a blob of 6 bytes
// reserved to 4 retains its first 4 and its size becomes 4.
bool TdfBlob::reserve(uint32_t size, bool keep) {
  if (size == 0) return false;
  if (size == capacity_ && (flags_ & kOwns)) return true;
  uint8_t* fresh = static_cast<uint8_t*>(GroupAlloc(group_, size));
  if (!fresh) return false;
  if (keep && data_) std::memcpy(fresh, data_, size_ < size ? size_ : size);
  FreeOwned();
  data_ = fresh;
  capacity_ = size;
  if (size_ > size) size_ = size;
  flags_ |= kOwns;
  return true;
}

bool TdfBlob::copy(const TdfBlob& source) {
  if (&source == this) return true;
  if (source.size_ == 0) {
    FreeOwned();
    // An empty copy counts as owning although it has no data, so FreeOwned must test the pointer
    // as well, and compaction passes the blob over.
    flags_ |= kOwns;
    size_ = 0;
    capacity_ = 0;
    return true;
  }
  if (!reserve(source.size_, false)) return false;
  std::memcpy(data_, source.data_, source.size_);
  size_ = source.size_;
  return true;
}

bool TdfBlob::set(const uint8_t* data, uint32_t size) {
  // Emptying keeps the buffer and its capacity, so a later set of exactly that capacity needs no
  // allocation.
  if (size == 0) {
    size_ = 0;
    return true;
  }
  if (!reserve(size, false)) return false;
  std::memmove(data_, data, size);
  size_ = size;
  return true;
}

// ---- Text forms ------------------------------------------------------------------------

bool FormatObjectType(const VexilObjectType& value, char separator, char* out, size_t room) {
  int n = std::snprintf(out, room, "%hu%c%hu", value.component, separator, value.type);
  // snprintf returns the length the full text would have, so a result not below the room means it
  // was cut. Component 5 and type 12 with '/' give "5/12": 4 characters, needing room for 5.
  return n >= 0 && static_cast<size_t>(n) < room;
}

bool FormatObjectId(const VexilObjectId& value, char separator, char* out, size_t room) {
  int n = std::snprintf(out, room, "%hu%c%hu%c%" PRIu64, value.type.component, separator, value.type.type,
                        separator, static_cast<uint64_t>(value.id));
  return n >= 0 && static_cast<size_t>(n) < room;
}

// ---- TimeValue ----------------------------------------------------------------------------

bool TimeValue::parse(const char* text) {
  if (!text || !*text) return false;
  uint64_t parts[5] = {};  // d h m s ms
  const char* p = text;
  while (*p) {
    // Each part must start with a digit, which refuses a leading or doubled colon. A single colon
    // between parts is optional, units may come in any order, and a repeated unit replaces the
    // earlier value.
    if (*p < '0' || *p > '9') return false;
    uint64_t number = 0;
    while (*p >= '0' && *p <= '9') {
      number = number * 10 + static_cast<uint64_t>(*p++ - '0');
      // Checked at every digit, so the number stays within 32 bits and the accumulation itself
      // cannot overflow.
      if (number > 4294967295u) return false;
    }
    int unit;
    // Tested before the single 'm', or "5ms" would be read as five minutes followed by a stray
    // 's'.
    if (p[0] == 'm' && p[1] == 's') {
      unit = 4;
      p += 2;
    } else if (*p == 'd') {
      unit = 0;
      ++p;
    } else if (*p == 'h') {
      unit = 1;
      ++p;
    } else if (*p == 'm') {
      unit = 2;
      ++p;
    } else if (*p == 's') {
      unit = 3;
      ++p;
    } else {
      return false;
    }
    parts[unit] = number;
    if (*p == ':') ++p;
  }
  if (p[-1] == ':') return false;
  // Widest intermediate: 2^32 days in microseconds exceeds 64 bits, so every
  // step is checked.
  const uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  const uint64_t factors[5] = {1, 24, 60, 60, 1000};
  uint64_t total = 0;
  // Goes from days down to milliseconds, multiplying by the next factor and adding that part. For
  // "1h:30m" the total runs 0, 1, 90, 5400, 5400000 ms. The division tests for overflow before the
  // multiplication can cause it.
  for (int i = 0; i < 5; ++i) {
    if (total > (kMax - parts[i]) / factors[i]) return false;
    total = total * factors[i] + parts[i];
  }
  if (total > kMax / 1000) return false;
  us_ = static_cast<int64_t>(total * 1000);
  return true;
}

// ---- Enum maps --------------------------------------------------------------------------------

const char* TdfEnumMap::findName(int32_t value, bool* found) const {
  // The first pair with the value wins when several names share it. Callers that must tell a
  // missing value from a real name have to use found, since the fallback is ordinary text.
  for (uint32_t i = 0; i < count; ++i) {
    if (pairs[i].value == value) {
      if (found) *found = true;
      return pairs[i].name;
    }
  }
  if (found) *found = false;
  return "UNKNOWN";
}

// ---- Tdf ------------------------------------------------------------------------------------------

Tdf::~Tdf() {
  // Derived members are destroyed before this base destructor runs, so the block their strings
  // point into is still there while they go.
  if (AuxHeader* h = aux()) GroupFree(static_cast<uint8_t>(h->group), h);
}

uint8_t Tdf::memoryGroup() const {
  if (AuxHeader* h = aux()) return static_cast<uint8_t>(h->group);
  // Without a block, aux_ is not a pointer: it holds the memory group from bit 8 up and a 1 in the
  // lowest bit. With a block, the group is read from the block's header instead.
  return static_cast<uint8_t>(aux_ >> 8);
}

uint32_t Tdf::auxDataSize() const {
  AuxHeader* h = aux();
  return h ? h->size : 0;
}

// Drops the old block before allocating, so strings still pointing into it must be set again
// before they are read. The group is saved first because it may live in the header being freed.
// Null is the normal result for size 0 and otherwise means failure.
char* Tdf::reserveAuxData(uint32_t size) {
  uint8_t group = memoryGroup();
  if (AuxHeader* h = aux()) GroupFree(group, h);
  aux_ = (static_cast<uintptr_t>(group) << 8) | 1u;
  if (size == 0) return nullptr;
  auto* h = static_cast<AuxHeader*>(GroupAlloc(group, static_cast<size_t>(size) + sizeof(AuxHeader)));
  if (!h) return nullptr;
  h->size = size;
  h->group = group;
  aux_ = reinterpret_cast<uintptr_t>(h);
  // The usable bytes begin right behind the header.
  return reinterpret_cast<char*>(h + 1);
}

namespace {

// Copies the reference's values into the walked object; strings go one after
// another into the destination's block.
class CopyVisitor : public TdfVisitor {
 public:
  explicit CopyVisitor(char* block) : cursor_(block) {}
  bool failed() const { return error_count_ != 0; }

  bool visitTimeValue(Tdf&, Tdf&, uint32_t, TimeValue& v, const TimeValue& r, const TimeValue&) override {
    v = r;
    return true;
  }
  bool visitObjectId(Tdf&, Tdf&, uint32_t, VexilObjectId& v, const VexilObjectId& r) override {
    v = r;
    return true;
  }
  bool visitObjectType(Tdf&, Tdf&, uint32_t, VexilObjectType& v, const VexilObjectType& r) override {
    v = r;
    return true;
  }
  bool visitVariable(Tdf&, Tdf&, uint32_t, TdfVariable& v, const TdfVariable& r) override {
    // Copying a variable onto itself must stop here, as the reset below would destroy the source
    // object.
    if (&v == &r) return true;
    v.reset();
    if (!r.get()) return true;
    // The clone comes from the variable's own group because its reset deletes an owned object
    // through that group.
    Tdf* copy = r.get()->clone(v.memoryGroup());
    if (!copy) return Fail();
    v.set(copy, true);
    return true;
  }
  bool visitUnion(Tdf& root, Tdf&, uint32_t, TdfUnion& v, const TdfUnion& r) override {
    // Switching to kNone empties the union but returns false, so a false result counts as an error
    // only if the source has an active member.
    if (v.getActiveMemberIndex() != r.getActiveMemberIndex() &&
        !v.switchActiveMember(r.getActiveMemberIndex()) && r.getActiveMemberIndex() != TdfUnion::kNone) {
      return Fail();
    }
    return v.visit(*this, root, r);
  }
  bool visitStruct(Tdf& root, Tdf&, uint32_t, Tdf& v, const Tdf& r) override {
    return v.visit(*this, root, r);
  }
  bool visitEnum(Tdf&, Tdf&, uint32_t, int32_t& v, int32_t r, const TdfEnumMap&, int32_t) override {
    v = r;
    return true;
  }
  bool visitBlob(Tdf&, Tdf&, uint32_t, TdfBlob& v, const TdfBlob& r) override {
    return v.copy(r) ? true : Fail();
  }
  bool visitString(Tdf&, Tdf&, uint32_t, TdfString& v, const TdfString& r, const char*, uint32_t) override {
    if (r.length() == 0) {
      v.release();
      return true;
    }
    // The cursor is null when the size pass found nothing to store, so a nonempty string arriving
    // here has no room and fails the copy.
    if (!cursor_) return Fail();
    cursor_ = v.copyToBlock(r.c_str(), cursor_);
    return true;
  }
  bool visitBitfield(Tdf&, Tdf&, uint32_t, TdfBitfield& v, const TdfBitfield& r) override {
    v = r;
    return true;
  }
  bool visitFloat(Tdf&, Tdf&, uint32_t, float& v, float r, float) override { return Set(v, r); }
  bool visitUInt64(Tdf&, Tdf&, uint32_t, uint64_t& v, uint64_t r, uint64_t) override { return Set(v, r); }
  bool visitInt64(Tdf&, Tdf&, uint32_t, int64_t& v, int64_t r, int64_t) override { return Set(v, r); }
  bool visitUInt32(Tdf&, Tdf&, uint32_t, uint32_t& v, uint32_t r, uint32_t) override { return Set(v, r); }
  bool visitInt32(Tdf&, Tdf&, uint32_t, int32_t& v, int32_t r, int32_t) override { return Set(v, r); }
  bool visitUInt16(Tdf&, Tdf&, uint32_t, uint16_t& v, uint16_t r, uint16_t) override { return Set(v, r); }
  bool visitInt16(Tdf&, Tdf&, uint32_t, int16_t& v, int16_t r, int16_t) override { return Set(v, r); }
  bool visitUInt8(Tdf&, Tdf&, uint32_t, uint8_t& v, uint8_t r, uint8_t) override { return Set(v, r); }
  bool visitInt8(Tdf&, Tdf&, uint32_t, int8_t& v, int8_t r, int8_t) override { return Set(v, r); }
  bool visitBool(Tdf&, Tdf&, uint32_t, bool& v, bool r, bool) override { return Set(v, r); }
  bool visitMap(Tdf& root, Tdf& parent, uint32_t tag, TdfMapBase& v, const TdfMapBase& r) override {
    // Clearing would also empty the source if both were the same map. Otherwise the destination is
    // sized to the source first, and visitMembers then copies into the new entries.
    if (&v == &r) return true;
    v.clearMap();
    if (!v.initMap(r.size())) return Fail();
    return v.visitMembers(*this, root, parent, tag, r);
  }
  bool visitList(Tdf& root, Tdf& parent, uint32_t tag, TdfVectorBase& v, const TdfVectorBase& r) override {
    if (&v == &r) return true;
    v.clearVector();
    if (!v.initVector(r.size())) return Fail();
    return v.visitMembers(*this, root, parent, tag, r);
  }

 private:
  template <class T>
  static bool Set(T& v, T r) {
    v = r;
    return true;
  }
  bool Fail() {
    ++error_count_;
    return false;
  }
  char* cursor_;
};

// Bytes compaction needs: every string, and every blob that only references
// its data.
class CompactSizeVisitor : public TdfWalker {
 public:
  using TdfWalker::visit;
  bool visitString(Tdf&, Tdf&, uint32_t, TdfString& v, const TdfString&, const char*, uint32_t) override {
    // One extra byte for the terminator: "abc" and a borrowed 10-byte blob need 4 + 10 = 14. This
    // must count exactly what CompactVisitor writes, as that pass does not check for room.
    if (v.length()) total_ += v.length() + 1;
    return true;
  }
  bool visitBlob(Tdf&, Tdf&, uint32_t, TdfBlob& v, const TdfBlob&) override {
    if (!v.ownsData()) total_ += v.size();
    return true;
  }
  uint64_t total_ = 0;
};

class CompactVisitor : public TdfWalker {
 public:
  using TdfWalker::visit;
  explicit CompactVisitor(char* block) : cursor_(block) {}
  bool visitString(Tdf&, Tdf&, uint32_t, TdfString& v, const TdfString&, const char*, uint32_t) override {
    if (v.length()) {
      cursor_ = v.copyToBlock(v.c_str(), cursor_);
    } else {
      v.release();  // an empty text may still point at the buffer's 0 byte
    }
    return true;
  }
  bool visitBlob(Tdf&, Tdf&, uint32_t, TdfBlob& v, const TdfBlob&) override {
    // An owned blob already has a buffer of its own and stays where it is, which is why the size
    // pass leaves it out.
    if (v.ownsData()) return true;
    if (v.size() == 0) {
      v.setReference(nullptr, 0);
      return true;
    }
    std::memcpy(cursor_, v.data(), v.size());
    v.setReference(reinterpret_cast<uint8_t*>(cursor_), v.size());
    cursor_ += v.size();
    return true;
  }
  char* cursor_;
};

}  // namespace

// Measures this object, reserves that much in the destination, then copies member by member. False
// can leave the destination partly copied. Source and destination must be of the same class, since
// members are matched by the class's own visit.
bool Tdf::copyInto(Tdf& destination) const {
  if (&destination == this) return true;
  Tdf& self = const_cast<Tdf&>(*this);
  TdfSizeVisitor size;
  self.visit(size, self, self);
  if (size.total() > UINT32_MAX) return false;
  char* block = destination.reserveAuxData(static_cast<uint32_t>(size.total()));
  if (size.total() != 0 && !block) return false;
  CopyVisitor copy(block);
  // A union's own visit walks its active member without switching it, so a union at the root goes
  // through visitUnion, which first makes the destination's member match the source's.
  if (auto* u = dynamic_cast<TdfUnion*>(&destination)) {
    const auto& from = static_cast<const TdfUnion&>(*this);
    copy.visitUnion(destination, destination, 0, *u, from);
    return !copy.failed();
  }
  destination.visit(copy, destination, *this);
  return !copy.failed();
}

// Gathers strings and borrowed blob bytes into one block owned by this object, so that it no
// longer depends on buffers they were pointing into. If the block cannot be allocated, the object
// is unchanged.
bool Tdf::compact() {
  CompactSizeVisitor size;
  visit(size, *this, *this);
  if (size.total_ > UINT32_MAX) return false;
  // The old block stays alive until every string has left it: members the
  // last decode did not touch may still point there.
  AuxHeader* old = aux();
  uint8_t group = memoryGroup();
  if (size.total_ == 0) {
    if (old) {
      aux_ = (static_cast<uintptr_t>(group) << 8) | 1u;
      GroupFree(group, old);
    }
    return true;
  }
  auto* h = static_cast<AuxHeader*>(GroupAlloc(group, static_cast<size_t>(size.total_) + sizeof(AuxHeader)));
  if (!h) return false;
  h->size = static_cast<uint32_t>(size.total_);
  h->group = group;
  // Every string is moved before aux_ takes the new block and the old one is freed, because the
  // text being copied may lie in the old block.
  CompactVisitor compact(reinterpret_cast<char*>(h + 1));
  visit(compact, *this, *this);
  aux_ = reinterpret_cast<uintptr_t>(h);
  if (old) GroupFree(group, old);
  return true;
}

// ---- TdfUnion -----------------------------------------------------------------------------------------

TdfUnion::TdfUnion(const TdfUnionMember* members, uint8_t count, uint8_t group)
    : Tdf(group), members_(members), count_(count) {}

// The member is deleted here, while the base part that knows the memory group still exists.
TdfUnion::~TdfUnion() { GroupDelete(memoryGroup(), member_); }

// Deletes the current member even when the same index is chosen again, so its values are lost. A
// bad index or a failed creation leaves the union empty, with kNone active.
bool TdfUnion::switchActiveMember(uint32_t index) {
  if (member_) {
    GroupDelete(memoryGroup(), member_);
    member_ = nullptr;
  }
  active_ = kNone;
  if (index >= count_) return false;
  member_ = members_[index].create(memoryGroup());
  if (!member_) return false;
  active_ = static_cast<uint8_t>(index);
  return true;
}

bool TdfUnion::visit(TdfVisitor& visitor, Tdf& root, const Tdf& reference) {
  if (!member_) return true;
  const auto& ref = static_cast<const TdfUnion&>(reference);
  // The reference's member is used only if the same one is active there; otherwise the member
  // serves as its own reference, so that a visitor is not handed an object of another type.
  const Tdf& ref_member = (ref.active_ == active_ && ref.member_) ? *ref.member_ : *member_;
  return visitor.visitStruct(root, *this, members_[active_].tag, *member_, ref_member);
}

// ---- TdfVariable ----------------------------------------------------------------------------------------

bool TdfVariable::create(uint32_t tdf_id, bool owned) {
  if (tdf_id == 0) return false;
  Tdf* object = CreateRegisteredTdf(tdf_id, group_);
  if (!object) return false;
  set(object, owned);
  return true;
}

// Deletes an owned previous object first. An object passed as owned must come from this variable's
// group, since reset deletes it through that group.
void TdfVariable::set(Tdf* object, bool owned) {
  reset();
  object_ = object;
  owned_ = owned;
}

void TdfVariable::reset() {
  if (owned_ && object_) GroupDelete(group_, object_);
  object_ = nullptr;
  owned_ = false;
}

// ---- Registry ---------------------------------------------------------------------------------------------

namespace {

struct Registration {
  uint32_t id;
  char name[64];
  TdfFactory factory;
  Registration* next;
};

// A hash table with chained entries, keyed by id modulo 31: ids 5 and 36 share bucket 5, so Find
// compares the full id along the chain.
struct Registry {
  static constexpr uint32_t kBuckets = 31;
  Registration* buckets[kBuckets] = {};
  uint32_t count = 0;
  ~Registry() {
    for (auto*& head : buckets) {
      while (head) {
        Registration* next = head->next;
        delete head;
        head = next;
      }
    }
  }
  Registration* Find(uint32_t id) {
    for (Registration* r = buckets[id % kBuckets]; r; r = r->next) {
      if (r->id == id) return r;
    }
    return nullptr;
  }
};

Registry& TheRegistry() {
  // Built on first use, so classes can register during static initialisation whatever order the
  // source files are initialised in.
  static Registry registry;
  return registry;
}

}  // namespace

bool RegisterTdf(uint32_t tdf_id, const char* full_class_name, TdfFactory factory) {
  // 63 characters plus the terminator fill the 64-byte name field, which is what lets the strcpy
  // below fit.
  if (!full_class_name || std::strlen(full_class_name) > 63 || !factory) return false;
  Registry& reg = TheRegistry();
  // Registering an id again succeeds if the name is the same, and the first factory stays in
  // place. Another name for the id is refused.
  if (Registration* existing = reg.Find(tdf_id)) return std::strcmp(existing->name, full_class_name) == 0;
  auto* r = new (std::nothrow) Registration{tdf_id, {}, factory, nullptr};
  if (!r) return false;
  std::strcpy(r->name, full_class_name);
  r->next = reg.buckets[tdf_id % Registry::kBuckets];
  reg.buckets[tdf_id % Registry::kBuckets] = r;
  ++reg.count;
  return true;
}

void UnregisterTdf(uint32_t tdf_id) {
  Registry& reg = TheRegistry();
  // Walks the links rather than the entries, so removing the first of a chain works like removing
  // a later one. An unknown id changes nothing.
  for (Registration** link = &reg.buckets[tdf_id % Registry::kBuckets]; *link; link = &(*link)->next) {
    if ((*link)->id == tdf_id) {
      Registration* gone = *link;
      *link = gone->next;
      delete gone;
      --reg.count;
      return;
    }
  }
}

Tdf* CreateRegisteredTdf(uint32_t tdf_id, uint8_t group) {
  Registration* r = TheRegistry().Find(tdf_id);
  return r ? r->factory(group) : nullptr;
}

// The name is stored in the registration itself, so the pointer is valid until that id is
// unregistered.
const char* RegisteredTdfName(uint32_t tdf_id) {
  Registration* r = TheRegistry().Find(tdf_id);
  return r ? r->name : nullptr;
}

// ---- Visitors
// -------------------------------------------------------------------------------------------------

bool TdfVisitor::visit(Tdf& root) {
  // The object is its own reference, for visitors that need no second one. The outcome is read
  // from error_count_, not from the walk's return value, so a visitor must count its failures
  // there.
  root.visit(*this, root, root);
  return error_count_ == 0;
}

bool TdfVisitor::visit(TdfUnion& root) {
  // A root union has no parent or tag, so it stands as its own parent with tag 0.
  visitUnion(root, root, 0, root, root);
  return error_count_ == 0;
}

bool TdfWalker::visitVariable(Tdf& root, Tdf&, uint32_t, TdfVariable& value, const TdfVariable&) {
  if (!value.get()) return true;
  // The held object is its own reference here, because the reference variable may hold another
  // class or nothing.
  return value.get()->visit(*this, root, *value.get());
}

bool TdfWalker::visitUnion(Tdf& root, Tdf&, uint32_t, TdfUnion& value, const TdfUnion& ref) {
  return value.visit(*this, root, ref);
}

bool TdfWalker::visitStruct(Tdf& root, Tdf&, uint32_t, Tdf& value, const Tdf& ref) {
  return value.visit(*this, root, ref);
}

bool TdfWalker::visitMap(Tdf& root, Tdf& parent, uint32_t tag, TdfMapBase& value, const TdfMapBase& ref) {
  return value.visitMembers(*this, root, parent, tag, ref);
}

bool TdfWalker::visitList(Tdf& root, Tdf& parent, uint32_t tag, TdfVectorBase& value,
                          const TdfVectorBase& ref) {
  return value.visitMembers(*this, root, parent, tag, ref);
}

}  // namespace Vexil
