// Tokenizer, recursive-descent parser, evaluator and cycle renderer of wavetable formulas.
#include "tovix/wavetable/formula.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "tovix/numeric/rules.hpp"
#include "tovix/json/unicode.hpp"

namespace tovix::wavetable {

namespace {

// The three constants feed the parser, which turns the names pi, tau, twopi and e into plain
// Number nodes, so nothing later in the pipeline knows a constant was used.
constexpr double PI = 3.141592653589793;
constexpr double TAU = 6.283185307179586;
constexpr double E = 2.718281828459045;
// Smallest argument ln and log pass on: ln(0) and ln(-5) both give log(1e-12), about -27.6, where
// std::log would give minus infinity or NaN.
constexpr double LN_FLOOR = 1e-12;
// Lower bound of the divisor that scales a rendered cycle. An all-zero cycle divides by 1e-9 and
// stays zero, where its own peak would give 0/0.
constexpr double CYCLE_PEAK_FLOOR = 1e-9;

// Looked up by the enumerator's integer value, so the order here has to follow TokenKind exactly;
// inserting a kind in the middle would shift the names in error messages.
constexpr std::array<std::string_view, 11> TOKEN_KIND_NAMES = {
    "Num", "Ident", "Plus", "Minus", "Star", "Slash", "Percent", "Caret", "LParen", "RParen",
    "Comma",
};

struct FuncName {
  std::string_view name;
  Func func;
};

// Several spellings may share one Func. Both ln and log mean the natural logarithm; there is no
// base-10 function. Matching is exact, so upper-case names are not found.
constexpr std::array<FuncName, 22> FUNC_NAMES = {{
    {"sin", Func::Sin},
    {"cos", Func::Cos},
    {"tan", Func::Tan},
    {"abs", Func::Abs},
    {"sign", Func::Sign},
    {"sqrt", Func::Sqrt},
    {"exp", Func::Exp},
    {"ln", Func::Ln},
    {"log", Func::Ln},
    {"floor", Func::Floor},
    {"ceil", Func::Ceil},
    {"frac", Func::Frac},
    {"saw", Func::Saw},
    {"sqr", Func::Sqr},
    {"square", Func::Sqr},
    {"tri", Func::Tri},
    {"triangle", Func::Tri},
    {"pulse", Func::Pulse},
    {"min", Func::Min},
    {"max", Func::Max},
    {"clamp", Func::Clamp},
    {"pow", Func::Pow},
}};

// Fills only kind and text. UnexpectedChar also needs ch and TrailingInput needs index; the
// callers that raise those set them afterwards.
FormulaError make_error(FormulaError::Kind kind, std::string text = {}) {
  FormulaError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

std::string to_decimal(std::size_t value) {
  // A 64-bit value has at most 20 decimal digits, so 24 characters suffice. to_chars writes no
  // terminating NUL, hence the string is built up to res.ptr.
  std::array<char, 24> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return std::string(buf.data(), res.ptr);
}

// A character in single quotes: quote and backslash escaped, NUL as \0, anything that would not
// show as itself as \u{hex}.
std::string quote_char(char32_t ch) {
  std::string out = "'";
  if (ch == U'\'' || ch == U'\\') {
    out += '\\';
    out += static_cast<char>(ch);
  } else if (ch == 0) {
    out += "\\0";
  } else if (!json::is_printable(ch)) {
    json::append_hex_escape(out, ch);
  } else {
    json::append_utf8(out, ch);
  }
  out += '\'';
  return out;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Converts a run of digits with at most one point, correctly rounded. Digits only, so the run
// overflows to infinity or (after the point) underflows toward zero, never anything else.
double decimal_value(std::string_view run) {
  std::string text(run);
  // Gives the run a digit on both sides of the point or no point at all: ".5" becomes "0.5" and
  // "5." becomes "5". The run must not be empty, which tokenize ensures by requiring a digit.
  if (text.front() == '.') text.insert(text.begin(), '0');
  if (text.back() == '.') text.pop_back();
  double value = 0.0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::fixed);
  // from_chars leaves value untouched when out of range, so the result has to come from the digits
  // themselves. A 1 followed by 400 zeros gives infinity; "0." followed by 400 zeros and a 1 gives
  // 0.
  if (res.ec == std::errc::result_out_of_range) {
    // Too large (a non-zero digit before the point) or too small to represent.
    const std::string_view integral = std::string_view(text).substr(0, text.find('.'));
    const bool large = integral.find_first_not_of('0') != std::string_view::npos;
    return large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return value;
}

// ---- Parser --------------------------------------------------------------------------------

using ParseResult = std::expected<Expr, FormulaError>;

// Called only after expr has seen a Plus or Minus, so anything but Plus can be taken as Minus.
BinOp additive(TokenKind k) { return k == TokenKind::Plus ? BinOp::Add : BinOp::Sub; }
// As with additive, term has already checked the token, so the last branch can only be Percent.
BinOp multiplicative(TokenKind k) {
  return k == TokenKind::Star ? BinOp::Mul : k == TokenKind::Slash ? BinOp::Div : BinOp::Rem;
}

// Recursive descent over a token list, one method per precedence level: expr calls term, term
// calls unary, unary calls primary, and primary returns to expr for parentheses and arguments.
// index_ is the shared cursor and only moves forward, so there is no backtracking. The first error
// is passed straight up and ends the parse.
class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  // Number of tokens consumed. After a successful expr, Formula::parse compares it with the token
  // count to detect leftover input.
  std::size_t index() const { return index_; }

  // Lowest precedence. In 1 - 2 * 3 the second operand is the whole term 2 * 3, so the result is
  // -5.
  ParseResult expr() {
    return chain([this] { return term(); },
                 [this] { return peek_is(TokenKind::Plus) || peek_is(TokenKind::Minus); },
                 additive);
  }

  // Operands are unary expressions, so a sign binds tighter than these operators: -a * b is (-a) *
  // b.
  ParseResult term() {
    return chain([this] { return unary(); },
                 [this] {
                   return peek_is(TokenKind::Star) || peek_is(TokenKind::Slash) ||
                          peek_is(TokenKind::Percent);
                 },
                 multiplicative);
  }

  ParseResult unary() {
    // Every path that nests (parentheses, call arguments, signs, exponents) passes through here;
    // a chain of operators does not, however long it is.
    if (nesting_ >= MAX_FORMULA_DEPTH) return std::unexpected(make_error(FormulaError::Kind::TooDeep));
    // The count rises here and falls after the single call below, so it is restored on every
    // return path of unary_body, errors included. That is why the body is a method of its own.
    ++nesting_;
    auto result = unary_body();
    --nesting_;
    return result;
  }

 private:
  // Counts one more term (a number, variable, constant, call or operator); fails past the limit.
  [[nodiscard]] std::optional<FormulaError> count_term() {
    // Exactly MAX_FORMULA_TERMS terms still pass. Parentheses, commas and unary plus are not
    // counted: -x^2 counts four, for the minus, x, the caret and 2. This also bounds long operator
    // chains, which the nesting limit does not see.
    if (++terms_ > MAX_FORMULA_TERMS) return make_error(FormulaError::Kind::TooLong);
    return std::nullopt;
  }

  // operand (op operand)*: a single operand stays itself, a run becomes one flat Chain.
  template <class Operand, class AtOp, class OpOf>
  ParseResult chain(Operand operand, AtOp at_op, OpOf op_of) {
    auto first = operand();
    // Without an operator the operand goes back unwrapped, so a Chain has at least two operands.
    if (!first || !at_op()) return first;
    Expr::Chain run;
    run.operands.push_back(std::move(*first));
    while (at_op()) {
      // The operator is stored before its right operand is parsed, so ops[k] joins operands k and
      // k + 1 and there is one operator fewer than operands. compile depends on this. For 8 - 3 -
      // 2 the run is 8, 3, 2 with two Sub, evaluated from the left to 3.
      run.ops.push_back(op_of(read().kind));
      if (auto e = count_term()) return std::unexpected(std::move(*e));
      auto next = operand();
      if (!next) return next;
      run.operands.push_back(std::move(*next));
    }
    return Expr{std::move(run)};
  }

  // Leading plus signs are skipped in a loop and leave no node, so they cost neither depth nor
  // terms.
  ParseResult unary_body() {
    while (peek_is(TokenKind::Plus)) read();
    // Must come before primary, which reads a token without checking that one is left. An empty
    // formula and a dangling operator such as "1 +" both end here.
    if (at_end()) return std::unexpected(make_error(FormulaError::Kind::UnexpectedEnd));
    if (peek_is(TokenKind::Minus)) {
      read();
      if (auto e = count_term()) return std::unexpected(std::move(*e));
      // The operand is a full unary including any power, so -2^2 is -(2^2) = -4.
      auto operand = unary();
      if (!operand) return operand;
      return Expr{Expr::Neg{std::make_unique<Expr>(std::move(*operand))}};
    }
    auto base = primary();
    if (!base) return base;
    if (peek_is(TokenKind::Caret)) {
      read();
      if (auto e = count_term()) return std::unexpected(std::move(*e));
      // Parsing the exponent as unary makes powers group from the right, 2^3^2 = 2^9 = 512, and
      // allows a signed exponent, 2^-1 = 0.5.
      auto exponent = unary();
      if (!exponent) return exponent;
      return Expr{Expr::Binary{BinOp::Pow, std::make_unique<Expr>(std::move(*base)),
                               std::make_unique<Expr>(std::move(*exponent))}};
    }
    return base;
  }

  // Needs at least one unread token; unary_body, its only caller, has checked that.
  ParseResult primary() {
    // The reference points into the token vector, which the parser never modifies, so tok stays
    // valid across the further reads below.
    const Token& tok = read();
    switch (tok.kind) {
      case TokenKind::Num:
        if (auto e = count_term()) return std::unexpected(std::move(*e));
        return Expr{Expr::Number{tok.number}};
      case TokenKind::Ident:
        if (auto e = count_term()) return std::unexpected(std::move(*e));
        // Only the parenthesis decides between call and variable. A bare sin is therefore reported
        // as an unknown name, and pi(1) as an unknown function.
        if (peek_is(TokenKind::LParen)) {
          read();
          return call(tok.name);
        }
        return variable(tok.name);
      case TokenKind::LParen: {
        auto inner = expr();
        if (!inner) return inner;
        // Reached both when the input ends, as in "(1", and when another token follows, as in "(1
        // 2".
        if (!peek_is(TokenKind::RParen)) {
          return std::unexpected(make_error(FormulaError::Kind::ExpectedCloseParen));
        }
        read();
        return inner;
      }
      default:
        // A token that cannot start an operand, named by its kind: "*2" reports Star and "()"
        // reports RParen.
        return std::unexpected(
            make_error(FormulaError::Kind::UnexpectedToken, std::string(token_kind_name(tok.kind))));
    }
  }

  static ParseResult variable(const std::string& name) {
    if (name == "phase" || name == "t" || name == "x") return Expr{Expr::Phase{}};
    if (name == "pos" || name == "p") return Expr{Expr::Pos{}};
    if (name == "pi") return Expr{Expr::Number{PI}};
    if (name == "tau" || name == "twopi") return Expr{Expr::Number{TAU}};
    if (name == "e") return Expr{Expr::Number{E}};
    return std::unexpected(make_error(FormulaError::Kind::UnknownName, name));
  }

  // Expects the opening parenthesis to be consumed already. The argument count is not checked:
  // apply_func reads a missing argument as 0, and compile drops those past the third.
  ParseResult call(const std::string& name) {
    std::vector<Expr> args;
    if (peek_is(TokenKind::RParen)) {
      read();
    } else {
      for (;;) {
        // After a comma another argument is required, so max(1,) fails here with an unexpected
        // RParen.
        auto arg = expr();
        if (!arg) return arg;
        args.push_back(std::move(*arg));
        // Checked before read, which would otherwise index past the last token.
        if (at_end()) return std::unexpected(make_error(FormulaError::Kind::UnclosedCall, name));
        const TokenKind k = read().kind;
        if (k == TokenKind::Comma) continue;
        if (k == TokenKind::RParen) break;
        return std::unexpected(make_error(FormulaError::Kind::UnclosedCall, name));
      }
    }
    // The name is looked up only after the closing parenthesis, so an error inside the arguments
    // is reported ahead of an unknown function.
    const auto func = func_by_name(name);
    if (!func) return std::unexpected(make_error(FormulaError::Kind::UnknownFunction, name));
    return Expr{Expr::Call{*func, std::move(args)}};
  }

  bool at_end() const { return index_ >= tokens_.size(); }
  // False at the end of input, so callers may test for a token without calling at_end first.
  bool peek_is(TokenKind k) const { return !at_end() && tokens_[index_].kind == k; }
  // No bounds check: each caller must have established, through at_end or peek_is, that a token is
  // left.
  const Token& read() { return tokens_[index_++]; }

  // Held by reference, so the token vector must outlive the parser.
  const std::vector<Token>& tokens_;
  std::size_t index_{0};
  // Current depth, which falls again as unary returns, unlike terms_, which only grows over the
  // whole parse.
  std::size_t nesting_{0};
  std::size_t terms_{0};
};

// Plain floating-point rules without errors: 1/0 is infinity and 0/0 is NaN. fmod takes the sign
// of the left operand, so -1 % 3 is -1 and does not wrap to 2.
double apply_binary(BinOp op, double a, double b) noexcept {
  switch (op) {
    case BinOp::Add: return a + b;
    case BinOp::Sub: return a - b;
    case BinOp::Mul: return a * b;
    case BinOp::Div: return a / b;
    case BinOp::Rem: return std::fmod(a, b);
    case BinOp::Pow: return std::pow(a, b);
  }
  return 0.0;
}

// Uses floor rather than truncation so negative input wraps upward: frac(-0.25) is 0.75. The
// periodic shapes therefore continue unbroken below zero.
double frac(double x) { return x - std::floor(x); }

}  // namespace

// ---- Public functions ----------------------------------------------------------------------

std::string_view token_kind_name(TokenKind kind) noexcept {
  return TOKEN_KIND_NAMES[static_cast<std::size_t>(kind)];
}

std::string FormulaError::message() const {
  switch (kind) {
    case Kind::BadNumber:
      return "bad number \"" + text + "\"";
    case Kind::UnexpectedChar:
      return "unexpected char " + quote_char(ch);
    case Kind::UnknownFunction:
      return "unknown function \"" + text + "\"";
    case Kind::UnknownName:
      return "unknown name \"" + text + "\" (variables: phase/pos; constants: pi/tau/e)";
    case Kind::ExpectedCloseParen:
      return "expected ')'";
    case Kind::UnclosedCall:
      return "expected ')' after " + text + "(";
    case Kind::UnexpectedEnd:
      return "unexpected end of formula";
    case Kind::UnexpectedToken:
      return "unexpected token " + text;
    case Kind::TrailingInput:
      // Counts tokens from zero, not characters: "1 2" reports token 1.
      return "trailing input near token " + to_decimal(index);
    case Kind::TooDeep:
      return "formula nested deeper than " + to_decimal(MAX_FORMULA_DEPTH) + " levels";
    case Kind::TooLong:
      return "formula too long: more than " + to_decimal(MAX_FORMULA_TERMS) +
             " terms (numbers, variables, constants, operators and function calls)";
  }
  return "unexpected end of formula";
}

std::expected<std::vector<Token>, FormulaError> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    // next_code_point moves i past the character, so the start is kept for the number and name
    // scans, which begin again at the first character.
    const std::size_t start = i;
    const char32_t c = json::next_code_point(text, i);
    if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r') continue;
    TokenKind single{};
    bool is_single = true;
    switch (c) {
      case U'+': single = TokenKind::Plus; break;
      case U'-': single = TokenKind::Minus; break;
      case U'*': single = TokenKind::Star; break;
      case U'/': single = TokenKind::Slash; break;
      case U'%': single = TokenKind::Percent; break;
      case U'^': single = TokenKind::Caret; break;
      case U'(': single = TokenKind::LParen; break;
      case U')': single = TokenKind::RParen; break;
      case U',': single = TokenKind::Comma; break;
      default: is_single = false; break;
    }
    if (is_single) {
      tokens.push_back(Token{single, 0.0, {}});
      continue;
    }
    if (is_digit(c) || c == U'.') {
      // The scan goes byte by byte, which works because bytes of a multi-byte UTF-8 character are
      // 0x80 or higher and never match a digit or point.
      std::size_t end = start;
      std::size_t digits = 0;
      std::size_t points = 0;
      while (end < text.size() && (is_digit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
        (text[end] == '.' ? points : digits) += 1;
        ++end;
      }
      const std::string_view run = text.substr(start, end - start);
      // The whole run is taken first, so "1.2.3" is reported in full. There is no exponent
      // notation: "1e3" splits into the number 1 and the name e3, which the parser then rejects as
      // trailing input.
      if (digits == 0 || points > 1) {
        return std::unexpected(make_error(FormulaError::Kind::BadNumber, std::string(run)));
      }
      tokens.push_back(Token{TokenKind::Num, decimal_value(run), {}});
      i = end;
      continue;
    }
    if (is_ascii_letter(c) || c == U'_') {
      std::size_t end = start;
      while (end < text.size()) {
        const auto b = static_cast<unsigned char>(text[end]);
        if (!(is_ascii_letter(b) || is_digit(b) || b == '_')) break;
        ++end;
      }
      tokens.push_back(Token{TokenKind::Ident, 0.0, std::string(text.substr(start, end - start))});
      i = end;
      continue;
    }
    // Anything else ends tokenizing, including whitespace other than the four characters skipped
    // above and letters outside ASCII.
    FormulaError e = make_error(FormulaError::Kind::UnexpectedChar);
    e.ch = c;
    return std::unexpected(std::move(e));
  }
  return tokens;
}

std::optional<Func> func_by_name(std::string_view name) noexcept {
  for (const FuncName& f : FUNC_NAMES) {
    if (f.name == name) return f.func;
  }
  return std::nullopt;
}

double apply_func(Func func, const double* args, std::size_t count) noexcept {
  // Missing arguments read as 0, so no call reads past the array. pulse(x) thus has width 0 and is
  // constantly -1.
  const auto arg = [&](std::size_t k) { return k < count ? args[k] : 0.0; };
  const double x = arg(0);
  switch (func) {
    case Func::Sin: return std::sin(x);
    case Func::Cos: return std::cos(x);
    case Func::Tan: return std::tan(x);
    case Func::Abs: return std::fabs(x);
    case Func::Sign:
      // Both comparisons below are false for NaN, which would turn it into 0; returning x keeps it
      // NaN.
      if (std::isnan(x)) return x;
      return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0;
    // Negative input is raised to 0, so sqrt(-4) is 0 rather than NaN.
    case Func::Sqrt: return std::sqrt(numeric::max(x, 0.0));
    case Func::Exp: return std::exp(x);
    case Func::Ln: return std::log(numeric::max(x, LN_FLOOR));
    case Func::Floor: return std::floor(x);
    case Func::Ceil: return std::ceil(x);
    case Func::Frac: return frac(x);
    // Rises from -1 at phase 0 towards 1, which it never reaches within a cycle.
    case Func::Saw: return 2.0 * frac(x) - 1.0;
    case Func::Sqr: return frac(x) < 0.5 ? 1.0 : -1.0;
    // Starts at its peak: x = 0 gives 1, 0.25 gives 0, 0.5 gives -1, then it climbs back.
    case Func::Tri: return 2.0 * std::fabs(2.0 * frac(x) - 1.0) - 1.0;
    case Func::Pulse: return frac(x) < arg(1) ? 1.0 : -1.0;
    case Func::Min: return numeric::min(x, arg(1));
    case Func::Max: return numeric::max(x, arg(1));
    case Func::Clamp: {
      // Sorting the bounds lets them be given in either order: clamp(5, 10, 0) uses 0 and 10 and
      // returns 5.
      const double lo = numeric::min(arg(1), arg(2));
      const double hi = numeric::max(arg(1), arg(2));
      // With both bounds NaN neither comparison holds and x comes back unchanged.
      return numeric::clamp(x, lo, hi);
    }
    case Func::Pow: return std::pow(x, arg(1));
  }
  return 0.0;
}

// ---- Program -------------------------------------------------------------------------------

FormulaProgram FormulaProgram::compile(const Expr& expr) {
  // A function reads at most this many arguments; further ones are evaluated and dropped.
  constexpr std::size_t READ_ARGS = 3;
  FormulaProgram program;
  // Mirrors the stack pointer of run_steps. Each case below must change it by the same amount as
  // the matching case there, or stack_size comes out wrong.
  std::size_t depth = 0;
  const auto emit = [&](FormulaStep step) {
    switch (step.code) {
      case FormulaStep::Code::Number:
      case FormulaStep::Code::Phase:
      case FormulaStep::Code::Pos: ++depth; break;
      case FormulaStep::Code::Neg: break;
      case FormulaStep::Code::Binary:
      case FormulaStep::Code::Drop: --depth; break;
      // Takes argc values and leaves one, so a call without arguments raises the depth by one.
      case FormulaStep::Code::Call: depth = depth - step.argc + 1; break;
    }
    // The high-water mark is what run sizes its buffer by; run_steps itself checks no bounds.
    program.stack_size = std::max(program.stack_size, depth);
    program.uses_pos = program.uses_pos || step.code == FormulaStep::Code::Pos;
    program.steps.push_back(step);
  };
  const auto leaf = [](FormulaStep::Code code, double value = 0.0) {
    FormulaStep step;
    step.code = code;
    step.value = value;
    return step;
  };
  const auto binary = [](BinOp op) {
    FormulaStep step;
    step.code = FormulaStep::Code::Binary;
    step.op = op;
    return step;
  };

  // Post-order with a stack of its own: `done` counts the children of a node already emitted.
  struct Frame {
    const Expr* node;
    std::size_t done;
  };
  std::vector<Frame> stack{{&expr, 0}};
  while (!stack.empty()) {
    const Expr* node = stack.back().node;
    // The node and its count are copied out and the count advanced before a child is pushed, since
    // push_back may reallocate the frames.
    const std::size_t done = stack.back().done++;
    // Still null after the visit means the node has emitted its last step and its frame can go.
    const Expr* child = nullptr;
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, Expr::Number>) {
            emit(leaf(FormulaStep::Code::Number, n.value));
          } else if constexpr (std::is_same_v<T, Expr::Phase>) {
            emit(leaf(FormulaStep::Code::Phase));
          } else if constexpr (std::is_same_v<T, Expr::Pos>) {
            emit(leaf(FormulaStep::Code::Pos));
          } else if constexpr (std::is_same_v<T, Expr::Neg>) {
            if (done == 0) {
              child = n.child.get();
            } else {
              emit(leaf(FormulaStep::Code::Neg));
            }
          } else if constexpr (std::is_same_v<T, Expr::Binary>) {
            if (done == 0) {
              child = n.lhs.get();
            } else if (done == 1) {
              child = n.rhs.get();
            } else {
              emit(binary(n.op));
            }
          } else if constexpr (std::is_same_v<T, Expr::Chain>) {
            // operand 0, operand 1, op 0, operand 2, op 1, ...
            if (done >= 2) emit(binary(n.ops[done - 2]));
            // For a + b - c the steps are a, b, Add, c, Sub. Applying each operator as soon as its
            // right operand is ready keeps at most two values of the chain on the stack, however
            // long it is.
            if (done < n.operands.size()) child = &n.operands[done];
          } else {
            // An argument past the third is dropped right after its own steps, so the first three
            // stay on top for the call. With five arguments, the fourth is dropped before the
            // fifth is emitted.
            if (done > READ_ARGS) emit(leaf(FormulaStep::Code::Drop));
            if (done < n.args.size()) {
              child = &n.args[done];
            } else {
              FormulaStep step;
              step.code = FormulaStep::Code::Call;
              step.func = n.func;
              // The minimum is at most 3, so the narrowing cast loses nothing.
              step.argc = static_cast<std::uint8_t>(std::min(n.args.size(), READ_ARGS));
              emit(step);
            }
          }
        },
        node->node);
    if (child != nullptr) {
      stack.push_back(Frame{child, 0});
    } else {
      stack.pop_back();
    }
  }
  return program;
}

