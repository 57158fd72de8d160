#include "tovix/numeric/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace numeric = tovix::numeric;

namespace {

// The reference vectors of the SipHash paper's implementation (SipHash-2-4, key 00..0f, message
// 00..n-1) pin the shared rounds, padding and finalisation; SipHash-1-3 differs only in the counts.
TEST(SipHash, MatchesReferenceVectors) {
  constexpr std::uint64_t k0 = 0x0706050403020100ULL;
  constexpr std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  std::array<std::uint8_t, 16> msg{};
  for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i);
  struct Case {
    std::size_t length;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL},
  };
  for (const Case& c : cases)
    EXPECT_EQ((numeric::siphash<2, 4>(std::span(msg).first(c.length), k0, k1)), c.expected) << c.length;
}

}  // namespace
