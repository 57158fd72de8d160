#include "tovix/json/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tovix/json/number.hpp"
#include "tovix/json/unicode.hpp"
#include "text_store.hpp"

namespace tovix::json {
namespace {

// Cuts a scratch stack back to its height at construction when the scope ends.
template <class T>
struct StackMark {
  std::vector<T>& stack;
  std::size_t base;
  ~StackMark() { stack.resize(base); }
};

// Bytes that end a run of string bytes standing for themselves: control characters, the quote,
// the backslash, and the first byte of a multi-byte sequence (checked on its own).
constexpr auto STRING_STOP = [] {
  std::array<bool, 256> stop{};
  for (std::size_t b = 0; b < 256; ++b) stop[b] = b < 0x20 || b == '"' || b == '\\' || b >= 0x80;
  return stop;
}();

inline std::uint32_t clamp32(std::size_t v) noexcept {
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}
// TextNode::set_first / set_last, kept inline for the reader.
inline void place_first(TextNode& n, Position p) noexcept {
  n.first_line = clamp32(p.line);
  n.first_column = clamp32(p.column);
}
inline void place_last(TextNode& n, Position p) noexcept {
  n.last_line = clamp32(p.line);
  n.last_column = clamp32(p.column);
}

// The scratch room of a text reader: stacks on which the elements and members of the arrays and
// objects being read gather, and a buffer for strings with escapes.
struct ScratchRoom {
  static constexpr std::size_t STACK_START = 64;
  // A room grown past this many entries (or bytes of text) is freed, not kept.
  static constexpr std::size_t KEEP_LIMIT = 4096;

  std::vector<TextNode> items;
  std::vector<TextMember> members;
  std::string text;
};

// Each thread keeps the room of its last reader for the next (plain data, so that it stays usable
// while the thread's other objects are destroyed; the closer frees it at thread end).
thread_local ScratchRoom* spare_room = nullptr;
thread_local bool spare_room_closed = false;
struct SpareRoomCloser {
  bool armed = false;
  ~SpareRoomCloser() {
    delete std::exchange(spare_room, nullptr);
    spare_room_closed = true;
  }
};
thread_local SpareRoomCloser spare_room_closer;

// The thread's spare room for one reader, or a new one; given back (emptied) at the end.
class RoomLease {
 public:
  RoomLease() : room_(std::exchange(spare_room, nullptr)) {
    if (room_ == nullptr) {
      room_ = new ScratchRoom;
      room_->items.reserve(ScratchRoom::STACK_START);
      room_->members.reserve(ScratchRoom::STACK_START);
    }
  }
  ~RoomLease() {
    room_->items.clear();
    room_->members.clear();
    room_->text.clear();
    const bool small = room_->items.capacity() <= ScratchRoom::KEEP_LIMIT &&
                       room_->members.capacity() <= ScratchRoom::KEEP_LIMIT &&
                       room_->text.capacity() <= ScratchRoom::KEEP_LIMIT;
    if (small && !spare_room_closed && spare_room == nullptr) {
      spare_room_closer.armed = true;  // the first use registers the closer for this thread
      spare_room = room_;
    } else {
      delete room_;
    }
  }
  RoomLease(const RoomLease&) = delete;
  RoomLease& operator=(const RoomLease&) = delete;

  ScratchRoom* operator->() const noexcept { return room_; }

 private:
  ScratchRoom* room_;
};

class Parser {
 public:
  // The first block is sized for a typical document of this length. The scratch room comes from
  // the thread's last reader, with room for the elements and members of typical nesting, so that
  // its stacks seldom grow.
  Parser(std::string_view text, TextOptions options) : s_(text), options_(options), arena_(text.size() * 3) {}

  Result<TextNode> run() {
    TextNode root;
    skip_ws();
    if (auto st = value(root, 0); !st) return std::unexpected(std::move(st.error()));
    skip_ws();
    if (i_ < s_.size()) return fail_here("trailing characters");
    if (root.owns_) {
      // The root's payload came first from its own block; the rest of the document moves in.
      detail::RootHeader* header = detail::header_of(root.data_);
      header->arena.~TextArena();
      new (&header->arena) detail::TextArena(std::move(arena_));
    }
    return root;
  }

