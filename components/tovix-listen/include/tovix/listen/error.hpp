// The listen client's failure: a finished message, or an I/O failure with the context it happened
// in. Its display text is what the AI client sees.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "tovix/listen/io.hpp"

namespace tovix::listen {

class ListenError {
 public:
  [[nodiscard]] static ListenError message(std::string text) { return ListenError(std::move(text), std::nullopt); }
  [[nodiscard]] static ListenError io(std::string context, IoFailure failure) {
    return ListenError(std::move(context), std::move(failure));
  }

  [[nodiscard]] bool is_io() const noexcept { return io_.has_value(); }
  // The message; for an I/O failure "{context}: {the failure's text}".
  [[nodiscard]] std::string display() const { return io_ ? text_ + ": " + io_->text : text_; }

  friend bool operator==(const ListenError&, const ListenError&) = default;

 private:
  ListenError(std::string text, std::optional<IoFailure> io) : text_(std::move(text)), io_(std::move(io)) {}
  std::string text_;
  std::optional<IoFailure> io_;
};

template <class T>
using ListenResult = std::expected<T, ListenError>;

}  // namespace tovix::listen
