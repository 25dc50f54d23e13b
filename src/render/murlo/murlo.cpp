/*
 * Keeps a tree of named nodes whose variables carry typed values from writers to readers.
 * Attaching either side finds or makes the path, the node's group and the variable, so neither has
 * to come first; detaching the last one frees that chain upwards again. Buffers appear with the
 * first write, and a reader then works out its offset once and keeps it until Unresolve drops it.
 * Double-buffered variables hold the last two stamped values, which reads blend for the stamp they
 * ask for. All state sits in one Store, filled by Init.
 */
#include "render/murlo/murlo.h"

#include <strings.h>

#include <cstring>

#include "framework/memory/block_allocators/orvi_small_alloc.h"
#include "framework/memory/memory_handler.h"
#include "render/murlo/murlo_internal.h"

namespace Murlo {
namespace internal {

Store& GetStore() {
  static Store store;
  return store;
}

char* CopyName(const char* text, uint32_t length) {
  // One byte of the largest request is set aside for the terminator. Null text and names too long
  // for the allocator both answer null, which callers treat as a failed copy.
  if (text == nullptr || length > OrviSmallAlloc::kLargestRequest - 1) return nullptr;
  auto* copy = static_cast<char*>(OrviSmallAlloc::Get().AllocUnaligned(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char* CopyName(const char* text) {
  return text != nullptr ? CopyName(text, static_cast<uint32_t>(std::strlen(text))) : nullptr;
}

void FreeName(char* name) {
  // Null is accepted, so that half-filled name arrays can be freed with the same loop as full
  // ones.
  if (name != nullptr) OrviSmallAlloc::Get().Free(name);
}

}  // namespace internal

using internal::CopyName;
using internal::FreeName;
using internal::FreeRecord;
using internal::GetStore;
using internal::NewRecord;

namespace {

// Element names past this many would overflow the array sizes.
constexpr uint32_t kMaxElementNames = 1u << 16;
// A reader keeps its element size in the flag bits from kReaderElementSizeShift upwards; this is
// the largest value that fits there, and Resolve refuses anything bigger.
constexpr uint32_t kMaxElementSize = (1u << (32 - kReaderElementSizeShift)) - 1;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

uint32_t LengthUntil(const char* text, char stop) {
  uint32_t n = 0;
  while (text[n] != '\0' && text[n] != stop) ++n;
  return n;
}

void* AllocArray(size_t bytes, const char* tag) {
  IAllocator* a = GetStore().allocator;
  // Null stands for failure as well as for a request of zero bytes, so callers must test their
  // count before they take null for an error.
  return a != nullptr && bytes > 0 ? a->Alloc(bytes, tag, 0) : nullptr;
}

void FreeArray(void* block) {
  IAllocator* a = GetStore().allocator;
  if (a != nullptr && block != nullptr) a->Free(block, 0);
}

// Empty, unreferenced nodes go, walking upwards; the root keeps its
// permanent reference.
void ReleaseNode(Node* node) {
  internal::Store& s = GetStore();
  while (node != nullptr && node->refCount < 1 && node->group == nullptr && node->children == nullptr) {
    // Read before the record is freed, since the loop goes on with the parent, which may have just
    // lost its last child.
    Node* parent = node->parent;
    if (parent != nullptr) {
      for (Node** link = &parent->children; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
          *link = node->next;
          break;
        }
      }
    }
    if (node == s.root) s.root = nullptr;
    FreeName(node->name);
    FreeRecord(s.nodes, node);
    node = parent;
  }
}

DataGroup* EnsureGroup(Node* node) {
  if (node->group == nullptr) {
    node->group = NewRecord<DataGroup>(GetStore().dataGroups, "Murlo::DataGroup", __LINE__);
    // The way back from a variable to its node: ReleaseVar and IsAncestorOf both follow it.
    if (node->group != nullptr) node->group->node = node;
  }
  return node->group;
}

// The case-folded hash alone identifies a variable within its group; the name text is not
// compared.
Var* FindVar(DataGroup* group, uint32_t hash) {
  for (Var* v = group->vars; v != nullptr; v = v->next) {
    if (v->nameHash == hash) return v;
  }
  return nullptr;
}

// Takes the path up to the first dot as the variable's name: "Bones.Head.Pos" finds or makes
// "Bones". A new variable has no reader or writer yet, so the caller must attach one or pass it to
// ReleaseVar.
Var* FindOrMakeVar(DataGroup* group, const char* path) {
  const uint32_t length = LengthUntil(path, '.');
  const uint32_t hash = HashRange(path, length);
  if (Var* v = FindVar(group, hash)) return v;
  Var* v = NewRecord<Var>(GetStore().vars, "Murlo::Var", __LINE__);
  if (v == nullptr) return nullptr;
  v->name = CopyName(path, length);
  if (v->name == nullptr) {
    FreeRecord(GetStore().vars, v);
    return nullptr;
  }
  v->nameHash = hash;
  v->group = group;
  v->next = group->vars;
  group->vars = v;
  return v;
}

// A group without variables goes, and with it the node when nothing else
// holds it.
void ReleaseGroupIfEmpty(Node* node) {
  DataGroup* group = node->group;
  if (group != nullptr && group->vars == nullptr) {
    node->group = nullptr;
    FreeRecord(GetStore().dataGroups, group);
  }
  ReleaseNode(node);
}

// Makes each reader work out its offset and converter again at its next use. The component count
// in the flags is kept, because Resolve needs it.
void Unresolve(Var* var) {
  for (Reader* r = var->readers; r != nullptr; r = r->next) r->flags &= ~(kReaderResolved | kReaderConverter);
}

// Gives back the storage and returns the variable to its unwritten state. The layout flags must
// still be those the buffers were allocated with, as they choose what is freed and from which
// partition; AttachWriter therefore changes them only afterwards.
void FreeVarBuffers(Var* var) {
  internal::Store& s = GetStore();
  // Both buffers and the blended value share one block, so freeing buffers[0] frees all three.
  // Without double buffering, a value held inside the record itself has nothing to free.
  if (var->flags & kVarDoubleBuffered) {
    if (var->buffers[0] != nullptr)
      (var->flags & kVarBonesPartition ? s.bones : s.buffers)->Free(var->buffers[0]);
  } else if (var->value != nullptr && var->value != var->inlineValue) {
    s.buffers->Free(var->value);
  }
  var->buffers[0] = var->buffers[1] = nullptr;
  var->value = nullptr;
  var->stamps[0] = var->stamps[1] = 0;
  var->current = 0;
  var->cache_valid = false;
  var->flags &= ~kVarWritten;
  // Offsets resolved against the old value may not fit the next one.
  Unresolve(var);
}

// Called by the first write rather than on attach, so a variable nobody has written has no value
// and its readers stay unresolved. Existing buffers are kept with their contents.
bool AllocVarBuffers(Var* var) {
  if (var->value != nullptr) return true;
  internal::Store& s = GetStore();
  // A writer that gave no size gets that of its type; when both are zero the write fails.
  if (var->size == 0 && var->type != nullptr) var->size = var->type->size;
  const uint32_t size = var->size;
  if (size == 0) return false;
  if (var->flags & kVarDoubleBuffered) {
    MemoryPartition* p = var->flags & kVarBonesPartition ? s.bones : s.buffers;
    // The product is checked in 64 bits: 1431655765 is the largest size whose triple still fits in
    // 32.
    if (p == nullptr || uint64_t{size} * 3 > UINT32_MAX) return false;
    auto* block = static_cast<uint8_t*>(p->Allocate(size * 3, "Murlo::AllocVarBuffers", __LINE__));
    if (block == nullptr) return false;
    std::memset(block, 0, size * 3);
    // With a size of 100 the block has 300 bytes: the two written values at 0 and 100, and at 200
    // the blended one that reads are given.
    var->buffers[0] = block;
    var->buffers[1] = block + size;
    var->value = block + 2 * size;
  } else if (size <= sizeof(var->inlineValue)) {
    std::memset(var->inlineValue, 0, sizeof(var->inlineValue));
    var->value = var->inlineValue;
  } else {
    if (s.buffers == nullptr) return false;
    auto* block = static_cast<uint8_t*>(s.buffers->Allocate(size, "Murlo::AllocVarBuffers", __LINE__));
    if (block == nullptr) return false;
    std::memset(block, 0, size);
    var->value = block;
  }
  var->stamps[0] = var->stamps[1] = 0;
  var->current = 0;
  var->cache_valid = false;
  var->flags &= ~kVarWritten;
  return true;
}

// Does nothing while a reader or writer is left. With the last one gone the variable is freed,
// then its group if that was its last variable, then the node and its empty parents.
void ReleaseVar(Var* var) {
  if (var->readers != nullptr || var->writers != nullptr) return;
  DataGroup* group = var->group;
  for (Var** link = &group->vars; *link != nullptr; link = &(*link)->next) {
    if (*link == var) {
      *link = var->next;
      break;
    }
  }
  FreeVarBuffers(var);
  if (var->type != nullptr) ReleaseTypeReference(var->type);
  FreeName(var->name);
  FreeRecord(GetStore().vars, var);
  ReleaseGroupIfEmpty(group->node);
}

// Empties the array but not the structure, which belongs to whoever passed it to LinkElementNames.
// The next link is left alone, so DetachWriter can walk on through a list it is emptying.
void FreeElementNames(ElementNames* array) {
  if (array->names != nullptr) {
    for (uint32_t i = 0; i < array->count; ++i) FreeName(array->names[i]);
  }
  FreeArray(array->names);
  FreeArray(array->hashes);
  if (array->type != nullptr) ReleaseTypeReference(array->type);
  array->names = nullptr;
  array->hashes = nullptr;
  array->type = nullptr;
  array->count = 0;
}

// Looks through the arrays of all the variable's writers. Writers and arrays are both linked in at
// the front, so when two hold the same element name the newest writer, and within it the newest
// array, wins.
const ElementNames* FindArrayElement(const Var* var, uint32_t hash, uint32_t* index) {
  for (const Writer* w = var->writers; w != nullptr; w = w->next) {
    for (const ElementNames* a = w->elementNames; a != nullptr; a = a->next) {
      if (a->type == nullptr || a->type->size == 0 || a->hashes == nullptr) continue;
      for (uint32_t i = 0; i < a->count; ++i) {
        if (a->hashes[i] == hash) {
          *index = i;
          return a;
        }
      }
    }
  }
  return nullptr;
}

}  // namespace

// 32-bit FNV-1 (multiply, then xor) over the name with ASCII letters lowered, so "ROOT" and "root"
// hash alike. Bytes from 0x80 up are sign-extended and also flip the upper 24 bits, which plain
// FNV-1 does not do. An empty range gives 0x811c9dc5.
uint32_t HashRange(const char* name, uint32_t length) {
  uint32_t h = 0x811c9dc5u;
  for (uint32_t i = 0; i < length; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    h = (h * 16777619u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  }
  return h;
}

// The memory map with the Murlo partitions must be active by now, as they are looked up by name. A
// second call answers true and changes nothing, not even the allocator.
bool Init(IAllocator* allocator) {
  internal::Store& s = GetStore();
  if (s.initialised) return true;
  struct Slot {
    const char* name;
    MemoryPartition** partition;
  };
  const Slot slots[] = {
      {"PartitionMurloDataGroup", &s.dataGroups},
      {"PartitionMurloNode", &s.nodes},
      {"PartitionMurloReader", &s.readers},
      {"PartitionMurloType", &s.types},
      {"PartitionMurloTypeChild", &s.typeChildren},
      {"PartitionMurloVar", &s.vars},
      {"PartitionMurloWriter", &s.writers},
      {"PartitionMurloBuffers", &s.buffers},
      {"PartitionMurloBones", &s.bones},
  };
  for (const Slot& slot : slots) *slot.partition = MemoryMap::FindPartitionOrReport(slot.name);
  s.allocator = allocator != nullptr ? allocator : MemoryHandler::GetDefaultAllocator();
  s.types_head = nullptr;
  s.root = NewRecord<Node>(s.nodes, "Murlo::Node", __LINE__);
  if (s.root == nullptr) return false;
  s.root->name = CopyName("ROOT");
  s.root->nameHash = HashRange("ROOT", 4);
  // A permanent reference: without it ReleaseNode would free the root as soon as its last child
  // went.
  s.root->refCount = 1;
  s.initialised = true;
  return true;
}

void Shutdown() {
  internal::Store& s = GetStore();
  if (!s.initialised) return;
  if (s.root != nullptr) {
    // Children still attached keep their memory; they are unreachable now.
    FreeName(s.root->name);
    FreeRecord(s.nodes, s.root);
  }
  // Resetting the store also clears the initialised flag, so detaching a reader or writer that
  // outlived the shutdown returns early instead of touching its record.
  s = internal::Store();
}

bool IsInitialised() { return GetStore().initialised; }
Node* GetRoot() { return GetStore().root; }

// Walks the path from the start node, or from the root for null, and makes the nodes that are
// missing. Runs of separators count as one and a leading one does not go back to the root, so
// "a//b/" and "/a/b" name the same node. A null path answers the start itself. No reference is
// taken: a new node is held only by the group or children it gets next.
Node* FindNode(Node* start, const char* path, int32_t) {
  internal::Store& s = GetStore();
  if (!s.initialised) return nullptr;
  Node* node = start != nullptr ? start : s.root;
  if (path == nullptr) return node;
  const char* p = path;
  for (;;) {
    while (IsSeparator(*p)) ++p;
    if (*p == '\0') return node;
    uint32_t length = 0;
    while (p[length] != '\0' && !IsSeparator(p[length])) ++length;
    const uint32_t hash = HashRange(p, length);
    Node* child = node->children;
    // The hash sorts out most children cheaply, and the text settles the rest. strncasecmp sees
    // just the first characters, so the terminator check keeps "arm" from matching a child called
    // "armour".
    while (child != nullptr && !(child->nameHash == hash && strncasecmp(child->name, p, length) == 0 &&
                                 child->name[length] == '\0')) {
      child = child->next;
    }
    if (child == nullptr) {
      child = NewRecord<Node>(s.nodes, "Murlo::Node", __LINE__);
      char* name = child != nullptr ? CopyName(p, length) : nullptr;
      if (name == nullptr) {
        FreeRecord(s.nodes, child);
        // Nodes made on the way down have nothing in them yet.
        ReleaseNode(node);
        return nullptr;
      }
      child->name = name;
      child->nameHash = hash;
      child->parent = node;
      child->next = node->children;
      node->children = child;
    }
    node = child;
    p += length;
  }
}

// Finds or makes the variable and lets this writer decide its type, size and layout. A new writer
// with the same size and layout keeps the buffers, so the last value stays readable; otherwise
// they go and come back empty at the next write. Each failure undoes what was made on the way, and
// ReleaseVar spares a variable that others still use.
Writer* AttachWriter(const char* nodePath, const char* varName, const char* typeName, uint32_t size,
                     bool doubleBuffered, bool bonesPartition, int32_t stamp) {
  internal::Store& s = GetStore();
  if (!s.initialised || varName == nullptr || typeName == nullptr) return nullptr;
  Node* node = FindNode(s.root, nodePath, stamp);
  if (node == nullptr) return nullptr;
  if (EnsureGroup(node) == nullptr) {
    ReleaseNode(node);
    return nullptr;
  }
  Var* var = FindOrMakeVar(node->group, varName);
  if (var == nullptr) {
    ReleaseGroupIfEmpty(node);
    return nullptr;
  }
  Type* type = FindOrCreateType(typeName);
  Writer* writer = type != nullptr ? NewRecord<Writer>(s.writers, "Murlo::Writer", __LINE__) : nullptr;
  if (writer == nullptr) {
    if (type != nullptr) ReleaseTypeReference(type);
    ReleaseVar(var);
    return nullptr;
  }
  const uint32_t flags =
      (doubleBuffered ? kVarDoubleBuffered : 0) | (bonesPartition ? kVarBonesPartition : 0);
  // A different layout or partition needs new buffers as much as a new size.
  if (size != var->size || (var->flags & (kVarDoubleBuffered | kVarBonesPartition)) != flags)
    FreeVarBuffers(var);
  // Must follow FreeVarBuffers, which reads the old flags to find the right partition.
  var->flags = (var->flags & ~(kVarDoubleBuffered | kVarBonesPartition)) | flags;
  var->size = size;
  // The variable holds one reference on its type, whoever attached last.
  if (var->type != nullptr) ReleaseTypeReference(var->type);
  var->type = type;
  writer->var = var;
  writer->next = var->writers;
  var->writers = writer;
  return writer;
}

void DetachWriter(Writer* writer, int32_t) {
  if (writer == nullptr || !GetStore().initialised) return;
  Var* var = writer->var;
  for (Writer** link = &var->writers; *link != nullptr; link = &(*link)->next) {
    if (*link == writer) {
      *link = writer->next;
      break;
    }
  }
  for (ElementNames* a = writer->elementNames; a != nullptr; a = a->next) FreeElementNames(a);
  // Order matters from here: the writer is already unlinked, so ReleaseVar may find the variable
  // unused and free it, and nothing may touch the variable after that.
  FreeRecord(GetStore().writers, writer);
  // Element offsets may have come from this writer's arrays.
  Unresolve(var);
  ReleaseVar(var);
}

// May run before a writer exists: the variable is then made without type or size, and the reader
// waits unresolved.
Reader* AttachReader(const char* nodePath, Node* startNode, const char* elementPath, const char* typeName,
                     int32_t stamp) {
  internal::Store& s = GetStore();
  if (!s.initialised || elementPath == nullptr || typeName == nullptr) return nullptr;
  uint32_t components = 0;
  for (const char* c = elementPath; *c != '\0'; ++c) components += *c == '.' ? 1 : 0;
  // The count is kept in a bit field of the flags, so a path with more dots than the field can
  // hold is refused before anything is allocated.
  if (components > (kReaderComponentMask >> kReaderComponentShift)) return nullptr;
  Node* node = FindNode(startNode, nodePath, stamp);
  if (node == nullptr) return nullptr;
  Reader* reader = NewRecord<Reader>(s.readers, "Murlo::Reader", __LINE__);
  Type* type = reader != nullptr ? FindOrCreateType(typeName) : nullptr;
  uint32_t* hashes = nullptr;
  if (type != nullptr && components > 0) {
    hashes = static_cast<uint32_t*>(AllocArray(components * sizeof(uint32_t), "Murlo::Hashes::"));
  }
  Var* var = nullptr;
  if (type != nullptr && (components == 0 || hashes != nullptr) && EnsureGroup(node) != nullptr) {
    var = FindOrMakeVar(node->group, elementPath);
  }
  // Each step above runs only if the one before it succeeded, so a null variable stands for a
  // failure at any of them, and one clean-up serves them all.
  if (var == nullptr) {
    FreeArray(hashes);
    if (type != nullptr) ReleaseTypeReference(type);
    FreeRecord(s.readers, reader);
    ReleaseGroupIfEmpty(node);
    return nullptr;
  }
  const char* p = elementPath;
  uint32_t length = LengthUntil(p, '.');
  reader->varHash = HashRange(p, length);
  // For "Bones.Head.Pos" the variable hash is that of "Bones"; the first pass skips 5 + 1
  // characters to "Head", the second 4 + 1 to "Pos".
  for (uint32_t i = 0; i < components; ++i) {
    p += length + 1;
    length = LengthUntil(p, '.');
    hashes[i] = HashRange(p, length);
  }
  reader->componentHashes = hashes;
  reader->flags = components << kReaderComponentShift;
  reader->type = type;
  reader->var = var;
  reader->next = var->readers;
  var->readers = reader;
  // The result is not needed: before the first write this fails, and Read and GetReadPointer try
  // again each time.
  Resolve(reader);
  return reader;
}

void DetachReader(Reader* reader, int32_t) {
  internal::Store& s = GetStore();
  if (reader == nullptr || !s.initialised) return;
  Var* var = reader->var;
  for (Reader** link = &var->readers; *link != nullptr; link = &(*link)->next) {
    if (*link == reader) {
      *link = reader->next;
      break;
    }
  }
  if (reader->type != nullptr) ReleaseTypeReference(reader->type);
  FreeArray(reader->componentHashes);
  FreeRecord(s.readers, reader);
  ReleaseVar(var);
}

uint32_t ElementSize(const Reader* reader) { return reader->flags >> kReaderElementSizeShift; }

// Turns the dotted path into a byte offset, an element size and, where the types differ, a
// converter, and stores them in the reader. Until a writer has given the variable a type and a
// value it answers false and leaves the reader as it was, to be tried again later.
bool Resolve(Reader* reader) {
  if (reader->flags & kReaderResolved) return true;
  const Var* var = reader->var;
  if (var->value == nullptr || var->type == nullptr) return false;
  uint64_t offset = 0;
  uint32_t size = var->size;
  const Type* current = var->type;
  const uint32_t components = (reader->flags & kReaderComponentMask) >> kReaderComponentShift;
  for (uint32_t i = 0; i < components; ++i) {
    const uint32_t hash = reader->componentHashes[i];
    const TypeChild* child = nullptr;
    // Each component is looked for among the children of the type reached so far, and only then as
    // an element name, so a child hides an array element of the same name.
    for (uint32_t c = 0; c < current->childCount; ++c) {
      if (current->children[c].nameHash == hash) {
        child = &current->children[c];
        break;
      }
    }
    if (child != nullptr) {
      offset += child->offset;
      size = child->type->size;
      current = child->type;
      continue;
    }
    uint32_t index = 0;
    const ElementNames* array = FindArrayElement(var, hash, &index);
    if (array == nullptr) return false;
    // Element 3 of an array whose type has 16 bytes adds 48. The sum is kept in 64 bits so that it
    // cannot wrap before it is compared with the variable's size.
    offset += uint64_t{index} * array->type->size;
    size = array->type->size;
    current = array->type;
  }
  // The element must lie inside the value the writer gave.
  if (size == 0 || size > kMaxElementSize || offset + size > var->size) return false;
  const Converter* converter = nullptr;
  // Types are compared by pointer first, since the same type needs no conversion. Otherwise the
  // element's own type must list a converter to the reader's type, or the reader stays unresolved.
  if (current != reader->type) {
    for (converter = current->converters; converter != nullptr; converter = converter->next) {
      if (converter->target != nullptr && converter->target->nameHash == reader->type->nameHash) break;
    }
    if (converter == nullptr) return false;
  }
  reader->offset = static_cast<uint32_t>(offset);
  reader->converter = converter;
  reader->flags = (reader->flags & kReaderComponentMask) | kReaderResolved |
                  (converter != nullptr ? kReaderConverter : 0) | (size << kReaderElementSizeShift);
  return true;
}

// Copies a whole value of the variable's size from the source. For a doubled variable, current
// names the older buffer, the one the next write replaces.
void Write(Var* var, const void* source, int32_t stamp) {
  if (var == nullptr || source == nullptr || !GetStore().initialised) return;
  if (!AllocVarBuffers(var)) return;
  const uint32_t size = var->size;
  const bool doubled = (var->flags & kVarDoubleBuffered) != 0;
  // The newer stamp is still 0: the value goes into both buffers, so that a blend has two equal
  // ends. Once something is written, a stamp of 0 or less changes nothing here: after a write at 0
  // another at 0 is dropped, while one at 10 fills both again.
  if (var->stamps[1 - var->current] == 0) {
    if ((var->flags & kVarWritten) && stamp <= 0) return;
    if (doubled) {
      std::memcpy(var->buffers[0], source, size);
      std::memcpy(var->buffers[1], source, size);
    } else {
      std::memcpy(var->value, source, size);
    }
    var->stamps[0] = var->stamps[1] = stamp;
  } else if (doubled) {
    // After a first write at 10, one at 20 replaces buffer 0 and moves current to buffer 1, which
    // holds the value of 10; one at 30 then replaces buffer 1.
    std::memcpy(var->buffers[var->current], source, size);
    var->stamps[var->current] = stamp;
    var->current = 1 - var->current;
    if (!(var->flags & kVarWritten)) std::memcpy(var->buffers[var->current], source, size);
  } else {
    std::memcpy(var->value, source, size);
  }
  var->flags |= kVarWritten;
  var->cache_valid = false;
}

// Write without the copy: hands out the memory for the caller to fill. A non-null back means that
// both buffers need the same value, as Write would have stored it. The variable counts as written
// on return, so the filling has to be done before the next read.
void BeginWrite(Var* var, void** front, void** back, int32_t stamp) {
  *front = nullptr;
  *back = nullptr;
  if (var == nullptr || !GetStore().initialised || !AllocVarBuffers(var)) return;
  const bool doubled = (var->flags & kVarDoubleBuffered) != 0;
  // Where Write would drop a stamp of 0 or less, this goes on to the branches below and still
  // hands out a buffer.
  if (var->stamps[1 - var->current] == 0 && !((var->flags & kVarWritten) && stamp <= 0)) {
    if (doubled) {
      *front = var->buffers[1 - var->current];
      *back = var->buffers[var->current];
    } else {
      *front = var->value;
    }
    var->stamps[0] = var->stamps[1] = stamp;
  } else if (doubled) {
    *front = var->buffers[var->current];
    var->stamps[var->current] = stamp;
    var->current = 1 - var->current;
    if (!(var->flags & kVarWritten)) *back = var->buffers[var->current];
  } else {
    *front = var->value;
  }
  var->flags |= kVarWritten;
  var->cache_valid = false;
}

// Answers the value at the given stamp, in storage that belongs to the variable. Single-buffered
// variables ignore the stamp. The blend is kept until a write or another stamp comes, so several
// readers of one frame pay for it once.
const void* GetInterpolated(Var* var, int32_t stamp) {
  if (var == nullptr || var->value == nullptr) return nullptr;
  if (!(var->flags & kVarDoubleBuffered)) return var->value;
  if (var->cache_valid && stamp == var->interpolatedAt) return var->value;
  const int32_t c = var->stamps[var->current];
  const int32_t d = var->stamps[1 - var->current];
  float factor = 0.0f;
  // The older stamp is c and the newer d. Equal stamps would divide by zero, so they leave the
  // factor at 0, the older value.
  if (d != 0 && c != d && stamp != c) {
    // 64-bit differences: stamps far apart must not wrap.
    factor = static_cast<float>(int64_t{stamp} - c) / static_cast<float>(int64_t{d} - c);
    // Nothing is extrapolated: with stamps 10 and 20, a read at 15 gives 0.5, at 25 it gives 1 and
    // at 5 it gives 0.
    factor = factor < 0.0f ? 0.0f : (factor > 1.0f ? 1.0f : factor);
  }
  const Type* type = var->type;
  if (type == nullptr || type->interpolate == nullptr) return var->buffers[0];
  type->interpolate->Interpolate(type, var->buffers[var->current], var->buffers[1 - var->current], factor,
                                 var->value, var->size);
  var->interpolatedAt = stamp;
  var->cache_valid = true;
  return var->value;
}

// Copies the reader's element out, so the destination needs room for ElementSize bytes, or for
// whatever the converter writes. False means that there is no value yet or that the path or type
// does not fit it.
bool Read(Reader* reader, void* destination, int32_t stamp) {
  if (reader == nullptr || destination == nullptr || !GetStore().initialised || !Resolve(reader))
    return false;
  const auto* value = static_cast<const uint8_t*>(GetInterpolated(reader->var, stamp));
  if (value == nullptr) return false;
  const uint32_t size = ElementSize(reader);
  if (reader->converter != nullptr)
    return reader->converter->Convert(value + reader->offset, destination, size);
  std::memcpy(destination, value + reader->offset, size);
  return true;
}

// Refuses readers with a converter, because the converted value is stored nowhere that could be
// pointed to. The pointer leads into the variable's own storage and must not be kept past its
// release or a change of layout.
const void* GetReadPointer(Reader* reader, int32_t stamp) {
  if (reader == nullptr || !GetStore().initialised || !Resolve(reader) || reader->converter != nullptr)
    return nullptr;
  const auto* value = static_cast<const uint8_t*>(GetInterpolated(reader->var, stamp));
  return value != nullptr ? value + reader->offset : nullptr;
}

// Works on names alone, so the reader need not be resolved. The index is set only when the answer
// is true.
bool FindElementIndex(const char* arrayName, const Reader* reader, const char* elementName, uint32_t* index) {
  if (arrayName == nullptr || reader == nullptr || elementName == nullptr || index == nullptr) return false;
  const uint32_t arrayHash = HashRange(arrayName, static_cast<uint32_t>(std::strlen(arrayName)));
  const uint32_t hash = HashRange(elementName, static_cast<uint32_t>(std::strlen(elementName)));
  for (const Writer* w = reader->var->writers; w != nullptr; w = w->next) {
    for (const ElementNames* a = w->elementNames; a != nullptr; a = a->next) {
      if (a->arrayHash != arrayHash || a->names == nullptr) continue;
      for (uint32_t i = 0; i < a->count; ++i) {
        if (a->hashes[i] == hash && strcasecmp(a->names[i], elementName) == 0) {
          *index = i;
          return true;
        }
      }
    }
  }
  return false;
}

bool IsAncestorOf(const Reader* a, const Reader* b) {
  if (a == nullptr || b == nullptr) return false;
  const Node* ancestor = a->var->group->node;
  // Starts at the parent, so two readers on the same node are not ancestors of each other.
  for (const Node* n = b->var->group->node->parent; n != nullptr; n = n->parent) {
    if (n == ancestor) return true;
  }
  return false;
}

// Fills a caller-owned array with copies of the names. Whatever it held is overwritten without
// being freed, so pass a fresh one. A null name fails the whole call, and a failure leaves the
// array empty.
bool AddElementNames(ElementNames* array, uint32_t count, const char* arrayName, const char* elementTypeName,
                     const char* const* names) {
  *array = ElementNames{};
  if (!GetStore().initialised || arrayName == nullptr || elementTypeName == nullptr ||
      count > kMaxElementNames || (count > 0 && names == nullptr)) {
    return false;
  }
  array->arrayHash = HashRange(arrayName, static_cast<uint32_t>(std::strlen(arrayName)));
  for (const char* c = arrayName; *c != '\0'; ++c) array->dots += *c == '.' ? 1 : 0;
  array->type = FindOrCreateType(elementTypeName);
  if (count > 0) {
    array->names = static_cast<char**>(AllocArray(count * sizeof(char*), "Murlo::ElementNamesArray::"));
    array->hashes = static_cast<uint32_t*>(AllocArray(count * sizeof(uint32_t), "Murlo::ElementHases::"));
  }
  // An array without elements is valid and needs just its type; its name and hash blocks stay
  // null.
  bool ok = array->type != nullptr && (count == 0 || (array->names != nullptr && array->hashes != nullptr));
  if (ok) {
    std::memset(array->names, 0, count * sizeof(char*));
    for (uint32_t i = 0; i < count && ok; ++i) {
      array->names[i] = CopyName(names[i]);
      array->hashes[i] =
          names[i] != nullptr ? HashRange(names[i], static_cast<uint32_t>(std::strlen(names[i]))) : 0;
      // Raised name by name, so that after a failure FreeElementNames visits exactly the entries
      // filled so far, the last of them possibly null.
      array->count = i + 1;
      ok = array->names[i] != nullptr;
    }
  }
  if (!ok) {
    FreeElementNames(array);
    *array = ElementNames{};
  }
  return ok;
}

// Links the array itself, not a copy, so it has to stay in place until the writer is detached.
// Readers are unresolved because the new array is searched first and may now answer for their
// element names.
void LinkElementNames(Writer* writer, ElementNames* array) {
  if (writer == nullptr || array == nullptr) return;
  array->next = writer->elementNames;
  writer->elementNames = array;
  Unresolve(writer->var);
}

}  // namespace Murlo
