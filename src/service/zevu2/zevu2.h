// The zevu2 wire form of the service's data objects, and the text printer
// used for log lines.
//
// Zevu2Encoder appends an object's members to a byte buffer; Zevu2Decoder
// fills an object of the expected class from a received body, skipping
// members it does not know; TdfPrinter renders an object as indented text and
// hands each line to a hook. All three are visitors over `Tdf` objects.
//
// Threads: one walk at a time per visitor object.
// Bad input: the decoder never reads past the body; list and map counts are
// bounded by the bytes left (and 65535), strings must carry their
// terminator, nesting stops at kZevu2MaxDepth, and type codes above 10 are
// refused. Maps keep the order of the wire, sorted or not. Each of these counts
// an error (reason in lastError()) and the walk as a whole fails.
// The printer masks strings and blobs marked secret.
#ifndef ZANVIL_SERVICE_ZEVU2_ZEVU2_H_
#define ZANVIL_SERVICE_ZEVU2_ZEVU2_H_

#include <cstddef>
#include <cstdint>

#include "service/tdf/tdf.h"

namespace Vexil {

// {base, read position, write position, end}; a growable buffer doubles when
// it lacks room, a fixed one refuses.
class RawBuffer {
 public:
  RawBuffer() = default;
  RawBuffer(const RawBuffer&) = delete;
  RawBuffer& operator=(const RawBuffer&) = delete;
  ~RawBuffer();

  // Own block of capacity bytes (plus a trailing 0 byte); false when out of
  // memory.
  bool allocate(uint32_t capacity, bool growable, uint8_t group);
  // Uses outside bytes [data, data + size) as filled content; never grows.
  void attach(const uint8_t* data, uint32_t size);
  void release();

  // Room for n more bytes at the write position.
  bool acquire(uint32_t n);
  uint8_t* base() const { return base_; }
  uint8_t* head() const { return base_ + read_; }
  uint8_t* tail() const { return base_ + write_; }
  uint32_t datasize() const { return write_ - read_; }
  uint32_t tailroom() const { return capacity_ - write_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t readPosition() const { return read_; }
  uint32_t writePosition() const { return write_; }
  void advanceRead(uint32_t n) { read_ += n; }
  void advanceWrite(uint32_t n) { write_ += n; }
  void setWritePosition(uint32_t at) { write_ = at; }
  void rewind() { read_ = write_ = 0; }

 private:
  uint8_t* base_ = nullptr;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint32_t capacity_ = 0;
  bool growable_ = false;
  bool owned_ = false;
  uint8_t group_ = kGroupDefault;
};

constexpr int kZevu2MaxDepth = 32;

enum class Zevu2Error : uint8_t {
  kNone = 0,
  kNoRoom,         // encoder: the buffer cannot take the member
  kNotRegistered,  // encoder: a variable member holds an unregistered class
  kTruncated,      // a value runs past the end of the body
  kBadTypeCode,    // a type code above 11, or 11 where a value must be read or skipped
  kTypeMismatch,   // a member's tag matches but its type code does not
  kCannotSkip,     // an unknown member of a type that has no skip rule
  kBadString,      // a string length of 0 or without its terminator
  kCountTooLarge,  // a list or map count beyond the bytes left or 65535
  kTooDeep,        // nesting deeper than kZevu2MaxDepth
  kUnknownClass,   // a variable member names no registered class, or 0 with no object to fill
  kBadUnionIndex,  // a union index the union refuses, where it cannot be skipped
  kNoMemory,
};

// Varint form shared by encoder and decoder; WriteVarint needs 10 bytes.
uint32_t WriteVarint(uint8_t* out, int64_t value);
// Bytes consumed, 0 when the value runs past end.
uint32_t ReadVarint(const uint8_t* in, const uint8_t* end, int64_t* value);

class Zevu2Encoder : public TdfVisitor {
 public:
  const char* getName() const { return "zevu2"; }
  int getType() const { return 3; }
  uint32_t bytesWritten() const { return buffer_ ? buffer_->writePosition() - start_ : 0; }
  void setBuffer(RawBuffer* buffer);
  Zevu2Error lastError() const { return last_error_; }
  // Encodes one object as a message body into the buffer.
  bool encode(Tdf& object, RawBuffer* buffer) {
    setBuffer(buffer);
    return visit(object);
  }

