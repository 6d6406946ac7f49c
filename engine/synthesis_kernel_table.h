// The synthesis kernels, one row each. Everything else that names a kernel
// is expanded from these rows: the SynthesisKernel enum and the kernels'
// declarations, FillBuffer's choice and dispatch, the kernel tests, the
// benchmarks and the DLL's hot-path check. Adding a kernel is its source
// file, its line in engine/CMakeLists.txt and a row here.
//
// KQ_SYNTHESIS_KERNELS(X) calls X(Id, name, available, rank, fill[, remainders, sines]) once per row:
//   Id          its SynthesisKernel enumerator
//   name        its name in test messages, benchmark names and printed figures: lowercase letters and digits
//   available   bool(): this processor and system can run it; asked on every FillBuffer call, from any
//               thread, so it caches any costly probe and takes no lock
//   rank        FillBuffer runs the available kernel of the highest rank (the earlier row on a tie)
//   fill        FillFunction: writes the frames
//   remainders, sines
//               the kernel's own remainder and sine on their own, for tests; packed kernels only
// The functions live in namespace synthesis_detail.
//
// Macros only and no include: the hot-path check expands the rows with
// nothing but the preprocessor.
#pragma once

// clang-format off
#define KQ_SYNTHESIS_KERNELS(X)                                                   \
  X(Scalar, "scalar", AlwaysUsable, 0, FillScalar)                                \
  X(Sse2,   "sse2",   AlwaysUsable, 1, FillSse2,   RemaindersSse2, SinesSse2)     \
  X(Avx,    "avx",    AvxUsable,    2, FillAvx,    RemaindersAvx,  SinesAvx)      \
  /* every row ends in a backslash, so that a new row is one new line */
// clang-format on
