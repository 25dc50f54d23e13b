/*
 * Keeps a reference-counted list of named types, with the handlers that blend, print and convert
 * their values. A type is found by the hash of its name; registering it fills in its record and
 * takes a reference on each child type it stores, so releasing a parent can release its children
 * in turn. Blending goes through the type's handler, and the default handler walks the children
 * and dispatches again for each element. MurloModule sets the order: Murlo::Init, the built-in
 * types, then the skin types, with the skin types released first at shutdown and the store closed
 * last.
 */
#include "render/murlo/murlo_types.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "render/murlo/murlo_internal.h"

namespace Murlo {

using internal::CopyName;
using internal::FreeName;
using internal::GetStore;

namespace {

// The factor is not clamped: from 2 to 4, 0.25 gives 2.5 and 1.5 runs past b to 5.
float Lerp(float a, float b, float f) { return a + (b - a) * f; }

// Through memcpy: values may sit at any offset of a variable.
template <typename T>
T Load(const void* p, uint32_t offset = 0) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + offset, sizeof(T));
  return v;
}

template <typename T>
void Store(void* p, uint32_t offset, const T& v) {
  std::memcpy(static_cast<uint8_t*>(p) + offset, &v, sizeof(T));
}

// Callers may blend in place, so equal pointers are skipped, and memmove copes with buffers that
// partly overlap.
void CopyOlder(const void* older, void* out, uint32_t size) {
  if (out != older) std::memmove(out, older, size);
}

// A type known only by name, because nothing has registered it yet, may have no handler; its value
// then steps from older to newer without blending.
void Interpolate(const Type* type, const void* older, const void* newer, float factor, void* out,
                 uint32_t size) {
  if (type->interpolate != nullptr) {
    type->interpolate->Interpolate(type, older, newer, factor, out, size);
  } else {
    CopyOlder(older, out, size);
  }
}

// Blends a structure child by child, each element through its own type's handler. Bytes that no
// child covers are not written, so out keeps what it held there. A type without children is copied
// whole from older.
class DefaultHandler final : public InterpolationHandler {
 public:
  void Interpolate(const Type* type, const void* older, const void* newer, float factor, void* out,
                   uint32_t size) const override {
    if (type->childCount == 0) {
      CopyOlder(older, out, size);
      return;
    }
    const auto* a = static_cast<const uint8_t*>(older);
    const auto* b = static_cast<const uint8_t*>(newer);
    auto* o = static_cast<uint8_t*>(out);
    for (uint32_t c = 0; c < type->childCount; ++c) {
      const TypeChild& child = type->children[c];
      const uint32_t step = child.type->size;
      const uint32_t count = child.count == 0 ? 1 : child.count;
      // 64-bit, so that a large offset plus step cannot wrap round and pass the size check. With
      // size 88, four floats at offset 80 are blended at 80 and 84 and the loop stops there, since
      // 88 + 4 is past the end.
      uint64_t at = child.offset;
      for (uint32_t i = 0; i < count && step > 0 && at + step <= size; ++i, at += step) {
        Murlo::Interpolate(child.type, a + at, b + at, factor, o + at, step);
      }
    }
  }
};

// a + truncate((b - a) x f); the difference is signed whatever the type.
template <typename T>
class IntegerHandler final : public InterpolationHandler {
 public:
  // Writes one value however large size is; arrays get here one element at a time through
  // DefaultHandler. A buffer too small for T gets the older bytes instead.
  void Interpolate(const Type*, const void* older, const void* newer, float factor, void* out,
                   uint32_t size) const override {
    if (size < sizeof(T)) {
      CopyOlder(older, out, size);
      return;
    }
    const T a = Load<T>(older), b = Load<T>(newer);
    T result;
    if constexpr (sizeof(T) < 4) {
      // Truncation goes towards zero, so the result leans to the older value in both directions:
      // 10 to 7 at 0.5 has a difference of -3, a step of -1 and the result 9.
      const int32_t diff = static_cast<int32_t>(b) - static_cast<int32_t>(a);
      result =
          static_cast<T>(static_cast<int32_t>(a) + static_cast<int32_t>(static_cast<float>(diff) * factor));
    } else {
      // 64-bit, so that 0 to 4000000000 halves to 2000000000.
      const int64_t diff = static_cast<int64_t>(b) - static_cast<int64_t>(a);
      // A double holds each difference of two 32-bit values exactly, where a float starts to lose
      // units above 16777216.
      result =
          static_cast<T>(static_cast<int64_t>(a) + static_cast<int64_t>(static_cast<double>(diff) * factor));
    }
    Store(out, 0, result);
  }
};

