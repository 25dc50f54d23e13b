// The gameplay half of the program, put together. Static construction
// builds the game's modules (the game objects' module with its plug-ins, the
// physics manager, the Game module with the gameplay statics, the level
// types' clients); after the game services exist, `StartGameLevel` asks the
// streaming system for a level stream, and when it is in applies the level's
// layout, shows the HUD movies and hands the Game its play world and movie
// calls. Until the level driver and the HUD of the game land, this is what
// loads a level and what the HUD is.
//
// The run report keeps what a person would have seen: the level, its
// objects, how long play ran and how far the objects moved in it.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

// Static construction's gameplay step; its reverse.
void ConstructGameModules();
void DestroyGameModules();

// The level the program starts in until the level table chooses.
constexpr const char* kStartLevelStream = "Levels/Demo.str";

// Asks for the level stream (a path in the game's archives) to load into the
// chapter slot. False, with a report, when no chapter slot exists.
bool StartGameLevel(const char* stream);
// Unloads the level and the HUD movies; before the framework shuts down.
void StopGameLevel();

// Once per rendered frame: the interface movies advance by the frame's time.
void AdvanceGameMovies(const int32_t* renderTime);

struct GameRunReport {
  std::string level;         // "" until a level was applied
  int32_t objects = 0;       // live game objects when the level went in
  int32_t plays = 0;         // times play started
  double secondsPlayed = 0;  // game time simulated in play, all plays
  int32_t objectsMoved = 0;  // objects that moved at least 0.1 units in a play
  double farthestMove = 0;   // the largest distance one object moved in a play
  std::string farthestObject;
};
const GameRunReport& GetGameRunReport();
