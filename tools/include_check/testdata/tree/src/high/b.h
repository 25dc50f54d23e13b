#ifndef ZANVIL_HIGH_B_H_
#define ZANVIL_HIGH_B_H_
#endif  // ZANVIL_HIGH_B_H_
