// Data classes of the online service client: the `Tdf` base that every
// request, reply and notification derives from, the member value types
// (strings, blobs, bitfields, object types and ids, time values, unions,
// variable members), member tags, the class registry, the enum-name maps, the
// visitor interface with the size, copy and compaction walks, and the
// collections (lists, maps, the text-keyed value map).
//
// A data class describes itself only through `visit`, which hands each member
// in ascending tag order to a `TdfVisitor`; encoders, decoders and printers are
// visitors. Every allocation names a one-byte memory group whose low 7 bits
// pick an allocator-table entry (bit 7 asks for short-lived placement); group
// 129 is the default of data objects.
//
// Threads: objects belong to one thread; the registry and the allocator table
// are set up before the service client runs and only read afterwards.
// Failures: allocation failures are reported (false or null) and never
// written through; a string or blob whose buffer cannot be had stays empty.
#ifndef ZANVIL_SERVICE_TDF_TDF_H_
#define ZANVIL_SERVICE_TDF_TDF_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace Vexil {

// ---- Memory groups -----------------------------------------------------------

class IAllocator {
 public:
  virtual ~IAllocator() = default;
  // flags 1: long-lived placement, 0: short-lived. Null when out of memory.
  virtual void* Alloc(size_t size, const char* name, uint32_t flags) = 0;
  virtual void Free(void* block, size_t size) = 0;
};

constexpr int kAllocatorCount = 21;
constexpr uint8_t kGroupLongLived = 1;
constexpr uint8_t kGroupDefault = 129;

// Installs the allocator of one table entry; null restores the process heap.
void SetGroupAllocator(int index, IAllocator* allocator);
IAllocator* GetGroupAllocator(uint8_t group);
// Null when the group names no entry or the allocator fails.
void* GroupAlloc(uint8_t group, size_t size);
void GroupFree(uint8_t group, void* block);

template <class T, class... A>
T* GroupNew(uint8_t group, A&&... args) {
  void* p = GroupAlloc(group, sizeof(T));
  return p ? new (p) T(std::forward<A>(args)...) : nullptr;
}
template <class T>
void GroupDelete(uint8_t group, T* object) {
  if (!object) return;
  object->~T();
  GroupFree(group, object);
}

// ---- Member tags -------------------------------------------------------------

// Up to four characters '!'..'_' packed 6 bits each into a 24-bit tag; the
// result is the 32-bit word that travels through visits (tag << 8).
constexpr uint32_t TdfTag(const char* text) {
  uint32_t tag = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t c = text[0] != '\0' ? static_cast<uint8_t>(*text++) : 32u;
    tag |= ((c - 32u) & 0x3Fu) << (18 - 6 * i);
  }
  return tag << 8;
}
// The characters of a tag word (at most 4 plus terminator).
void TdfTagText(uint32_t tag_word, char out[5]);

// ---- Value types -------------------------------------------------------------

class TdfString {
 public:
  static constexpr uint8_t kOwnsBuffer = 1;
  static constexpr uint8_t kCopyOnCopy = 2;
  static constexpr uint8_t kSecret = 4;  // masked wherever it is printed

  explicit TdfString(uint8_t group = kGroupDefault);
  TdfString(const char* text, uint8_t group);
  TdfString(const TdfString& source, uint8_t group);
  TdfString(const TdfString&) = delete;
  TdfString& operator=(const TdfString&) = delete;
  ~TdfString() { release(); }

  // False when the buffer cannot be allocated (the string is then empty).
  bool set(const char* text, uint32_t length = 0);
  const char* setReference(const char* text);
  char* copyToBlock(const char* text, char* destination);
  void release();
  bool lessThan(const TdfString& other) const { return std::strcmp(text_, other.text_) < 0; }

  const char* c_str() const { return text_; }
  uint32_t length() const { return length_; }
  uint8_t flags() const { return flags_; }
  bool ownsBuffer() const { return (flags_ & kOwnsBuffer) != 0; }
  void markSecret() { flags_ |= kSecret; }
  bool isSecret() const { return (flags_ & kSecret) != 0; }
  // Copies made from this string then share its text instead of copying it.
  void shareOnCopy() { flags_ &= static_cast<uint8_t>(~kCopyOnCopy); }

 private:
  const char* text_;
  uint32_t length_ = 0;
  uint8_t group_;
  uint8_t flags_;
};

class TdfBlob {
 public:
  explicit TdfBlob(uint8_t group = kGroupDefault) : group_(group) {}
  TdfBlob(const TdfBlob&) = delete;
  TdfBlob& operator=(const TdfBlob&) = delete;
  ~TdfBlob();

