/*
 * Finds fields by keyword hash and blends, adds or scales them as their table rows direct. Each
 * operation first sends integer types through 64-bit arithmetic and then switches on the remaining
 * types; a type without arithmetic of its own is copied from the first input. Values are copied
 * into locals before the result is stored, which is what lets the output be one of the inputs. The
 * text parser part hashes tables made at run time and manages the default file name, whose memory
 * belongs to the settings' partition.
 */
#include "effects/orvi/orvi_keywords.h"

#include <cmath>
#include <cstring>

#include "framework/math/vector_maths.h"
#include "framework/memory/memory_map.h"

namespace {

struct TypeRow {
  uint32_t type;
  uint32_t size;
  const char* name;
};
// The lookups search by code, so they do not depend on the row order. The sizes do matter: they
// decide how many bytes CopyField moves and how wide an integer WriteInteger stores.
constexpr TypeRow kTypes[16] = {
    {kOefNone, 0, "none"},      {kOefU8, 1, "U8"},      {kOefS8, 1, "S8"},
    {kOefU16, 2, "U16"},        {kOefS16, 2, "S16"},    {kOefU32, 4, "U32"},
    {kOefS32, 4, "S32"},        {kOefFP32, 4, "FP32"},  {kOefCallback, 4, "CALLBACK"},
    {kOefFlag, 4, "FLAG"},      {kOefHash, 4, "HASH"},  {kOefRgba, 4, "RGBA"},
    {kOefMatrix, 64, "MATRIX"}, {kOefQuat, 16, "QUAT"}, {kOefString, 4, "STRING"},
    {kOefVector, 16, "VECTOR"},
};

const uint8_t* Field(const void* record, const OefKeyword& row) {
  return static_cast<const uint8_t*>(record) + row.offset;
}
uint8_t* Field(void* record, const OefKeyword& row) { return static_cast<uint8_t*>(record) + row.offset; }

template <typename T>
T Read(const uint8_t* p) {
  // Copying through memcpy permits an unaligned address; dereferencing a cast pointer would not.
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
void Write(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Relies on the six integer codes being consecutive in OefType, from 1 to 6. An integer type added
// elsewhere in the enum would be copied instead of calculated.
bool IsInteger(uint32_t type) { return type >= kOefU8 && type <= kOefS32; }

// Widening to 64 bits keeps U32 values positive and leaves room for the sum or difference of any
// two fields.
int64_t ReadInteger(uint32_t type, const uint8_t* p) {
  switch (type) {
    case kOefU8:
      return Read<uint8_t>(p);
    case kOefS8:
      return Read<int8_t>(p);
    case kOefU16:
      return Read<uint16_t>(p);
    case kOefS16:
      return Read<int16_t>(p);
    case kOefU32:
      return Read<uint32_t>(p);
    default:
      return Read<int32_t>(p);
  }
}

// Stores the low bits of value in the field's width, as the field's own
// arithmetic would wrap.
void WriteInteger(uint32_t type, uint8_t* p, int64_t value) {
  // Converting to unsigned first makes the narrowing plain modulo arithmetic: 300 stored in a U8
  // becomes 44, and -1 in a U16 becomes 65535.
  const uint64_t bits = static_cast<uint64_t>(value);
  switch (OefTypeSize(type)) {
    case 1:
      Write<uint8_t>(p, static_cast<uint8_t>(bits));
      break;
    case 2:
      Write<uint16_t>(p, static_cast<uint16_t>(bits));
      break;
    default:
      Write<uint32_t>(p, static_cast<uint32_t>(bits));
      break;
  }
}

// Truncation towards zero that stays defined for any double.
int64_t Truncate(double v) {
  // Only NaN differs from itself. It becomes 0, because converting it to an integer is undefined.
  if (!(v == v)) return 0;
  // The limits lie just inside the 64-bit range of about 9.22e18, so the cast below never sees a
  // value it cannot represent.
  if (v >= 9.2e18) return INT64_C(9200000000000000000);
  if (v <= -9.2e18) return -INT64_C(9200000000000000000);
  return static_cast<int64_t>(v);
}

void CopyField(const OefKeyword& row, const void* from, void* out) {
  const uint32_t size = OefTypeSize(row.type);
  // An unknown type has size 0 and copies nothing. memmove rather than memcpy allows the two
  // fields to overlap.
  if (size != 0 && from != out) std::memmove(Field(out, row), Field(from, row), size);
}

// The count may be at most 16, the size of the local arrays and of a matrix.
void FloatsOp(const OefKeyword& row, const void* a, const void* b, void* out, int count,
              float (*op)(float, float, float), float f) {
  float x[16], y[16];
  std::memcpy(x, Field(a, row), count * sizeof(float));
  std::memcpy(y, Field(b, row), count * sizeof(float));
  for (int i = 0; i < count; ++i) x[i] = op(x[i], y[i], f);
  std::memcpy(Field(out, row), x, count * sizeof(float));
}

}  // namespace

OefFieldBlender::~OefFieldBlender() = default;

uint32_t OefTypeSize(uint32_t type) {
  for (const TypeRow& t : kTypes) {
    if (t.type == type) return t.size;
  }
  return 0;
}

const char* OefTypeName(uint32_t type) {
  for (const TypeRow& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return nullptr;
}

const OefKeyword* OefFindKeyword(const OefKeyword* table, const char* keyword) {
  if (table == nullptr || keyword == nullptr) return nullptr;
  // Only hashes are compared, never the names, so the row hashes must be filled in beforehand.
  // With duplicate hashes the first row wins.
  const uint32_t hash = OefHash(keyword);
  for (const OefKeyword* row = table; row->type != kOefNone; ++row) {
    if (row->hash == hash) return row;
  }
  return nullptr;
}

void OefFieldLerp(const OefKeyword& row, const void* first, const void* second, float f, void* out) {
  if (IsInteger(row.type)) {
    const int64_t a = ReadInteger(row.type, Field(first, row));
    const int64_t b = ReadInteger(row.type, Field(second, row));
    // The difference is truncated, not the sum, so results lean towards the first value: 10 to 5
    // at 0.5 gives 10 - 2 = 8. f is not limited to 0..1.
    WriteInteger(row.type, Field(out, row), a + Truncate(static_cast<double>(b - a) * f));
    return;
  }
  switch (row.type) {
    case kOefFP32:
      FloatsOp(
          row, first, second, out, 1, [](float a, float b, float t) { return a + t * (b - a); }, f);
      break;
    case kOefCallback:
      if (row.blender != nullptr) {
        row.blender->Blend(Field(first, row), Field(second, row), f, Field(out, row));
      } else {
        CopyField(row, first, out);
      }
      break;
    case kOefRgba: {
      uint8_t a[4], b[4];
      std::memcpy(a, Field(first, row), 4);
      std::memcpy(b, Field(second, row), 4);
      for (int i = 0; i < 4; ++i) {
        // A byte from 200 to 100 at 0.25 gives 175. There is no clamping here, so an f outside
        // 0..1 can wrap a channel.
        a[i] = static_cast<uint8_t>(a[i] + Truncate((static_cast<double>(b[i]) - a[i]) * f));
      }
      std::memcpy(Field(out, row), a, 4);
      break;
    }
    case kOefMatrix: {
      cMatrix a, b, m;
      std::memcpy(&a, Field(first, row), sizeof(a));
      std::memcpy(&b, Field(second, row), sizeof(b));
      cQuat qa, qb, q;
      cQuat::FromMatrix(a, qa);
      cQuat::FromMatrix(b, qb);
      // The second record's rotation is passed first, as in the QUAT case below; keep the two
      // calls in the same order.
      cQuat::Slerp(qb, qa, q, f);
      cQuat::ToMatrix(m, q);
      // The rotation alone would drop where the matrices put things.
      for (int c = 0; c < 3; ++c) m.m[3][c] = a.m[3][c] + f * (b.m[3][c] - a.m[3][c]);
      std::memcpy(Field(out, row), &m, sizeof(m));
      break;
    }
    case kOefQuat: {
      cQuat a, b, q;
      std::memcpy(&a, Field(first, row), sizeof(a));
      std::memcpy(&b, Field(second, row), sizeof(b));
      cQuat::Slerp(b, a, q, f);
      std::memcpy(Field(out, row), &q, sizeof(q));
      break;
    }
    case kOefVector: {
      float a[4], b[4];
      std::memcpy(a, Field(first, row), sizeof(a));
      std::memcpy(b, Field(second, row), sizeof(b));
      for (int i = 0; i < 3; ++i) a[i] = a[i] + f * (b[i] - a[i]);
      std::memcpy(Field(out, row), a, sizeof(a));
      break;
    }
    default:
      CopyField(row, first, out);
      break;
  }
}

void OefRecordLerp(const OefKeyword* table, const void* first, const void* second, float f, void* out) {
  // Bytes of the output that no row covers keep their old contents, so a fresh output record needs
  // filling beforehand.
  for (const OefKeyword* row = table; row->type != kOefNone; ++row) OefFieldLerp(*row, first, second, f, out);
}

void OefFieldAdd(const OefKeyword& row, const void* a, const void* b, void* out) {
  if (IsInteger(row.type)) {
    // The sum is formed in 64 bits and wraps only when stored: U8 200 + 100 becomes 44.
    WriteInteger(row.type, Field(out, row),
                 ReadInteger(row.type, Field(a, row)) + ReadInteger(row.type, Field(b, row)));
    return;
  }
  auto add = [](float x, float y, float) { return x + y; };
  switch (row.type) {
    case kOefFP32:
      FloatsOp(row, a, b, out, 1, add, 0);
      break;
    case kOefRgba: {
      uint8_t x[4], y[4];
      std::memcpy(x, Field(a, row), 4);
      std::memcpy(y, Field(b, row), 4);
      for (int i = 0; i < 4; ++i) x[i] = static_cast<uint8_t>(x[i] + y[i]);
      std::memcpy(Field(out, row), x, 4);
      break;
    }
    case kOefMatrix:
      FloatsOp(row, a, b, out, 16, add, 0);
      break;
    case kOefQuat:
    case kOefVector:
      FloatsOp(row, a, b, out, 4, add, 0);
      break;
    default:
      CopyField(row, a, out);
      break;
  }
}

void OefFieldScale(const OefKeyword& row, const void* in, void* out, float x) {
  if (IsInteger(row.type)) {
    const int64_t v = ReadInteger(row.type, Field(in, row));
    // Unlike the colour bytes below, integers are not clamped: U8 200 times 2 is stored as 144,
    // while a colour byte of 200 becomes 255.
    WriteInteger(row.type, Field(out, row), Truncate(static_cast<double>(v) * x));
    return;
  }
  auto scale = [](float v, float, float s) { return v * s; };
  switch (row.type) {
    case kOefFP32:
      // The input is passed twice because FloatsOp needs two operands; scale ignores the second.
      FloatsOp(row, in, in, out, 1, scale, x);
      break;
    case kOefRgba: {
      uint8_t c[4];
      std::memcpy(c, Field(in, row), 4);
      for (int i = 0; i < 4; ++i) {
        const int64_t v = Truncate(static_cast<double>(c[i]) * x);
        c[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
      std::memcpy(Field(out, row), c, 4);
      break;
    }
    case kOefMatrix:
      FloatsOp(row, in, in, out, 16, scale, x);
      break;
    case kOefQuat:
    case kOefVector:
      FloatsOp(row, in, in, out, 4, scale, x);
      break;
    default:
      CopyField(row, in, out);
      break;
  }
}

void OrviTextParser::HashKeywordTable(OefKeyword* table) {
  for (OefKeyword* row = table; row->type != kOefNone; ++row) row->hash = OefHash(row->name);
}

void OrviTextParser::SetDefaultFile(OrviTextSettings* settings) {
  // The old name is released before anything can fail, so a failed allocation leaves null and not
  // the previous name.
  ReleaseDefaultFile(settings);
  if (settings->partition == nullptr) return;
  const size_t length = std::strlen(kDefaultFile) + 1;
  auto* name = static_cast<char*>(settings->partition->Allocate(length, "OrviTextParser", __LINE__));
  if (name != nullptr) std::memcpy(name, kDefaultFile, length);
  settings->fileName = name;
}

void OrviTextParser::ReleaseDefaultFile(OrviTextSettings* settings) {
  if (settings->fileName != nullptr && settings->partition != nullptr)
    settings->partition->Free(settings->fileName);
  settings->fileName = nullptr;
}
