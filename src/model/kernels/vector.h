// The vector types of the kernels: 256-bit vectors of integers or doubles,
// written once with the vector extensions of GCC and Clang.
//
// A Vec<T> holds 32 bytes of lanes of T. It is one native vector where the
// processor has 256-bit vectors (AVX2 on x86-64) and two 128-bit halves
// elsewhere (NEON on aarch64, SIMD128 on WebAssembly, or whatever the
// compiler makes of a 16-byte vector on another processor), so the kernels
// do not depend on the width of the processor's registers:
//
//   Vec<int32_t>:  lanes 0 .. 7
//   x86-64:        [ 0 1 2 3 4 5 6 7 ]          one ymm register
//   elsewhere:     [ 0 1 2 3 ] [ 4 5 6 7 ]      two 128-bit registers
//
// Lane-wise arithmetic, comparisons (masks of all ones or zeros, in lanes
// of signed integers of the lane's width) and selections are the same on
// both. Operations that move lanes across the middle of the vector, and the
// few whose best instruction differs between processors (a product's
// exact remainder, the widening products of the generator), are functions
// here with one body for each layout; every other line of a kernel is the
// same on every processor.
//
// On x86-64 the kernels run only where the processor has AVX2 and FMA
// (RunnableKernels): their functions, and every function here, carry the
// target attribute PA_KERNEL, and nothing else in the program does. An
// inline function of the rest of the program that a kernel calls is either
// inlined into the kernel or called as the program's own copy, compiled
// for the plain processor; no AVX2 instruction can reach code that runs
// without the check. The functions here are always inlined, so a call from
// code without the attribute does not compile.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define PA_KERNEL __attribute__((target("avx2,fma,popcnt")))
#define PA_VECTOR_PARTS 1
#elif defined(__aarch64__)
#include <arm_neon.h>
#define PA_KERNEL
#define PA_VECTOR_PARTS 2
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define PA_KERNEL
#define PA_VECTOR_PARTS 2
#else
#define PA_KERNEL
#define PA_VECTOR_PARTS 2
#endif

#define PA_VECTOR_INLINE __attribute__((always_inline)) inline PA_KERNEL