  void setReference(const uint8_t* data, uint32_t size);
  bool reserve(uint32_t size, bool keep);
  bool copy(const TdfBlob& source);
  bool set(const uint8_t* data, uint32_t size);  // reserve and copy
  void markSecret() { flags_ |= kSecret; }
  bool isSecret() const { return (flags_ & kSecret) != 0; }

  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  uint32_t capacity() const { return capacity_; }
  bool ownsData() const { return (flags_ & kOwns) != 0; }

 private:
  static constexpr uint8_t kOwns = 1;
  static constexpr uint8_t kSecret = 4;
  void FreeOwned();
  uint32_t capacity_ = 0;
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint8_t flags_ = kOwns;
  uint8_t group_;
};

struct TdfBitfield {
  uint32_t bits = 0;
};

struct VexilObjectType {
  uint16_t component = 0;
  uint16_t type = 0;
};

struct VexilObjectId {
  int64_t id = 0;
  VexilObjectType type;
};

// "%hu%c%hu" and "...%c%llu"; false when the room is too small.
bool FormatObjectType(const VexilObjectType& value, char separator, char* out, size_t room);
bool FormatObjectId(const VexilObjectId& value, char separator, char* out, size_t room);

class TimeValue {
 public:
  constexpr TimeValue() = default;
  constexpr explicit TimeValue(int64_t microseconds) : us_(microseconds) {}
  int64_t microseconds() const { return us_; }
  void set(int64_t microseconds) { us_ = microseconds; }
  // "1h:30m", "2d5s", "250ms": false (value unchanged) for anything else,
  // including totals that do not fit 64 bits.
  bool parse(const char* text);
  bool operator==(const TimeValue& o) const { return us_ == o.us_; }

 private:
  int64_t us_ = 0;
};

struct TdfEnumPair {
  const char* name;
  int32_t value;
};

struct TdfEnumMap {
  const TdfEnumPair* pairs;
  uint32_t count;
  // "UNKNOWN" (and found false) when no pair has the value.
  const char* findName(int32_t value, bool* found = nullptr) const;
};

// Enum maps of the service's data classes.
extern const TdfEnumMap kAuthTokenTypeMap;
extern const TdfEnumMap kAuthAccountStatusMap;
extern const TdfEnumMap kAuthEmailStatusMap;
extern const TdfEnumMap kAuthStatusReasonMap;
extern const TdfEnumMap kAuthGenderMap;
extern const TdfEnumMap kAuthExternalRefTypeMap;
extern const TdfEnumMap kAuthFieldMap;
extern const TdfEnumMap kAuthFieldValidationErrorMap;
extern const TdfEnumMap kLockerReferenceTypeFlagsMap;
extern const TdfEnumMap kLockerContentStatusMap;
extern const TdfEnumMap kLockerPermissionMap;
extern const TdfEnumMap kLockerPermissionFlagsMap;
extern const TdfEnumMap kLockerLeaderboardTypeMap;
extern const TdfEnumMap kLockerResultMap;
extern const TdfEnumMap kRedirectorAddressTypeMap;
extern const TdfEnumMap kUtilTelemetryOptionMap;
extern const TdfEnumMap kUpnpStatusMap;
extern const TdfEnumMap kNatTypeMap;
extern const TdfEnumMap kClientTypeMap;
extern const TdfEnumMap kSessionDisconnectReasonMap;

// ---- Data objects ------------------------------------------------------------

class TdfVisitor;
class TdfVectorBase;
class TdfMapBase;

struct TdfMemberInfo {
  uint32_t tag;
  const char* name;
};

class Tdf {
 public:
  explicit Tdf(uint8_t group = kGroupDefault) : aux_((static_cast<uintptr_t>(group) << 8) | 1u) {}
  Tdf(const Tdf&) = delete;
  Tdf& operator=(const Tdf&) = delete;
  virtual ~Tdf();

  // Hands every member to the visitor in ascending tag order; reference is an
  // object of the same class (often this one).
  virtual bool visit(TdfVisitor& visitor, Tdf& root, const Tdf& reference) = 0;
  virtual Tdf* clone(uint8_t group) const = 0;
  virtual const TdfMemberInfo* getMemberNames() const { return nullptr; }
  virtual const char* getClassName() const = 0;
  virtual const char* getFullClassName() const = 0;
  virtual uint32_t getTdfId() const { return 0; }
  virtual bool isRegisteredTdf() const { return false; }

  uint8_t memoryGroup() const;
  // Frees the current block; returns room for size bytes (null for 0 or when
  // the allocation fails).
  char* reserveAuxData(uint32_t size);
  uint32_t auxDataSize() const;
  // Deep copy into an object of the same class; false when memory ran out.
  bool copyInto(Tdf& destination) const;
  // Moves every string and every referenced blob into one new auxiliary block
  // so the object no longer points into a receive buffer.
  bool compact();

