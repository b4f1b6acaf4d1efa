/*
 * Settles which block kernels a run uses: the processor is probed once, PELVAN_KERNELS may lower
 * the result, and the first call to kernel_set fixes the choice, so later changes to the variable
 * do nothing.
 */
#include "kernel_set.h"

#include <stdlib.h>
#include <string.h>

namespace platform::hosted {

namespace {

// In the order of KernelSet, whose values index this table: a new set needs the same place in
// both.
constexpr const char* names[] = {"plain", "sse42", "avx2", "avx512"};
constexpr int set_count = sizeof names / sizeof names[0];

KernelSet widest_of_this_processor() {
#if defined(__x86_64__) || defined(__i386__)
    const bool sse42 = __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("ssse3") &&
                       __builtin_cpu_supports("pclmul");
    // Each set requires the one below it, so comparing sets as numbers tells which includes which.
    const bool avx2 = sse42 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                      __builtin_cpu_supports("bmi");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    if (avx512) return KernelSet::avx512;
    if (avx2) return KernelSet::avx2;
    if (sse42) return KernelSet::sse42;
#endif
    return KernelSet::plain;
}

}  // namespace

KernelSet widest_kernel_set() {
    static const KernelSet widest = widest_of_this_processor();
    return widest;
}

KernelSet narrowed_kernel_set(KernelSet widest, const char* asked) {
    if (asked == nullptr) return widest;
    // With avx2 (2) as widest, "sse42" (1) gives sse42 and "avx512" (3) stays avx2.
    for (int i = 0; i < set_count; ++i)
        if (strcmp(asked, names[i]) == 0) return i < static_cast<int>(widest) ? static_cast<KernelSet>(i) : widest;
    return widest;
}

KernelSet kernel_set() {
    static const KernelSet chosen = narrowed_kernel_set(widest_kernel_set(), getenv("PELVAN_KERNELS"));
    return chosen;
}

const char* kernel_set_name(KernelSet set) { return names[static_cast<int>(set)]; }

}  // namespace platform::hosted