namespace vec {

// Native vectors a Vec is made of: one of 32 bytes, or two of 16.
inline constexpr int Parts = PA_VECTOR_PARTS;
inline constexpr int PartBytes = 32 / Parts;

template <class T>
struct NativeOf;
#define PA_VECTOR_NATIVE(T)                                   \
  template <>                                                 \
  struct NativeOf<T> {                                        \
    typedef T type __attribute__((vector_size(PartBytes)));   \
    typedef T half __attribute__((vector_size(PartBytes / 2))); \
    typedef T block __attribute__((vector_size(16)));           \
  };
PA_VECTOR_NATIVE(std::int16_t)
PA_VECTOR_NATIVE(std::uint16_t)
PA_VECTOR_NATIVE(std::int32_t)
PA_VECTOR_NATIVE(std::uint32_t)
PA_VECTOR_NATIVE(std::int64_t)
PA_VECTOR_NATIVE(std::uint64_t)
PA_VECTOR_NATIVE(double)
#undef PA_VECTOR_NATIVE
template <class T>
using Native = typename NativeOf<T>::type;
// A native vector of half the width: 8 or 16 bytes.
template <class T>
using NativeHalf = typename NativeOf<T>::half;
// 16 bytes: a 128-bit block.
template <class T>
using Block = typename NativeOf<T>::block;

// The lanes of a comparison's result: signed integers of the lane's width.
template <class T>
struct MaskOf;
template <> struct MaskOf<std::int16_t> { using type = std::int16_t; };
template <> struct MaskOf<std::uint16_t> { using type = std::int16_t; };
template <> struct MaskOf<std::int32_t> { using type = std::int32_t; };
template <> struct MaskOf<std::uint32_t> { using type = std::int32_t; };
template <> struct MaskOf<std::int64_t> { using type = std::int64_t; };
template <> struct MaskOf<std::uint64_t> { using type = std::int64_t; };
template <> struct MaskOf<double> { using type = std::int64_t; };

template <class T>
struct Vec;
template <class T>
using MaskVec = Vec<typename MaskOf<T>::type>;

template <class T>
struct Vec {
  static constexpr int Lanes = 32 / static_cast<int>(sizeof(T));
  static constexpr int PartLanes = Lanes / Parts;
  Native<T> part[Parts];

#define PA_VECTOR_LANEWISE(op)                                                \
  PA_VECTOR_INLINE friend Vec operator op(Vec a, Vec b) {                     \
    for (int i = 0; i < Parts; ++i) a.part[i] = a.part[i] op b.part[i];       \
    return a;                                                                 \
  }                                                                           \
  PA_VECTOR_INLINE friend Vec operator op(Vec a, T b) {                       \
    for (int i = 0; i < Parts; ++i) a.part[i] = a.part[i] op b;               \
    return a;                                                                 \
  }                                                                           \
  PA_VECTOR_INLINE Vec& operator op##=(Vec b) { return *this = *this op b; }
  PA_VECTOR_LANEWISE(+)
  PA_VECTOR_LANEWISE(-)
  PA_VECTOR_LANEWISE(*)
  PA_VECTOR_LANEWISE(/)
  PA_VECTOR_LANEWISE(&)
  PA_VECTOR_LANEWISE(|)
  PA_VECTOR_LANEWISE(^)
#undef PA_VECTOR_LANEWISE
  // Shifts by a count below the lane's width, the same for every lane or
  // one per lane.
  PA_VECTOR_INLINE friend Vec operator<<(Vec a, int n) {
    for (int i = 0; i < Parts; ++i) a.part[i] = a.part[i] << n;
    return a;
  }
  PA_VECTOR_INLINE friend Vec operator>>(Vec a, int n) {
    for (int i = 0; i < Parts; ++i) a.part[i] = a.part[i] >> n;
    return a;
  }
  PA_VECTOR_INLINE friend Vec operator<<(Vec a, Vec n) {
    for (int i = 0; i < Parts; ++i) a.part[i] = a.part[i] << n.part[i];
    return a;
  }
  PA_VECTOR_INLINE friend Vec operator>>(Vec a, Vec n) {
    for (int i = 0; i < Parts; ++i) a.part[i] = a.part[i] >> n.part[i];
    return a;
  }
  PA_VECTOR_INLINE friend Vec operator~(Vec a) {
    for (int i = 0; i < Parts; ++i) a.part[i] = ~a.part[i];
    return a;
  }

#define PA_VECTOR_COMPARISON(op)                                                          \
  PA_VECTOR_INLINE friend MaskVec<T> operator op(Vec a, Vec b) {                          \
    MaskVec<T> m;                                                                         \
    for (int i = 0; i < Parts; ++i)                                                       \
      m.part[i] = reinterpret_cast<Native<typename MaskOf<T>::type>>(a.part[i] op b.part[i]); \
    return m;                                                                             \
  }
  PA_VECTOR_COMPARISON(==)
  PA_VECTOR_COMPARISON(!=)
  PA_VECTOR_COMPARISON(<)
  PA_VECTOR_COMPARISON(>)
  PA_VECTOR_COMPARISON(<=)
  PA_VECTOR_COMPARISON(>=)
#undef PA_VECTOR_COMPARISON

