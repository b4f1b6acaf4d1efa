// The sets of block kernels the hosted builds choose from, narrowest first.
// The widest set the processor has is taken, once a run. The environment
// variable PELVAN_KERNELS (plain, sse42, avx2, avx512) narrows it, so that
// the bench and the tests can measure and check every narrower set on a
// wider machine; it never widens past what the processor has.
#pragma once

namespace platform::hosted {

enum class KernelSet { plain, sse42, avx2, avx512 };

// The set in force.
KernelSet kernel_set();
// The widest set this processor has.
KernelSet widest_kernel_set();
// `widest` narrowed as `asked` (PELVAN_KERNELS's value, or null) says: an
// unknown or empty value narrows nothing.
KernelSet narrowed_kernel_set(KernelSet widest, const char* asked);
const char* kernel_set_name(KernelSet set);
// Whether the set in force includes `set`.
inline bool kernels_include(KernelSet set) { return static_cast<int>(kernel_set()) >= static_cast<int>(set); }

}  // namespace platform::hosted
