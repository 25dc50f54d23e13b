#include "gameplay/objects/level_objects.h"

namespace {
int g_videoPlayers = 0;
}

DobVideoPlayer::DobVideoPlayer() { ++g_videoPlayers; }
DobVideoPlayer::~DobVideoPlayer() { --g_videoPlayers; }
bool DobVideoPlayer::Exists() { return g_videoPlayers > 0; }