  PA_VECTOR_INLINE T operator[](int lane) const { return part[lane / PartLanes][lane % PartLanes]; }
};

using I16 = Vec<std::int16_t>;
using U16 = Vec<std::uint16_t>;
using I32 = Vec<std::int32_t>;
using U32 = Vec<std::uint32_t>;
using I64 = Vec<std::int64_t>;
using U64 = Vec<std::uint64_t>;
using F64 = Vec<double>;

template <class T, std::size_t... I>
PA_VECTOR_INLINE Native<T> Splat(T x, std::index_sequence<I...>) {
  return Native<T>{((void)I, x)...};
}
template <class T>
PA_VECTOR_INLINE Vec<T> Broadcast(T x) {
  Vec<T> v;
  for (int i = 0; i < Parts; ++i) v.part[i] = Splat(x, std::make_index_sequence<Vec<T>::PartLanes>{});
  return v;
}
template <class T>
PA_VECTOR_INLINE Vec<T> Zero() {
  return Broadcast<T>(0);
}
// 32 bytes from memory, at any alignment.
template <class T>
PA_VECTOR_INLINE Vec<T> Load(const void* p) {
  Vec<T> v;
  for (int i = 0; i < Parts; ++i) {
    Native<T> part;
    std::memcpy(&part, static_cast<const char*>(p) + i * PartBytes, PartBytes);
    v.part[i] = part;
  }
  return v;
}
template <class T>
PA_VECTOR_INLINE void Store(void* p, Vec<T> v) {
  for (int i = 0; i < Parts; ++i) {
    const Native<T> part = v.part[i];
    std::memcpy(static_cast<char*>(p) + i * PartBytes, &part, PartBytes);
  }
}
// The same 32 bytes read as lanes of another type.
template <class To, class From>
PA_VECTOR_INLINE Vec<To> Bits(Vec<From> v) {
  Vec<To> r;
  for (int i = 0; i < Parts; ++i) r.part[i] = reinterpret_cast<Native<To>>(v.part[i]);
  return r;
}
// Lanes of b where `lanes` has their bit (bit i: lane i), of a elsewhere.
template <unsigned lanes, class N, std::size_t... I>
PA_VECTOR_INLINE N BlendPart(N a, N b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, ((lanes >> I & 1) ? static_cast<int>(I + sizeof...(I)) : static_cast<int>(I))...);
}
template <unsigned lanes, class T>
PA_VECTOR_INLINE Vec<T> Blend(Vec<T> a, Vec<T> b) {
  constexpr int n = Vec<T>::PartLanes;
  Vec<T> r;
  r.part[0] = BlendPart<lanes & ((1u << n) - 1)>(a.part[0], b.part[0], std::make_index_sequence<n>{});
  if constexpr (Parts == 2) r.part[1] = BlendPart<(lanes >> n)>(a.part[1], b.part[1], std::make_index_sequence<n>{});
  return r;
}
// Per lane: a where the mask is set, b where it is clear.
template <class T>
PA_VECTOR_INLINE Vec<T> Select(MaskVec<T> mask, Vec<T> a, Vec<T> b) {
  Vec<T> r;
  for (int i = 0; i < Parts; ++i) r.part[i] = mask.part[i] ? a.part[i] : b.part[i];
  return r;
}
template <class T>
PA_VECTOR_INLINE Vec<T> Min(Vec<T> a, Vec<T> b) {
  for (int i = 0; i < Parts; ++i) a.part[i] = b.part[i] < a.part[i] ? b.part[i] : a.part[i];
  return a;
}
template <class T>
PA_VECTOR_INLINE Vec<T> Max(Vec<T> a, Vec<T> b) {
  for (int i = 0; i < Parts; ++i) a.part[i] = a.part[i] < b.part[i] ? b.part[i] : a.part[i];
  return a;
}

