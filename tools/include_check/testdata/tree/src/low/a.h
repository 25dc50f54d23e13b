#ifndef ZANVIL_LOW_A_H_
#define ZANVIL_LOW_A_H_
#include "high/b.h"
#endif  // ZANVIL_LOW_A_H_
