// Identities of interactive areas, child areas and memory entries: 32-bit hashes in the GUI
// library's id space, derived from a parent id and a list of parts (texts and integers).
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "tovix/numeric/rules.hpp"

namespace tovix::design {

class Id {
 public:
  constexpr Id() = default;
  [[nodiscard]] static Id root(std::string_view name) noexcept;
  [[nodiscard]] static constexpr Id from_value(std::uint32_t v) noexcept { return Id{v}; }

  // The id combined with one part. A text and an integer never hash alike, and "" still
  // changes the id.
  [[nodiscard]] Id with(std::string_view part) const noexcept;
  [[nodiscard]] Id with(const char* part) const noexcept { return with(std::string_view{part}); }
  [[nodiscard]] Id with(const std::string& part) const noexcept {
    return with(std::string_view{part});
  }
  template <std::integral I>
  [[nodiscard]] Id with(I part) const noexcept {
    if constexpr (std::is_signed_v<I>) {
      return with_integer(static_cast<std::int64_t>(part));
    } else {
      return with_integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(part)));
    }
  }
  // The id combined with a coordinate as a 32-bit integer: converted toward zero, saturating at
  // the integer's range, not-a-number giving 0 (areas named by where they are drawn).
  [[nodiscard]] Id with_coordinate(float v) const noexcept {
    return with(numeric::saturating_cast<std::int32_t>(v));
  }
  // The id combined with each part in order: id.with(a).with(b)...
  template <class... P>
  [[nodiscard]] Id with_all(const P&... parts) const noexcept {
    Id id = *this;
    ((id = id.with(parts)), ...);
    return id;
  }

  [[nodiscard]] constexpr std::uint32_t value() const noexcept { return value_; }
  [[nodiscard]] constexpr bool is_null() const noexcept { return value_ == 0; }
  friend constexpr bool operator==(Id, Id) = default;

 private:
  constexpr explicit Id(std::uint32_t v) : value_(v) {}
  [[nodiscard]] Id with_integer(std::int64_t part) const noexcept;
  std::uint32_t value_{0};
};

}  // namespace tovix::design
