// Private to the frame library: the shader core's allocator and the state
// the frame files share.
#ifndef ZANVIL_SHADERCORE_FRAME_FRAME_INTERNAL_H_
#define ZANVIL_SHADERCORE_FRAME_FRAME_INTERNAL_H_

#include <cstddef>
#include <cstdint>

class ITaggedAllocator;

namespace ShaderCore {
namespace internal {

// The allocator ShaderCore::Start was given (null before).
ITaggedAllocator* CoreAllocator();
void SetCoreAllocator(ITaggedAllocator* allocator);
// From the shader core's allocator with its owner tag; null when refused or
// when there is no allocator.
void* CoreAlloc(std::size_t size, const char* name, const char* file, std::size_t alignment = 16);
void CoreFree(void* block, std::size_t size);

// The blend-shape work areas (vertex_shaders.cpp), for the skinning copy.
std::uint8_t* WorkVertices();
std::uint8_t* WorkIndices();

// The per-frame state the execution resets (buffers and streams bound).
struct BoundStreams {
  std::uint32_t vertexBuffer = 0xbad1bad1u;
  std::uint32_t stride = 0;
  std::uint32_t indexBuffer = 0xbad1bad1u;
};
BoundStreams& Bound();

}  // namespace internal
}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_FRAME_FRAME_INTERNAL_H_
