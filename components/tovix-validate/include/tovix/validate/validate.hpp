// Spec validation: is a JSON value an acceptable TovixSpec, and if not, everything wrong with it.
//
// Three steps, each run only when the one before found nothing: the strict schema step, the model
// step (the document reader), and the check step (the eight checks, every message collected).
// The caller's value is never changed. Safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <expected>

#include "tovix/json/value.hpp"
#include "tovix/spec/spec.hpp"
#include "tovix/validate/error.hpp"

namespace tovix::validate {

// The gate that validates the whole document.
inline constexpr std::uint8_t FULL_GATE = 3;

// `validate_for_gate` with the full gate.
[[nodiscard]] std::expected<spec::TovixSpec, ValidateError> validate_tovix_value(const json::Json& value);
// Any gate but FULL_GATE drops a top-level "visual" member before validating, so the visual section
// is neither checked nor returned.
[[nodiscard]] std::expected<spec::TovixSpec, ValidateError> validate_for_gate(const json::Json& value,
                                                                              std::uint8_t gate);

// The prefix of the model step's one message.
inline constexpr std::string_view MODEL_MISMATCH_PREFIX = "document does not match TovixSpec model: ";

}  // namespace tovix::validate
