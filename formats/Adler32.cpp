#include "formats/Adler32.h"

#include <zlib.h>

#include "platform/Processors.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELL_ADLER_AVX2 1
#endif

namespace vell {

namespace {

constexpr uint32_t Base = 65521;
// The most bytes whose sums fit in 32 bits before they are reduced (zlib's NMAX).
constexpr size_t MaxRun = 5552;

#ifdef VELL_ADLER_AVX2

// 32 bytes a step: s1 gains their sum, s2 their sum weighted 32..1 plus 32 times s1 before the step.
__attribute__((target("avx2"))) uint32_t Adler32Avx2(uint32_t adler, const uint8_t* p, size_t n) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    constexpr size_t Block = 32;
    size_t blocks = n / Block;
    n -= blocks * Block;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                             16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (blocks > 0) {
        size_t run = blocks < MaxRun / Block ? blocks : MaxRun / Block;
        blocks -= run;
        // s1 as it stood before each step, summed over the steps: times 32 it is s2's share of s1.
        __m256i prefix = _mm256_setr_epi32(int(s1 * uint32_t(run)), 0, 0, 0, 0, 0, 0, 0);
        __m256i sum1 = zero;
        __m256i sum2 = _mm256_setr_epi32(int(s2), 0, 0, 0, 0, 0, 0, 0);
        do {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            prefix = _mm256_add_epi32(prefix, sum1);
            sum1 = _mm256_add_epi32(sum1, _mm256_sad_epu8(bytes, zero));
            sum2 = _mm256_add_epi32(sum2, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
            p += Block;
        } while (--run > 0);
        sum2 = _mm256_add_epi32(sum2, _mm256_slli_epi32(prefix, 5));
        alignas(32) uint32_t a[8], b[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(a), sum1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(b), sum2);
        uint32_t t1 = 0, t2 = 0;
        for (int i = 0; i < 8; ++i)
            t1 += a[i], t2 += b[i];
        s1 = (s1 + t1) % Base;
        s2 = t2 % Base;
    }
    // The tail, fewer than 32 bytes: no reduction needed until the end.
    for (size_t i = 0; i < n; ++i) {
        s1 += p[i];
        s2 += s1;
    }
    s1 %= Base;
    s2 %= Base;
    return s1 | (s2 << 16);
}

#endif

} // namespace

uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t n) {
#ifdef VELL_ADLER_AVX2
    if (n >= 64 && HaveAvx2()) return Adler32Avx2(adler, data, n);
#endif
    return uint32_t(adler32_z(adler, data, n));
}

} // namespace vell
