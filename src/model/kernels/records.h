// Four member records at a time, for the selection kernels.
//
// A record is three 64-bit words, [traitA traitP] [payoff] [killed], so four
// records are twelve words, read as three vectors of four. The payoffs (w1,
// w4, w7, w10) lie in different lanes of them, and so do the trait words
// (w0, w3, w6, w9):
//
//            lane 0  lane 1  lane 2  lane 3
//   first:    w0      w1      w2      w3
//   second:   w4      w5      w6      w7
//   third:    w8      w9      w10     w11
//
// Selecting lane by lane, without moving any, gathers the payoffs of
// members 1, 0, 3 and 2 (w4 w1 w10 w7: the pairs swapped), and writes new
// payoffs back to the same places. The trait words of those members are
// the words just before their payoffs: w3 and w6 (the vector read from w3
// has them in lanes 0 and 3), w9 (read from w7, lane 2) and w0 (lane 0 of
// the first vector, copied to lane 1).
#pragma once

#include <cstddef>

#include "model/group.h"
#include "model/kernels/vector.h"

namespace vec {

struct FourRecords {
  const std::uint64_t* words;
  U64 first, second, third;

  PA_VECTOR_INLINE static FourRecords Load(const CAgent* agents) {
    static_assert(sizeof(CAgent) == 3 * sizeof(std::uint64_t) && offsetof(CAgent, payoff) == sizeof(std::uint64_t));
    static_assert(offsetof(CAgent, traitA) == 0 && offsetof(CAgent, traitP) == 4);
    const auto* words = reinterpret_cast<const std::uint64_t*>(agents);
    return {words, vec::Load<std::uint64_t>(words), vec::Load<std::uint64_t>(words + 4),
            vec::Load<std::uint64_t>(words + 8)};
  }

  // The payoffs of members 1, 0, 3, 2.
  PA_VECTOR_INLINE F64 Payoffs() const {
    return Bits<double>(Blend<0b0100>(Blend<0b0010>(second, first), third));
  }
  // The trait words of members 1, 0, 3, 2: traitA in bit 0, traitP in bit 32.
  PA_VECTOR_INLINE U64 TraitWords() const {
    const U64 fromW3 = vec::Load<std::uint64_t>(words + 3), fromW7 = vec::Load<std::uint64_t>(words + 7);
    const U64 w0 = InBlocks<0, 0>(first, first);
    return Blend<0b0100>(Blend<0b0010>(fromW3, w0), fromW7);
  }
  // The trait words of members 0, 3, 2, 1, from the three vectors alone.
  PA_VECTOR_INLINE U64 TraitWordsOfMembers0321() const {
    return Blend<0b0100>(Blend<0b1001>(third, first), second);
  }
  // Writes the four records back with these payoffs (members 1, 0, 3, 2).
  PA_VECTOR_INLINE void StoreWithPayoffs(CAgent* agents, F64 payoffs) const {
    auto* out = reinterpret_cast<std::uint64_t*>(agents);
    const U64 bits = Bits<std::uint64_t>(payoffs);
    Store(out, Blend<0b0010>(first, bits));
    Store(out + 4, Blend<0b1001>(second, bits));
    Store(out + 8, Blend<0b0100>(third, bits));
  }
};

}  // namespace vec
