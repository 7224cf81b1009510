// Processor extensions the library may use, their detection, the floating
// point set-up of each thread and the cosine tables of the signal transforms.
#pragma once

#include <cstdint>

constexpr std::uint32_t ProcessorMMX = 0x00000002;
constexpr std::uint32_t ProcessorSSE = 0x00000008;  // with the MMX extensions of the same generation
constexpr std::uint32_t ProcessorSSE2 = 0x00000010;
constexpr std::uint32_t ProcessorSSE3 = 0x00000020;

// The extensions the library's processor-specific routines may use. A plain
// variable: set at start-up and by the enable/disable exports, read without
// locking.
extern std::uint32_t EnabledProcessorTypes;

// Replaces EnabledProcessorTypes with what this processor (and the operating
// system) can run, found by trial execution.
void DetectProcessorTypes();

// Resets the x87 unit (all exceptions masked, 64-bit precision, round to
// nearest) and, with ProcessorSSE enabled, sets MXCSR to round to nearest.
void InitFloatingPointUnit();

// MXCSR as it is now, 0 where the processor has none; for checking the set-up.
std::uint32_t ReadMxcsr();
void WriteMxcsr(std::uint32_t value);

constexpr int CosineTableLevels = 11;  // levels 1..11, 2^level entries each

struct CosineTables {
  // All levels back to back: level L starts at 2^L - 2 and has 2^L entries.
  float Values[(2 << CosineTableLevels) - 2];
  double CosQuarterPi;     // cos(pi / 4)
  double TwoCosQuarterPi;  // 2 cos(pi / 4)
  float MatrixA[4][4];     // cos(v (2u + 1) pi / 8), column 0 halved
  float MatrixB[4][4];     // cos((2v + 1) u pi / 8)
};

void BuildCosineTables();
const CosineTables& GetCosineTables();
// The table of `level` (1..11): 2^level values cos((2k + 1) pi / (4 n)).
const float* CosineTable(int level);
