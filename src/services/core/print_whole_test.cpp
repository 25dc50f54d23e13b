#include "services/core/print_whole.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string>& Pieces() {
  static std::vector<std::string> pieces;
  return pieces;
}

int32_t Capture(int32_t /*channel*/, const char* text) {
  Pieces().emplace_back(text);
  return 0;
}

// Texts far past the formatting buffer, with two- and three-byte characters
// at every cut, reach the device whole and never with a broken character.
TEST(PrintWholeTest, LongTextsArriveWholeInPiecesThatKeepTheirCharacters) {
  unsetenv("PRINT_DEVICE");
  unsetenv("PRINT_CHANNEL");
  Plim::ResetPrintForTesting();
  Plim::PrintInit();
  Plim::RegisterPrintDevice(2, "print_dev_capture", &Capture);
  Plim::SetPrintDeviceEnabled(2, true);
  for (const std::string& unit : {std::string("a"), std::string("\xc3\xa9"), std::string("\xe2\x82\xac")}) {
    SCOPED_TRACE(unit);
    std::string text = "zanvil: the levels are ";
    while (text.size() < 1000) text += unit;
    text += " [end]\n";
    Pieces().clear();
    Plim::PrintWhole(Plim::kPrintChAlert, "%s", text.c_str());
    std::string joined;
    for (const std::string& piece : Pieces()) {
      EXPECT_LT(piece.size(), Plim::kPrintBufferSize);
      EXPECT_NE(0x80, static_cast<unsigned char>(piece[0]) & 0xC0) << "a piece starts inside a character";
      joined += piece;
    }
    EXPECT_EQ(text, joined);
  }
  Plim::ResetPrintForTesting();
}

}  // namespace