template <typename T>
class IntegerText final : public ToTextHandler {
 public:
  void ToText(const Type*, const void* value, TextSink& sink) const override {
    char text[64];
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(static_cast<int32_t>(Load<T>(value))));
    sink.Append(text);
  }
};

// Treats the value as a run of floats, so it serves arrays as well as single values. Leftover
// bytes are not written: a size of 10 blends the floats at 0 and 4 and leaves bytes 8 and 9.
class FloatHandler final : public InterpolationHandler {
 public:
  void Interpolate(const Type*, const void* older, const void* newer, float factor, void* out,
                   uint32_t size) const override {
    for (uint32_t at = 0; at + 4 <= size; at += 4) {
      Store(out, at, Lerp(Load<float>(older, at), Load<float>(newer, at), factor));
    }
  }
};

class FloatText final : public ToTextHandler {
 public:
  void ToText(const Type*, const void* value, TextSink& sink) const override {
    // Enough for the longest finite float: a sign, 39 digits, the point and six decimals make 47
    // characters.
    char text[64];
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(Load<float>(value)));
    sink.Append(text);
  }
};

// x, y and z of vectors from offset at; w is left as it is.
void BlendXyz(const void* older, const void* newer, float factor, void* out, uint32_t at) {
  for (uint32_t i = 0; i < 3; ++i) {
    Store(out, at + 4 * i, Lerp(Load<float>(older, at + 4 * i), Load<float>(newer, at + 4 * i), factor));
  }
}

class VectorHandler final : public InterpolationHandler {
 public:
  void Interpolate(const Type*, const void* older, const void* newer, float factor, void* out,
                   uint32_t size) const override {
    // Whole 16-byte vectors only: a size of 40 blends two and leaves the last 8 bytes alone.
    for (uint32_t at = 0; at + 16 <= size; at += 16) BlendXyz(older, newer, factor, out, at);
  }
};

class QuatHandler final : public InterpolationHandler {
 public:
  void Interpolate(const Type*, const void* older, const void* newer, float factor, void* out,
                   uint32_t size) const override {
    if (size < sizeof(cQuat)) {
      CopyOlder(older, out, size);
      return;
    }
    cQuat result;
    // The newer value is passed first and the older second, as in MatrixHandler; a change to the
    // argument order has to be made in both places.
    cQuat::Slerp(Load<cQuat>(newer), Load<cQuat>(older), result, factor);
    Store(out, 0, result);
  }
};

// Rows 0-2 scaled to unit length; their lengths go to scale.
void SplitScale(const cMatrix& m, cMatrix& rotation, float scale[3]) {
  // Starting from identity fills row 3, so the translation of m does not get into the rotation.
  rotation = cMatrix::kIdentity;
  for (int r = 0; r < 3; ++r) {
    const float* row = m.m[r];
    scale[r] = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    // A row of zero length stays zero instead of dividing by zero. A row (0, 3, 4) has length 5
    // and becomes (0, 0.6, 0.8).
    const float inverse = scale[r] > 0.0f ? 1.0f / scale[r] : 0.0f;
    for (int c = 0; c < 3; ++c) rotation.m[r][c] = row[c] * inverse;
    rotation.m[r][3] = 0.0f;
  }
}

