/*
 * Converts single values between float and the 16-bit formats binary16 and bfloat16 by moving and
 * rebiasing bit fields in integers. It needs no F16C instructions, so the scalar kernels can use
 * it.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace klarinto::asr {

// IEEE binary16 ⇄ binary32, exact for every value (subnormals, infinities, NaN).
inline float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantissa = h & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // 112 is the difference of the exponent biases, 127 - 15: 0x3c00 has exponent 15, which
        // becomes 127 and gives 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        exponent = 113;
        // Shifts the leading one up to bit 10, the implicit bit. Mantissa 1 takes ten shifts, so
        // the exponent ends at 103, which is 2^-24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Round to nearest even.
inline std::uint16_t floatToHalf(float f)
{
    std::uint32_t x;
    std::memcpy(&x, &f, sizeof x);
    const std::uint16_t sign = std::uint16_t((x >> 16) & 0x8000u);
    const std::uint32_t absBits = x & 0x7fffffffu;
    if (absBits >= 0x7f800000u) // inf or NaN
        return sign | 0x7c00u | (absBits > 0x7f800000u ? 0x200u : 0u);
    if (absBits >= 0x477ff000u) // rounds to ≥ 65520: overflow
        return sign | 0x7c00u;
    if (absBits < 0x38800000u) { // subnormal or zero in half
        // Below 2^-25, half the smallest subnormal. Exactly 2^-25 goes on, and its tie rounds to
        // even, also zero.
        if (absBits < 0x33000000u) return sign;
        const std::uint32_t exponent = absBits >> 23;
        const std::uint32_t mantissa = (absBits & 0x7fffffu) | 0x800000u;
        const std::uint32_t shift = 126 - exponent; // 14..24
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
        return sign | std::uint16_t(half);
    }
    std::uint32_t half = ((absBits >> 13) - (112u << 10));
    const std::uint32_t rest = absBits & 0x1fffu;
    // A carry out of a full mantissa moves into the exponent, which gives the right next value;
    // the overflow test above keeps it from reaching infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return sign | std::uint16_t(half);
}

inline float bf16ToFloat(std::uint16_t b)
{
    // bfloat16 is the upper half of a binary32, so widening is exact: 0x3f80 becomes 1.0.
    const std::uint32_t bits = std::uint32_t(b) << 16;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace klarinto::asr