 protected:
  // For clone(): allocates T in group and deep-copies this object into it.
  template <class T>
  T* CloneAs(uint8_t group) const {
    T* copy = GroupNew<T>(group, group);
    if (copy && !copyInto(*copy)) {
      GroupDelete(group, copy);
      return nullptr;
    }
    return copy;
  }

 private:
  struct AuxHeader {
    uint32_t size;
    uint32_t group;
  };
  AuxHeader* aux() const { return (aux_ & 1u) ? nullptr : reinterpret_cast<AuxHeader*>(aux_); }
  uintptr_t aux_;
};

// A union's alternatives are data objects, each with its own member tag.
struct TdfUnionMember {
  uint32_t tag;
  Tdf* (*create)(uint8_t group);
};

class TdfUnion : public Tdf {
 public:
  static constexpr uint8_t kNone = 127;
  TdfUnion(const TdfUnionMember* members, uint8_t count, uint8_t group);
  ~TdfUnion() override;

  bool visit(TdfVisitor& visitor, Tdf& root, const Tdf& reference) override;
  const char* getClassName() const override { return ""; }
  const char* getFullClassName() const override { return ""; }
  // An index naming no member (or a failed allocation) leaves kNone.
  virtual bool switchActiveMember(uint32_t index);
  virtual uint8_t getActiveMemberIndex() const { return active_; }
  Tdf* activeMember() const { return member_; }

 private:
  const TdfUnionMember* members_;
  uint8_t count_;
  uint8_t active_ = kNone;
  Tdf* member_ = nullptr;
};

class TdfVariable {
 public:
  explicit TdfVariable(uint8_t group = kGroupDefault) : group_(group) {}
  TdfVariable(const TdfVariable&) = delete;
  TdfVariable& operator=(const TdfVariable&) = delete;
  ~TdfVariable() { reset(); }

  // Creates an object of a registered class; false for id 0, unknown ids and
  // failed allocations (the holder is then empty).
  bool create(uint32_t tdf_id, bool owned);
  void set(Tdf* object, bool owned);
  void reset();
  Tdf* get() const { return object_; }
  uint8_t memoryGroup() const { return group_; }

 private:
  Tdf* object_ = nullptr;
  uint8_t group_;
  bool owned_ = false;
};

// ---- Class registry ------------------------------------------------------------

using TdfFactory = Tdf* (*)(uint8_t group);
// False when the id is taken by another full class name (or the name does not
// fit 63 characters).
bool RegisterTdf(uint32_t tdf_id, const char* full_class_name, TdfFactory factory);
void UnregisterTdf(uint32_t tdf_id);
// Null when the id is not registered or the allocation fails.
Tdf* CreateRegisteredTdf(uint32_t tdf_id, uint8_t group);
const char* RegisteredTdfName(uint32_t tdf_id);

// ---- Visitors ------------------------------------------------------------------

class TdfVisitor {
 public:
  virtual ~TdfVisitor() = default;
  virtual bool visitTimeValue(Tdf& root, Tdf& parent, uint32_t tag, TimeValue& value, const TimeValue& ref,
                              const TimeValue& def) = 0;
  virtual bool visitObjectId(Tdf& root, Tdf& parent, uint32_t tag, VexilObjectId& value,
                             const VexilObjectId& ref) = 0;
  virtual bool visitObjectType(Tdf& root, Tdf& parent, uint32_t tag, VexilObjectType& value,
                               const VexilObjectType& ref) = 0;
  virtual bool visitVariable(Tdf& root, Tdf& parent, uint32_t tag, TdfVariable& value,
                             const TdfVariable& ref) = 0;
  virtual bool visitUnion(Tdf& root, Tdf& parent, uint32_t tag, TdfUnion& value, const TdfUnion& ref) = 0;
  virtual bool visitStruct(Tdf& root, Tdf& parent, uint32_t tag, Tdf& value, const Tdf& ref) = 0;
  virtual bool visitEnum(Tdf& root, Tdf& parent, uint32_t tag, int32_t& value, int32_t ref,
                         const TdfEnumMap& map, int32_t def) = 0;
  virtual bool visitBlob(Tdf& root, Tdf& parent, uint32_t tag, TdfBlob& value, const TdfBlob& ref) = 0;
  virtual bool visitString(Tdf& root, Tdf& parent, uint32_t tag, TdfString& value, const TdfString& ref,
                           const char* def, uint32_t max_length) = 0;
  virtual bool visitBitfield(Tdf& root, Tdf& parent, uint32_t tag, TdfBitfield& value,
                             const TdfBitfield& ref) = 0;
  virtual bool visitFloat(Tdf& root, Tdf& parent, uint32_t tag, float& value, float ref, float def) = 0;
  virtual bool visitUInt64(Tdf& root, Tdf& parent, uint32_t tag, uint64_t& value, uint64_t ref,
                           uint64_t def) = 0;
  virtual bool visitInt64(Tdf& root, Tdf& parent, uint32_t tag, int64_t& value, int64_t ref, int64_t def) = 0;
  virtual bool visitUInt32(Tdf& root, Tdf& parent, uint32_t tag, uint32_t& value, uint32_t ref,
                           uint32_t def) = 0;
  virtual bool visitInt32(Tdf& root, Tdf& parent, uint32_t tag, int32_t& value, int32_t ref, int32_t def) = 0;
  virtual bool visitUInt16(Tdf& root, Tdf& parent, uint32_t tag, uint16_t& value, uint16_t ref,
                           uint16_t def) = 0;
  virtual bool visitInt16(Tdf& root, Tdf& parent, uint32_t tag, int16_t& value, int16_t ref, int16_t def) = 0;
  virtual bool visitUInt8(Tdf& root, Tdf& parent, uint32_t tag, uint8_t& value, uint8_t ref, uint8_t def) = 0;
  virtual bool visitInt8(Tdf& root, Tdf& parent, uint32_t tag, int8_t& value, int8_t ref, int8_t def) = 0;
  virtual bool visitBool(Tdf& root, Tdf& parent, uint32_t tag, bool& value, bool ref, bool def) = 0;
  virtual bool visitMap(Tdf& root, Tdf& parent, uint32_t tag, TdfMapBase& value, const TdfMapBase& ref) = 0;
  virtual bool visitList(Tdf& root, Tdf& parent, uint32_t tag, TdfVectorBase& value,
                         const TdfVectorBase& ref) = 0;
  // Root walks: true when the visitor counted no error.
  virtual bool visit(TdfUnion& root);
  virtual bool visit(Tdf& root);