// Splits both matrices into rotation, row lengths and translation, blends each part by itself and
// puts them together again. Blending the elements directly would shrink a turning axis: halfway
// between two unit axes at right angles its length is only about 0.71.
class MatrixHandler final : public InterpolationHandler {
 public:
  void Interpolate(const Type*, const void* older, const void* newer, float factor, void* out,
                   uint32_t size) const override {
    if (size < sizeof(cMatrix)) {
      CopyOlder(older, out, size);
      return;
    }
    const cMatrix a = Load<cMatrix>(older), b = Load<cMatrix>(newer);
    cMatrix ra, rb, rotation;
    float sa[3], sb[3];
    SplitScale(a, ra, sa);
    SplitScale(b, rb, sb);
    cQuat qa, qb, q;
    cQuat::FromMatrix(ra, qa);
    cQuat::FromMatrix(rb, qb);
    cQuat::Slerp(qb, qa, q, factor);
    cQuat::ToMatrix(rotation, q);
    cMatrix result;
    for (int r = 0; r < 3; ++r) {
      // Row lengths blend linearly: 2 and 4 at 0.25 give 2.5, which is put back on the unit row of
      // the blended rotation.
      const float s = Lerp(sa[r], sb[r], factor);
      for (int c = 0; c < 3; ++c) result.m[r][c] = rotation.m[r][c] * s;
      result.m[r][3] = 0.0f;
    }
    for (int c = 0; c < 3; ++c) result.m[3][c] = Lerp(a.m[3][c], b.m[3][c], factor);
    // The last column is written as 0, 0, 0, 1 and is not taken from either input.
    result.m[3][3] = 1.0f;
    Store(out, 0, result);
  }
};

// The count and the skin matrix come from older unblended; only the bones are mixed. Bones past
// the limit worked out below are not written to out.
class SkinBonesHandler final : public InterpolationHandler {
 public:
  void Interpolate(const Type*, const void* older, const void* newer, float factor, void* out,
                   uint32_t size) const override {
    constexpr uint32_t kBones = offsetof(cSkinBones, Bones);
    if (size < kBones) {
      CopyOlder(older, out, size);
      return;
    }
    Store(out, 0, Load<uint32_t>(older));
    Store(out, offsetof(cSkinBones, skin), Load<cMatrix>(older, offsetof(cSkinBones, skin)));
    uint32_t count = Load<uint32_t>(older);
    // Whole matrices that fit after the header. Together with the cap of 128, the length of the
    // Bones array, this keeps the loop inside the buffer even when the stored count is larger.
    const uint32_t fits = (size - kBones) / sizeof(cMatrix);
    if (count > 128) count = 128;
    if (count > fits) count = fits;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t at = kBones + i * sizeof(cMatrix);
      const cMatrix a = Load<cMatrix>(older, at), b = Load<cMatrix>(newer, at);
      cMatrix o;
      for (int r = 0; r < 4; ++r) {
        // A plain blend of the elements, without the split into rotation and scale that
        // MatrixHandler does, so each bone needs no square roots or quaternions. The price is that
        // axes shorten a little between poses that are far apart.
        for (int c = 0; c < 3; ++c) o.m[r][c] = b.m[r][c] * factor + a.m[r][c] * (1.0f - factor);
        o.m[r][3] = r == 3 ? 1.0f : 0.0f;
      }
      Store(out, at, o);
    }
  }
};

class BlendShapesHandler final : public InterpolationHandler {
 public:
  void Interpolate(const Type*, const void* older, const void* newer, float factor, void* out,
                   uint32_t size) const override {
    constexpr uint32_t kWeights = offsetof(cSkinBlendShapes, Weights);
    if (size < kWeights) {
      CopyOlder(older, out, size);
      return;
    }
    // The older value alone decides how many weights are blended. If it says 5 but only 12 bytes
    // follow the header, fits is 3 and three weights are written.
    uint32_t count = Load<uint32_t>(older);
    Store(out, 0, count);
    const uint32_t fits = (size - kWeights) / 4;
    if (count > 64) count = 64;
    if (count > fits) count = fits;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t at = kWeights + 4 * i;
      Store(out, at, Lerp(Load<float>(older, at), Load<float>(newer, at), factor));
    }
  }
};