 private:
  // Position once `i` bytes have been consumed: the column is the 1-based column of the last byte
  // consumed (0 right after a line feed). Only called with i >= the last line feed passed.
  [[nodiscard]] Position after(std::size_t i) const { return Position{line_, i - line_start_}; }
  // Position of the byte at the cursor.
  [[nodiscard]] Position here() const { return after(std::min(i_ + 1, s_.size())); }

  std::unexpected<Error> fail_here(std::string message) const {
    return std::unexpected(Error(std::move(message), here()));
  }
  std::unexpected<Error> fail_eof(std::string message) const {
    return std::unexpected(Error(std::move(message), after(s_.size())));
  }

  [[gnu::always_inline]] void skip_ws() {
    // Compact text has no white space between tokens.
    if (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) > ' ') return;
    skip_ws_run();
  }

  [[gnu::noinline]] void skip_ws_run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  Status value(TextNode& out, std::uint32_t depth) {
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
    place_first(out, here());
    const char c = s_[i_];
    switch (c) {
      case 'n': return ident("null", out, Kind::Null);
      case 't': out.boolean = true; return ident("true", out, Kind::Bool);
      case 'f': out.boolean = false; return ident("false", out, Kind::Bool);
      case '"': {
        out.kind = Kind::String;
        ++i_;
        auto text = string_body();
        if (!text) return std::unexpected(std::move(text.error()));
        out.size_ = text->size();
        if (!text->empty()) out.data_ = depth == 0 ? root_payload(out, *text) : keep(*text).data();
        place_last(out, after(i_));
        return {};
      }
      case '[': return array(out, depth);
      case '{': return object(out, depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return fail_here("expected value");
    }
  }

  Status ident(std::string_view word, TextNode& out, Kind kind) {
    for (char expected : word) {
      if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
      if (s_[i_] != expected) return fail_here("expected ident");
      ++i_;
    }
    out.kind = kind;
    place_last(out, after(i_));
    return {};
  }

  Status number(TextNode& out) {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
    // The significant digits as an integer while there are at most 19 of them (no overflow), and
    // how many came after the point.
    std::uint64_t mantissa = 0;
    std::size_t digit_count = 0;
    std::size_t fraction_digits = 0;
    bool has_exponent = false;
    bool is_float = false;
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return fail_here("invalid number");
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(s_[i_] - '0');
        ++digit_count;
        ++i_;
        if (digit_count > 19) break;
      }
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return fail_here("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
      if (s_[i_] < '0' || s_[i_] > '9') return fail_here("invalid number");
      const std::size_t fraction_start = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
        if (digit_count <= 19) {
          mantissa = mantissa * 10 + static_cast<std::uint64_t>(s_[i_] - '0');
          if (mantissa != 0) ++digit_count;  // leading zeros of a fraction are not significant
        }
        ++i_;
      }
      fraction_digits = i_ - fraction_start;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      has_exponent = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
      if (s_[i_] < '0' || s_[i_] > '9') return fail_here("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    place_last(out, after(i_));
    if (!is_float && digit_count <= 19) {
      // The digits fit: the same integer as the general reading below gives.
      if (!negative) {
        out.kind = Kind::Unsigned;
        out.unsigned_ = mantissa;
        return {};
      }
      if (mantissa != 0 && mantissa < (std::uint64_t{1} << 63)) {
        out.kind = Kind::Integer;
        out.integer = -static_cast<std::int64_t>(mantissa);
        return {};
      }
    }
    // A plain decimal whose digits and power of ten are both exact doubles: one correctly rounded
    // division, the same double as the general reading gives.
    static constexpr double POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (is_float && !has_exponent && digit_count <= 19 && mantissa <= (std::uint64_t{1} << 53) &&
        fraction_digits <= 22) {
      const double magnitude = static_cast<double>(mantissa) / POWERS_OF_TEN[fraction_digits];
      out.kind = Kind::Float;
      out.number = negative ? -magnitude : magnitude;
      return {};
    }
    const std::string_view lexeme = s_.substr(start, i_ - start);
    if (!is_float) {
      const std::string_view digits = negative ? lexeme.substr(1) : lexeme;
      std::uint64_t magnitude = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (ec == std::errc{} && p == digits.data() + digits.size()) {
        if (!negative) {
          out.kind = Kind::Unsigned;
          out.unsigned_ = magnitude;
          return {};
        }
        if (magnitude != 0 && magnitude <= 0x8000000000000000ull) {
          out.kind = Kind::Integer;
          out.integer = magnitude == 0x8000000000000000ull ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
          return {};
        }
        // -0 and integers beyond the 64-bit range are read as floats.
      }
    }
    double value = 0.0;
    auto [p, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
    if (ec == std::errc::result_out_of_range) {
      if (magnitude_positive(lexeme)) {
        return std::unexpected(Error("number out of range", out.last()));
      }
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || p != lexeme.data() + lexeme.size()) {
      return std::unexpected(Error("invalid number", out.last()));
    }
    out.kind = Kind::Float;
    out.number = value;
    return {};
  }

  // For a number the double range cannot hold: true when it is too large (not too small).
  static bool magnitude_positive(std::string_view lexeme) {
    if (!lexeme.empty() && lexeme.front() == '-') lexeme.remove_prefix(1);
    const std::size_t e = lexeme.find_first_of("eE");
    const std::string_view mantissa = lexeme.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view ex = lexeme.substr(e + 1);
      bool neg = false;
      if (!ex.empty() && (ex.front() == '+' || ex.front() == '-')) {
        neg = ex.front() == '-';
        ex.remove_prefix(1);
      }
      // Saturate far beyond any mantissa length, so that lead + exponent keeps its sign.
      for (char c : ex) {
        exponent = exponent * 10 + (c - '0');
        if (exponent > 100'000'000'000'000'000LL) break;
      }
      if (neg) exponent = -exponent;
    }
    // Decimal exponent of the first non-zero digit of the mantissa.
    const std::size_t dot = mantissa.find('.');
    const std::string_view int_part = mantissa.substr(0, dot);
    long long lead = -1;
    std::size_t k = 0;
    while (k < int_part.size() && int_part[k] == '0') ++k;
    if (k < int_part.size()) {
      lead = static_cast<long long>(int_part.size() - k) - 1;
    } else if (dot != std::string_view::npos) {
      const std::string_view frac = mantissa.substr(dot + 1);
      std::size_t z = 0;
      while (z < frac.size() && frac[z] == '0') ++z;
      lead = -static_cast<long long>(z) - 1;
    }
    return lead + exponent > 0;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits after "\u"; the cursor is on the first digit.
  Result<std::uint32_t> hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return fail_eof("EOF while parsing a string");
      const int d = hex_digit(s_[i_]);
      if (d < 0) return fail_here("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(d);
      ++i_;
    }
    return v;
  }

  // Length of a valid UTF-8 sequence at the cursor, 0 when malformed.
  std::size_t utf8_length() const {
    const auto b0 = static_cast<unsigned char>(s_[i_]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4;
      cp = b0 & 0x07;
    } else {
      return 0;
    }
    if (i_ + n > s_.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s_[i_ + k]);
      if ((b & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return 0;
    return n;
  }

  // Moves the cursor to the first byte that ends a run of string bytes standing for themselves
  // (see STRING_STOP), or to the end. Eight bytes at a time while eight remain: a lane holding a
  // control character, a quote, a backslash or a byte of 0x80 or more flags its chunk (a clean
  // chunk is never flagged), and a flagged chunk is then gone through byte by byte.
  void skip_plain_run() {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGH = 0x8080808080808080ull;
    while (s_.size() - i_ >= 8) {
      std::uint64_t x;
      std::memcpy(&x, s_.data() + i_, 8);
      const std::uint64_t q = x ^ (ONES * '"');
      const std::uint64_t b = x ^ (ONES * '\\');
      if ((x | ((x - ONES * 0x20) & ~x) | ((q - ONES) & ~q) | ((b - ONES) & ~b)) & HIGH) break;
      i_ += 8;
    }
    while (i_ < s_.size() && !STRING_STOP[static_cast<unsigned char>(s_[i_])]) ++i_;
  }

  // The cursor is just past the opening quote; leaves it just past the closing quote. Returns the
  // decoded text: a view of the source while the string has no escape, else of a scratch buffer
  // (valid until the next string is read).
  Result<std::string_view> string_body() {
    const std::size_t start = i_;
    // Bytes that stand for themselves, valid UTF-8 sequences included, are passed over in place.
    while (true) {
      skip_plain_run();
      if (i_ >= s_.size()) return fail_eof("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return s_.substr(start, i_ - 1 - start);
      }
      if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') break;
      const std::size_t n = utf8_length();
      if (n == 0) return fail_here("invalid unicode code point");
      i_ += n;
    }
    scratch_.assign(s_.data() + start, i_ - start);
    if (auto st = escaped_rest(scratch_); !st) return std::unexpected(std::move(st.error()));
    return std::string_view(scratch_);
  }

  // The rest of a string from an escape on, appended to `out`; leaves the cursor just past the
  // closing quote. Runs of bytes that stand for themselves are appended in one go.
  Status escaped_rest(std::string& out) {
    while (true) {
      const std::size_t run = i_;
      skip_plain_run();
      out.append(s_.data() + run, i_ - run);
      if (i_ >= s_.size()) return fail_eof("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return fail_eof("EOF while parsing a string");
        const char e = s_[i_];
        ++i_;
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            auto hi = hex4();
            if (!hi) return std::unexpected(std::move(hi.error()));
            std::uint32_t cp = *hi;
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return std::unexpected(Error("lone leading surrogate in hex escape", after(i_)));
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                if (i_ >= s_.size()) return fail_eof("EOF while parsing a string");
                return fail_here("unexpected end of hex escape");
              }
              i_ += 2;
              auto lo = hex4();
              if (!lo) return std::unexpected(std::move(lo.error()));
              if (*lo < 0xDC00 || *lo > 0xDFFF)
                return std::unexpected(Error("lone leading surrogate in hex escape", after(i_)));
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default: return std::unexpected(Error("invalid escape", after(i_)));
        }
        continue;
      }
      const std::size_t n = utf8_length();
      if (n == 0) return fail_here("invalid unicode code point");
      out.append(s_.substr(i_, n));
      i_ += n;
    }
  }

  // `text` (as `string_body` gave it) in the document's storage. Text without escapes is a view of
  // the source, and so becomes a view of the document's one copy of the source.
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.data() == scratch_.data()) return arena_.copy(text);
    if (kept_source_ == nullptr) kept_source_ = arena_.copy(s_).data();
    return {kept_source_ + (text.data() - s_.data()), text.size()};
  }