// Reductions over the lanes.
// A reduction: the parts combined, then the upper half of the lanes
// folded onto the lower half until one lane is left.
template <int Half, class N, std::size_t... I>
PA_VECTOR_INLINE N UpperHalfDown(N v, std::index_sequence<I...>) {
  return __builtin_shufflevector(v, v, (static_cast<int>(I) < Half ? static_cast<int>(I) + Half : static_cast<int>(I))...);
}
template <int From, class N, std::size_t... I>
PA_VECTOR_INLINE auto BlockOf(N v, std::index_sequence<I...>) {
  return __builtin_shufflevector(v, v, (static_cast<int>(I) + From)...);
}
template <class T, class Op>
PA_VECTOR_INLINE T Reduce(Vec<T> v, Op op) {
  // To 128 bits first: within a block the shifts are the cheap ones.
  Block<T> r;
#if PA_VECTOR_PARTS == 1
  constexpr int n = Vec<T>::Lanes / 2;
  r = op(BlockOf<0>(v.part[0], std::make_index_sequence<n>{}), BlockOf<n>(v.part[0], std::make_index_sequence<n>{}));
#else
  constexpr int n = Vec<T>::PartLanes;
  r = op(v.part[0], v.part[1]);
#endif
  using Lanes = std::make_index_sequence<n>;
  if constexpr (n >= 8) r = op(r, UpperHalfDown<4>(r, Lanes{}));
  if constexpr (n >= 4) r = op(r, UpperHalfDown<2>(r, Lanes{}));
  r = op(r, UpperHalfDown<1>(r, Lanes{}));
  return r[0];
}
struct Add {
  template <class N>
  PA_VECTOR_INLINE N operator()(N a, N b) const { return a + b; }
};
struct Or {
  template <class N>
  PA_VECTOR_INLINE N operator()(N a, N b) const { return a | b; }
};
struct Smaller {
  template <class N>
  PA_VECTOR_INLINE N operator()(N a, N b) const { return b < a ? b : a; }
};
struct Larger {
  template <class N>
  PA_VECTOR_INLINE N operator()(N a, N b) const { return a < b ? b : a; }
};
template <class T>
PA_VECTOR_INLINE T SumLanes(Vec<T> v) {
  return Reduce(v, Add{});
}
template <class T>
PA_VECTOR_INLINE T OrLanes(Vec<T> v) {
  return Reduce(v, Or{});
}
template <class T>
PA_VECTOR_INLINE T MinLanes(Vec<T> v) {
  return Reduce(v, Smaller{});
}
template <class T>
PA_VECTOR_INLINE T MaxLanes(Vec<T> v) {
  return Reduce(v, Larger{});
}
// The number of lanes set in a mask of 16-bit lanes.
PA_VECTOR_INLINE int CountLanes(I16 mask) {
#if defined(__x86_64__)
  // Two bits of the byte mask for each lane.
  return __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(mask.part[0])))) / 2;
#elif defined(__aarch64__)
  return -vaddvq_s16(mask.part[0] + mask.part[1]);
#elif defined(__wasm_simd128__)
  const auto bits = [](Native<std::int16_t> x) { return wasm_i16x8_bitmask(reinterpret_cast<v128_t>(x)); };
  return __builtin_popcount(bits(mask.part[0]) | bits(mask.part[1]) << 8);
#else
  return -static_cast<int>(SumLanes(mask));
#endif
}
// The number of lanes set in two masks of 16-bit lanes.
PA_VECTOR_INLINE int CountLanes(I16 a, I16 b) {
#if defined(__x86_64__)
  // One bit of the byte mask for each lane, once the lanes are narrowed to bytes.
  const __m256i bytes = _mm256_packs_epi16(reinterpret_cast<__m256i>(a.part[0]), reinterpret_cast<__m256i>(b.part[0]));
  return __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(bytes)));
#elif defined(__wasm_simd128__)
  return CountLanes(a) + CountLanes(b);
#else
  return CountLanes(a + b);
#endif
}
// Whether some bit of the vector (some lane of a mask) is set.
template <class T>
PA_VECTOR_INLINE bool AnyLane(Vec<T> mask) {
#if defined(__x86_64__)
  const __m256i bits = reinterpret_cast<__m256i>(mask.part[0]);
  return !_mm256_testz_si256(bits, bits);
#elif defined(__aarch64__)
  return vmaxvq_u32(reinterpret_cast<uint32x4_t>(mask.part[0] | mask.part[1])) != 0;
#elif defined(__wasm_simd128__)
  return wasm_v128_any_true(reinterpret_cast<v128_t>(mask.part[0] | mask.part[1]));
#else
  return OrLanes(Bits<std::uint64_t>(mask)) != 0;
#endif
}