class CameraHandler final : public InterpolationHandler {
 public:
  void Interpolate(const Type*, const void* older, const void* newer, float factor, void* out,
                   uint32_t size) const override {
    if (size < sizeof(sCameraUpdate)) {
      CopyOlder(older, out, size);
      return;
    }
    // FovV lies straight after the vectors, at 64, so this covers Pos, Up, Dir and Right at 0, 16,
    // 32 and 48.
    for (uint32_t at = 0; at < offsetof(sCameraUpdate, FovV); at += 16)
      BlendXyz(older, newer, factor, out, at);
    // The five floats from FovV at 64 to FocusRange at 80. The loop relies on Index following them
    // directly; a field of another kind put in between would be blended as a float.
    for (uint32_t at = offsetof(sCameraUpdate, FovV); at < offsetof(sCameraUpdate, Index); at += 4) {
      Store(out, at, Lerp(Load<float>(older, at), Load<float>(newer, at), factor));
    }
    // Index and ProjectionType pick something rather than measure it, so a value between two of
    // them would mean nothing.
    Store(out, offsetof(sCameraUpdate, Index), Load<uint32_t>(older, offsetof(sCameraUpdate, Index)));
    Store(out, offsetof(sCameraUpdate, ProjectionType),
          Load<uint32_t>(older, offsetof(sCameraUpdate, ProjectionType)));
  }
};

// A "cMatrix" reader of a bones variable reads the skin's own matrix.
class SkinToMatrix final : public Converter {
 public:
  bool Convert(const void* source, void* destination, uint32_t size) const override {
    // On false the destination is untouched. On success a full cMatrix is written whatever size
    // says, so the destination must have room for one.
    if (size < offsetof(cSkinBones, Bones)) return false;
    std::memcpy(destination, static_cast<const uint8_t*>(source) + offsetof(cSkinBones, skin),
                sizeof(cMatrix));
    return true;
  }
};

// Types keep plain pointers to these objects, so they have to outlive every registered type. They
// hold no state, and one object can serve many types.
const DefaultHandler kDefault;
const IntegerHandler<int8_t> kS8;
const IntegerHandler<uint8_t> kU8;
const IntegerHandler<int16_t> kS16;
const IntegerHandler<uint16_t> kU16;
const IntegerHandler<int32_t> kS32;
const IntegerHandler<uint32_t> kU32;
const IntegerText<int8_t> kS8Text;
const IntegerText<uint8_t> kU8Text;
const IntegerText<int16_t> kS16Text;
const IntegerText<uint16_t> kU16Text;
const IntegerText<int32_t> kS32Text;
const IntegerText<uint32_t> kU32Text;
const FloatHandler kFP32;
const FloatText kFP32Text;
const VectorHandler kVector;
const QuatHandler kQuat;
const MatrixHandler kMatrix;
const SkinBonesHandler kSkinBones;
const BlendShapesHandler kBlendShapes;
const CameraHandler kCamera;

// Gives back the names and the references on the child types, which may release those types too.
// The block itself stays taken in the linear partition until ReleaseType can reset it.
void FreeChildren(Type* type) {
  for (uint32_t c = 0; c < type->childCount; ++c) {
    FreeName(type->children[c].name);
    if (type->children[c].type != nullptr) ReleaseTypeReference(type->children[c].type);
  }
  type->childCount = 0;
  type->children = nullptr;
}

}  // namespace

const InterpolationHandler& DefaultInterpolation() { return kDefault; }

// Compares hashes only, so two names with the same hash count as one type. No reference is taken;
// a caller that keeps the pointer needs FindOrCreateType.
Type* FindType(uint32_t nameHash) {
  for (Type* t = GetStore().types_head; t != nullptr; t = t->next) {
    if (t->nameHash == nameHash) return t;
  }
  return nullptr;
}