namespace {

// The buffer must hold at least the program's stack_size values. compile balances the steps so
// that one value, the result, remains at index 0.
double run_steps(std::span<const FormulaStep> steps, double phase, double pos, double* stack) noexcept {
  std::size_t sp = 0;
  for (const FormulaStep& step : steps) {
    switch (step.code) {
      case FormulaStep::Code::Number: stack[sp++] = step.value; break;
      case FormulaStep::Code::Phase: stack[sp++] = phase; break;
      case FormulaStep::Code::Pos: stack[sp++] = pos; break;
      case FormulaStep::Code::Neg: stack[sp - 1] = -stack[sp - 1]; break;
      case FormulaStep::Code::Binary:
        // The right operand lies on top and the left one below it; the result replaces the left.
        --sp;
        stack[sp - 1] = apply_binary(step.op, stack[sp - 1], stack[sp]);
        break;
      case FormulaStep::Code::Call:
        // The arguments already lie side by side in call order, so they are passed in place and
        // the result overwrites the first.
        sp -= step.argc;
        stack[sp] = apply_func(step.func, stack + sp, step.argc);
        ++sp;
        break;
      case FormulaStep::Code::Drop: --sp; break;
    }
  }
  return stack[0];
}

}  // namespace

double FormulaProgram::run(double phase, double pos) const {
  // Nesting is bounded, so nearly every formula fits the fixed stack; one that holds more values
  // at once (only deep nesting does) takes its stack from the heap.
  constexpr std::size_t INLINE = 256;
  if (stack_size <= INLINE) {
    // Left uninitialized to avoid clearing 256 values per sample; a slot is written by a push
    // before any step reads it.
    std::array<double, INLINE> stack;
    return run_steps(steps, phase, pos, stack.data());
  }
  std::vector<double> stack(stack_size);
  return run_steps(steps, phase, pos, stack.data());
}