 protected:
  int error_count_ = 0;
};

// A visitor that walks every member and does nothing; the walks below and
// the printer override what they need.
class TdfWalker : public TdfVisitor {
 public:
  bool visitTimeValue(Tdf&, Tdf&, uint32_t, TimeValue&, const TimeValue&, const TimeValue&) override {
    return true;
  }
  bool visitObjectId(Tdf&, Tdf&, uint32_t, VexilObjectId&, const VexilObjectId&) override { return true; }
  bool visitObjectType(Tdf&, Tdf&, uint32_t, VexilObjectType&, const VexilObjectType&) override {
    return true;
  }
  bool visitVariable(Tdf& root, Tdf& parent, uint32_t tag, TdfVariable& value,
                     const TdfVariable& ref) override;
  bool visitUnion(Tdf& root, Tdf& parent, uint32_t tag, TdfUnion& value, const TdfUnion& ref) override;
  bool visitStruct(Tdf& root, Tdf& parent, uint32_t tag, Tdf& value, const Tdf& ref) override;
  bool visitEnum(Tdf&, Tdf&, uint32_t, int32_t&, int32_t, const TdfEnumMap&, int32_t) override {
    return true;
  }
  bool visitBlob(Tdf&, Tdf&, uint32_t, TdfBlob&, const TdfBlob&) override { return true; }
  bool visitString(Tdf&, Tdf&, uint32_t, TdfString&, const TdfString&, const char*, uint32_t) override {
    return true;
  }
  bool visitBitfield(Tdf&, Tdf&, uint32_t, TdfBitfield&, const TdfBitfield&) override { return true; }
  bool visitFloat(Tdf&, Tdf&, uint32_t, float&, float, float) override { return true; }
  bool visitUInt64(Tdf&, Tdf&, uint32_t, uint64_t&, uint64_t, uint64_t) override { return true; }
  bool visitInt64(Tdf&, Tdf&, uint32_t, int64_t&, int64_t, int64_t) override { return true; }
  bool visitUInt32(Tdf&, Tdf&, uint32_t, uint32_t&, uint32_t, uint32_t) override { return true; }
  bool visitInt32(Tdf&, Tdf&, uint32_t, int32_t&, int32_t, int32_t) override { return true; }
  bool visitUInt16(Tdf&, Tdf&, uint32_t, uint16_t&, uint16_t, uint16_t) override { return true; }
  bool visitInt16(Tdf&, Tdf&, uint32_t, int16_t&, int16_t, int16_t) override { return true; }
  bool visitUInt8(Tdf&, Tdf&, uint32_t, uint8_t&, uint8_t, uint8_t) override { return true; }
  bool visitInt8(Tdf&, Tdf&, uint32_t, int8_t&, int8_t, int8_t) override { return true; }
  bool visitBool(Tdf&, Tdf&, uint32_t, bool&, bool, bool) override { return true; }
  bool visitMap(Tdf& root, Tdf& parent, uint32_t tag, TdfMapBase& value, const TdfMapBase& ref) override;
  bool visitList(Tdf& root, Tdf& parent, uint32_t tag, TdfVectorBase& value,
                 const TdfVectorBase& ref) override;
};