  // Storage for the root's own payload, preceded by the header that will hold the document.
  const void* root_payload(TextNode& root, std::string_view text) {
    void* at = detail::allocate_root(text.size());
    std::memcpy(at, text.data(), text.size());
    root.owns_ = true;
    return at;
  }

  // Moves the nodes gathered on `stack` from `base` on into the document's storage.
  template <class T>
  const void* store(std::vector<T>& stack, std::size_t base, TextNode& out, std::uint32_t depth) {
    const std::size_t n = stack.size() - base;
    void* at = nullptr;
    if (depth == 0) {
      at = detail::allocate_root(n * sizeof(T));
      out.owns_ = true;
    } else {
      at = arena_.allocate(n * sizeof(T));
    }
    // Nodes inside a document own nothing: they move as their bytes (the moved-from copies left on
    // the stack are cut off without effect).
    std::memcpy(at, static_cast<const void*>(stack.data() + base), n * sizeof(T));
    out.size_ = n;
    return at;
  }

  Status array(TextNode& out, std::uint32_t depth) {
    if (depth >= MAX_DEPTH) return fail_here(std::string(RECURSION_LIMIT_MESSAGE));
    out.kind = Kind::Array;
    ++i_;
    skip_ws();
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a list");
    if (s_[i_] == ']') {
      ++i_;
      place_last(out, after(i_));
      return {};
    }
    // Elements gather on a stack shared by every array being read, then move into an array of
    // exactly their number.
    const std::size_t base = item_stack_.size();
    const StackMark<TextNode> unwind{item_stack_, base};
    while (true) {
      TextNode item;
      if (auto st = value(item, depth + 1); !st) return st;
      item_stack_.push_back(std::move(item));
      skip_ws();
      if (i_ >= s_.size()) return fail_eof("EOF while parsing a list");
      const char c = s_[i_];
      if (c == ']') {
        ++i_;
        place_last(out, after(i_));
        out.data_ = store(item_stack_, base, out, depth);
        return {};
      }
      if (c != ',') return fail_here("expected `,` or `]`");
      ++i_;
      skip_ws();
      if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
      if (s_[i_] == ']') return fail_here("trailing comma");
    }
  }

