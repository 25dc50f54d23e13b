/*
 * Converts Tdf objects to a compact binary body and back, on top of a byte buffer that either owns
 * its block or borrows outside bytes. A walk over an object calls one visit method per member: the
 * encoder reserves room, then appends a four-byte header and the value, while the decoder moves a
 * single cursor forward and matches headers against the tag asked for. Both sides share the
 * in_struct_ rule, which decides whether a value has a header. Both keep the first error reason
 * and count the later ones. setBuffer, encode or decode must come first, because they reset this
 * state.
 */
#include "service/zevu2/zevu2.h"

#include <cstring>

namespace Vexil {

// ---- RawBuffer ------------------------------------------------------------------

RawBuffer::~RawBuffer() { release(); }

void RawBuffer::release() {
  // Only a block from allocate or acquire is owned; attached bytes stay with whoever supplied
  // them. Clearing the fields afterwards makes a second release harmless.
  if (owned_) GroupFree(group_, base_);
  base_ = nullptr;
  read_ = write_ = capacity_ = 0;
  owned_ = growable_ = false;
}

bool RawBuffer::allocate(uint32_t capacity, bool growable, uint8_t group) {
  release();
  // The old block is already gone here, so a failed allocation leaves an empty buffer. The extra
  // byte holds a trailing 0 and is not counted in capacity_, so tailroom never offers it to a
  // writer.
  auto* block = static_cast<uint8_t*>(GroupAlloc(group, static_cast<size_t>(capacity) + 1));
  if (!block) return false;
  block[capacity] = 0;
  base_ = block;
  capacity_ = capacity;
  growable_ = growable;
  owned_ = true;
  group_ = group;
  return true;
}

void RawBuffer::attach(const uint8_t* data, uint32_t size) {
  release();
  base_ = const_cast<uint8_t*>(data);
  // With the write position at the end there is no tailroom, and since release cleared owned_,
  // acquire refuses any request above zero bytes. The const_cast only fits the shared pointer
  // type.
  capacity_ = write_ = size;
}

bool RawBuffer::acquire(uint32_t n) {
  // A successful call may move the block, so pointers taken earlier from head() or tail() must be
  // fetched again.
  if (tailroom() >= n) return true;
  if (!growable_ || !owned_) return false;
  // Doubling is done in 64 bits so it cannot wrap before the limit check. With capacity 100, 90
  // bytes written and 150 wanted, 200 leaves only 110 free, so the loop goes on to 400.
  uint64_t capacity = capacity_ ? capacity_ : 64;
  while (capacity - write_ < n) capacity *= 2;
  if (capacity > UINT32_MAX - 1) return false;
  auto* block = static_cast<uint8_t*>(GroupAlloc(group_, static_cast<size_t>(capacity) + 1));
  if (!block) return false;
  block[capacity] = 0;
  // Everything up to the write position is copied, including bytes already read, so read_ and
  // write_ keep their meaning. The old block is freed only after the copy, and a failed allocation
  // above leaves it untouched.
  std::memcpy(block, base_, write_);
  GroupFree(group_, base_);
  base_ = block;
  capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

// ---- Varints ------------------------------------------------------------------------

uint32_t WriteVarint(uint8_t* out, int64_t value) {
  // The first byte holds six bits of magnitude, 0x40 for the sign and 0x80 for "more follows";
  // later bytes hold seven bits each, lowest group first. For example, -100 has magnitude 0x64, so
  // it writes 0xE4 and then 0x01.
  if (value == 0) {
    out[0] = 0;
    return 1;
  }
  bool negative = value < 0;
  // The magnitude as a signed number: the most negative value stays negative
  // and so writes one byte.
  int64_t m = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : value;
  uint32_t n = 0;
  out[n++] = static_cast<uint8_t>((m & 0x3F) | (negative ? 0x40 : 0));
  m >>= 6;
  while (m > 0) {
    // The flag goes onto the previous byte only once another one is known to follow, so the last
    // byte ends the value.
    out[n - 1] |= 0x80;
    out[n++] = static_cast<uint8_t>(m & 0x7F);
    m >>= 7;
  }
  return n;
}

uint32_t ReadVarint(const uint8_t* in, const uint8_t* end, int64_t* value) {
  // A value takes at least one byte, which leaves 0 free to mean failure. *value is written only
  // on success.
  if (in >= end) return 0;
  const uint8_t* p = in;
  uint8_t b = *p++;
  bool negative = (b & 0x40) != 0;
  uint64_t m = b & 0x3F;
  unsigned shift = 6;
  // Shifting a 64-bit number by 64 or more is undefined, so groups beyond that are consumed
  // without adding bits. Reading 0xE4 0x01 gives 0x24 plus 1 << 6, which is 100, and the sign bit
  // makes it -100.
  while (b & 0x80) {
    if (p >= end) return 0;
    b = *p++;
    if (shift < 64) m |= static_cast<uint64_t>(b & 0x7F) << shift;
    shift += 7;
  }
  // A sign bit with zero magnitude is the single byte 0x40, which the writer produces for
  // INT64_MIN; there is no separate negative zero.
  if (negative) {
    *value = m == 0 ? INT64_MIN : static_cast<int64_t>(0 - m);
  } else {
    *value = static_cast<int64_t>(m);
  }
  return static_cast<uint32_t>(p - in);
}

namespace {

// Members of a struct carry their tag and type, those of a list or map go
// bare; runs visit with the given setting and restores the enclosing one.
template <typename Visit>
bool Nested(bool* in_struct, bool tagged, Visit visit) {
  // Saving the setting is what lets kinds nest: a struct inside a list turns headers on for its
  // own members, and the next list element is bare again.
  bool saved = *in_struct;
  *in_struct = tagged;
  bool ok = visit();
  *in_struct = saved;
  return ok;
}

}  // namespace

// ---- Encoder --------------------------------------------------------------------------

void Zevu2Encoder::setBuffer(RawBuffer* buffer) {
  buffer_ = buffer;
  // The buffer may already hold data, so bytesWritten counts from this position.
  start_ = buffer ? buffer->writePosition() : 0;
  error_count_ = 0;
  in_struct_ = true;
  last_error_ = Zevu2Error::kNone;
}

bool Zevu2Encoder::Fail(Zevu2Error reason) {
  // Later errors are often consequences of the first, so its reason is kept. The struct, list and
  // map visits of the encoder go on after a member fails and can still return true, so the count
  // is what records that failure.
  if (error_count_++ == 0) last_error_ = reason;
  return false;
}

bool Zevu2Encoder::Room(uint32_t n) {
  // A missing buffer counts as no room. Byte, Header, Varint and Bytes do no checks of their own,
  // so each caller must reserve the largest possible size first.
  return buffer_ && buffer_->acquire(n) ? true : Fail(Zevu2Error::kNoRoom);
}

void Zevu2Encoder::Byte(uint8_t b) {
  *buffer_->tail() = b;
  buffer_->advanceWrite(1);
}

void Zevu2Encoder::Header(uint32_t tag, uint8_t type) {
  // Elements of lists and maps write no header. Otherwise the upper three tag bytes are sent and
  // the type replaces the lowest, so 0x9A2B3C00 goes out as 9A 2B 3C and the type. The decoder
  // rebuilds the tag with a zero low byte, so a tag needs that to match, and its top byte must not
  // be 0, which marks the end of a struct.
  if (!in_struct_) return;
  uint8_t* p = buffer_->tail();
  p[0] = static_cast<uint8_t>(tag >> 24);
  p[1] = static_cast<uint8_t>(tag >> 16);
  p[2] = static_cast<uint8_t>(tag >> 8);
  p[3] = type;
  buffer_->advanceWrite(4);
}

void Zevu2Encoder::Varint(int64_t v) { buffer_->advanceWrite(WriteVarint(buffer_->tail(), v)); }

void Zevu2Encoder::Bytes(const void* data, uint32_t n) {
  if (n) std::memcpy(buffer_->tail(), data, n);
  buffer_->advanceWrite(n);
}

bool Zevu2Encoder::Integer(uint32_t tag, int64_t v) {
  // Four header bytes plus at most ten varint bytes. Defaults passed to the visit methods are not
  // looked at, so an integer equal to its default is still written.
  if (!Room(14)) return false;
  Header(tag, kTypeInteger);
  Varint(v);
  return true;
}

bool Zevu2Encoder::visitBool(Tdf&, Tdf&, uint32_t tag, bool& v, bool, bool) {
  return Integer(tag, v ? 1 : 0);
}
bool Zevu2Encoder::visitInt8(Tdf&, Tdf&, uint32_t tag, int8_t& v, int8_t, int8_t) { return Integer(tag, v); }
bool Zevu2Encoder::visitUInt8(Tdf&, Tdf&, uint32_t tag, uint8_t& v, uint8_t, uint8_t) {
  return Integer(tag, v);
}
bool Zevu2Encoder::visitInt16(Tdf&, Tdf&, uint32_t tag, int16_t& v, int16_t, int16_t) {
  return Integer(tag, v);
}
bool Zevu2Encoder::visitUInt16(Tdf&, Tdf&, uint32_t tag, uint16_t& v, uint16_t, uint16_t) {
  return Integer(tag, v);
}
bool Zevu2Encoder::visitInt32(Tdf&, Tdf&, uint32_t tag, int32_t& v, int32_t, int32_t) {
  return Integer(tag, v);
}
bool Zevu2Encoder::visitUInt32(Tdf&, Tdf&, uint32_t tag, uint32_t& v, uint32_t, uint32_t) {
  return Integer(tag, v);
}
bool Zevu2Encoder::visitInt64(Tdf&, Tdf&, uint32_t tag, int64_t& v, int64_t, int64_t) {
  return Integer(tag, v);
}
bool Zevu2Encoder::visitUInt64(Tdf&, Tdf&, uint32_t tag, uint64_t& v, uint64_t, uint64_t) {
  // Values above INT64_MAX travel as negative numbers. UINT64_MAX becomes -1, one byte 0x41, and
  // the decoder's cast back to uint64_t restores it.
  return Integer(tag, static_cast<int64_t>(v));
}
bool Zevu2Encoder::visitEnum(Tdf&, Tdf&, uint32_t tag, int32_t& v, int32_t, const TdfEnumMap&, int32_t) {
  return Integer(tag, v);
}
bool Zevu2Encoder::visitBitfield(Tdf&, Tdf&, uint32_t tag, TdfBitfield& v, const TdfBitfield&) {
  return Integer(tag, v.bits);
}
bool Zevu2Encoder::visitTimeValue(Tdf&, Tdf&, uint32_t tag, TimeValue& v, const TimeValue&,
                                  const TimeValue&) {
  return Integer(tag, v.microseconds());
}

bool Zevu2Encoder::visitFloat(Tdf&, Tdf&, uint32_t tag, float& v, float, float) {
  if (!Room(8)) return false;
  Header(tag, kTypeFloat);
  uint32_t bits;
  // Copying the bits avoids an aliasing problem, and the shifts fix the order as high byte first
  // on any host: 1.0f is sent as 3F 80 00 00.
  std::memcpy(&bits, &v, 4);
  uint8_t be[4] = {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                   static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  Bytes(be, 4);
  return true;
}

bool Zevu2Encoder::visitString(Tdf&, Tdf&, uint32_t tag, TdfString& v, const TdfString&, const char*,
                               uint32_t) {
  // The length on the wire includes the terminator, so an empty string sends length 1 and a zero
  // byte. The decoder refuses a length of 0.
  uint32_t n = v.length() + 1;
  if (!Room(14 + n)) return false;
  Header(tag, kTypeString);
  Varint(n);
  Bytes(v.c_str(), n);  // the text and its terminator
  return true;
}

bool Zevu2Encoder::visitBlob(Tdf&, Tdf&, uint32_t tag, TdfBlob& v, const TdfBlob&) {
  if (!Room(14 + v.size())) return false;
  Header(tag, kTypeBlob);
  Varint(v.size());
  Bytes(v.data(), v.size());
  return true;
}

bool Zevu2Encoder::visitObjectType(Tdf&, Tdf&, uint32_t tag, VexilObjectType& v, const VexilObjectType&) {
  // Four header bytes and two varints of up to ten bytes; visitObjectId needs 34 for its three.
  if (!Room(24)) return false;
  Header(tag, kTypeObjectType);
  Varint(v.component);
  Varint(v.type);
  return true;
}

bool Zevu2Encoder::visitObjectId(Tdf&, Tdf&, uint32_t tag, VexilObjectId& v, const VexilObjectId&) {
  if (!Room(34)) return false;
  Header(tag, kTypeObjectId);
  Varint(v.type.component);
  Varint(v.type.type);
  Varint(v.id);
  return true;
}

bool Zevu2Encoder::visitStruct(Tdf& root, Tdf&, uint32_t tag, Tdf& v, const Tdf&) {
  if (!Room(4)) return false;
  Header(tag, kTypeStruct);
  Nested(&in_struct_, true, [&] { return v.visit(*this, root, v); });
  // The members used up the earlier reservation, so the end mark needs its own. This zero is
  // written even for a bare struct in a list, since it is the only sign of where the members stop.
  if (!Room(1)) return false;
  Byte(0);
  return true;
}

bool Zevu2Encoder::visitList(Tdf& root, Tdf& parent, uint32_t tag, TdfVectorBase& v, const TdfVectorBase&) {
  // As a struct member, an empty list needs no bytes, because the decoder clears a list whose
  // member is absent.
  if (v.size() == 0) return true;
  if (!Room(16)) return false;
  Header(tag, kTypeList);
  Byte(v.elementType());
  Varint(v.size());
  // The element type was written once above, so each element adds only its value.
  Nested(&in_struct_, false, [&] { return v.visitMembers(*this, root, parent, tag, v); });
  return true;
}

bool Zevu2Encoder::visitMap(Tdf& root, Tdf& parent, uint32_t tag, TdfMapBase& v, const TdfMapBase&) {
  if (v.size() == 0) return true;
  // Exactly the worst case: four header bytes, two type bytes and ten for the count.
  if (!Room(16)) return false;
  Header(tag, kTypeMap);
  Byte(v.keyType());
  Byte(v.valueType());
  Varint(v.size());
  Nested(&in_struct_, false, [&] { return v.visitMembers(*this, root, parent, tag, v); });
  return true;
}

bool Zevu2Encoder::visitUnion(Tdf& root, Tdf&, uint32_t tag, TdfUnion& v, const TdfUnion&) {
  if (!Room(5)) return false;
  Header(tag, kTypeUnion);
  Byte(v.getActiveMemberIndex());
  // in_struct_ stays as the enclosing value set it, so inside a struct the active member has its
  // own header after the index. The decoder's visitUnion relies on the same rule.
  return v.visit(*this, root, v);
}

bool Zevu2Encoder::visitVariable(Tdf& root, Tdf&, uint32_t tag, TdfVariable& v, const TdfVariable&) {
  if (!Room(5)) return false;
  Header(tag, kTypeVariable);
  Tdf* object = v.get();
  Byte(object ? 1 : 0);
  if (!object) return true;
  // The decoder creates the object from its class id, so an object of an unregistered class cannot
  // be sent.
  if (!object->isRegisteredTdf()) return Fail(Zevu2Error::kNotRegistered);
  if (!Room(14)) return false;
  Varint(object->getTdfId());
  // Inside a struct the object is written as a struct member under the same tag, with its own end
  // mark. The further zero below closes the variable itself, so after the id it reads like a
  // struct with one member, which is how Skip passes over it.
  visitStruct(root, *object, tag, *object, *object);
  if (!Room(1)) return false;
  Byte(0);
  return true;
}

// ---- Decoder ----------------------------------------------------------------------------

void Zevu2Decoder::setBuffer(RawBuffer* buffer) {
  buffer_ = buffer;
  // Reading covers the span between the buffer's read and write positions. The cursor is separate,
  // so decoding does not advance the buffer's read position.
  pos_ = buffer ? buffer->head() : nullptr;
  end_ = buffer ? buffer->tail() : nullptr;
  error_count_ = 0;
  string_bytes_ = blob_bytes_ = 0;
  in_struct_ = true;
  depth_ = 0;
  last_error_ = Zevu2Error::kNone;
}

bool Zevu2Decoder::decode(Tdf& object, const uint8_t* body, uint32_t size) {
  // This resets the error, depth and byte counters but also clears the cursor, so it must run
  // before pos_ and end_ are set.
  setBuffer(nullptr);
  pos_ = body;
  end_ = body + size;
  return visit(object);
}

bool Zevu2Decoder::Fail(Zevu2Error reason) {
  if (error_count_++ == 0) last_error_ = reason;
  return false;
}

bool Zevu2Decoder::Enter() {
  // A refused Enter leaves depth_ unchanged, so Leave may be called only after a successful one.
  if (depth_ >= kZevu2MaxDepth) return Fail(Zevu2Error::kTooDeep);
  ++depth_;
  return true;
}

bool Zevu2Decoder::ReadByte(uint8_t* b) {
  if (pos_ >= end_) return Fail(Zevu2Error::kTruncated);
  *b = *pos_++;
  return true;
}

bool Zevu2Decoder::ReadVarint(int64_t* v) {
  uint32_t n = Vexil::ReadVarint(pos_, end_, v);
  if (n == 0) return Fail(Zevu2Error::kTruncated);
  pos_ += n;
  return true;
}

bool Zevu2Decoder::ReadCount(uint32_t* count) {
  int64_t v;
  // The count is checked before initVector or initMap sees it, so a short body cannot ask for
  // large storage: a count of 300 with 200 bytes left fails here.
  if (!ReadVarint(&v)) return false;
  // Every value takes at least one byte, so no honest count exceeds the rest.
  if (v < 0 || v > UINT16_MAX || static_cast<uint64_t>(v) > Left()) return Fail(Zevu2Error::kCountTooLarge);
  *count = static_cast<uint32_t>(v);
  return true;
}

Zevu2Decoder::Find Zevu2Decoder::FindMember(uint32_t tag, uint8_t type) {
  // The cursor only moves forward, so members must be visited in ascending tag order. If B is
  // wanted and the body holds A and C, A is skipped and C ends the search with the cursor still on
  // its header, ready for the visit that wants C.
  while (Left() >= 4) {
    // The end mark is not consumed here; every later member of this struct also finds it and is
    // absent, until SkipToStructEnd takes it.
    if (pos_[0] == 0) return kAbsent;
    uint32_t found = (static_cast<uint32_t>(pos_[0]) << 24) | (static_cast<uint32_t>(pos_[1]) << 16) |
                     (static_cast<uint32_t>(pos_[2]) << 8);
    uint8_t found_type = pos_[3];
    // Code 11 is a header this reader can still order by tag: on a higher tag
    // it only marks where the wanted member would have been.
    if (found_type > kTypeFloat + 1) {
      Fail(Zevu2Error::kBadTypeCode);
      return kFailed;
    }
    if (found == tag) {
      pos_ += 4;
      if (found_type == type) return kFound;
      Fail(Zevu2Error::kTypeMismatch);
      return kFailed;
    }
    if (found > tag) return kAbsent;
    pos_ += 4;
    if (!Skip(found_type, depth_)) return kFailed;
  }
  // Fewer than four bytes left counts as absent, so the outermost object may simply end with the
  // body. For a nested struct, SkipToStructEnd reports the missing end mark.
  return kAbsent;
}

bool Zevu2Decoder::SkipToStructEnd(int depth) {
  for (;;) {
    if (pos_ >= end_) return Fail(Zevu2Error::kTruncated);
    // Tested before the four-byte check, because the end mark may be the last byte of the body.
    if (*pos_ == 0) {
      ++pos_;
      return true;
    }
    if (Left() < 4) return Fail(Zevu2Error::kTruncated);
    uint8_t type = pos_[3];
    pos_ += 4;
    if (!Skip(type, depth)) return false;
  }
}

bool Zevu2Decoder::Skip(uint8_t type, int depth) {
  // Skipping recurses with its own depth argument instead of depth_, so unknown members are held
  // to the same limit as known ones.
  if (depth >= kZevu2MaxDepth) return Fail(Zevu2Error::kTooDeep);
  int64_t v;
  uint8_t b, b2;
  uint32_t count;
  switch (type) {
    case kTypeInteger:
      return ReadVarint(&v);
    case kTypeString:
    case kTypeBlob:
      if (!ReadVarint(&v)) return false;
      if (v < 0 || static_cast<uint64_t>(v) > Left()) return Fail(Zevu2Error::kTruncated);
      pos_ += v;
      return true;
    case kTypeStruct:
      return SkipToStructEnd(depth + 1);
    case kTypeList:
      if (!ReadByte(&b) || !ReadCount(&count)) return false;
      for (uint32_t i = 0; i < count; ++i) {
        // Elements are bare, so the one type byte read above applies to all of them.
        if (!Skip(b, depth + 1)) return false;
      }
      return true;
    case kTypeMap:
      if (!ReadByte(&b) || !ReadByte(&b2) || !ReadCount(&count)) return false;
      for (uint32_t i = 0; i < count; ++i) {
        if (!Skip(b, depth + 1) || !Skip(b2, depth + 1)) return false;
      }
      return true;
    case kTypeUnion:
      if (!ReadByte(&b)) return false;
      if (b == TdfUnion::kNone) return true;
      if (Left() < 4) return Fail(Zevu2Error::kTruncated);
      b2 = pos_[3];
      pos_ += 4;
      return Skip(b2, depth + 1);
    case kTypeVariable:
      if (!ReadByte(&b)) return false;
      if (b == 0) return true;
      return ReadVarint(&v) && SkipToStructEnd(depth + 1);
    // These types have no skip rule, so meeting one in a member that must be passed over fails the
    // decode. Keep this in mind before adding such a member to a class that existing readers
    // decode.
    case kTypeObjectType:
    case kTypeObjectId:
    case kTypeFloat:
      return Fail(Zevu2Error::kCannotSkip);
    default:
      return Fail(Zevu2Error::kBadTypeCode);
  }
}

template <class T>
bool Zevu2Decoder::Integer(uint32_t tag, T& v, T def) {
  Find f = Locate(tag, kTypeInteger);
  if (f == kFailed) return false;
  // An absent integer is reset to its default, so a reused object does not keep its old number. A
  // value that is present is narrowed by a cast: 300 read into a uint8_t becomes 44.
  if (f == kAbsent) {
    v = def;
    return true;
  }
  int64_t raw;
  if (!ReadVarint(&raw)) return false;
  v = static_cast<T>(raw);
  return true;
}

bool Zevu2Decoder::visitInt8(Tdf&, Tdf&, uint32_t tag, int8_t& v, int8_t, int8_t d) {
  return Integer(tag, v, d);
}
bool Zevu2Decoder::visitUInt8(Tdf&, Tdf&, uint32_t tag, uint8_t& v, uint8_t, uint8_t d) {
  return Integer(tag, v, d);
}
bool Zevu2Decoder::visitInt16(Tdf&, Tdf&, uint32_t tag, int16_t& v, int16_t, int16_t d) {
  return Integer(tag, v, d);
}
bool Zevu2Decoder::visitUInt16(Tdf&, Tdf&, uint32_t tag, uint16_t& v, uint16_t, uint16_t d) {
  return Integer(tag, v, d);
}
bool Zevu2Decoder::visitInt32(Tdf&, Tdf&, uint32_t tag, int32_t& v, int32_t, int32_t d) {
  return Integer(tag, v, d);
}
bool Zevu2Decoder::visitUInt32(Tdf&, Tdf&, uint32_t tag, uint32_t& v, uint32_t, uint32_t d) {
  return Integer(tag, v, d);
}
bool Zevu2Decoder::visitInt64(Tdf&, Tdf&, uint32_t tag, int64_t& v, int64_t, int64_t d) {
  return Integer(tag, v, d);
}
bool Zevu2Decoder::visitUInt64(Tdf&, Tdf&, uint32_t tag, uint64_t& v, uint64_t, uint64_t d) {
  return Integer(tag, v, d);
}
bool Zevu2Decoder::visitEnum(Tdf&, Tdf&, uint32_t tag, int32_t& v, int32_t, const TdfEnumMap&, int32_t d) {
  return Integer(tag, v, d);
}
bool Zevu2Decoder::visitBitfield(Tdf&, Tdf&, uint32_t tag, TdfBitfield& v, const TdfBitfield&) {
  return Integer(tag, v.bits, 0u);
}

bool Zevu2Decoder::visitBool(Tdf&, Tdf&, uint32_t tag, bool& v, bool, bool) {
  Find f = Locate(tag, kTypeInteger);
  // Unlike Integer, an absent member succeeds and leaves v as it was. The time, object type,
  // object id, string, blob, struct, union and variable visits do the same.
  if (f != kFound) return f == kAbsent;
  int64_t raw;
  if (!ReadVarint(&raw)) return false;
  v = raw != 0;
  return true;
}

bool Zevu2Decoder::visitTimeValue(Tdf&, Tdf&, uint32_t tag, TimeValue& v, const TimeValue&,
                                  const TimeValue&) {
  Find f = Locate(tag, kTypeInteger);
  if (f != kFound) return f == kAbsent;
  int64_t raw;
  if (!ReadVarint(&raw)) return false;
  v.set(raw);
  return true;
}

bool Zevu2Decoder::visitFloat(Tdf&, Tdf&, uint32_t tag, float& v, float, float def) {
  Find f = Locate(tag, kTypeFloat);
  if (f == kFailed) return false;
  if (f == kAbsent) {
    v = def;
    return true;
  }
  if (Left() < 4) return Fail(Zevu2Error::kTruncated);
  uint32_t bits = (static_cast<uint32_t>(pos_[0]) << 24) | (static_cast<uint32_t>(pos_[1]) << 16) |
                  (static_cast<uint32_t>(pos_[2]) << 8) | pos_[3];
  pos_ += 4;
  std::memcpy(&v, &bits, 4);
  return true;
}

bool Zevu2Decoder::visitObjectType(Tdf&, Tdf&, uint32_t tag, VexilObjectType& v, const VexilObjectType&) {
  Find f = Locate(tag, kTypeObjectType);
  if (f != kFound) return f == kAbsent;
  int64_t c, t;
  if (!ReadVarint(&c) || !ReadVarint(&t)) return false;
  v.component = static_cast<uint16_t>(c);
  v.type = static_cast<uint16_t>(t);
  return true;
}

bool Zevu2Decoder::visitObjectId(Tdf&, Tdf&, uint32_t tag, VexilObjectId& v, const VexilObjectId&) {
  Find f = Locate(tag, kTypeObjectId);
  if (f != kFound) return f == kAbsent;
  int64_t c, t, id;
  // All three parts are read before v changes, so a truncated id leaves the old value whole.
  if (!ReadVarint(&c) || !ReadVarint(&t) || !ReadVarint(&id)) return false;
  v.type.component = static_cast<uint16_t>(c);
  v.type.type = static_cast<uint16_t>(t);
  v.id = id;
  return true;
}

bool Zevu2Decoder::visitString(Tdf&, Tdf&, uint32_t tag, TdfString& v, const TdfString&, const char*,
                               uint32_t) {
  Find f = Locate(tag, kTypeString);
  if (f != kFound) return f == kAbsent;
  int64_t n;
  if (!ReadVarint(&n)) return false;
  if (n < 1 || static_cast<uint64_t>(n) > Left())
    return Fail(n < 1 ? Zevu2Error::kBadString : Zevu2Error::kTruncated);
  const char* text = reinterpret_cast<const char*>(pos_);
  // In reference mode the text is used in place, so the terminator must lie inside the counted
  // bytes.
  if (text[n - 1] != '\0') return Fail(Zevu2Error::kBadString);
  pos_ += n;
  // A reference points into the body, so the body must outlive the decoded object. The byte count
  // includes the terminator, while the copying path below passes the length without it.
  if (reference_mode_) {
    v.setReference(text);
    string_bytes_ += static_cast<uint32_t>(n);
    return true;
  }
  return v.set(text, static_cast<uint32_t>(n - 1)) ? true : Fail(Zevu2Error::kNoMemory);
}

bool Zevu2Decoder::visitBlob(Tdf&, Tdf&, uint32_t tag, TdfBlob& v, const TdfBlob&) {
  Find f = Locate(tag, kTypeBlob);
  if (f != kFound) return f == kAbsent;
  int64_t n;
  if (!ReadVarint(&n)) return false;
  if (n < 0 || static_cast<uint64_t>(n) > Left()) return Fail(Zevu2Error::kTruncated);
  const uint8_t* data = pos_;
  pos_ += n;
  if (reference_mode_) {
    v.setReference(data, static_cast<uint32_t>(n));
    blob_bytes_ += static_cast<uint32_t>(n);
    return true;
  }
  return v.set(data, static_cast<uint32_t>(n)) ? true : Fail(Zevu2Error::kNoMemory);
}

bool Zevu2Decoder::visitStruct(Tdf& root, Tdf&, uint32_t tag, Tdf& v, const Tdf&) {
  Find f = Locate(tag, kTypeStruct);
  if (f != kFound) return f == kAbsent;
  if (!Enter()) return false;
  Nested(&in_struct_, true, [&] { return v.visit(*this, root, v); });
  // After an error the cursor may be in the middle of a value, so skipping from there would make
  // no sense. Otherwise this passes members with tags above the last known one and consumes the
  // end mark.
  bool ok = error_count_ == 0 && SkipToStructEnd(depth_);
  Leave();
  return ok;
}

bool Zevu2Decoder::visitList(Tdf& root, Tdf& parent, uint32_t tag, TdfVectorBase& v, const TdfVectorBase&) {
  Find f = Locate(tag, kTypeList);
  if (f != kFound) {
    v.clearVector();
    return f == kAbsent;
  }
  uint8_t type;
  uint32_t count;
  if (!ReadByte(&type)) return false;
  // A different element type is not an error: the list ends up empty, its elements are passed over
  // and the walk goes on behind them.
  if (type != v.elementType()) {
    v.clearVector();
    if (!ReadCount(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      if (!Skip(type, depth_ + 1)) return false;
    }
    return true;
  }
  if (!ReadCount(&count)) return false;
  if (!Enter()) return false;
  // The vector gets its size first, and visitMembers then fills the elements from the bare values.
  bool ok = v.initVector(count) || Fail(Zevu2Error::kNoMemory);
  if (ok) ok = Nested(&in_struct_, false, [&] { return v.visitMembers(*this, root, parent, tag, v); });
  Leave();
  return ok && error_count_ == 0;
}

bool Zevu2Decoder::visitMap(Tdf& root, Tdf& parent, uint32_t tag, TdfMapBase& v, const TdfMapBase&) {
  Find f = Locate(tag, kTypeMap);
  if (f != kFound) {
    v.clearMap();
    return f == kAbsent;
  }
  uint8_t key_type, value_type;
  uint32_t count;
  if (!ReadByte(&key_type) || !ReadByte(&value_type)) return false;
  // One differing type is enough to drop the map, since its pairs are skipped key by value with
  // the types from the wire.
  if (key_type != v.keyType() || value_type != v.valueType()) {
    v.clearMap();
    if (!ReadCount(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      if (!Skip(key_type, depth_ + 1) || !Skip(value_type, depth_ + 1)) return false;
    }
    return true;
  }
  if (!ReadCount(&count)) return false;
  if (!Enter()) return false;
  bool ok = v.initMap(count) || Fail(Zevu2Error::kNoMemory);
  if (ok) ok = Nested(&in_struct_, false, [&] { return v.visitMembers(*this, root, parent, tag, v); });
  Leave();
  // The pairs stay in wire order, whatever it is; look-ups do not rely on it.
  return ok && error_count_ == 0;
}

bool Zevu2Decoder::visitUnion(Tdf& root, Tdf&, uint32_t tag, TdfUnion& v, const TdfUnion&) {
  Find f = Locate(tag, kTypeUnion);
  if (f != kFound) return f == kAbsent;
  uint8_t index;
  if (!ReadByte(&index)) return false;
  // The union may refuse the index, so the active member is asked for again below instead of
  // trusting the byte read.
  v.switchActiveMember(index);
  if (index == TdfUnion::kNone) return true;
  if (!Enter()) return false;
  bool ok;
  if (v.getActiveMemberIndex() == TdfUnion::kNone) {
    // The union does not know that member: pass over its element.
    if (!in_struct_) {
      ok = Fail(Zevu2Error::kBadUnionIndex);
    } else if (Left() < 4) {
      ok = Fail(Zevu2Error::kTruncated);
    } else {
      // Inside a struct the refused element still has a header, whose fourth byte gives the type
      // to skip by. A bare element has none, hence the failure above.
      uint8_t type = pos_[3];
      pos_ += 4;
      ok = Skip(type, depth_);
    }
  } else {
    ok = v.visit(*this, root, v) && error_count_ == 0;
  }
  Leave();
  return ok;
}

bool Zevu2Decoder::visitVariable(Tdf& root, Tdf&, uint32_t tag, TdfVariable& v, const TdfVariable&) {
  Find f = Locate(tag, kTypeVariable);
  if (f != kFound) return f == kAbsent;
  uint8_t present;
  if (!ReadByte(&present)) return false;
  if (present == 0) return true;
  int64_t id;
  if (!ReadVarint(&id)) return false;
  // Id 0 decodes into the object the holder already has. An object of
  // another class must not take this body: an id that names no registered
  // class fails even when the holder already has an object.
  if (id < 0 || id > UINT32_MAX || (id != 0 && !v.create(static_cast<uint32_t>(id), true)) ||
      v.get() == nullptr) {
    return Fail(Zevu2Error::kUnknownClass);
  }
  // The visitStruct call below enters once more, so each variable takes two levels: 16 nested in
  // one another use up the limit of 32.
  if (!Enter()) return false;
  // visitStruct consumes the object and its end mark; SkipToStructEnd then takes the second zero,
  // which closes the variable.
  bool ok = visitStruct(root, *v.get(), tag, *v.get(), *v.get()) && SkipToStructEnd(depth_);
  Leave();
  return ok;
}

}  // namespace Vexil
