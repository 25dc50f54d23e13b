// The movie module as the framework's start-up and shutdown reach it: the
// module "MoviePlayerKVT" of the movie player, which owns the process's job
// manager (started by the framework, shut down at the end) and plays the
// game's movies.
#ifndef ZANVIL_BOOT_STARTUP_MOVIE_PLAYER_H_
#define ZANVIL_BOOT_STARTUP_MOVIE_PLAYER_H_

#include "media/movie/player/movie_player_kvt.h"

#endif  // ZANVIL_BOOT_STARTUP_MOVIE_PLAYER_H_