  Status object(TextNode& out, std::uint32_t depth) {
    if (depth >= MAX_DEPTH) return fail_here(std::string(RECURSION_LIMIT_MESSAGE));
    out.kind = Kind::Object;
    ++i_;
    skip_ws();
    if (i_ >= s_.size()) return fail_eof("EOF while parsing an object");
    if (s_[i_] == '}') {
      ++i_;
      place_last(out, after(i_));
      return {};
    }
    std::optional<std::set<std::string_view>> seen;
    if (options_.duplicate_keys == DuplicateKeys::reject) seen.emplace();
    // Members gather on a shared stack, as array elements do.
    const std::size_t base = member_stack_.size();
    const StackMark<TextMember> unwind{member_stack_, base};
    while (true) {
      if (s_[i_] != '"') return fail_here("key must be a string");
      ++i_;
      TextMember m;
      auto key = string_body();
      if (!key) return std::unexpected(std::move(key.error()));
      m.key = keep(*key);
      m.key_last = after(i_);
      if (options_.duplicate_keys == DuplicateKeys::reject) {
        if (!seen->insert(m.key).second) return std::unexpected(Error(duplicate_field(m.key), m.key_last));
      }
      skip_ws();
      if (i_ >= s_.size()) return fail_eof("EOF while parsing an object");
      if (s_[i_] != ':') return fail_here("expected `:`");
      ++i_;
      skip_ws();
      if (auto st = value(m.value, depth + 1); !st) return st;
      member_stack_.push_back(std::move(m));
      skip_ws();
      if (i_ >= s_.size()) return fail_eof("EOF while parsing an object");
      const char c = s_[i_];
      if (c == '}') {
        ++i_;
        place_last(out, after(i_));
        out.data_ = store(member_stack_, base, out, depth);
        return {};
      }
      if (c != ',') return fail_here("expected `,` or `}`");
      ++i_;
      skip_ws();
      if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
      if (s_[i_] == '}') return fail_here("trailing comma");
    }
  }