  using TdfVisitor::visit;
  bool visitTimeValue(Tdf&, Tdf&, uint32_t tag, TimeValue& v, const TimeValue&, const TimeValue&) override;
  bool visitObjectId(Tdf&, Tdf&, uint32_t tag, VexilObjectId& v, const VexilObjectId&) override;
  bool visitObjectType(Tdf&, Tdf&, uint32_t tag, VexilObjectType& v, const VexilObjectType&) override;
  bool visitVariable(Tdf& root, Tdf&, uint32_t tag, TdfVariable& v, const TdfVariable&) override;
  bool visitUnion(Tdf& root, Tdf&, uint32_t tag, TdfUnion& v, const TdfUnion&) override;
  bool visitStruct(Tdf& root, Tdf&, uint32_t tag, Tdf& v, const Tdf&) override;
  bool visitEnum(Tdf&, Tdf&, uint32_t tag, int32_t& v, int32_t, const TdfEnumMap&, int32_t) override;
  bool visitBlob(Tdf&, Tdf&, uint32_t tag, TdfBlob& v, const TdfBlob&) override;
  bool visitString(Tdf&, Tdf&, uint32_t tag, TdfString& v, const TdfString&, const char*, uint32_t) override;
  bool visitBitfield(Tdf&, Tdf&, uint32_t tag, TdfBitfield& v, const TdfBitfield&) override;
  bool visitFloat(Tdf&, Tdf&, uint32_t tag, float& v, float, float) override;
  bool visitUInt64(Tdf&, Tdf&, uint32_t tag, uint64_t& v, uint64_t, uint64_t) override;
  bool visitInt64(Tdf&, Tdf&, uint32_t tag, int64_t& v, int64_t, int64_t) override;
  bool visitUInt32(Tdf&, Tdf&, uint32_t tag, uint32_t& v, uint32_t, uint32_t) override;
  bool visitInt32(Tdf&, Tdf&, uint32_t tag, int32_t& v, int32_t, int32_t) override;
  bool visitUInt16(Tdf&, Tdf&, uint32_t tag, uint16_t& v, uint16_t, uint16_t) override;
  bool visitInt16(Tdf&, Tdf&, uint32_t tag, int16_t& v, int16_t, int16_t) override;
  bool visitUInt8(Tdf&, Tdf&, uint32_t tag, uint8_t& v, uint8_t, uint8_t) override;
  bool visitInt8(Tdf&, Tdf&, uint32_t tag, int8_t& v, int8_t, int8_t) override;
  bool visitBool(Tdf&, Tdf&, uint32_t tag, bool& v, bool, bool) override;
  bool visitMap(Tdf& root, Tdf& parent, uint32_t tag, TdfMapBase& v, const TdfMapBase&) override;
  bool visitList(Tdf& root, Tdf& parent, uint32_t tag, TdfVectorBase& v, const TdfVectorBase&) override;

 private:
  bool Fail(Zevu2Error reason);
  bool Room(uint32_t n);
  void Header(uint32_t tag, uint8_t type);
  void Byte(uint8_t b);
  void Varint(int64_t v);
  bool Integer(uint32_t tag, int64_t v);
  void Bytes(const void* data, uint32_t n);

  RawBuffer* buffer_ = nullptr;
  uint32_t start_ = 0;
  bool in_struct_ = true;
  Zevu2Error last_error_ = Zevu2Error::kNone;
};

class Zevu2Decoder : public TdfVisitor {
 public:
  explicit Zevu2Decoder(bool reference_mode = true) : reference_mode_(reference_mode) {}
  const char* getName() const { return "zevu2"; }
  int getType() const { return 3; }
  bool isReferenceMode() const { return reference_mode_; }
  uint32_t referencedBytes() const { return string_bytes_ + blob_bytes_; }
  void setBuffer(RawBuffer* buffer);
  Zevu2Error lastError() const { return last_error_; }
  // Decodes a body into object; in reference mode strings and blobs point
  // into the body afterwards.
  bool decode(Tdf& object, const uint8_t* body, uint32_t size);

