#pragma once

#include <immintrin.h>

namespace quorvel::engine::vectors {

// e^x for x ≤ 0 (the Cephes polynomial of the f32 softmax, relative error about 2e-7), eight and sixteen at a
// time; below −87 it gives e^−87. Shared by the vector kernels' softmaxes.
__attribute__((target("avx2,fma"))) inline __m256 expNonPositive8(__m256 x)
{
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(_mm256_mul_ps(p, r), r, _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i power = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(power));
}

__attribute__((target("avx512f"))) inline __m512 expNonPositive16(__m512 x)
{
    x = _mm512_max_ps(x, _mm512_set1_ps(-87.0f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(_mm512_mul_ps(p, r), r, _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    return _mm512_scalef_ps(p, n);   // × 2^n
}

// The operations the GELU below takes, eight and sixteen lanes wide.
struct EightLanes {
    using Float = __m256;
    __attribute__((target("avx2,fma"))) static Float all(float v) { return _mm256_set1_ps(v); }
    __attribute__((target("avx2,fma"))) static Float add(Float a, Float b) { return _mm256_add_ps(a, b); }
    __attribute__((target("avx2,fma"))) static Float mul(Float a, Float b) { return _mm256_mul_ps(a, b); }
    __attribute__((target("avx2,fma"))) static Float div(Float a, Float b) { return _mm256_div_ps(a, b); }
    __attribute__((target("avx2,fma"))) static Float fmadd(Float a, Float b, Float c) { return _mm256_fmadd_ps(a, b, c); }
    __attribute__((target("avx2,fma"))) static Float fnmadd(Float a, Float b, Float c) { return _mm256_fnmadd_ps(a, b, c); }
    __attribute__((target("avx2,fma"))) static Float abs(Float a) { return _mm256_andnot_ps(all(-0.0f), a); }
    __attribute__((target("avx2,fma"))) static Float negate(Float a) { return _mm256_xor_ps(a, all(-0.0f)); }
    // `magnitude` (not negative) with the sign of `sign`.
    __attribute__((target("avx2,fma"))) static Float withSignOf(Float magnitude, Float sign)
    {
        return _mm256_or_ps(magnitude, _mm256_and_ps(sign, all(-0.0f)));
    }
    __attribute__((target("avx2,fma"))) static Float exp(Float a) { return expNonPositive8(a); }
};

struct SixteenLanes {
    using Float = __m512;
    __attribute__((target("avx512f"))) static __m512i bits(Float a) { return _mm512_castps_si512(a); }
    __attribute__((target("avx512f"))) static Float all(float v) { return _mm512_set1_ps(v); }
    __attribute__((target("avx512f"))) static Float add(Float a, Float b) { return _mm512_add_ps(a, b); }
    __attribute__((target("avx512f"))) static Float mul(Float a, Float b) { return _mm512_mul_ps(a, b); }
    __attribute__((target("avx512f"))) static Float div(Float a, Float b) { return _mm512_div_ps(a, b); }
    __attribute__((target("avx512f"))) static Float fmadd(Float a, Float b, Float c) { return _mm512_fmadd_ps(a, b, c); }
    __attribute__((target("avx512f"))) static Float fnmadd(Float a, Float b, Float c) { return _mm512_fnmadd_ps(a, b, c); }
    __attribute__((target("avx512f"))) static Float abs(Float a)
    {
        return _mm512_castsi512_ps(_mm512_andnot_si512(bits(all(-0.0f)), bits(a)));
    }
    __attribute__((target("avx512f"))) static Float negate(Float a)
    {
        return _mm512_castsi512_ps(_mm512_xor_si512(bits(a), bits(all(-0.0f))));
    }
    __attribute__((target("avx512f"))) static Float withSignOf(Float magnitude, Float sign)
    {
        return _mm512_castsi512_ps(_mm512_or_si512(bits(magnitude), _mm512_and_si512(bits(sign), bits(all(-0.0f)))));
    }
    __attribute__((target("avx512f"))) static Float exp(Float a) { return expNonPositive16(a); }
};

// The exact-form GELU, x·(1 + erf(x/√2))/2, with erf from Abramowitz–Stegun 7.1.26 (absolute error below 1.5e-7),
// a register at a time, in place: the product epilogues apply it to rows as short as one register, where a loop
// left to the compiler runs its scalar remainder. The same operations in the same order at either width, so that a
// value's result does not depend on the width that computed it. (In place, by reference: a template without the
// width's target may not take or return its vectors by value; it is only ever inlined into a function of one width.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <class Lanes>
inline __attribute__((always_inline)) void gelu(typename Lanes::Float &x)
{
    const auto z = Lanes::mul(Lanes::abs(x), Lanes::all(0.70710678118654752f));
    const auto t = Lanes::div(Lanes::all(1.0f), Lanes::fmadd(z, Lanes::all(0.3275911f), Lanes::all(1.0f)));
    auto poly = Lanes::fmadd(t, Lanes::all(1.061405429f), Lanes::all(-1.453152027f));
    poly = Lanes::fmadd(poly, t, Lanes::all(1.421413741f));
    poly = Lanes::fmadd(poly, t, Lanes::all(-0.284496736f));
    poly = Lanes::fmadd(poly, t, Lanes::all(0.254829592f));
    poly = Lanes::mul(poly, t);
    const auto erfAbs = Lanes::fnmadd(poly, Lanes::exp(Lanes::mul(Lanes::negate(z), z)), Lanes::all(1.0f));
    x = Lanes::mul(Lanes::mul(x, Lanes::all(0.5f)), Lanes::add(Lanes::withSignOf(erfAbs, x), Lanes::all(1.0f)));
}
#pragma GCC diagnostic pop

__attribute__((target("avx2,fma"))) inline __m256 gelu8(__m256 x)
{
    gelu<EightLanes>(x);
    return x;
}

__attribute__((target("avx512f"))) inline __m512 gelu16(__m512 x)
{
    gelu<SixteenLanes>(x);
    return x;
}

} // namespace quorvel::engine::vectors
