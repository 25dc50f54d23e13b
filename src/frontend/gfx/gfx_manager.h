// The movie manager: ten movie slots of the interface-movie kit, their draw
// order, the table of input-focus requests that decides which movies get
// input, the per-frame advance and display of the visible movies, the
// forwarding of pointer and key events to them, and the kit loader with the
// game's answers (file opener, image creator, renderer, fonts).
//
// Game code loads a movie into a slot, calls its functions by path with
// `InvokeMovie` and releases the slot; a movie that failed to load gives a
// null slot and every call on it does nothing. Slot flags: bit 0 visible,
// bits 1 and 2 what a hit press reports (1 or 2), bit 3 advanced in the
// display pass, bit 4 input at any focus level, bit 5 no input, bit 6 key
// stop. Draw levels are signed; higher levels draw later and take the
// focus. The manager's state is static: game code may load and invoke
// before the module object exists.
//
// Main thread only. Bad input: a file name already loaded (in any letter
// case), an eleventh movie or a movie the kit cannot load gives null; a
// null or foreign slot pointer is ignored; a focus request from a 21st
// owner is refused and the table stays as it was.
#ifndef ZANVIL_FRONTEND_GFX_GFX_MANAGER_H_
#define ZANVIL_FRONTEND_GFX_GFX_MANAGER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "framework/module/module.h"
#include "platform/moviekit/moviekit.h"

using MovieValue = platform::moviekit::Value;

class MovieRenderBackend;
class ScaleformRenderer;
class ZanvilScaleformInterface;

// A movie slot; `slot` is the kit's view of the loaded movie, -1 when free.
struct MovieSlot {
  int32_t slot = -1;
  uint64_t serial = 0;  // the kit's load serial of the movie
  int32_t drawLevel = 0;
  uint32_t flags = 0;
  std::string file;
  bool IsLoaded() const;
};

constexpr uint32_t kMovieVisible = 0x01;
constexpr uint32_t kMovieHitReports1 = 0x02;
constexpr uint32_t kMovieHitReports2 = 0x04;
constexpr uint32_t kMovieDisplayPassAdvance = 0x08;
constexpr uint32_t kMovieInputAnyFocus = 0x10;
constexpr uint32_t kMovieNoInput = 0x20;
constexpr uint32_t kMovieKeyStop = 0x40;

// Draw level of the HUD; focus entries above it take the input from the
// game (the menu input consumes every action while one exists).
constexpr int32_t kHudDrawLevel = 1;

// One font-map entry the fonts installation made.
struct MovieFontMapping {
  std::string font;
  std::string mappedFont;
  uint32_t style = 0;
  float scale = 1.0f;
};

// The pointer moves sent to the movies and what became of the pointer
// presses: how many went out, how many a movie that claims presses was hit
// by, and the last such movie with the press's place in back-buffer pixels
// (for the run's report).
struct MoviePressRecord {
  uint64_t moves = 0;
  uint64_t sent = 0;
  uint64_t claimed = 0;
  std::string lastMovie;
  int32_t lastX = 0, lastY = 0;
};

// The loader's glyph cache as the fonts installation sets it.
struct MovieGlyphCache {
  bool configured = false;
  int32_t textureWidth = 512, textureHeight = 512, maxTextures = 1, maxSlotHeight = 32, slotPadding = 2;
  int32_t updateWidth = 256, updateHeight = 512;
  bool dynamic = true;
  float maxRasterScale = 1.25f;
};

class ScaleformGFxManager : public Module {
 public:
  static constexpr int kMovieSlots = 10;
  static constexpr int kMaxFocusRequests = 20;
  static constexpr uint32_t kMeshCacheLimit = 65536;
  static constexpr uint32_t kRenderFlags = 0x111;
  static constexpr float kCurveTolerance = 5.0f;

  ScaleformGFxManager();
  ~ScaleformGFxManager() override;
  static ScaleformGFxManager* sInstance;

