// The front end's movie manager as gameplay sees it: loading and releasing
// interface movies in the kit's ten slots, invoking their methods, the
// input-focus list and key and pointer events. A thin layer over the movie
// kit until the front end's own manager exists; gameplay code calls only
// this surface.
//
// Threading: main thread only. Bad input: calls on an empty slot do
// nothing and answer false; invokes the movie does not know are refused by
// the kit.
#ifndef ZANVIL_FRONTEND_GFX_GFX_MANAGER_H_
#define ZANVIL_FRONTEND_GFX_GFX_MANAGER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/moviekit/moviekit.h"

using MovieValue = platform::moviekit::Value;

// A loaded movie; slot -1 when none.
struct MovieSlot {
  int32_t slot = -1;
  bool IsLoaded() const;
};

// Draw level of the HUD; focus entries above it take the input from the
// game (the menu input consumes every action while one exists).
constexpr int32_t kHudDrawLevel = 1;

namespace ScaleformGFxManager {
// Null (slot -1) for an empty or missing file or when all ten slots are used.
MovieSlot* LoadMovie(const char* file, int32_t drawLevel, uint32_t flags);
void ReleaseMovie(MovieSlot* slot);
bool RequestInputFocus(int32_t level, const void* owner, const char* sourceFile, int32_t line);
void ReleaseInputFocus(const void* owner);
bool HasFocusAbove(int32_t level);
bool OnKeyDown(uint32_t keyCode);
bool OnKeyUp(uint32_t keyCode);
// 0 not taken, 1 taken, 2 handled partially.
int32_t OnMouseDown(float x, float y, uint32_t padMask);
int32_t OnMouseUp(float x, float y, uint32_t padMask);
// Advances every loaded movie by the frame's time, once per rendered frame.
void Advance(float seconds);
}  // namespace ScaleformGFxManager

// The game's entry for movie calls (movie, method name, arguments, reply)
// -> handled. Null removes it; calls are then unhandled.
using ExternalCallEntry = bool (*)(const MovieSlot* movie, const char* name, const MovieValue* args,
                                   int32_t count, MovieValue* reply);
void SetExternalCallEntry(ExternalCallEntry entry);

// Invokes `path` on a movie with a format of %d %f %s %ls %b; skipped (false)
// when the slot is null or empty.
bool InvokeMovie(const MovieSlot* slot, const char* path, const char* format = "",
                 const std::vector<MovieValue>& values = {}, MovieValue* result = nullptr);

#endif  // ZANVIL_FRONTEND_GFX_GFX_MANAGER_H_
