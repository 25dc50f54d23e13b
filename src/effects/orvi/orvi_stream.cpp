/*
 * Holds the process-wide serial counter that OrviNextSerial advances and returns.
 */
#include "effects/orvi/orvi_stream.h"

uint32_t OrviSerial = 0x12345678u;