// Lanes moved within each 128-bit block: lane i of a block takes lane
// From[i] of the same block of a (0 to n - 1) or of b (n to 2n - 1), for
// blocks of n lanes. The same instruction on every layout.
template <int... From, class T>
PA_VECTOR_INLINE Vec<T> InBlocks(Vec<T> a, Vec<T> b) {
  constexpr int n = 16 / static_cast<int>(sizeof(T));
  static_assert(sizeof...(From) == n, "one index per lane of a block");
  Vec<T> r;
#if PA_VECTOR_PARTS == 1
  // Lane i of block k: lane From[i] + k n of a, or From[i] - n + k n of b,
  // which is lane 2n + From[i] - n + k n of the pair.
  constexpr auto index = [](int from, int block) { return from < n ? from + block * n : from + n + block * n; };
  r.part[0] = __builtin_shufflevector(a.part[0], b.part[0], index(From, 0)..., index(From, 1)...);
#else
  for (int i = 0; i < Parts; ++i) r.part[i] = __builtin_shufflevector(a.part[i], b.part[i], From...);
#endif
  return r;
}

// The lanes of two vectors, each narrowed to half its width, in order:
// a's lanes, then b's. Values must fit the narrower lanes.
PA_VECTOR_INLINE I16 Narrow(I32 a, I32 b) {
  I16 r;
#if PA_VECTOR_PARTS == 1
  // Signed saturation leaves fitting values as they are; the packing works
  // within 128-bit blocks, and the 64-bit permutation puts a's blocks
  // before b's.
  r.part[0] = reinterpret_cast<Native<std::int16_t>>(
      _mm256_permute4x64_epi64(_mm256_packs_epi32(reinterpret_cast<__m256i>(a.part[0]), reinterpret_cast<__m256i>(b.part[0])), 0xD8));
#else
  const auto low = [](Native<std::int32_t> x) { return reinterpret_cast<Native<std::int16_t>>(x); };
  r.part[0] = __builtin_shufflevector(low(a.part[0]), low(a.part[1]), 0, 2, 4, 6, 8, 10, 12, 14);
  r.part[1] = __builtin_shufflevector(low(b.part[0]), low(b.part[1]), 0, 2, 4, 6, 8, 10, 12, 14);
#endif
  return r;
}

// Two vectors of values from 0 to 32767 in one of 16-bit lanes, in an
// order of Pack's own, and back.
PA_VECTOR_INLINE I16 Pack(I32 a, I32 b) {
  I16 r;
#if PA_VECTOR_PARTS == 1
  // Within each 128-bit block: four of a's lanes, then four of b's.
  r.part[0] = reinterpret_cast<Native<std::int16_t>>(
      _mm256_packs_epi32(reinterpret_cast<__m256i>(a.part[0]), reinterpret_cast<__m256i>(b.part[0])));
#else
  r = Narrow(a, b);
#endif
  return r;
}
struct Unpacked {
  I32 first, second;
};
PA_VECTOR_INLINE Unpacked Unpack(I16 v) {
  Unpacked r;
#if PA_VECTOR_PARTS == 1
  const __m256i packed = reinterpret_cast<__m256i>(v.part[0]), zero = _mm256_setzero_si256();
  r.first.part[0] = reinterpret_cast<Native<std::int32_t>>(_mm256_unpacklo_epi16(packed, zero));
  r.second.part[0] = reinterpret_cast<Native<std::int32_t>>(_mm256_unpackhi_epi16(packed, zero));
#else
  const Native<std::int16_t> zero{};
  for (int i = 0; i < Parts; ++i) {
    I32& out = i == 0 ? r.first : r.second;
    out.part[0] = reinterpret_cast<Native<std::int32_t>>(__builtin_shufflevector(v.part[i], zero, 0, 8, 1, 9, 2, 10, 3, 11));
    out.part[1] = reinterpret_cast<Native<std::int32_t>>(__builtin_shufflevector(v.part[i], zero, 4, 12, 5, 13, 6, 14, 7, 15));
  }
#endif
  return r;
}

