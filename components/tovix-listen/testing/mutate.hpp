// Test helper: byte-level mutation of seed inputs, for the fuzz loops that every reader of outside
// input runs through. Deterministic for a given seed; TOVIX_FUZZ_ROUNDS scales the number of rounds
// of every loop (default 1; raise it to fuzz for longer by hand).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::listen::testing {

// The rounds of a fuzz loop: `base` times TOVIX_FUZZ_ROUNDS.
inline int fuzz_rounds(int base) {
  const char* scale = std::getenv("TOVIX_FUZZ_ROUNDS");
  const long n = scale != nullptr ? std::strtol(scale, nullptr, 10) : 1;
  return base * static_cast<int>(std::max(1L, n));
}

// The seed of a fuzz loop: `base`, moved by TOVIX_FUZZ_SEED.
inline std::uint64_t fuzz_seed(std::uint64_t base) {
  const char* seed = std::getenv("TOVIX_FUZZ_SEED");
  return base + (seed != nullptr ? std::strtoull(seed, nullptr, 10) * 1000 : 0);
}

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed, std::vector<std::string> tokens = {})
      : state_(seed * 0x9E3779B97F4A7C15ull + 1), tokens_(std::move(tokens)) {}

  std::uint64_t next() {
    // xorshift64*
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }

  // A copy of `input` with one to `max_edits` edits: bytes flipped, set to boundary values,
  // inserted or erased; ranges duplicated or cut; tokens inserted; the end truncated.
  std::string mutate(std::string_view input, int max_edits = 4) {
    std::string s(input);
    const int edits = 1 + static_cast<int>(below(static_cast<std::size_t>(max_edits)));
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = below(s.size() + 1);
      switch (below(9)) {
        case 0:
          if (at < s.size()) s[at] = static_cast<char>(s[at] ^ (1u << below(8)));
          break;
        case 1: {
          static constexpr unsigned char BOUNDARY[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe,
                                                       0x20, 0x0a, 0x0d, '"',  '\\'};
          if (at < s.size()) s[at] = static_cast<char>(BOUNDARY[below(sizeof BOUNDARY)]);
          break;
        }
        case 2:
          s.insert(at, 1, static_cast<char>(below(256)));
          break;
        case 3:
          if (at < s.size()) s.erase(at, 1 + below(std::min<std::size_t>(8, s.size() - at)));
          break;
        case 4:
          if (at < s.size()) {
            const std::size_t len = 1 + below(std::min<std::size_t>(64, s.size() - at));
            const std::string piece = s.substr(at, len);
            s.insert(below(s.size() + 1), piece);
          }
          break;
        case 5:
          if (!tokens_.empty()) s.insert(at, tokens_[below(tokens_.size())]);
          break;
        case 6:
          if (!s.empty() && one_in(4)) s.resize(below(s.size()));
          break;
        case 7:
          // A run of one byte: long lines and deep nesting, now and then very deep.
          if (at < s.size() && one_in(3)) s.insert(at, 1 + below(one_in(30) ? 200000 : 300), s[at]);
          break;
        default:
          if (at + 4 <= s.size()) {
            const std::uint32_t v = static_cast<std::uint32_t>(next());
            std::copy_n(reinterpret_cast<const char*>(&v), 4,
                        s.begin() + static_cast<std::ptrdiff_t>(at));
          }
          break;
      }
    }
    return s;
  }

  std::vector<std::uint8_t> mutate_bytes(std::span<const std::uint8_t> input, int max_edits = 4) {
    const std::string out = mutate(
        std::string_view(reinterpret_cast<const char*>(input.data()), input.size()), max_edits);
    return std::vector<std::uint8_t>(out.begin(), out.end());
  }

 private:
  std::uint64_t state_;
  std::vector<std::string> tokens_;
};

}  // namespace tovix::listen::testing