// Returns the type with one reference taken for the caller, who pays it back through
// ReleaseTypeReference. A new type is only a name until RegisterType fills it in, which lets a
// parent name a child that is registered later. Null means no store, no name or no memory left.
Type* FindOrCreateType(const char* name) {
  internal::Store& s = GetStore();
  if (!s.initialised || name == nullptr) return nullptr;
  const uint32_t hash = HashRange(name, static_cast<uint32_t>(std::strlen(name)));
  if (Type* t = FindType(hash)) {
    ++t->refCount;
    return t;
  }
  Type* t = internal::NewRecord<Type>(s.types, "Murlo::Type", __LINE__);
  if (t == nullptr) return nullptr;
  t->name = CopyName(name);
  // The record is not in the list yet, so it can be freed directly and no lookup ever meets a type
  // without a name.
  if (t->name == nullptr) {
    internal::FreeRecord(s.types, t);
    return nullptr;
  }
  t->nameHash = hash;
  t->refCount = 1;
  t->next = s.types_head;
  s.types_head = t;
  return t;
}

// Registering a name again rewrites the same record, so pointers held elsewhere stay valid and see
// the new layout. Each call takes one more reference. The children table ends at the first entry
// with a null elementName.
Type* RegisterType(const char* name, const TypeEntry* children, uint32_t size,
                   const InterpolationHandler* interpolate, const ToTextHandler* toText) {
  Type* type = FindOrCreateType(name);
  if (type == nullptr) return nullptr;
  type->size = size;
  type->toText = toText;
  type->interpolate = interpolate != nullptr ? interpolate : &kDefault;
  FreeChildren(type);
  uint32_t count = 0;
  while (children != nullptr && children[count].elementName != nullptr) ++count;
  if (count == 0) return type;
  internal::Store& s = GetStore();
  auto* block = s.typeChildren != nullptr ? static_cast<TypeChild*>(s.typeChildren->Allocate(
                                                count * sizeof(TypeChild), "Murlo::TypeChild", __LINE__))
                                          : nullptr;
  // Without memory for the children the type is still returned, with childCount 0; the default
  // handler then copies it whole.
  if (block == nullptr) return type;
  type->children = block;
  for (uint32_t c = 0; c < count; ++c) {
    TypeChild child{};
    child.name = CopyName(children[c].elementName);
    child.nameHash =
        HashRange(children[c].elementName, static_cast<uint32_t>(std::strlen(children[c].elementName)));
    child.offset = children[c].offset;
    child.count = children[c].count;
    child.type = FindOrCreateType(children[c].typeName);
    // The first child that fails ends the list, and the ones before it stay: if the third of four
    // fails, childCount is 2.
    if (child.name == nullptr || child.type == nullptr) {
      FreeName(child.name);
      if (child.type != nullptr) ReleaseTypeReference(child.type);
      break;
    }
    block[c] = child;
    // Raised only once the entry is complete, so FreeChildren never reads an unfilled one.
    type->childCount = c + 1;
  }
  return type;
}

void ReleaseTypeReference(Type* type) {
  if (type != nullptr && --type->refCount <= 0) ReleaseType(type);
}

// Frees the type whatever its reference count is, so holders should normally go through
// ReleaseTypeReference. It leaves the list first, so that lookups and the scan at the end no
// longer see it.
void ReleaseType(Type* type) {
  internal::Store& s = GetStore();
  if (type == nullptr) return;
  for (Type** link = &s.types_head; *link != nullptr; link = &(*link)->next) {
    if (*link == type) {
      *link = type->next;
      break;
    }
  }
  FreeName(type->name);
  FreeChildren(type);
  internal::FreeRecord(s.types, type);
  // The children of all types share one linear partition: it is emptied
  // once no type keeps children there.
  for (const Type* t = s.types_head; t != nullptr; t = t->next) {
    if (t->childCount > 0) return;
  }
  if (s.typeChildren != nullptr) s.typeChildren->Reset();
}

}  // namespace Murlo

// --- framework types ---