  std::string_view s_;
  TextOptions options_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  detail::TextArena arena_;
  const char* kept_source_ = nullptr;  // the source text in the document's storage, once needed
  RoomLease room_;
  std::string& scratch_ = room_->text;  // a string with escapes, decoded
  std::vector<TextNode>& item_stack_ = room_->items;
  std::vector<TextMember>& member_stack_ = room_->members;
};

constexpr auto ESCAPED = [] {
  std::array<bool, 256> escaped{};
  for (std::size_t b = 0; b < 256; ++b) escaped[b] = b < 0x20 || b == '"' || b == '\\';
  return escaped;
}();

// `prefix` (at most two bytes), then `text` as a string literal, then `suffix` (at most one byte,
// 0 for none), written in one step when the text needs no escape.
// True when no byte of `text` needs an escape. Eight bytes at a time: a byte below 0x20, a quote
// or a backslash sets the high bit of its lane (a lane can be flagged only by such a byte or by
// one in a lane below it, so that a clean run is never refused).
bool needs_no_escape(std::string_view text) {
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  constexpr std::uint64_t HIGH = 0x8080808080808080ull;
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    const std::uint64_t control = (x - ONES * 0x20) & ~x;
    const std::uint64_t q = x ^ (ONES * '"');
    const std::uint64_t b = x ^ (ONES * '\\');
    if ((control | ((q - ONES) & ~q) | ((b - ONES) & ~b)) & HIGH) return false;
  }
  for (; n > 0; ++p, --n)
    if (ESCAPED[static_cast<unsigned char>(*p)]) return false;
  return true;
}

