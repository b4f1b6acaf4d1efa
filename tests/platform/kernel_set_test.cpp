// The kernel sets: the switch narrows and never widens. The fast-path
// differentials run once a set (tests/CMakeLists.txt registers them again
// under PELVAN_KERNELS for each narrower set).
#include "kernel_set.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using platform::hosted::KernelSet;
using platform::hosted::narrowed_kernel_set;

TEST(KernelSet, TheSwitchNarrowsAndNeverWidens) {
    const struct {
        KernelSet widest;
        const char* asked;
        KernelSet wanted;
    } cases[] = {
        {KernelSet::avx512, nullptr, KernelSet::avx512}, {KernelSet::avx512, "", KernelSet::avx512},
        {KernelSet::avx512, "avx2", KernelSet::avx2},    {KernelSet::avx512, "sse42", KernelSet::sse42},
        {KernelSet::avx512, "plain", KernelSet::plain},  {KernelSet::avx2, "avx512", KernelSet::avx2},
        {KernelSet::sse42, "avx2", KernelSet::sse42},    {KernelSet::plain, "avx512", KernelSet::plain},
        {KernelSet::avx2, "AVX2 ", KernelSet::avx2},     {KernelSet::avx2, "widest", KernelSet::avx2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(narrowed_kernel_set(c.widest, c.asked), c.wanted) << (c.asked ? c.asked : "(unset)");
}

// Where the tests ask for a set, it is in force or the processor lacks it:
// a misspelt name in the registration would test the widest set twice.
TEST(KernelSet, TheSetAskedForIsInForce) {
    const char* asked = std::getenv("PELVAN_KERNELS");
    const KernelSet in_force = platform::hosted::kernel_set();
    EXPECT_LE(static_cast<int>(in_force), static_cast<int>(platform::hosted::widest_kernel_set()));
    if (asked == nullptr) {
        EXPECT_EQ(in_force, platform::hosted::widest_kernel_set());
        return;
    }
    if (in_force == platform::hosted::widest_kernel_set() && std::string(asked) != kernel_set_name(in_force))
        GTEST_SKIP() << "this processor lacks the set " << asked;
    EXPECT_EQ(std::string(kernel_set_name(in_force)), asked);
}

}  // namespace
