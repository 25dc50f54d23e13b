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
#include "datamodel/schema_content/content_records.h"
#include "fuzz/fuzz_quiet.h"

namespace {

using namespace datamodel;

// A current type with the shapes the schema's own records lack: bit fields,
// a fixed byte array, a record held in place, an array of records and
// variable arrays of leaves (texts, narrow and wide plain values).
#pragma pack(push, 1)
struct FuzzHolder {
  StoredString Name;
  StoredArray<DataTypeElementRecord> Rows;
  uint8_t Small[4];
  uint32_t Flags;
  Vector_3D Position;
  uint16_t Half[2];
  StoredArray<StoredString> Names;
  StoredArray<uint16_t> Codes;
  StoredArray<float> Weights;
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at) && r.Array<DataTypeElementRecord>(at + 8) && r.Record<Vector_3D>(at + 24) &&
           r.LeafArray(at + 40, 8) && r.LeafArray(at + 48, 2) && r.LeafArray(at + 56, 4);
  }
};
#pragma pack(pop)
static_assert(sizeof(FuzzHolder) == 64, "");

DataTypeElement kFuzzHolderRows[] = {
    Leaf("Name", "string", 0),      VarArray("Rows", "DataTypeElement", 8),
    Leaf("Small", "U8", 16, 4),     Bits("Low", "int", 20, 4, 0),
    Bits("High", "int", 20, 28, 4), Record("Position", "Vector_3D", 24),
    Leaf("Half", "U16", 36, 2),     VarArray("Names", "string", 40),
    VarArray("Codes", "U16", 48),   VarArray("Weights", "float", 56),
};
DataTypeInfo gFuzzHolder = DefineDataType<FuzzHolder>("FuzzHolder", 64, kFuzzHolderRows);

class QuietHost final : public DataModelHost {
 public:
  void* Alloc(size_t size) override { return std::malloc(size); }
  void Free(void* block) override { std::free(block); }
  void Report(const char* m) override {
    if (std::getenv("ZANVIL_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", m);
  }
};

uint32_t WalkCreation(const SaveCreation& c, const StoredBlock& block) {
  uint32_t sum = 0;
  const SaveMagnet* magnets = c.MagnetData.In(block);
  for (uint32_t i = 0; i < c.MagnetData.count; ++i) {
    const SaveMagnetData* children = magnets[i].ChildData.In(block);
    for (uint32_t k = 0; k < magnets[i].ChildData.count; ++k) sum += children[k].AttachedToHash;
  }
  const SaveSkinning* skins = c.SkinningData.In(block);
  for (uint32_t i = 0; i < c.SkinningData.count; ++i) {
    const SaveSkinningData* children = skins[i].ChildData.In(block);
    for (uint32_t k = 0; k < skins[i].ChildData.count; ++k) sum += children[k].MaterialHash[31];
  }
  const SaveImageData* rgb = c.BackPlaneData.BackPlaneRGB.In(block);
  for (uint32_t i = 0; i < c.BackPlaneData.BackPlaneRGB.count; ++i) sum += rgb[i].ImageData;
  const SaveAcetates* acetates = c.AcetatesData.In(block);
  for (uint32_t i = 0; i < c.AcetatesData.count; ++i) sum += acetates[i].paddingByte3;
  return sum;
}

uint32_t WalkPuzzle(const SavePuzzle& p, const StoredBlock& block) {
  uint32_t sum = 0;
  const SavePhysics* physics = p.PhysicsData.In(block);
  for (uint32_t i = 0; i < p.PhysicsData.count; ++i) {
    const SavePhysicsData* children = physics[i].ChildData.In(block);
    for (uint32_t k = 0; k < physics[i].ChildData.count; ++k) sum += children[k].GluedToHash;
  }
  return sum;
}

bool Setup() {
  static QuietHost host;
  static DataTypeInfo* const kTypes[] = {&gFuzzHolder};
  AddDataTypes(kTypes, 1);
  AddContentDataTypes();
  SetDataModelHost(&host);
  BindDataTypes();
  static DataObjectReferenceResolver resolver;
  AddResourceObserver(&resolver);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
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
      // Leaf items are read in place: the clone must have put them, and the
      // texts they name, inside its block.
      const StoredString* names = h->Names.In(clone);
      for (uint32_t i = 0; i < h->Names.count; ++i) {
        if (const char* text = names[i].In(clone)) sink += std::strlen(text);
      }
      const uint16_t* codes = h->Codes.In(clone);
      for (uint32_t i = 0; i < h->Codes.count; ++i) sink += codes[i];
      const float* weights = h->Weights.In(clone);
      for (uint32_t i = 0; i < h->Weights.count; ++i) sink += weights[i] > 0.0f;
    }
    // Save records are read through their arrays the way level storage
    // reads them; a clone that let an array leave its block shows up here.
    DataObjectIterator creations("SaveCreation");
    for (DataObject* o = creations.Next(); o != nullptr; o = creations.Next()) {
      sink += WalkCreation(*reinterpret_cast<const SaveCreation*>(o->mpData), o->resource->mpObjectsClone);
    }
    DataObjectIterator puzzles("SavePuzzle");
    for (DataObject* o = puzzles.Next(); o != nullptr; o = puzzles.Next()) {
      sink += WalkPuzzle(*reinterpret_cast<const SavePuzzle*>(o->mpData), o->resource->mpObjectsClone);
    }
    (void)sink;
    DaRe::Deactivate(base, n);
  }
  DaRe::Unload(base, n);

  // The same bytes as a bare save block with its record at the start, as
  // level storage relocates a creation or puzzle it reads back.
  StoredBlock save{static_cast<uint8_t*>(base), n, false};
  volatile uint32_t sink = 0;
  if (RelocateBlock<SaveCreation>(save, 0))
    sink += WalkCreation(*reinterpret_cast<const SaveCreation*>(base), save);
  if (RelocateBlock<SavePuzzle>(save, 0))
    sink += WalkPuzzle(*reinterpret_cast<const SavePuzzle*>(base), save);
  (void)sink;
  return 0;
}
