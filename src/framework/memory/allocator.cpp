/*
 * Holds the shared bodies of the two allocator interfaces and the walk that turns a caller's
 * tagged list into an AllocRequest. The debug overloads forward to the virtual Alloc with the
 * matching arguments, so they reach whatever the concrete allocator does. The parser writes over
 * defaults already present in the request, so a field whose tag is absent keeps its value, except
 * the name.
 */
#include "framework/memory/allocator.h"

IAllocator::~IAllocator() = default;
ITaggedAllocator::~ITaggedAllocator() = default;

void* IAllocator::AllocDebug(size_t size, const char* name, const char* /*file*/, int /*line*/,
                             uint32_t flags, size_t alignment, size_t offset) {
  return Alloc(size, name, flags, alignment, offset);
}

void* IAllocator::AllocDebug(size_t size, const char* name, const char* /*file*/, int /*line*/,
                             uint32_t flags) {
  return Alloc(size, name, flags);
}

void ParseAllocParams(const AllocParam* list, AllocRequest* request, bool recognise_second_heap) {
  if (list == nullptr || list->tag == 0) return;
  const char* name = nullptr;
  // Only a null next ends the walk; a 0 tag after the first item falls to the default case.
  for (const AllocParam* p = list; p != nullptr; p = p->next) {
    switch (p->tag) {
      case static_cast<int32_t>(AllocTag::Name):
        name = reinterpret_cast<const char*>(p->value);
        break;
      case static_cast<int32_t>(AllocTag::Alignment):
        request->alignment = p->value;
        break;
      case static_cast<int32_t>(AllocTag::AlignmentOffset):
        request->offset = p->value;
        break;
      case static_cast<int32_t>(AllocTag::HeapFlags):
        request->heap_flags = static_cast<uint32_t>(p->value);
        break;
      case static_cast<int32_t>(AllocTag::File):
        request->file = reinterpret_cast<const char*>(p->value);
        break;
      case static_cast<int32_t>(AllocTag::Line):
        request->line = static_cast<uint32_t>(p->value);
        break;
      case static_cast<int32_t>(AllocTag::SecondHeap):
        if (recognise_second_heap) request->second_heap = true;
        break;
      default:
        break;
    }
  }
  // A Name tag carrying a null pointer ends up here too.
  request->name = name != nullptr ? name : "Unnamed::";
}