  using TdfVisitor::visit;
  bool visitTimeValue(Tdf&, Tdf&, uint32_t tag, TimeValue& v, const TimeValue&, const TimeValue&) override;
  bool visitObjectId(Tdf&, Tdf&, uint32_t tag, VexilObjectId& v, const VexilObjectId&) override;
  bool visitObjectType(Tdf&, Tdf&, uint32_t tag, VexilObjectType& v, const VexilObjectType&) override;
  bool visitVariable(Tdf& root, Tdf&, uint32_t tag, TdfVariable& v, const TdfVariable&) override;
  bool visitUnion(Tdf& root, Tdf&, uint32_t tag, TdfUnion& v, const TdfUnion&) override;
  bool visitStruct(Tdf& root, Tdf&, uint32_t tag, Tdf& v, const Tdf&) override;
  bool visitEnum(Tdf&, Tdf&, uint32_t tag, int32_t& v, int32_t, const TdfEnumMap&, int32_t def) override;
  bool visitBlob(Tdf&, Tdf&, uint32_t tag, TdfBlob& v, const TdfBlob&) override;
  bool visitString(Tdf&, Tdf&, uint32_t tag, TdfString& v, const TdfString&, const char*, uint32_t) override;
  bool visitBitfield(Tdf&, Tdf&, uint32_t tag, TdfBitfield& v, const TdfBitfield&) override;
  bool visitFloat(Tdf&, Tdf&, uint32_t tag, float& v, float, float def) override;
  bool visitUInt64(Tdf&, Tdf&, uint32_t tag, uint64_t& v, uint64_t, uint64_t def) override;
  bool visitInt64(Tdf&, Tdf&, uint32_t tag, int64_t& v, int64_t, int64_t def) override;
  bool visitUInt32(Tdf&, Tdf&, uint32_t tag, uint32_t& v, uint32_t, uint32_t def) override;
  bool visitInt32(Tdf&, Tdf&, uint32_t tag, int32_t& v, int32_t, int32_t def) override;
  bool visitUInt16(Tdf&, Tdf&, uint32_t tag, uint16_t& v, uint16_t, uint16_t def) override;
  bool visitInt16(Tdf&, Tdf&, uint32_t tag, int16_t& v, int16_t, int16_t def) override;
  bool visitUInt8(Tdf&, Tdf&, uint32_t tag, uint8_t& v, uint8_t, uint8_t def) override;
  bool visitInt8(Tdf&, Tdf&, uint32_t tag, int8_t& v, int8_t, int8_t def) override;
  bool visitBool(Tdf&, Tdf&, uint32_t tag, bool& v, bool, bool) override;
  bool visitMap(Tdf& root, Tdf& parent, uint32_t tag, TdfMapBase& v, const TdfMapBase&) override;
  bool visitList(Tdf& root, Tdf& parent, uint32_t tag, TdfVectorBase& v, const TdfVectorBase&) override;

 private:
  enum Find { kFound, kAbsent, kFailed };
  bool Fail(Zevu2Error reason);
  uint32_t Left() const { return static_cast<uint32_t>(end_ - pos_); }
  Find FindMember(uint32_t tag, uint8_t type);
  // Inside a data object: find the member; in a list or map: present.
  Find Locate(uint32_t tag, uint8_t type) { return in_struct_ ? FindMember(tag, type) : kFound; }
  bool ReadByte(uint8_t* b);
  bool ReadVarint(int64_t* v);
  bool ReadCount(uint32_t* count);
  bool Skip(uint8_t type, int depth);
  bool SkipToStructEnd(int depth);
  template <class T>
  bool Integer(uint32_t tag, T& v, T def);
  bool Enter();
  void Leave() { --depth_; }

  bool reference_mode_;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  RawBuffer* buffer_ = nullptr;
  bool in_struct_ = true;
  int depth_ = 0;
  uint32_t string_bytes_ = 0;
  uint32_t blob_bytes_ = 0;
  Zevu2Error last_error_ = Zevu2Error::kNone;
};

// Renders an object as indented text, one line at a time, into a 1024-byte
// line buffer handed to the hook.
class TdfPrinter : public TdfVisitor {
 public:
  using LineHook = void (*)(void* user, const char* line);
  static constexpr uint32_t kLineSize = 1024;

