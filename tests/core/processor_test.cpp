/*
 * Checks the cosine tables made by BuildCosineTables and, on x86, InitFloatingPointUnit. Each
 * level L holds 2^L cosines of odd multiples of pi / (4 * 2^L), levels are stored back to back,
 * and CosineTable returns null outside 1 to CosineTableLevels. The 4x4 matrices are sampled at
 * transposed pairs to pin down row order. The FPU fixture saves the enabled processor set, MXCSR
 * and the x87 control word around each test, because InitFloatingPointUnit changes the calling
 * thread's floating-point state.
 */
#include "core/processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;

TEST(CosineTables, EveryLevelHoldsCosinesOfOddMultiplesOfItsBaseAngle) {
  BuildCosineTables();
  for (int level = 1; level <= CosineTableLevels; ++level) {
    // Level 1 gives n = 2 and angles pi/8 and 3pi/8; each level doubles the count.
    const int n = 1 << level;
    const float* table = CosineTable(level);
    ASSERT_NE(table, nullptr);
    for (int k = 0; k < n; ++k)
      ASSERT_NEAR(table[k], std::cos((2 * k + 1) * Pi / (4.0 * n)), 1e-6) << "level " << level << " k " << k;
  }
  EXPECT_EQ(CosineTable(0), nullptr);
  EXPECT_EQ(CosineTable(CosineTableLevels + 1), nullptr);
  EXPECT_EQ(CosineTable(2), CosineTable(1) + 2) << "levels are stored back to back";
}

TEST(CosineTables, ConstantsAndMatricesAreStoredRowByRow) {
  BuildCosineTables();
  const CosineTables& t = GetCosineTables();
  EXPECT_DOUBLE_EQ(t.CosQuarterPi, std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(t.TwoCosQuarterPi, std::sqrt(2.0));

  constexpr float Cos1 = 0.92387953f;  // cos(pi/8)
  constexpr float Cos2 = 0.70710678f;  // cos(2pi/8)
  constexpr float Cos3 = 0.38268343f;  // cos(3pi/8)
  struct Entry {
    int U, V;
    float A, B;
  };
  // Pairs such as [2][3] and [3][2] hold different values, so a table stored column by column
  // would fail.
  const Entry entries[] = {
      {0, 0, 0.5f, 1.0f},    {1, 0, 0.5f, Cos1},   {3, 0, 0.5f, Cos3},   {0, 1, Cos1, 1.0f},
      {1, 1, Cos3, Cos3},    {2, 1, -Cos3, -Cos2}, {3, 1, -Cos1, -Cos1}, {1, 2, -Cos2, -Cos3},
      {0, 3, Cos3, 1.0f},    {3, 3, -Cos3, -Cos3}, {2, 3, Cos1, Cos2},  {3, 2, Cos2, Cos1},
  };
  for (const Entry& e : entries) {
    EXPECT_NEAR(t.MatrixA[e.U][e.V], e.A, 1e-6) << "A[" << e.U << "][" << e.V << "]";
    EXPECT_NEAR(t.MatrixB[e.U][e.V], e.B, 1e-6) << "B[" << e.U << "][" << e.V << "]";
  }
}

#if defined(__x86_64__) || defined(__i386__)

// fnstcw stores the control word without first waiting on pending x87 exceptions.
std::uint16_t ReadX87ControlWord() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

void WriteX87ControlWord(std::uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }

// The MXCSR rounding-control field, bits 13 and 14; zero there means round to nearest.
constexpr std::uint32_t MxcsrRounding = 0x6000;
constexpr std::uint16_t X87Reset = 0x037F;  // all masked, 64-bit precision, to nearest

class FloatingPointUnit : public testing::Test {
protected:
  // Detection fills EnabledProcessorTypes. Tests overwrite that set to steer
  // InitFloatingPointUnit, and TearDown puts the detected set back.
  void SetUp() override {
    DetectProcessorTypes();
    Detected = EnabledProcessorTypes;
    SavedMxcsr = ReadMxcsr();
    SavedX87 = ReadX87ControlWord();
  }
  void TearDown() override {
    EnabledProcessorTypes = Detected;
    WriteMxcsr(SavedMxcsr);
    WriteX87ControlWord(SavedX87);
  }

  std::uint32_t Detected = 0;
  std::uint32_t SavedMxcsr = 0;
  std::uint16_t SavedX87 = 0;
};

TEST_F(FloatingPointUnit, ResetsX87AndClearsMxcsrRoundingOnlyWithSse) {
  // MXCSR exists only with SSE, so reading or writing it would fault on a processor without it.
  if (!(Detected & ProcessorSSE)) GTEST_SKIP() << "no SSE on this processor";
  // Clearing the rounding bits gives a baseline, so the test can tell that only those bits were
  // reset.
  const std::uint32_t base = SavedMxcsr & ~MxcsrRounding;

  WriteX87ControlWord(0x0C7F);  // toward zero, 24-bit precision
  WriteMxcsr(base | MxcsrRounding);
  EnabledProcessorTypes = ProcessorMMX | ProcessorSSE;
  InitFloatingPointUnit();
  EXPECT_EQ(ReadX87ControlWord(), X87Reset);
  EXPECT_EQ(ReadMxcsr(), base) << "only the rounding bits change";

  // 0x2000 sets only the low rounding bit, which selects rounding down.
  WriteMxcsr(base | 0x2000);
  EnabledProcessorTypes = ProcessorMMX;
  InitFloatingPointUnit();
  EXPECT_EQ(ReadMxcsr(), base | 0x2000) << "without SSE, MXCSR is left alone";
  EXPECT_EQ(ReadX87ControlWord(), X87Reset);
}

#endif

}  // namespace
