#include "core/processor.h"

#include <cmath>
#include <numbers>

#include "platform/fault_guard.h"

std::uint32_t EnabledProcessorTypes = 0;

namespace {

constexpr std::uint32_t AlignmentCheckFlag = 0x40000;  // EFLAGS bit 18
constexpr std::uint32_t FeatureMMX = 1u << 23;         // CPUID.1:EDX
constexpr std::uint32_t FeatureSSE = 1u << 25;         // CPUID.1:EDX
constexpr std::uint32_t FeatureSSE2 = 1u << 26;        // CPUID.1:EDX
constexpr std::uint32_t FeatureSSE3 = 1u << 0;         // CPUID.1:ECX
constexpr std::uint32_t MmxAllOnes = 0xFFFFFFFFu;
constexpr std::uint32_t PinsrwResult = 0xFFFF0000u;  // word 0 of all ones replaced by 0
constexpr std::uint32_t MxcsrRoundingMask = 0x6000;

CosineTables Tables;

#if defined(__x86_64__) || defined(__i386__)

// i686 code is built for processors without MMX or SSE; only the trial
// functions may name their registers.
#if defined(__i386__)
#define KURA_TARGET_MMX __attribute__((target("mmx")))
#define KURA_TARGET_SSE __attribute__((target("mmx,sse")))
#else
#define KURA_TARGET_MMX
#define KURA_TARGET_SSE
#endif

// Whether the alignment-check flag can be toggled: the oldest 32-bit
// processors keep it fixed. The original flags are back in place before any
// other memory access, so the check flag never meets an unaligned access.
bool CanToggleAlignmentCheck() {
#if defined(__x86_64__)
  std::uint64_t before, after;
  // Step over the red zone: the compiler may keep locals below the stack pointer.
  asm volatile(
      "leaq -128(%%rsp), %%rsp\n\t"
      "pushfq\n\t"
      "popq %0\n\t"
      "movq %0, %1\n\t"
      "xorq %2, %1\n\t"
      "pushq %1\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "popq %1\n\t"
      "pushq %0\n\t"
      "popfq\n\t"
      "leaq 128(%%rsp), %%rsp"
      : "=&r"(before), "=&r"(after)
      : "i"(AlignmentCheckFlag)
      : "cc");
#else
  std::uint32_t before, after;
  asm volatile(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl %2, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after)
      : "i"(AlignmentCheckFlag)
      : "cc");
#endif
  return ((before ^ after) & AlignmentCheckFlag) != 0;
}

struct CpuidResult {
  std::uint32_t Eax, Ebx, Ecx, Edx;
};

CpuidResult Cpuid(std::uint32_t leaf) {
  CpuidResult r;
  asm volatile("cpuid" : "=a"(r.Eax), "=b"(r.Ebx), "=c"(r.Ecx), "=d"(r.Edx) : "a"(leaf), "c"(0u) : "memory");
  return r;
}

// Compares an MMX register with itself (all ones) and reads its low half.
KURA_TARGET_MMX std::uint32_t TryMmx() {
  std::uint32_t low;
  asm volatile(
      "pcmpeqb %%mm0, %%mm0\n\t"
      "movd %%mm0, %0\n\t"
      "emms"
      : "=r"(low)
      :
      : "mm0", "memory");
  return low;
}

// Runs SSE instructions, then the SSE-generation MMX extension PINSRW on an
// all-ones MMX register; an operating system without SSE support faults here.
KURA_TARGET_SSE std::uint32_t TrySse() {
  std::uint32_t low;
  asm volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      "xorps %%xmm1, %%xmm1\n\t"
      "cmpeqps %%xmm0, %%xmm0\n\t"
      "movhlps %%xmm1, %%xmm0\n\t"
      "pcmpeqb %%mm0, %%mm0\n\t"
      "pinsrw $0, %1, %%mm0\n\t"
      "movd %%mm0, %0\n\t"
      "emms"
      : "=r"(low)
      : "r"(0u)
      : "xmm0", "xmm1", "mm0", "memory");
  return low;
}

// Runs under a fault guard; `context` is the flag set found so far, which
// survives a fault in a later probe.
void ProbeExtensions(void* context) {
  auto* found = static_cast<volatile std::uint32_t*>(context);
  if (Cpuid(0).Eax == 0) return;
  const CpuidResult features = Cpuid(1);
  if ((features.Edx & FeatureMMX) && TryMmx() == MmxAllOnes) *found = *found | ProcessorMMX;
  if (!(features.Edx & FeatureSSE)) return;
  if (TrySse() != PinsrwResult) return;
  *found = *found | ProcessorSSE;
  if (!(features.Edx & FeatureSSE2)) return;
  *found = *found | ProcessorSSE2;
  if (features.Ecx & FeatureSSE3) *found = *found | ProcessorSSE3;
}

#endif  // x86

}  // namespace

void DetectProcessorTypes() {
  EnabledProcessorTypes = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (!CanToggleAlignmentCheck()) return;
  volatile std::uint32_t found = 0;
  platform::GuardedCall(ProbeExtensions, const_cast<std::uint32_t*>(&found));
  EnabledProcessorTypes = found;
#endif
}

std::uint32_t ReadMxcsr() {
#if defined(__x86_64__) || defined(__i386__)
  std::uint32_t value = 0;
  asm volatile("stmxcsr %0" : "=m"(value));
  return value;
#else
  return 0;
#endif
}

void WriteMxcsr(std::uint32_t value) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("ldmxcsr %0" : : "m"(value));
#else
  (void)value;
#endif
}

void InitFloatingPointUnit() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("fninit");
  if (EnabledProcessorTypes & ProcessorSSE) WriteMxcsr(ReadMxcsr() & ~MxcsrRoundingMask);
#endif
}

void BuildCosineTables() {
  constexpr double pi = std::numbers::pi;
  for (int level = 1; level <= CosineTableLevels; ++level) {
    const int n = 1 << level;
    float* table = Tables.Values + (n - 2);
    // The angle is accumulated, not recomputed, as the transforms expect.
    double angle = pi / (4.0 * n);
    const double step = pi / (2.0 * n);
    for (int k = 0; k < n; ++k) {
      table[k] = static_cast<float>(std::cos(angle));
      angle += step;
    }
  }
  Tables.CosQuarterPi = std::cos(pi / 4.0);
  Tables.TwoCosQuarterPi = 2.0 * std::cos(pi / 4.0);
  for (int u = 0; u < 4; ++u) {
    for (int v = 0; v < 4; ++v) {
      const double a = std::cos(v * (2 * u + 1) * pi / 8.0);
      Tables.MatrixA[u][v] = static_cast<float>(v == 0 ? a * 0.5 : a);
      Tables.MatrixB[u][v] = static_cast<float>(std::cos((2 * v + 1) * u * pi / 8.0));
    }
  }
}

const CosineTables& GetCosineTables() { return Tables; }

const float* CosineTable(int level) {
  if (level < 1 || level > CosineTableLevels) return nullptr;
  return Tables.Values + ((1 << level) - 2);
}