// Bytes a deep copy needs in the destination's auxiliary block.
class TdfSizeVisitor : public TdfWalker {
 public:
  using TdfWalker::visit;
  bool visitVariable(Tdf&, Tdf&, uint32_t, TdfVariable&, const TdfVariable&) override { return true; }
  bool visitString(Tdf&, Tdf&, uint32_t, TdfString& value, const TdfString&, const char*, uint32_t) override {
    total_ += value.length() + 1;
    return true;
  }
  bool visitBlob(Tdf&, Tdf&, uint32_t, TdfBlob& value, const TdfBlob&) override {
    total_ += value.size();
    return true;
  }
  uint64_t total() const { return total_; }

 private:
  uint64_t total_ = 0;
};

// ---- Collections -----------------------------------------------------------------

// Zevu2 type codes, shared by the collections and the encoder.
enum TdfTypeCode : uint8_t {
  kTypeInteger = 0,
  kTypeString = 1,
  kTypeBlob = 2,
  kTypeStruct = 3,
  kTypeList = 4,
  kTypeMap = 5,
  kTypeUnion = 6,
  kTypeVariable = 7,
  kTypeObjectType = 8,
  kTypeObjectId = 9,
  kTypeFloat = 10,
};

class TdfVectorBase {
 public:
  virtual ~TdfVectorBase() = default;
  // Empties the list, then holds count default elements; false when memory
  // ran out (the list is then empty).
  virtual bool initVector(uint32_t count) = 0;
  virtual void clearVector() = 0;
  virtual bool visitMembers(TdfVisitor& visitor, Tdf& root, Tdf& parent, uint32_t tag,
                            const TdfVectorBase& reference) = 0;
  virtual uint32_t size() const = 0;
  virtual uint8_t elementType() const = 0;
};

class TdfMapBase {
 public:
  virtual ~TdfMapBase() = default;
  virtual bool initMap(uint32_t count) = 0;
  virtual void clearMap() = 0;
  virtual uint32_t size() const = 0;
  virtual uint8_t keyType() const = 0;
  virtual uint8_t valueType() const = 0;
  // Visits pair i's key, then its value, each against pair i of reference.
  virtual bool visitMembers(TdfVisitor& visitor, Tdf& root, Tdf& parent, uint32_t tag,
                            const TdfMapBase& reference) = 0;
};

namespace detail {

// A growable array in one memory group. Elements are relocated bytewise, so
// they must not point into themselves (true of every value type above).
template <class T>
class GroupArray {
 public:
  explicit GroupArray(uint8_t group) : group_(group) {}
  GroupArray(const GroupArray&) = delete;
  GroupArray& operator=(const GroupArray&) = delete;
  ~GroupArray() {
    clear();
    GroupFree(group_, data_);
  }
  uint32_t size() const { return size_; }
  T* data() const { return data_; }
  T& operator[](uint32_t i) const { return data_[i]; }
  bool reserve(uint32_t count) {
    if (count <= capacity_) return true;
    T* fresh = static_cast<T*>(GroupAlloc(group_, static_cast<size_t>(count) * sizeof(T)));
    if (!fresh) return false;
    if (size_) std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(data_), size_ * sizeof(T));
    GroupFree(group_, data_);
    data_ = fresh;
    capacity_ = count;
    return true;
  }
  template <class... A>
  T* emplace(uint32_t at, A&&... args) {
    if (size_ == capacity_ && !reserve(capacity_ ? capacity_ * 2 : 4)) return nullptr;
    if (at < size_) {
      std::memmove(static_cast<void*>(data_ + at + 1), static_cast<const void*>(data_ + at),
                   (size_ - at) * sizeof(T));
    }
    ++size_;
    return new (data_ + at) T(std::forward<A>(args)...);
  }
  template <class... A>
  T* emplace_back(A&&... args) {
    return emplace(size_, std::forward<A>(args)...);
  }
  void erase(uint32_t at) {
    data_[at].~T();
    std::memmove(static_cast<void*>(data_ + at), static_cast<const void*>(data_ + at + 1),
                 (size_ - at - 1) * sizeof(T));
    --size_;
  }
  void clear() {
    for (uint32_t i = 0; i < size_; ++i) data_[i].~T();
    size_ = 0;
  }
  uint8_t group() const { return group_; }

 private:
  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  uint8_t group_;
};