// Compiles the tree on every call. For many phases, Formula::parse compiles once and keeps the
// program.
double eval(const Expr& expr, double phase, double pos) { return FormulaProgram::compile(expr).run(phase, pos); }

std::expected<Formula, FormulaError> Formula::parse(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  Parser parser(*tokens);
  auto root = parser.expr();
  if (!root) return std::unexpected(std::move(root.error()));
  // expr stops at the first token it cannot continue with, so "1 2" parses as 1 and is caught only
  // by this check.
  if (parser.index() < tokens->size()) {
    FormulaError e = make_error(FormulaError::Kind::TrailingInput);
    e.index = parser.index();
    return std::unexpected(std::move(e));
  }
  // Compiled before the tree is moved from. The steps hold values and codes, not pointers into the
  // tree, so the move does not disturb them.
  FormulaProgram program = FormulaProgram::compile(*root);
  return Formula(std::make_shared<const Parsed>(Parsed{std::move(*root), std::move(program)}));
}

// Renders one cycle scaled so its largest magnitude is 1, or returns nullopt if the text does not
// parse. With n = 0 a valid formula gives an empty vector, and the division by n is never reached.
std::optional<std::vector<float>> formula_cycle(std::string_view text, std::size_t n, double pos) {
  const auto formula = Formula::parse(text);
  if (!formula) return std::nullopt;
  std::vector<double> values(n);
  double peak = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Phases run from 0 up to but excluding 1: n = 4 gives 0, 0.25, 0.5 and 0.75. Phase 1 would
    // repeat the start of the next cycle.
    const double phase = static_cast<double>(i) / static_cast<double>(n);
    double v = formula->eval(phase, pos);
    // Done before the peak is taken; a single infinity there would scale every finite sample to 0.
    if (!std::isfinite(v)) v = 0.0;
    values[i] = v;
    peak = numeric::max(peak, std::fabs(v));
  }
  // Samples 1 and -2 have peak 2 and become 0.5 and -1. A peak below the floor is not brought up
  // to full scale.
  const double divisor = numeric::max(peak, CYCLE_PEAK_FLOOR);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(values[i] / divisor);
  return out;
}

}  // namespace tovix::wavetable