// The even and the odd lanes of the sixteen lanes of a and b, in order.
struct Deinterleaved {
  I32 even, odd;
};
PA_VECTOR_INLINE Deinterleaved Deinterleave(I32 a, I32 b) {
  Deinterleaved r;
#if PA_VECTOR_PARTS == 1
  const __m256 low = reinterpret_cast<__m256>(a.part[0]), high = reinterpret_cast<__m256>(b.part[0]);
  // Within each block: a's two evens, then b's; the 64-bit permutation
  // puts the blocks' halves in order.
  r.even.part[0] = reinterpret_cast<Native<std::int32_t>>(
      _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0x88)), 0xD8));
  r.odd.part[0] = reinterpret_cast<Native<std::int32_t>>(
      _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0xDD)), 0xD8));
#else
  r.even.part[0] = __builtin_shufflevector(a.part[0], a.part[1], 0, 2, 4, 6);
  r.even.part[1] = __builtin_shufflevector(b.part[0], b.part[1], 0, 2, 4, 6);
  r.odd.part[0] = __builtin_shufflevector(a.part[0], a.part[1], 1, 3, 5, 7);
  r.odd.part[1] = __builtin_shufflevector(b.part[0], b.part[1], 1, 3, 5, 7);
#endif
  return r;
}
// a0 b0 a1 b1 ... a7 b7, as two vectors.
struct Interleaved {
  I32 first, second;
};
PA_VECTOR_INLINE Interleaved Interleave(I32 a, I32 b) {
  Interleaved r;
#if PA_VECTOR_PARTS == 1
  const __m256i x = reinterpret_cast<__m256i>(a.part[0]), y = reinterpret_cast<__m256i>(b.part[0]);
  // Pairs within each block, then the blocks in order.
  const __m256i low = _mm256_unpacklo_epi32(x, y), high = _mm256_unpackhi_epi32(x, y);
  r.first.part[0] = reinterpret_cast<Native<std::int32_t>>(_mm256_permute2x128_si256(low, high, 0x20));
  r.second.part[0] = reinterpret_cast<Native<std::int32_t>>(_mm256_permute2x128_si256(low, high, 0x31));
#else
  r.first.part[0] = __builtin_shufflevector(a.part[0], b.part[0], 0, 4, 1, 5);
  r.first.part[1] = __builtin_shufflevector(a.part[0], b.part[0], 2, 6, 3, 7);
  r.second.part[0] = __builtin_shufflevector(a.part[1], b.part[1], 0, 4, 1, 5);
  r.second.part[1] = __builtin_shufflevector(a.part[1], b.part[1], 2, 6, 3, 7);
#endif
  return r;
}