// Visiting one plain value of a list or map.
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, bool& value, const bool& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, int8_t& value, const int8_t& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, uint8_t& value, const uint8_t& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, int16_t& value, const int16_t& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, uint16_t& value, const uint16_t& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, int32_t& value, const int32_t& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, uint32_t& value, const uint32_t& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, int64_t& value, const int64_t& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, uint64_t& value, const uint64_t& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, float& value, const float& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, TimeValue& value, const TimeValue& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, TdfString& value, const TdfString& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, TdfBlob& value, const TdfBlob& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, TdfBitfield& value,
                const TdfBitfield& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, VexilObjectType& value,
                const VexilObjectType& ref);
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, VexilObjectId& value,
                const VexilObjectId& ref);

template <class T>
struct ValueTraits {
  static constexpr uint8_t kType = kTypeInteger;
  static T* Construct(void* at, uint8_t) { return new (at) T(); }
  static bool Less(const T& a, const T& b) { return a < b; }
};
template <>
struct ValueTraits<float> {
  static constexpr uint8_t kType = kTypeFloat;
  static float* Construct(void* at, uint8_t) { return new (at) float(0.0f); }
};
template <>
struct ValueTraits<TdfString> {
  static constexpr uint8_t kType = kTypeString;
  static TdfString* Construct(void* at, uint8_t group) { return new (at) TdfString(group); }
  static bool Less(const TdfString& a, const TdfString& b) { return a.lessThan(b); }
};
template <>
struct ValueTraits<TdfBlob> {
  static constexpr uint8_t kType = kTypeBlob;
  static TdfBlob* Construct(void* at, uint8_t group) { return new (at) TdfBlob(group); }
};
template <>
struct ValueTraits<VexilObjectType> {
  static constexpr uint8_t kType = kTypeObjectType;
  static VexilObjectType* Construct(void* at, uint8_t) { return new (at) VexilObjectType(); }
};
template <>
struct ValueTraits<VexilObjectId> {
  static constexpr uint8_t kType = kTypeObjectId;
  static VexilObjectId* Construct(void* at, uint8_t) { return new (at) VexilObjectId(); }
};

// Storage of a plain value with its group, for GroupArray.
template <class T>
struct Slot {
  explicit Slot(uint8_t group) { ValueTraits<T>::Construct(&value, group); }
  ~Slot() { value.~T(); }
  union {
    T value;
  };
};

}  // namespace detail

// A list of plain values (integers, floats, strings, blobs, object types/ids).
template <class T>
class TdfPrimitiveVector : public TdfVectorBase {
 public:
  explicit TdfPrimitiveVector(uint8_t group = kGroupDefault, const char* name = nullptr) : items_(group) {
    (void)name;
  }
  bool initVector(uint32_t count) override {
    items_.clear();
    if (!items_.reserve(count)) return false;
    for (uint32_t i = 0; i < count; ++i) items_.emplace_back(items_.group());
    return true;
  }
  void clearVector() override { items_.clear(); }
  bool visitMembers(TdfVisitor& visitor, Tdf& root, Tdf& parent, uint32_t tag,
                    const TdfVectorBase& reference) override {
    const auto& ref = static_cast<const TdfPrimitiveVector&>(reference);
    bool ok = true;
    for (uint32_t i = 0; i < items_.size(); ++i) {
      const T& r = i < ref.size() ? ref.at(i) : items_[i].value;
      ok = detail::VisitValue(visitor, root, parent, tag, items_[i].value, r) && ok;
    }
    return ok;
  }
  uint32_t size() const override { return items_.size(); }
  uint8_t elementType() const override { return detail::ValueTraits<T>::kType; }

  T& at(uint32_t i) { return items_[i].value; }
  const T& at(uint32_t i) const { return items_[i].value; }
  // Appends a default element; null when memory ran out.
  T* pull_back() {
    auto* slot = items_.emplace_back(items_.group());
    return slot ? &slot->value : nullptr;
  }

 private:
  detail::GroupArray<detail::Slot<T>> items_;
};

// Element pool shared by the lists and maps of data objects: one block sized
// for the last initialisation, plus elements allocated one by one once the
// pool is full.
class TdfElementPool {
 public:
  TdfElementPool(uint8_t group, uint16_t element_size) : group_(group), element_size_(element_size) {}
  ~TdfElementPool() { GroupFree(group_, pool_); }
  // Frees the pool when it is smaller than count and allocates count slots.
  bool ensure(uint32_t count);
  void freePool();
  // The next unused slot, or null when the pool is full.
  void* takeSlot();
  bool inPool(const void* element) const;
  uint16_t poolCount() const { return count_; }
  uint16_t poolCapacity() const { return capacity_; }
  void resetCount() { count_ = 0; }
  uint8_t group() const { return group_; }

 private:
  uint8_t group_;
  uint16_t element_size_;
  char* pool_ = nullptr;
  uint16_t count_ = 0;
  uint16_t capacity_ = 0;
};