namespace RFW {
namespace {

// The references held for the skin types, one set for the process. The source type's converter
// list points straight at the converter in here, so it has to be unlinked before that type is
// released.
struct SkinTypes {
  Murlo::Type* bones = nullptr;
  Murlo::Type* blendShapes = nullptr;
  Murlo::Type* camera = nullptr;
  Murlo::SkinToMatrix converter;
  Murlo::Type* converterSource = nullptr;
  bool registered = false;
};

SkinTypes& Skin() {
  static SkinTypes skin;
  return skin;
}

}  // namespace

// Does nothing before Murlo::Init or when already registered. A failed registration leaves a null
// pointer, which the release in UnregisterSkinTypes accepts.
void RegisterSkinTypes() {
  SkinTypes& s = Skin();
  if (s.registered || !Murlo::IsInitialised()) return;
  // The skin matrix between Count and Bones is not listed as a child; SkinBonesHandler and
  // SkinToMatrix reach it by its offset.
  static const Murlo::TypeEntry kBones[] = {{"U32", "Count", 0, 1},
                                            {"cMatrix", "Bones", offsetof(cSkinBones, Bones), 128},
                                            {nullptr, nullptr, 0, 0}};
  static const Murlo::TypeEntry kBlendShapes[] = {
      {"U32", "Count", 0, 1},
      {"FP32", "Weights", offsetof(cSkinBlendShapes, Weights), 64},
      {nullptr, nullptr, 0, 0}};
  static const Murlo::TypeEntry kCamera[] = {
      {"cVector", "Pos", 0, 1},    {"cVector", "Up", 16, 1},         {"cVector", "Dir", 32, 1},
      {"cVector", "Right", 48, 1}, {"FP32", "FovV", 64, 1},          {"FP32", "Near", 68, 1},
      {"FP32", "Far", 72, 1},      {"FP32", "FocusDistance", 76, 1}, {"FP32", "FocusRange", 80, 1},
      {"U32", "Index", 84, 1},     {"U32", "ProjectionType", 92, 1}, {nullptr, nullptr, 0, 0}};
  s.bones = Murlo::RegisterType("cSkinBones", kBones, sizeof(cSkinBones), &Murlo::kSkinBones, nullptr);
  s.blendShapes = Murlo::RegisterType("cSkinBlendShapes", kBlendShapes, sizeof(cSkinBlendShapes),
                                      &Murlo::kBlendShapes, nullptr);
  s.camera = Murlo::RegisterType("sCameraUpdate", kCamera, sizeof(sCameraUpdate), &Murlo::kCamera, nullptr);
  // A second reference to the type already in bones, held for the converter alone, so that the
  // list it is linked into lives until it is unlinked.
  s.converterSource = Murlo::FindOrCreateType("cSkinBones");
  s.converter.target = Murlo::FindOrCreateType("cMatrix");
  if (s.converterSource != nullptr && s.converter.target != nullptr) {
    s.converter.next = s.converterSource->converters;
    s.converterSource->converters = &s.converter;
  }
  s.registered = true;
}

void UnregisterSkinTypes() {
  SkinTypes& s = Skin();
  if (!s.registered) return;
  if (s.converterSource != nullptr) {
    // Searches the whole list, because converters added later sit in front of this one.
    for (Murlo::Converter** link = &s.converterSource->converters; *link != nullptr; link = &(*link)->next) {
      if (*link == &s.converter) {
        *link = s.converter.next;
        break;
      }
    }
  }
  s.converter.next = nullptr;
  // cSkinBones is released twice, once for converterSource and once for bones, matching the two
  // references taken. Clearing each pointer lets a later registration start afresh.
  for (Murlo::Type** t : {&s.converterSource, &s.converter.target, &s.bones, &s.blendShapes, &s.camera}) {
    Murlo::ReleaseTypeReference(*t);
    *t = nullptr;
  }
  s.registered = false;
}

}  // namespace RFW

// --- module ---