// Bit `index` (0 to 63) of a 64-bit mask, lane by lane, as 0 or 1; low
// and high hold the mask's halves in every lane.
PA_VECTOR_INLINE I32 BitOf(U32 low, U32 high, I32 index) {
  I32 r;
#if defined(__wasm_simd128__)
  // Lanes have no shifts of their own counts here: the mask's byte and the
  // bit's place value are looked up by byte shuffles instead (an index of
  // 0xff gives 0, which fills the lanes' upper bytes).
  const v128_t bytes = wasm_i32x4_shuffle(reinterpret_cast<v128_t>(low.part[0]), reinterpret_cast<v128_t>(high.part[0]),
                                          0, 4, 0, 4);
  const v128_t placeValues = wasm_i8x16_const(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const v128_t upper = wasm_i32x4_splat(~0xff);
  for (int i = 0; i < Parts; ++i) {
    const v128_t lane = reinterpret_cast<v128_t>(index.part[i]);
    const v128_t byte = wasm_i8x16_swizzle(bytes, wasm_u32x4_shr(lane, 3) | upper);
    const v128_t place = wasm_i8x16_swizzle(placeValues, (lane & wasm_i32x4_splat(7)) | upper);
    r.part[i] = reinterpret_cast<Native<std::int32_t>>(wasm_u32x4_min(byte & place, wasm_i32x4_splat(1)));
  }
#else
  const U32 bits = Select(index < Broadcast(32), low, high);
  r = Bits<std::int32_t>(bits >> Bits<std::uint32_t>(index & 31)) & 1;
#endif
  return r;
}

// a's lanes then b's, truncated toward zero to 32-bit integers. Values
// must fit.
PA_VECTOR_INLINE I32 TruncateToI32(F64 a, F64 b) {
  I32 r;
#if PA_VECTOR_PARTS == 1
  const auto low = __builtin_convertvector(a.part[0], NativeHalf<std::int32_t>);
  const auto high = __builtin_convertvector(b.part[0], NativeHalf<std::int32_t>);
  r.part[0] = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
#elif defined(__wasm_simd128__)
  // The saturating conversion, which leaves fitting values as the plain one
  // does (that one is four scalar conversions here).
  const auto pair = [](Native<double> x) { return wasm_i32x4_trunc_sat_f64x2_zero(reinterpret_cast<v128_t>(x)); };
  r.part[0] = reinterpret_cast<Native<std::int32_t>>(wasm_i32x4_shuffle(pair(a.part[0]), pair(a.part[1]), 0, 1, 4, 5));
  r.part[1] = reinterpret_cast<Native<std::int32_t>>(wasm_i32x4_shuffle(pair(b.part[0]), pair(b.part[1]), 0, 1, 4, 5));
#else
  using Pair = NativeHalf<std::int32_t>;  // two lanes
  const Pair a0 = __builtin_convertvector(a.part[0], Pair), a1 = __builtin_convertvector(a.part[1], Pair);
  const Pair b0 = __builtin_convertvector(b.part[0], Pair), b1 = __builtin_convertvector(b.part[1], Pair);
  r.part[0] = __builtin_shufflevector(a0, a1, 0, 1, 2, 3);
  r.part[1] = __builtin_shufflevector(b0, b1, 0, 1, 2, 3);
#endif
  return r;
}

// x - q b for lanes where it is a representable number: exact. Where the
// processor has a fused multiply-add it gives the remainder rounded once;
// elsewhere (WebAssembly) the product q b = p + e is formed exactly by
// Dekker's method from b's halves, split once by the caller (Split), and
// x - p then e are subtracted. For q the double quotient x / b of normal
// numbers whose products stay in the normal range, p lies within a factor
// of two of x, so x - p is exact (Sterbenz), and the remainder of a
// correctly rounded quotient is representable, so the last subtraction is
// exact as well: both ways give the same value.
struct SplitDivisor {
  F64 value, high, low;
};
inline constexpr double SplitFactor = 134217729.0;  // 2^27 + 1
PA_VECTOR_INLINE SplitDivisor Split(double b) {
  // Veltkamp's split: high holds b's upper 26 significant bits, low the rest.
  const double scaled = b * SplitFactor;
  const double high = scaled - (scaled - b);
  return {Broadcast(b), Broadcast(high), Broadcast(b - high)};
}
PA_VECTOR_INLINE F64 ExactRemainder(F64 x, F64 q, const SplitDivisor& b) {
  F64 r;
#if defined(__x86_64__)
  r.part[0] = reinterpret_cast<Native<double>>(_mm256_fnmadd_pd(reinterpret_cast<__m256d>(q.part[0]),
                                                                reinterpret_cast<__m256d>(b.value.part[0]),
                                                                reinterpret_cast<__m256d>(x.part[0])));
#elif defined(__aarch64__)
  for (int i = 0; i < Parts; ++i) r.part[i] = vfmsq_f64(x.part[i], q.part[i], b.value.part[i]);
#else
  const F64 scaled = q * SplitFactor;
  const F64 qHigh = scaled - (scaled - q);
  const F64 qLow = q - qHigh;
  const F64 p = q * b.value;
  const F64 e = ((qHigh * b.high - p) + qHigh * b.low + qLow * b.high) + qLow * b.low;
  r = (x - p) - e;
#endif
  return r;
}

// The generator's products: the eight lanes of x (each below 2^32) times c,
// as 64-bit products in two vectors, in an order that Join undoes.
struct Products {
  U64 first, second;
};
PA_VECTOR_INLINE Products MultiplyWide(U32 x, std::uint32_t c) {
  Products p;
#if defined(__x86_64__)
  // Even lanes, then odd lanes: each product of the low halves of 64-bit lanes.
  const __m256i wide = reinterpret_cast<__m256i>(x.part[0]);
  const __m256i factor = _mm256_set1_epi64x(c);
  p.first.part[0] = reinterpret_cast<Native<std::uint64_t>>(_mm256_mul_epu32(wide, factor));
  p.second.part[0] = reinterpret_cast<Native<std::uint64_t>>(_mm256_mul_epu32(_mm256_srli_epi64(wide, 32), factor));
#elif defined(__aarch64__)
  // Lanes in order: the widening multiplies of the low and high pairs.
  const uint32x2_t factor = vdup_n_u32(c);
  p.first.part[0] = vmull_u32(vget_low_u32(x.part[0]), factor);
  p.first.part[1] = vmull_high_n_u32(x.part[0], c);
  p.second.part[0] = vmull_u32(vget_low_u32(x.part[1]), factor);
  p.second.part[1] = vmull_high_n_u32(x.part[1], c);
#elif defined(__wasm_simd128__)
  // Lanes in order: the widening multiplies of the low and high pairs. The
  // empty statement hides the factor's value from the compiler, which would
  // otherwise widen the constant and multiply 64-bit lanes.
  v128_t factor = wasm_u32x4_splat(c);
  __asm__ volatile("" : "+r"(factor));
  for (int i = 0; i < Parts; ++i) {
    U64& out = i == 0 ? p.first : p.second;
    const v128_t lanes = reinterpret_cast<v128_t>(x.part[i]);
    out.part[0] = reinterpret_cast<Native<std::uint64_t>>(wasm_u64x2_extmul_low_u32x4(lanes, factor));
    out.part[1] = reinterpret_cast<Native<std::uint64_t>>(wasm_u64x2_extmul_high_u32x4(lanes, factor));
  }
#else
  // Lanes in order, each widened to 64 bits.
  for (int i = 0; i < Parts; ++i) {
    U64& out = i == 0 ? p.first : p.second;
    out.part[0] = __builtin_convertvector(__builtin_shufflevector(x.part[i], x.part[i], 0, 1), Native<std::uint64_t>);
    out.part[1] = __builtin_convertvector(__builtin_shufflevector(x.part[i], x.part[i], 2, 3), Native<std::uint64_t>);
    out = out * static_cast<std::uint64_t>(c);
  }
#endif
  return p;
}
// The products, each reduced below 2^32, back in the lanes of
// MultiplyWide's x.
PA_VECTOR_INLINE U32 Join(Products p) {
  U32 r;
#if defined(__x86_64__)
  r = Bits<std::uint32_t>(p.first | p.second << 32);
#else
  for (int i = 0; i < Parts; ++i) {
    const auto first = reinterpret_cast<Native<std::uint32_t>>(i == 0 ? p.first.part[0] : p.second.part[0]);
    const auto second = reinterpret_cast<Native<std::uint32_t>>(i == 0 ? p.first.part[1] : p.second.part[1]);
    r.part[i] = __builtin_shufflevector(first, second, 0, 2, 4, 6);
  }
#endif
  return r;
}

}  // namespace vec
