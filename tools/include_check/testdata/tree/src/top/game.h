/*
 * Declares a record class with one private count, zero at first.
 */
#ifndef ZANVIL_TOP_GAME_H_
#define ZANVIL_TOP_GAME_H_
class GameRecord {
  int mCount = 0;
};
#endif  // ZANVIL_TOP_GAME_H_
