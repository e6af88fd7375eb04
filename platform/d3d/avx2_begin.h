// Opens the AVX2 part of a translation unit of the platform layer: every
// function defined from here to platform/d3d/avx2_end.h is compiled for AVX2
// and must be reached only when the processor has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