  const char* GetName() const override { return "ScaleformGFxManager"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;

  // What the loader set-up uses; set before CreateLoader. Either may be
  // null: no renderer then, and the interface's answers are missing.
  static void SetInterface(ZanvilScaleformInterface* object);
  static ZanvilScaleformInterface* Interface();
  static void SetRenderBackend(MovieRenderBackend* backend);
  // The kit loader with the game's states, the renderer, the five resource
  // handlers and the pointer's move and button hooks (the pointer module's
  // Start clears them, so this runs after it). Once; later calls do nothing.
  void CreateLoader();
  // Takes the manager's hooks off the pointer.
  static void UnhookPointer();
  bool HasLoader() const { return mHasLoader; }
  static ScaleformRenderer* Renderer();
  static void InstallFonts();
  static void FlushMeshCache();
  static const std::vector<MovieFontMapping>& FontMap();
  static int32_t FontLibraryFonts();
  static MovieSlot* FontMovie();
  static const MovieGlyphCache& GlyphCache();

  // --- Slots -----------------------------------------------------------------
  static MovieSlot* LoadMovie(const char* file, int32_t drawLevel, uint32_t flags);
  // Always false, as callers ignore it.
  static bool ReleaseMovie(MovieSlot* slot);
  static bool IsMovieLoaded(const char* file);
  static void ClearMovieSlot(MovieSlot* slot);
  static void SortMovieSlots();
  static void SetDrawLevel(MovieSlot* slot, int32_t level);
  // Fades all the movie draws (0 invisible, 1 as drawn; clamped).
  static void SetMovieAlpha(const MovieSlot* slot, float alpha);
  static void UpdateViewports();
  static void SetMovieViewport(MovieSlot* slot);
  static MovieSlot* Slot(int index);
  static const MovieSlot* const* DrawOrder();
  // Every movie file loaded since the start, once each, in load order.
  static const std::vector<std::string>& OpenedMovies();

  // --- Frames ------------------------------------------------------------------
  static void AdvanceMovies(bool fixedUpdate);
  static void DisplayMovies();
  // Runs the kit's scripted player (if any) by the frame's time.
  static void Advance(float seconds);

  // --- Focus -------------------------------------------------------------------
  static bool RequestInputFocus(int32_t level, const void* owner, const char* sourceFile, int32_t sourceLine);
  static void ReleaseInputFocus(const void* owner);
  static int32_t FocusLevel();
  static int32_t FocusRequestCount();
  static bool HasFocusAbove(int32_t level);

  // --- Input (pixels of the back buffer) ------------------------------------------
  static void OnMouseMove(int32_t x, int32_t y, int32_t mouseIndex);
  // 0 nothing claims the pointer; 1 or 2 the flag of the highest hit movie.
  static int32_t OnMouseDown(int32_t mouseIndex, int32_t x, int32_t y, uint32_t buttons);
  static int32_t OnMouseUp(int32_t mouseIndex, int32_t x, int32_t y, uint32_t buttons);
  // Mouse 0 at (x, y) of the 800 x 450 pointer space, the gameplay input's
  // units: the place is turned into back-buffer pixels, as the movies' hit
  // test takes it.
  static int32_t OnMouseDown(float x, float y, uint32_t buttons);
  static int32_t OnMouseUp(float x, float y, uint32_t buttons);
  // Whether (x, y) of the pointer space is on a shape or button that a
  // movie taking input draws there (the HUD's bars and buttons, a menu).
  static bool PointerOnMovie(float x, float y);
  static const MoviePressRecord& Presses();
  // True when a key-stop movie took the key.
  static bool OnKeyDown(uint32_t keyCode);
  static bool OnKeyUp(uint32_t keyCode);
  // The player's Back: works the Back button of the topmost screen that
  // takes input and shows one; false when none does.
  static bool PressBackButton();

  // Every slot freed, the focus table emptied, fonts and records cleared
  // (tests).
  static void ResetForTesting();

 private:
  bool mHasLoader = false;
};

// The game's entry for movie calls (movie, method name, arguments, reply)
// -> handled. Null removes it; calls are then unhandled.
using ExternalCallEntry = bool (*)(const MovieSlot* movie, const char* name, const MovieValue* args,
                                   int32_t count, MovieValue* reply);
void SetExternalCallEntry(ExternalCallEntry entry);

// Invokes `path` on a movie with a format of %d %f %s %ls %b; skipped (false)
// when the slot is null or empty.
bool InvokeMovie(const MovieSlot* slot, const char* path, const char* format = "",
                 const std::vector<MovieValue>& values = {}, MovieValue* result = nullptr);
// The same with the values as they are, arrays included (no format).
bool InvokeMovieArgs(const MovieSlot* slot, const char* path, const std::vector<MovieValue>& args,
                     MovieValue* result = nullptr);

#endif  // ZANVIL_FRONTEND_GFX_GFX_MANAGER_H_
