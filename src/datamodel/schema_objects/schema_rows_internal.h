// Row builders for this library's element tables (internal).
//
// Every row takes its offset from the stored struct itself, and the compiler
// checks that the member's C++ type is what the row's element kind stores
// (a `bool` is a 32-bit word, a text a `StoredString`, a record row the struct
// registered under that name). So an element table and its struct cannot
// drift apart; what both must equal is checked by the tests.
#ifndef ZANVIL_DATAMODEL_SCHEMA_OBJECTS_SCHEMA_ROWS_INTERNAL_H_
#define ZANVIL_DATAMODEL_SCHEMA_OBJECTS_SCHEMA_ROWS_INTERNAL_H_

#include <cstddef>
#include <type_traits>

#include "datamodel/core/schema.h"

namespace datamodel {
namespace schema_rows {

constexpr bool SameName(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

template <class M>
constexpr bool LeafKindFits(const char* kind) {
  if (SameName(kind, "bool") || SameName(kind, "U32") || SameName(kind, "colour") ||
      SameName(kind, "reference"))
    return std::is_same_v<M, uint32_t>;
  if (SameName(kind, "int") || SameName(kind, "S32")) return std::is_same_v<M, int32_t>;
  if (SameName(kind, "U16")) return std::is_same_v<M, uint16_t>;
  if (SameName(kind, "U8")) return std::is_same_v<M, uint8_t>;
  if (SameName(kind, "float") || SameName(kind, "F32") || SameName(kind, "FP32"))
    return std::is_same_v<M, float>;
  if (SameName(kind, "string") || SameName(kind, "filename") || SameName(kind, "WwiseEvent") ||
      SameName(kind, "WwiseRtpc"))
    return std::is_same_v<M, StoredString>;
  return false;
}

// The registered name of a stored record type.
template <class T>
struct StoredName {
  static constexpr const char* value = T::kStoredName;
};
template <>
struct StoredName<Vector_3D> {
  static constexpr const char* value = "Vector_3D";
};
template <>
struct StoredName<DobAssetClient> {
  static constexpr const char* value = "DobAssetClient";
};

template <class A>
struct ArrayItem;
template <class T>
struct ArrayItem<StoredArray<T>> {
  using type = T;
};

}  // namespace schema_rows
}  // namespace datamodel

// A single leaf value of kind `kind` ("float", "string", ...).
#define SCHEMA_LEAF(S, m, kind)                                                                            \
  ([] {                                                                                                    \
    static_assert(::datamodel::schema_rows::LeafKindFits<decltype(S::m)>(kind), #S "." #m " is no " kind); \
    return ::datamodel::Leaf(#m, kind, static_cast<int32_t>(offsetof(S, m)));                              \
  }())

// A record held in place; its type is the member's.
#define SCHEMA_RECORD(S, m)                                                            \
  ::datamodel::Record(#m, ::datamodel::schema_rows::StoredName<decltype(S::m)>::value, \
                      static_cast<int32_t>(offsetof(S, m)))

// A fixed array of records held in place.
#define SCHEMA_RECORDS(S, m)                                                                                 \
  ::datamodel::Record(#m, ::datamodel::schema_rows::StoredName<std::remove_extent_t<decltype(S::m)>>::value, \
                      static_cast<int32_t>(offsetof(S, m)),                                                  \
                      static_cast<int32_t>(std::extent_v<decltype(S::m)>))

// A variable array of records.
#define SCHEMA_ARRAY(S, m)                                                                     \
  ::datamodel::VarArray(#m,                                                                    \
                        ::datamodel::schema_rows::StoredName<                                  \
                            ::datamodel::schema_rows::ArrayItem<decltype(S::m)>::type>::value, \
                        static_cast<int32_t>(offsetof(S, m)))

// A variable array of leaves of kind `kind`.
#define SCHEMA_LEAF_ARRAY(S, m, kind)                                                                      \
  ([] {                                                                                                    \
    static_assert(                                                                                         \
        ::datamodel::schema_rows::LeafKindFits<::datamodel::schema_rows::ArrayItem<decltype(S::m)>::type>( \
            kind),                                                                                         \
        #S "." #m " holds no " kind);                                                                      \
    return ::datamodel::VarArray(#m, kind, static_cast<int32_t>(offsetof(S, m)));                          \
  }())

#endif  // ZANVIL_DATAMODEL_SCHEMA_OBJECTS_SCHEMA_ROWS_INTERNAL_H_