bool append_plain_literal(std::string& out, std::string_view prefix, std::string_view text, char suffix) {
  // Long texts are checked first; short ones are checked while they are copied, and the copy is
  // taken back when a byte needs an escape.
  if (text.size() >= 8 && !needs_no_escape(text)) return false;
  const std::size_t old = out.size();
  const std::size_t n = prefix.size() + text.size() + 2 + (suffix != 0 ? 1 : 0);
  bool plain = true;
  out.resize_and_overwrite(old + n, [&](char* p, std::size_t) {
    char* w = p + old;
    for (char c : prefix) *w++ = c;
    *w++ = '"';
    if (text.size() >= 8) {
      std::memcpy(w, text.data(), text.size());
      w += text.size();
    } else {
      bool escaped = false;
      for (char c : text) {
        escaped |= ESCAPED[static_cast<unsigned char>(c)];
        *w++ = c;
      }
      plain = !escaped;
    }
    *w++ = '"';
    if (suffix != 0) *w++ = suffix;
    return plain ? old + n : old;
  });
  return plain;
}

void escape_into(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  if (append_plain_literal(out, {}, text, 0)) return;
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

template <class J>
void print_into(std::string& out, const J& v, Style style, std::size_t indent) {
  auto newline = [&](std::size_t level) {
    out.push_back('\n');
    out.append(level * 2, ' ');
  };
  switch (v.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
    case J::value_t::binary: out += "null"; return;
    case J::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    case J::value_t::number_integer: out += std::to_string(v.template get<std::int64_t>()); return;
    case J::value_t::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); return;
    case J::value_t::number_float: append_number(out, v.template get<double>()); return;
    case J::value_t::string: escape_into(out, v.template get_ref<const std::string&>()); return;
    case J::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        if (style == Style::Pretty) newline(indent + 1);
        print_into(out, item, style, indent + 1);
      }
      if (style == Style::Pretty) newline(indent);
      out.push_back(']');
      return;
    }
    case J::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (style == Style::Pretty) newline(indent + 1);
        escape_into(out, it.key());
        out += style == Style::Pretty ? ": " : ":";
        print_into(out, it.value(), style, indent + 1);
      }
      if (style == Style::Pretty) newline(indent);
      out.push_back('}');
      return;
    }
  }
}

template <class To, class From>
To convert(const From& v) {
  switch (v.type()) {
    case From::value_t::null:
    case From::value_t::discarded:
    case From::value_t::binary: return To(nullptr);
    case From::value_t::boolean: return To(v.template get<bool>());
    case From::value_t::number_integer: return To(v.template get<std::int64_t>());
    case From::value_t::number_unsigned: return To(v.template get<std::uint64_t>());
    case From::value_t::number_float: {
      const double d = v.template get<double>();
      return std::isfinite(d) ? To(d) : To(nullptr);
    }
    case From::value_t::string: return To(v.template get_ref<const std::string&>());
    case From::value_t::array: {
      To out = To::array();
      for (const auto& item : v) out.push_back(convert<To>(item));
      return out;
    }
    case From::value_t::object: {
      To out = To::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = convert<To>(it.value());
      return out;
    }
  }
  return To(nullptr);
}

}  // namespace

Result<TextNode> parse_text(std::string_view text, TextOptions options) { return Parser(text, options).run(); }

Result<Json> parse_value(std::string_view text, TextOptions options) {
  auto node = parse_text(text, options);
  if (!node) return std::unexpected(std::move(node.error()));
  return to_json(*node);
}

Json to_json(const TextNode& node) {
  switch (node.kind) {
    case Kind::Null: return Json(nullptr);
    case Kind::Bool: return Json(node.boolean);
    case Kind::Integer: return Json(node.integer);
    case Kind::Unsigned: return Json(node.unsigned_);
    case Kind::Float: return Json(node.number);
    case Kind::String: return Json(std::string(node.text()));
    case Kind::Array: {
      Json out = Json::array();
      for (const TextNode& n : node.items()) out.push_back(to_json(n));
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      for (const TextMember& m : node.members()) out[std::string(m.key)] = to_json(m.value);
      return out;
    }
  }
  return Json(nullptr);
}

