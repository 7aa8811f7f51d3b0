// The conversions between a plug-in host's floats and the effect's doubles:
// every kernel, and the dispatched pair the adapters call, bit for bit against
// the language's own conversions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "effect/peak_scaler.h"
#include "effect/static_effect.h"

namespace {

struct Conversions {
    const char* name;
    void (*Widen)(const float*, double*, uint32_t);
    void (*Narrow)(const double*, float*, uint32_t);
};

void DispatchedWiden(const float* from, double* to, uint32_t count) { targeton::WidenSamples(from, to, count); }
void DispatchedNarrow(const double* from, float* to, uint32_t count) { targeton::NarrowSamples(from, to, count); }

std::vector<Conversions> AllConversions() {
    std::vector<Conversions> all;
    auto add = [&](const targeton::ChannelKernels* k) {
        if (k) all.push_back({k->name, k->Widen, k->Narrow});
    };
    add(&targeton::kPlainKernels);
    add(targeton::Sse2Kernels());
    add(targeton::Avx2Kernels());
    all.push_back({"dispatched", DispatchedWiden, DispatchedNarrow});
    return all;
}

// Doubles where rounding to float has something to decide: ties either way,
// overflow and its threshold, float subnormals and underflow, NaN payloads
// (quiet and signalling), infinities and zeros of both signs.
std::vector<double> DoubleSpecials() {
    const double floatMax = std::numeric_limits<float>::max();
    const double floatSmallest = std::numeric_limits<float>::denorm_min();
    std::vector<double> v = {0.0,
                             1.0 + 0x1p-24,      // tie, to even: 1.0
                             1.0 + 3 * 0x1p-24,  // tie, to even: up
                             1.0 + 0x1p-24 + 0x1p-52,
                             floatMax,
                             floatMax + 0x1p103,  // halfway to the next power: infinity
                             floatMax + 0x1p103 - 0x1p75,
                             1e300,
                             floatSmallest,
                             floatSmallest / 2,  // tie between 0 and the smallest subnormal
                             floatSmallest * 0.75,
                             1e-300,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::bit_cast<double>(uint64_t{0x7FF0000000000001}),  // signalling
                             std::bit_cast<double>(uint64_t{0x7FF8DEADBEEF1234}),
                             0.1,
                             2.0 / 3.0};
    const size_t positive = v.size();
    for (size_t i = 0; i < positive; ++i) v.push_back(-v[i]);
    return v;
}

std::vector<float> FloatSpecials() {
    std::vector<float> v = {0.0f,
                            1.0f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::bit_cast<float>(uint32_t{0x7F800001}),  // signalling
                            std::bit_cast<float>(uint32_t{0x7FC0BEEF}),
                            0.1f};
    const size_t positive = v.size();
    for (size_t i = 0; i < positive; ++i) v.push_back(-v[i]);
    return v;
}

// `count` values: the specials cycled through noise of several magnitudes.
template <typename T>
std::vector<T> Samples(std::mt19937_64& rng, const std::vector<T>& specials, size_t count) {
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<T> v(count);
    for (size_t k = 0; k < count; ++k)
        v[k] = k % 3 == 0 ? specials[(k / 3) % specials.size()] : static_cast<T>(uniform(rng) * std::ldexp(1.0, k % 9));
    return v;
}

std::vector<uint32_t> Lengths() {
    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n <= 40; ++n) lengths.push_back(n);
    for (uint32_t n : {63u, 64u, 65u, 1000u, 4095u, 4096u}) lengths.push_back(n);
    return lengths;
}

// Every kernel against static_cast, at every start alignment, and with the
// values on either side of the converted range left alone.
TEST(SampleConversion, EveryKernelGivesTheBitsOfTheLanguagesConversions) {
    std::mt19937_64 rng(20240611);
    const std::vector<double> doubleSpecials = DoubleSpecials();
    const std::vector<float> floatSpecials = FloatSpecials();
    for (const Conversions& kernels : AllConversions()) {
        for (uint32_t n : Lengths()) {
            const uint32_t fromOffset = n % 4, toOffset = (n / 4 + 1) % 4;
            SCOPED_TRACE(testing::Message() << kernels.name << " n=" << n);

            const std::vector<float> floats = Samples(rng, floatSpecials, n + 4);
            std::vector<double> widened(n + 4, -7.0);
            kernels.Widen(floats.data() + fromOffset, widened.data() + toOffset, n);
            for (uint32_t i = 0; i < n + 4; ++i) {
                const bool converted = i >= toOffset && i < toOffset + n;
                const double expected = converted ? static_cast<double>(floats[i - toOffset + fromOffset]) : -7.0;
                ASSERT_EQ(std::bit_cast<uint64_t>(widened[i]), std::bit_cast<uint64_t>(expected)) << "widened " << i;
            }

            const std::vector<double> doubles = Samples(rng, doubleSpecials, n + 4);
            std::vector<float> narrowed(n + 4, -7.0f);
            kernels.Narrow(doubles.data() + fromOffset, narrowed.data() + toOffset, n);
            for (uint32_t i = 0; i < n + 4; ++i) {
                const bool converted = i >= toOffset && i < toOffset + n;
                const float expected = converted ? static_cast<float>(doubles[i - toOffset + fromOffset]) : -7.0f;
                ASSERT_EQ(std::bit_cast<uint32_t>(narrowed[i]), std::bit_cast<uint32_t>(expected)) << "narrowed " << i;
            }
        }
    }
}

}  // namespace
