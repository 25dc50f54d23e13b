// The GLSL sources of the card's programs (gl_programs.cpp).
#ifndef ZANVIL_PLATFORM_D3D9_GL_PROGRAMS_H_
#define ZANVIL_PLATFORM_D3D9_GL_PROGRAMS_H_

namespace platform::d3d9::gl {

extern const char* const kVertexSource;
extern const char* const kPixelSource;

}  // namespace platform::d3d9::gl

#endif  // ZANVIL_PLATFORM_D3D9_GL_PROGRAMS_H_