class TdfStructVectorBase : public TdfVectorBase {
 public:
  TdfStructVectorBase(uint8_t group, const char* name, uint16_t element_size);
  ~TdfStructVectorBase() override;

  bool initVector(uint32_t count) override;
  void clearVector() override;
  bool visitMembers(TdfVisitor& visitor, Tdf& root, Tdf& parent, uint32_t tag,
                    const TdfVectorBase& reference) override;
  uint32_t size() const override { return elements_.size(); }
  uint8_t elementType() const override { return kTypeStruct; }

  using ForEachFn = void (*)(TdfStructVectorBase& list, Tdf& element, void* user);
  void forEach(ForEachFn fn, void* user);
  virtual Tdf* constructElement(void* address) = 0;
  virtual Tdf* allocateElement() = 0;

  bool reservePool(uint32_t count);
  Tdf* pullBackElement();
  void releaseElements(bool also_free_others);
  bool copyInto(TdfStructVectorBase& destination) const;
  Tdf* element(uint32_t i) const { return elements_[i]; }
  const TdfElementPool& pool() const { return pool_; }

 protected:
  uint8_t group_;

 private:
  detail::GroupArray<Tdf*> elements_;
  TdfElementPool pool_;
};

template <class T>
class TdfStructVector : public TdfStructVectorBase {
 public:
  explicit TdfStructVector(uint8_t group = kGroupDefault, const char* name = nullptr)
      : TdfStructVectorBase(group, name, sizeof(T)) {}
  ~TdfStructVector() override { clearVector(); }
  Tdf* constructElement(void* address) override { return new (address) T(group_); }
  Tdf* allocateElement() override { return GroupNew<T>(group_, group_); }
  T* pull_back() { return static_cast<T*>(pullBackElement()); }
  T* at(uint32_t i) const { return static_cast<T*>(element(i)); }
};

// A map of plain keys to plain values, pairs kept in insertion (wire) order.
template <class K, class V>
class TdfPrimitiveMap : public TdfMapBase {
 public:
  explicit TdfPrimitiveMap(uint8_t group = kGroupDefault, const char* name = nullptr) : pairs_(group) {
    (void)name;
  }
  bool initMap(uint32_t count) override {
    pairs_.clear();
    if (!pairs_.reserve(count)) return false;
    for (uint32_t i = 0; i < count; ++i) pairs_.emplace_back(pairs_.group());
    return true;
  }
  void clearMap() override { pairs_.clear(); }
  uint32_t size() const override { return pairs_.size(); }
  uint8_t keyType() const override { return detail::ValueTraits<K>::kType; }
  uint8_t valueType() const override { return detail::ValueTraits<V>::kType; }
  bool visitMembers(TdfVisitor& visitor, Tdf& root, Tdf& parent, uint32_t tag,
                    const TdfMapBase& reference) override {
    const auto& ref = static_cast<const TdfPrimitiveMap&>(reference);
    bool ok = true;
    for (uint32_t i = 0; i < pairs_.size(); ++i) {
      const Pair& r = i < ref.size() ? ref.pairs_[i] : pairs_[i];
      ok = detail::VisitValue(visitor, root, parent, tag, pairs_[i].key.value, r.key.value) && ok;
      ok = detail::VisitValue(visitor, root, parent, tag, pairs_[i].value.value, r.value.value) && ok;
    }
    return ok;
  }
  K& keyAt(uint32_t i) { return pairs_[i].key.value; }
  V& valueAt(uint32_t i) { return pairs_[i].value.value; }
  const K& keyAt(uint32_t i) const { return pairs_[i].key.value; }
  const V& valueAt(uint32_t i) const { return pairs_[i].value.value; }
  // Appends a pair with default key and value; null when memory ran out.
  bool append(K** key, V** value) {
    Pair* p = pairs_.emplace_back(pairs_.group());
    if (!p) return false;
    *key = &p->key.value;
    *value = &p->value.value;
    return true;
  }
  // The first pair with the key, in the order held: a decoded map keeps the
  // wire's order, which need not be sorted.
  const V* find(const K& key) const {
    for (uint32_t i = 0; i < pairs_.size(); ++i) {
      const K& k = pairs_[i].key.value;
      if (!detail::ValueTraits<K>::Less(k, key) && !detail::ValueTraits<K>::Less(key, k))
        return &pairs_[i].value.value;
    }
    return nullptr;
  }

 private:
  struct Pair {
    explicit Pair(uint8_t group) : key(group), value(group) {}
    detail::Slot<K> key;
    detail::Slot<V> value;
  };
  detail::GroupArray<Pair> pairs_;
};

