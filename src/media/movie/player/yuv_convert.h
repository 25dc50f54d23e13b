// Planar YUV 4:2:0 to 32-bit B, G, R, A pixels (A = 255) with the movie
// tables: Y' = 1.164 (Y - 16); B += 2.018 (U - 128); G += -0.391 (U - 128)
// - 0.813 (V - 128); R += 1.596 (V - 128); each table entry rounded to a
// whole number (halves away from zero) and every sum saturated to 0-255.
//
// The same converter has packed and 16-bit modes: 0 packs each pixel pair as
// Y0, U, Y1, V (one 32-bit word); 2 to 7 write 5:6:5 pixels (red in the top
// bits) from the same tables, with a 2 x 2 ordered dither whose pattern
// alternates between rows, one pixel at a time (2, 3), two at a time (4, 5)
// or two rows at once (6, 7); the pairs give the same pixels. Mode 7 refuses
// widths above 1022 other than 1024 (answer 5); an unknown mode answers 6.
//
// Threading: pure function over caller memory. Bad input is answered: an odd
// Y pitch 2, a destination pitch not a multiple of 8 answers 3, a
// destination that is not 4-byte aligned 4; a destination 4 but not 8
// aligned starts one pixel later (the row's first pixel is lost); these
// three rules are those of mode 1, the 32-bit one. Widths are
// rounded down to even; a width or height of 0 or less converts nothing.
#ifndef ZANVIL_MEDIA_MOVIE_PLAYER_YUV_CONVERT_H_
#define ZANVIL_MEDIA_MOVIE_PLAYER_YUV_CONVERT_H_

#include <cstdint>

namespace qn::movie {

constexpr int32_t kYuvToYuyv = 0;
constexpr int32_t kYuvToBgra = 1;  // the mode the movie renderer draws with
constexpr int32_t kYuvToRgb565 = 2;
constexpr int32_t kYuvToRgb565Pairs = 4;
constexpr int32_t kYuvToRgb565Rows = 6;

// U and V have pitch y_pitch / 2 and advance after every second row.
int32_t ConvertYuv420(uint8_t* destination, int32_t mode, const uint8_t* y, const uint8_t* u,
                      const uint8_t* v, int32_t y_pitch, int32_t width, int32_t height,
                      int32_t destination_pitch);

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_PLAYER_YUV_CONVERT_H_