  TdfPrinter(LineHook hook = nullptr, void* user = nullptr) : hook_(hook), user_(user) {}
  const char* getName() const { return "print"; }
  int getType() const { return 2; }
  uint32_t linesWritten() const { return lines_; }
  bool failed() const { return failed_; }
  void setExtraIndent(int extra) { extra_indent_ = extra; }

  bool visit(Tdf& root) override;
  using TdfVisitor::visit;
  bool visitTimeValue(Tdf&, Tdf&, uint32_t tag, TimeValue& v, const TimeValue&, const TimeValue&) override;
  bool visitObjectId(Tdf&, Tdf&, uint32_t tag, VexilObjectId& v, const VexilObjectId&) override;
  bool visitObjectType(Tdf&, Tdf&, uint32_t tag, VexilObjectType& v, const VexilObjectType&) override;
  bool visitVariable(Tdf& root, Tdf&, uint32_t tag, TdfVariable& v, const TdfVariable&) override;
  bool visitUnion(Tdf& root, Tdf&, uint32_t tag, TdfUnion& v, const TdfUnion&) override;
  bool visitStruct(Tdf& root, Tdf&, uint32_t tag, Tdf& v, const Tdf&) override;
  bool visitEnum(Tdf&, Tdf&, uint32_t tag, int32_t& v, int32_t, const TdfEnumMap& map, int32_t) override;
  bool visitBlob(Tdf&, Tdf&, uint32_t tag, TdfBlob& v, const TdfBlob&) override;
  bool visitString(Tdf&, Tdf&, uint32_t tag, TdfString& v, const TdfString&, const char*, uint32_t) override;
  bool visitBitfield(Tdf&, Tdf&, uint32_t tag, TdfBitfield& v, const TdfBitfield&) override;
  bool visitFloat(Tdf&, Tdf&, uint32_t tag, float& v, float, float) override;
  bool visitUInt64(Tdf&, Tdf&, uint32_t tag, uint64_t& v, uint64_t, uint64_t) override;
  bool visitInt64(Tdf&, Tdf&, uint32_t tag, int64_t& v, int64_t, int64_t) override;
  bool visitUInt32(Tdf&, Tdf&, uint32_t tag, uint32_t& v, uint32_t, uint32_t) override;
  bool visitInt32(Tdf&, Tdf&, uint32_t tag, int32_t& v, int32_t, int32_t) override;
  bool visitUInt16(Tdf&, Tdf&, uint32_t tag, uint16_t& v, uint16_t, uint16_t) override;
  bool visitInt16(Tdf&, Tdf&, uint32_t tag, int16_t& v, int16_t, int16_t) override;
  bool visitUInt8(Tdf&, Tdf&, uint32_t tag, uint8_t& v, uint8_t, uint8_t) override;
  bool visitInt8(Tdf&, Tdf&, uint32_t tag, int8_t& v, int8_t, int8_t) override;
  bool visitBool(Tdf&, Tdf&, uint32_t tag, bool& v, bool, bool) override;
  bool visitMap(Tdf& root, Tdf& parent, uint32_t tag, TdfMapBase& v, const TdfMapBase&) override;
  bool visitList(Tdf& root, Tdf& parent, uint32_t tag, TdfVectorBase& v, const TdfVectorBase&) override;

 private:
  enum Kind : uint8_t { kStruct, kList, kMap, kUnion };
  struct Context {
    Kind kind;
    bool map_value;
    uint32_t index;
    const TdfMemberInfo* names;
  };
  static constexpr int kMaxContexts = 64;

  bool Value(uint32_t tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool Open(uint32_t tag, const char* opener);
  bool Close(const char* closer);
  bool Prefix(uint32_t tag);
  bool Push(Kind kind, const TdfMemberInfo* names);
  void Pop() { --depth_; }
  bool Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Indent();
  bool EndLine();
  bool Stop();

  LineHook hook_;
  void* user_;
  char line_[kLineSize];
  uint32_t length_ = 0;
  bool failed_ = false;
  int extra_indent_ = 0;
  uint32_t lines_ = 0;
  Context stack_[kMaxContexts];
  int depth_ = 0;
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_ZEVU2_ZEVU2_H_
