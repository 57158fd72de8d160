// The failure of a validation.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "tovix/json/error.hpp"

namespace tovix::validate {

struct ValidateError {
  // A reading error of the JSON reader. Display "JSON: {}".
  struct Json {
    json::Error error;
    friend bool operator==(const Json&, const Json&) = default;
  };
  // Every problem found, in the order produced (never empty). Display "validation failed:\n"
  // followed by the messages joined with line feeds.
  struct Invalid {
    std::vector<std::string> messages;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  std::variant<Json, Invalid> error;

  [[nodiscard]] static ValidateError invalid(std::vector<std::string> messages) {
    return ValidateError{Invalid{std::move(messages)}};
  }
  // The messages of an Invalid failure; empty for a Json failure.
  [[nodiscard]] const std::vector<std::string>& messages() const noexcept;
  [[nodiscard]] std::string message() const;

  friend bool operator==(const ValidateError&, const ValidateError&) = default;
};

}  // namespace tovix::validate
