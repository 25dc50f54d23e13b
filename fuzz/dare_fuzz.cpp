// Fuzz entry point: a DaRe block through load, activation (the clone step),
// look-ups, reference resolution, deactivation and unload.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datamodel/core/schema.h"
#include "datamodel/dare/dare.h"
#include "datamodel/reference/object_reference.h"

namespace {

using namespace datamodel;

// A current type with the shapes the schema's own records lack: bit fields,
// a fixed byte array, a record held in place and an array of records.
#pragma pack(push, 1)
struct FuzzHolder {
  StoredString Name;
  StoredArray<DataTypeElementRecord> Rows;
  uint8_t Small[4];
  uint32_t Flags;
  Vector_3D Position;
  uint16_t Half[2];
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at) && r.Array<DataTypeElementRecord>(at + 8) && r.Record<Vector_3D>(at + 24);
  }
};
#pragma pack(pop)
static_assert(sizeof(FuzzHolder) == 40, "");

DataTypeElement kFuzzHolderRows[] = {
    Leaf("Name", "string", 0),    VarArray("Rows", "DataTypeElement", 8), Leaf("Small", "U8", 16, 4),
    Bits("Low", "int", 20, 4, 0), Bits("High", "int", 20, 28, 4),         Record("Position", "Vector_3D", 24),
    Leaf("Half", "U16", 36, 2),
};
DataTypeInfo gFuzzHolder = DefineDataType<FuzzHolder>("FuzzHolder", 40, kFuzzHolderRows);

class QuietHost final : public DataModelHost {
 public:
  void* Alloc(size_t size) override { return std::malloc(size); }
  void Free(void* block) override { std::free(block); }
  void Report(const char* m) override {
    if (std::getenv("ZANVIL_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", m);
  }
};

bool Setup() {
  static QuietHost host;
  static DataTypeInfo* const kTypes[] = {&gFuzzHolder};
  AddDataTypes(kTypes, 1);
  SetDataModelHost(&host);
  BindDataTypes();
  static DataObjectReferenceResolver resolver;
  AddResourceObserver(&resolver);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size > (1u << 24)) return 0;
  std::vector<uint8_t> block(data, data + size);
  void* base = block.empty() ? nullptr : block.data();
  uint32_t n = static_cast<uint32_t>(size);
  DataObjectReference waiting;
  waiting.Add(0, HashNameNoCase("a"));
  if (DaRe::Load(base, n) && DaRe::Activate(base, n)) {
    volatile size_t sink = 0;
    DataObjectIterator all;
    for (DataObject* o = all.Next(); o != nullptr; o = all.Next()) {
      if (o->InstanceName.text != nullptr) sink += std::strlen(o->InstanceName.text);
      if (o->type != nullptr) sink += o->mpData[o->type->Size - 1];
    }
    DataObjectIterator typed("FuzzHolder");
    for (DataObject* o = typed.Next(); o != nullptr; o = typed.Next()) {
      const auto* h = reinterpret_cast<const FuzzHolder*>(o->mpData);
      const StoredBlock& clone = o->resource->mpObjectsClone;
      if (const char* name = h->Name.In(clone)) sink += std::strlen(name);
      const DataTypeElementRecord* rows = h->Rows.In(clone);
      for (uint32_t i = 0; i < h->Rows.count; ++i) {
        if (const char* text = rows[i].ElementName.In(clone)) sink += std::strlen(text);
      }
    }
    (void)sink;
    DaRe::Deactivate(base, n);
  }
  DaRe::Unload(base, n);
  return 0;
}