namespace {
// The module constructed last; an older one that is destroyed later leaves this pointer alone.
MurloModule* g_instance = nullptr;
}  // namespace

MurloModule::MurloModule() { g_instance = this; }

MurloModule::~MurloModule() {
  if (started_) Shutdown();
  if (g_instance == this) g_instance = nullptr;
}

MurloModule* MurloModule::Instance() { return g_instance; }

// Calling it again once started changes nothing and reports Done. After a failure started_ stays
// false, so Init can be tried again.
ModuleResult MurloModule::Init(void* initData) {
  if (started_) return ModuleResult::Done;
  initData_ = initData;
  // The frame driver's init data is kept but not read as an allocator: its
  // type is the driver's own, and the hash and element-name arrays are small
  // enough for the process's default allocator.
  if (!Murlo::Init(nullptr)) return ModuleResult::Failed;
  // Needs the store that Murlo::Init sets up, as FindOrCreateType returns null without it.
  RegisterBuiltinTypes();
  RFW::RegisterSkinTypes();
  started_ = true;
  return ModuleResult::Done;
}

// The types go before Murlo::Shutdown, because releasing them still works on the store's list and
// partitions. The destructor calls this too if the module is still started.
ModuleResult MurloModule::Shutdown() {
  if (!started_) return ModuleResult::Done;
  RFW::UnregisterSkinTypes();
  for (Murlo::Type*& type : builtins_) {
    Murlo::ReleaseTypeReference(type);
    type = nullptr;
  }
  Murlo::Shutdown();
  started_ = false;
  return ModuleResult::Done;
}

void MurloModule::RegisterBuiltinTypes() {
  using Murlo::RegisterType;
  using Murlo::TypeEntry;
  static const TypeEntry kMatrixChildren[] = {{"cVector", "AxisX", 0, 1},
                                              {"cVector", "AxisY", 16, 1},
                                              {"cVector", "AxisZ", 32, 1},
                                              {"cVector", "AxisW", 48, 1},
                                              {nullptr, nullptr, 0, 0}};
  // Shared by cQuat and cVector, which have the same layout but blend differently through their
  // own handlers.
  static const TypeEntry kXyzw[] = {{"FP32", "X", 0, 1},
                                    {"FP32", "Y", 4, 1},
                                    {"FP32", "Z", 8, 1},
                                    {"FP32", "W", 12, 1},
                                    {nullptr, nullptr, 0, 0}};
  // Each RegisterType call below takes a reference, so those kept from an earlier call go first or
  // the counts would only grow.
  for (Murlo::Type*& type : builtins_) Murlo::ReleaseTypeReference(type);
  builtins_[0] = RegisterType("S8", nullptr, 1, &Murlo::kS8, &Murlo::kS8Text);
  builtins_[1] = RegisterType("U8", nullptr, 1, &Murlo::kU8, &Murlo::kU8Text);
  builtins_[2] = RegisterType("S16", nullptr, 2, &Murlo::kS16, &Murlo::kS16Text);
  builtins_[3] = RegisterType("U16", nullptr, 2, &Murlo::kU16, &Murlo::kU16Text);
  builtins_[4] = RegisterType("S32", nullptr, 4, &Murlo::kS32, &Murlo::kS32Text);
  builtins_[5] = RegisterType("U32", nullptr, 4, &Murlo::kU32, &Murlo::kU32Text);
  builtins_[6] = RegisterType("FP32", nullptr, 4, &Murlo::kFP32, &Murlo::kFP32Text);
  // In a fresh store this creates cVector as a bare name with four references, one for each axis;
  // the registration of cVector below fills in that same record and takes the fifth.
  builtins_[7] = RegisterType("cMatrix", kMatrixChildren, sizeof(cMatrix), &Murlo::kMatrix, nullptr);
  builtins_[8] = RegisterType("cQuat", kXyzw, sizeof(cQuat), &Murlo::kQuat, nullptr);
  builtins_[9] = RegisterType("cVector", kXyzw, sizeof(cVector), &Murlo::kVector, nullptr);
}