// A map of plain keys to data objects whose values come from an element pool.
class TdfStructMapBase : public TdfMapBase {
 public:
  TdfStructMapBase(uint8_t group, uint16_t element_size) : group_(group), pool_(group, element_size) {}
  uint8_t valueType() const override { return kTypeStruct; }
  virtual Tdf* constructElement(void* address) = 0;
  virtual Tdf* allocateElement();
  const TdfElementPool& pool() const { return pool_; }

 protected:
  // Destroys value (pool slot in place, others freed through their group).
  void releaseValue(Tdf* value, bool also_free_others);
  bool initPool(uint32_t count) { return pool_.ensure(count); }
  void resetPool() { pool_.resetCount(); }
  void freePool() { pool_.freePool(); }
  virtual Tdf* allocateOwnElement() = 0;
  uint8_t group_;

 private:
  TdfElementPool pool_;
};

template <class K, class V>
class TdfStructMap : public TdfStructMapBase {
 public:
  explicit TdfStructMap(uint8_t group = kGroupDefault, const char* name = nullptr)
      : TdfStructMapBase(group, sizeof(V)), pairs_(group) {
    (void)name;
  }
  ~TdfStructMap() override { clearMap(); }
  bool initMap(uint32_t count) override {
    releaseAll();
    if (!initPool(count) || !pairs_.reserve(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      Tdf* value = allocateElement();
      if (!value) return false;
      pairs_.emplace_back(group_, static_cast<V*>(value));
    }
    return true;
  }
  void clearMap() override {
    releaseAll();
    freePool();
  }
  uint32_t size() const override { return pairs_.size(); }
  uint8_t keyType() const override { return detail::ValueTraits<K>::kType; }
  bool visitMembers(TdfVisitor& visitor, Tdf& root, Tdf& parent, uint32_t tag,
                    const TdfMapBase& reference) override {
    const auto& ref = static_cast<const TdfStructMap&>(reference);
    bool ok = true;
    for (uint32_t i = 0; i < pairs_.size(); ++i) {
      const Pair& r = i < ref.size() ? ref.pairs_[i] : pairs_[i];
      ok = detail::VisitValue(visitor, root, parent, tag, pairs_[i].key.value, r.key.value) && ok;
      ok = visitor.visitStruct(root, parent, tag, *pairs_[i].value, *r.value) && ok;
    }
    return ok;
  }
  Tdf* constructElement(void* address) override { return new (address) V(group_); }
  using ForEachFn = void (*)(TdfStructMap& map, const K& key, V& value, void* user);
  void forEach(ForEachFn fn, void* user) {
    for (uint32_t i = 0; i < pairs_.size(); ++i) fn(*this, pairs_[i].key.value, *pairs_[i].value, user);
  }
  K& keyAt(uint32_t i) { return pairs_[i].key.value; }
  V* valueAt(uint32_t i) const { return pairs_[i].value; }
  // Appends a pair with a default key and a new value; null when out of memory.
  V* append(K** key) {
    V* value = static_cast<V*>(allocateElement());
    if (!value) return nullptr;
    Pair* p = pairs_.emplace_back(group_, value);
    if (!p) {
      releaseValue(value, true);
      return nullptr;
    }
    *key = &p->key.value;
    return value;
  }

 protected:
  Tdf* allocateOwnElement() override { return GroupNew<V>(group_, group_); }

 private:
  struct Pair {
    Pair(uint8_t group, V* v) : key(group), value(v) {}
    detail::Slot<K> key;
    V* value;
  };
  void releaseAll() {
    for (uint32_t i = 0; i < pairs_.size(); ++i) releaseValue(pairs_[i].value, true);
    pairs_.clear();
    resetPool();
  }
  detail::GroupArray<Pair> pairs_;
};

// Sorted {text key, uint32 value} pairs; keys compare byte-wise with A-Z
// folded to a-z.
class TdfStringValueMap {
 public:
  explicit TdfStringValueMap(uint8_t group = kGroupDefault) : pairs_(group) {}
  uint32_t size() const { return pairs_.size(); }
  uint32_t lowerBound(const char* key) const;
  // The existing pair's index when the key is present; -1 when out of memory.
  int32_t insert(const char* key, uint32_t value);
  int32_t insert(uint32_t hint, const char* key, uint32_t value);
  // Inserts {key, 0} when absent; null when out of memory.
  uint32_t* valueOf(const char* key);
  const char* keyAt(uint32_t i) const { return pairs_[i].key.c_str(); }
  uint32_t valueAt(uint32_t i) const { return pairs_[i].value; }

 private:
  struct Pair {
    Pair(uint8_t group, uint32_t v) : key(group), value(v) {}
    TdfString key;
    uint32_t value;
  };
  int32_t InsertAt(uint32_t at, const char* key, uint32_t value);
  detail::GroupArray<Pair> pairs_;
};

int TdfFoldCompare(const char* a, const char* b);

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_TDF_TDF_H_
