#pragma once

// Runtime selection of the AVX2 kernels. Every AVX2 kernel has a plain C++ twin that defines its
// result; the twin runs when the CPU lacks AVX2 or when SIMD is switched off (tests use this to
// compare both paths).
namespace OKAVision {

// True when the CPU supports AVX2 and SIMD kernels are not switched off.
bool UseAvx2();

// Switches the SIMD kernels off or back on for the whole process (default: on).
void SetSimdEnabled(bool enabled);

// True when the CPU itself supports AVX2, whatever the switch says.
bool CpuHasAvx2();

// True when the CPU supports fused multiply-add. Kernels that use it check this besides
// UseAvx2(); as it rounds differently, they use it only where a bound on its error decides
// the result, which stays that of the plain code.
bool CpuHasFma();

// True when the CPU supports AVX-512 with its 64-bit population count (AVX512F and
// AVX512VPOPCNTDQ) and neither the SIMD kernels nor the AVX-512 ones are switched off. Kernels
// of this kind have the same plain twin as the AVX2 ones.
bool UseAvx512Popcount();

// True when the CPU itself supports AVX512F and AVX512VPOPCNTDQ, whatever the switch says.
bool CpuHasAvx512Popcount();

// True when the CPU supports AVX512F and neither the SIMD kernels nor the AVX-512 ones are
// switched off. Kernels of this kind give the results of their AVX2 and plain twins.
bool UseAvx512();

// True when the CPU itself supports AVX512F, whatever the switches say.
bool CpuHasAvx512();

// As UseAvx512(), for kernels that also need the byte and word instructions (AVX512BW).
bool UseAvx512Bw();

// True when the CPU itself supports AVX512F and AVX512BW, whatever the switches say.
bool CpuHasAvx512Bw();

// Switches the AVX-512 kernels off or back on for the whole process (default: on); the AVX2
// ones then run where they would otherwise (tests use this to compare both).
void SetAvx512Enabled(bool enabled);

}  // namespace OKAVision
