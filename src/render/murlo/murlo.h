// The Murlo store: named, typed, time-stamped values through which the game
// side (object positions, cameras, poses) hands values to the render side.
//
// A writer publishes a value under a node path ('/' or '\\' between
// components, case-insensitive) and a variable name; readers attach to the
// same path with an element path ("Camera0.FovV": the variable, then '.'-
// separated children of its type or names of a writer's element array) and
// read the element for a time stamp. Double-buffered variables keep the two
// newest values with their stamps and a read blends them with the type's
// interpolation handler, cached per stamp until the next write.
//
// Records come from the nine "PartitionMurlo*" partitions, names from the
// effects runtime's small-object heap, hash and element-name arrays from the
// allocator given to `Init`. Nodes, groups and variables live as long as a
// writer, reader or child refers to them.
//
// Bad input: a failed allocation gives null (no writer or reader); a read
// before the first write, an element path that names nothing or lies past
// the end of the variable's value, and a reader whose type has no converter
// from the element's type all read false (or null). Before `Init` and after
// `Shutdown` every operation refuses and changes nothing.
//
// Stamps are the time manager's pass stamps (1/3000 s); 0 means never
// written. Main thread only; no locks.
#ifndef ZANVIL_RENDER_MURLO_MURLO_H_
#define ZANVIL_RENDER_MURLO_MURLO_H_

#include <cstdint>

class IAllocator;

namespace Murlo {

struct Type;
struct Var;
struct Writer;
struct Node;

// Receives the text of a value.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void Append(const char* text) = 0;
};

class InterpolationHandler {
 public:
  virtual ~InterpolationHandler() = default;
  // out = older blended towards newer by factor (0..1); size bytes of value.
  virtual void Interpolate(const Type* type, const void* older, const void* newer, float factor, void* out,
                           uint32_t size) const = 0;
};

class ToTextHandler {
 public:
  virtual ~ToTextHandler() = default;
  virtual void ToText(const Type* type, const void* value, TextSink& sink) const = 0;
};

// Sits in its source type's converter list.
class Converter {
 public:
  virtual ~Converter() = default;
  // size: bytes of the source element.
  virtual bool Convert(const void* source, void* destination, uint32_t size) const = 0;

  Type* target = nullptr;
  Converter* next = nullptr;
};

struct TypeChild {
  char* name;
  uint32_t nameHash;
  uint32_t offset;
  uint32_t count;
  Type* type;
};

struct Type {
  uint32_t size;
  uint32_t nameHash;
  int32_t refCount;
  char* name;
  const InterpolationHandler* interpolate;
  const ToTextHandler* toText;
  Converter* converters;
  uint32_t childCount;
  TypeChild* children;
  Type* next;
};

struct DataGroup {
  Var* vars;
  Node* node;
};

struct Node {
  uint32_t nameHash;
  int32_t refCount;
  char* name;
  DataGroup* group;
  Node* children;
  Node* parent;
  Node* next;
};

}  // namespace Murlo

namespace RFW {

// The reader record (the game objects hold readers by this name).
struct MurloReader {
  uint32_t flags;
  uint32_t offset;
  Murlo::Type* type;
  uint32_t varHash;
  uint32_t* componentHashes;
  const Murlo::Converter* converter;
  Murlo::Var* var;
  MurloReader* next;
};

}  // namespace RFW

namespace Murlo {

using Reader = RFW::MurloReader;

constexpr uint32_t kVarDoubleBuffered = 1u << 2;
constexpr uint32_t kVarBonesPartition = 1u << 3;
constexpr uint32_t kVarWritten = 1u << 4;

constexpr uint32_t kReaderConverter = 1u << 0;
constexpr uint32_t kReaderResolved = 1u << 1;
constexpr uint32_t kReaderComponentShift = 3;
constexpr uint32_t kReaderComponentMask = 0xfffu << kReaderComponentShift;
constexpr uint32_t kReaderElementSizeShift = 15;

struct Var {
  uint32_t flags;
  uint32_t current;
  uint32_t nameHash;
  uint32_t size;
  int32_t stamps[2];
  uint8_t* buffers[2];
  int32_t interpolatedAt;
  uint8_t inlineValue[4];
  uint8_t* value;
  DataGroup* group;
  Writer* writers;
  Reader* readers;
  char* name;
  Type* type;
  Var* next;
  // Whether value holds the blend for interpolatedAt; a write clears it.
  bool cache_valid;
};

struct ElementNames {
  uint32_t arrayHash;
  uint32_t count;
  uint32_t dots;
  Type* type;
  char** names;
  uint32_t* hashes;
  ElementNames* next;
};

struct Writer {
  ElementNames* elementNames;
  Var* var;
  Writer* next;
};

// FNV-1 over [name, name + length), 'A'-'Z' folded.
uint32_t HashRange(const char* name, uint32_t length);

// Null allocator: the process's default one.
bool Init(IAllocator* allocator);
// Frees the root node; records still attached stay where they are and every
// later call refuses.
void Shutdown();
bool IsInitialised();
Node* GetRoot();

Node* FindNode(Node* start, const char* path, int32_t stamp);
Writer* AttachWriter(const char* nodePath, const char* varName, const char* typeName, uint32_t size,
                     bool doubleBuffered, bool bonesPartition, int32_t stamp);
void DetachWriter(Writer* writer, int32_t stamp);
Reader* AttachReader(const char* nodePath, Node* startNode, const char* elementPath, const char* typeName,
                     int32_t stamp);
void DetachReader(Reader* reader, int32_t stamp);

void Write(Var* var, const void* source, int32_t stamp);
void BeginWrite(Var* var, void** front, void** back, int32_t stamp);
// The whole value for a stamp (blended when double-buffered); null before
// the first write.
const void* GetInterpolated(Var* var, int32_t stamp);
bool Read(Reader* reader, void* destination, int32_t stamp);
const void* GetReadPointer(Reader* reader, int32_t stamp);
bool Resolve(Reader* reader);
uint32_t ElementSize(const Reader* reader);

bool FindElementIndex(const char* arrayName, const Reader* reader, const char* elementName, uint32_t* index);
bool IsAncestorOf(const Reader* a, const Reader* b);
// Fills array (caller-owned, linked at the head of a writer's list with
// `AddElementNames`): copies and hashes of count names. False when a copy
// cannot be made (the array is then empty).
bool AddElementNames(ElementNames* array, uint32_t count, const char* arrayName, const char* elementTypeName,
                     const char* const* names);
// Links a filled array at the head of the writer's list; the writer frees it
// (names, hashes, type reference) when it detaches, the record itself stays
// the caller's.
void LinkElementNames(Writer* writer, ElementNames* array);

// Type registry.
struct TypeEntry {
  const char* typeName;
  const char* elementName;  // null ends the table
  uint32_t offset;
  uint32_t count;
};
// Null interpolation: the default handler (children one by one, or a copy
// of the older value).
Type* RegisterType(const char* name, const TypeEntry* children, uint32_t size,
                   const InterpolationHandler* interpolate, const ToTextHandler* toText);
Type* FindOrCreateType(const char* name);
// Drops one reference; the last one releases the type.
void ReleaseTypeReference(Type* type);
void ReleaseType(Type* type);
Type* FindType(uint32_t nameHash);
const InterpolationHandler& DefaultInterpolation();

}  // namespace Murlo

#endif  // ZANVIL_RENDER_MURLO_MURLO_H_