Json to_sorted(const OrderedJson& value) { return convert<Json>(value); }

OrderedJson with_sorted_keys(OrderedJson value) {
  if (value.is_array()) {
    for (auto& item : value) item = with_sorted_keys(std::move(item));
    return value;
  }
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string, OrderedJson>> members;
  members.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) {
    members.emplace_back(it.key(), with_sorted_keys(std::move(it.value())));
  }
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  OrderedJson out = OrderedJson::object();
  for (auto& [key, item] : members) out[key] = std::move(item);
  return out;
}
OrderedJson to_ordered(const Json& value) { return convert<OrderedJson>(value); }

std::string print(const Json& value, Style style) {
  std::string out;
  print_into(out, value, style, 0);
  return out;
}

std::string print(const OrderedJson& value, Style style) {
  std::string out;
  print_into(out, value, style, 0);
  return out;
}

void append_string_literal(std::string& out, std::string_view text) { escape_into(out, text); }

namespace {

template <class J>
void emit(TextWriter& w, const J& v) {
  switch (v.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
    case J::value_t::binary: w.null(); return;
    case J::value_t::boolean: w.boolean(v.template get<bool>()); return;
    case J::value_t::number_integer: w.integer(v.template get<std::int64_t>()); return;
    case J::value_t::number_unsigned: w.integer(v.template get<std::uint64_t>()); return;
    case J::value_t::number_float: w.number(v.template get<double>()); return;
    case J::value_t::string: w.string(v.template get_ref<const std::string&>()); return;
    case J::value_t::array:
      w.begin_array();
      for (const auto& item : v) emit(w, item);
      w.end_array();
      return;
    case J::value_t::object: {
      w.begin_object();
      if (std::is_same_v<J, OrderedJson> && w.sorted() && v.size() > 1) {
        std::vector<typename J::const_iterator> members;
        members.reserve(v.size());
        for (auto it = v.cbegin(); it != v.cend(); ++it) members.push_back(it);
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.key() < b.key(); });
        for (const auto& it : members) {
          w.key(it.key());
          emit(w, it.value());
        }
      } else {
        for (auto it = v.cbegin(); it != v.cend(); ++it) {
          w.key(it.key());
          emit(w, it.value());
        }
      }
      w.end_object();
      return;
    }
  }
}

}  // namespace

void TextWriter::newline() {
  out_.push_back('\n');
  out_.append(depth_ * 2, ' ');
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (!first_) out_.push_back(',');
  first_ = false;
  if (pretty_) newline();
}

void TextWriter::null() {
  before_value();
  out_.append("null", 4);
}
void TextWriter::boolean(bool value) {
  before_value();
  if (value) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}
void TextWriter::number(double value) {
  before_value();
  append_number(out_, value);
}
void TextWriter::number(float value) {
  before_value();
  if (floats_as_doubles_) {
    append_number(out_, static_cast<double>(value));
  } else {
    append_number(out_, value);
  }
}
void TextWriter::integer(std::int64_t value) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}
void TextWriter::integer(std::uint64_t value) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}
void TextWriter::string(std::string_view value) {
  before_value();
  escape_into(out_, value);
}
void TextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  ++depth_;
  first_ = true;
}
void TextWriter::key(std::string_view key) {
  const bool comma = !first_;
  first_ = false;
  after_key_ = true;
  if (!pretty_ && append_plain_literal(out_, comma ? std::string_view(",") : std::string_view(), key, ':')) return;
  if (comma) out_.push_back(',');
  if (pretty_) newline();
  escape_into(out_, key);
  out_.push_back(':');
  if (pretty_) out_.push_back(' ');
}
void TextWriter::end_object() {
  --depth_;
  if (!first_ && pretty_) newline();
  out_.push_back('}');
  first_ = false;
}
void TextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  ++depth_;
  first_ = true;
}
void TextWriter::end_array() {
  --depth_;
  if (!first_ && pretty_) newline();
  out_.push_back(']');
  first_ = false;
}
void TextWriter::value(const Json& value) { emit(*this, value); }
void TextWriter::value(const OrderedJson& value) { emit(*this, value); }

}  // namespace tovix::json
