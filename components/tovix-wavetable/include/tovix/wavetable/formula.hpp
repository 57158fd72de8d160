// Wavetable formulas: a small arithmetic language over `phase` (position within the cycle, 0..1)
// and `pos` (morph position of the table), with a fixed table of functions.
//
//   tokenize        text -> tokens (or the first bad number / bad character)
//   Formula::parse  text -> syntax tree and its flat program (or one FormulaError, the first met
//                   left to right)
//   eval            formula or tree, phase, pos -> double (never fails; IEEE results pass through)
//   formula_cycle   text, n, pos -> n samples peak-normalised to 1, or none when it does not parse
//
// Nesting is limited to MAX_FORMULA_DEPTH levels (parentheses, signs, powers and call arguments),
// so hostile text cannot exhaust the stack while it is parsed or destroyed. A run of operators of
// one precedence level (`a + b - c + ...`, `a * b / c ...`) is no nesting: it is kept as one flat
// chain node. Size is limited too: at most MAX_FORMULA_TERMS numbers, variables, constants,
// operators and function calls, so that rendering a formula (once per sample, many cycles for a
// moving one) stays cheap. A parsed formula is evaluated as a flat program of postfix steps over a
// small value stack, without a call per node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovix::wavetable {

// ---- Tokens --------------------------------------------------------------------------------

enum class TokenKind : std::uint8_t {
  Num, Ident, Plus, Minus, Star, Slash, Percent, Caret, LParen, RParen, Comma,
};

// The kind's name ("Num", "RParen", ...), as the error "unexpected token {token}" writes it.
[[nodiscard]] std::string_view token_kind_name(TokenKind kind) noexcept;

struct Token {
  TokenKind kind{TokenKind::Num};
  double number{0.0};   // Num only
  std::string name;     // Ident only

  friend bool operator==(const Token&, const Token&) = default;
};

// ---- Errors --------------------------------------------------------------------------------

// Deepest nesting a formula may have; deeper text fails with FormulaError::Kind::TooDeep.
inline constexpr std::size_t MAX_FORMULA_DEPTH = 256;
// Most terms a formula may have: numbers, variables, constants, function calls and operators
// (binary operators, signs and powers; a leading + counts nothing). Larger text fails with
// FormulaError::Kind::TooLong. A sum of 64 harmonics, sin(tau*phase*k)/k for each k, has 575.
inline constexpr std::size_t MAX_FORMULA_TERMS = 4096;

struct FormulaError {
  enum class Kind : std::uint8_t {
    BadNumber,           // text:  "bad number \"{text}\""
    UnexpectedChar,      // ch:    "unexpected char '{char}'"
    UnknownFunction,     // text:  "unknown function \"{name}\""
    UnknownName,         // text:  "unknown name \"{name}\" (variables: phase/pos; constants: pi/tau/e)"
    ExpectedCloseParen,  //        "expected ')'"
    UnclosedCall,        // text:  "expected ')' after {name}("
    UnexpectedEnd,       //        "unexpected end of formula"
    UnexpectedToken,     // text:  "unexpected token {token}" (the TokenKind name)
    TrailingInput,       // index: "trailing input near token {index}"
    TooDeep,             //        "formula nested deeper than 256 levels"
    TooLong,             //        "formula too long: more than 4096 terms (numbers, variables,
                         //         constants, operators and function calls)"
  };

  Kind kind{Kind::UnexpectedEnd};
  std::string text;       // number text, name, or token kind name, depending on the kind
  char32_t ch{0};         // UnexpectedChar
  std::size_t index{0};   // TrailingInput: 0-based token index

  // The display text shown to the user.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const FormulaError&, const FormulaError&) = default;
};

// Tokenises the whole text (UTF-8; malformed bytes count as U+FFFD and fail as a bad character).
[[nodiscard]] std::expected<std::vector<Token>, FormulaError> tokenize(std::string_view text);

// ---- Syntax tree ---------------------------------------------------------------------------

enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, Rem, Pow };

enum class Func : std::uint8_t {
  Sin, Cos, Tan, Abs, Sign, Sqrt, Exp, Ln, Floor, Ceil, Frac, Saw, Sqr, Tri, Pulse, Min, Max,
  Clamp, Pow,
};

// Exact, case-sensitive lookup of a function name ("log" is Ln, "square" Sqr, "triangle" Tri).
[[nodiscard]] std::optional<Func> func_by_name(std::string_view name) noexcept;

// Applies a function to its arguments; a missing argument counts as 0, extra ones are ignored.
[[nodiscard]] double apply_func(Func func, const double* args, std::size_t count) noexcept;

struct Expr {
  struct Number { double value{0.0}; };
  struct Phase {};
  struct Pos {};
  struct Neg { std::unique_ptr<Expr> child; };
  // `lhs ^ rhs` (right-associative, so a power chain nests).
  struct Binary {
    BinOp op{BinOp::Pow};
    std::unique_ptr<Expr> lhs;
    std::unique_ptr<Expr> rhs;
  };
  // A left-to-right run of operators of one precedence level: ops[i] joins the value so far with
  // operands[i + 1], so `a - b + c` is ((a - b) + c). Never fewer than two operands.
  struct Chain {
    std::vector<Expr> operands;
    std::vector<BinOp> ops;
  };
  struct Call {
    Func func{Func::Sin};
    std::vector<Expr> args;
  };

  std::variant<Number, Phase, Pos, Neg, Binary, Chain, Call> node;
};

// ---- Program -------------------------------------------------------------------------------

// One postfix step of a compiled formula.
struct FormulaStep {
  enum class Code : std::uint8_t {
    Number,  // push `value`
    Phase,   // push phase
    Pos,     // push pos
    Neg,     // negate the top
    Binary,  // pop b, then a; push a `op` b
    Call,    // pop `argc` values (first argument deepest); push func(arguments)
    Drop,    // pop the top: an argument beyond those a function reads, evaluated and ignored
  };
  Code code{Code::Number};
  BinOp op{BinOp::Add};
  Func func{Func::Sin};
  std::uint8_t argc{0};  // Call: 0 to 3
  double value{0.0};     // Number
};

// A tree as a flat list of steps over a value stack: each node's operands come before it, left
// to right, so the steps run in the tree's own evaluation order.
struct FormulaProgram {
  std::vector<FormulaStep> steps;
  std::size_t stack_size{0};  // the deepest the value stack grows
  bool uses_pos{false};       // some step pushes `pos`

  // Compiles a tree (with a stack of its own, however deep the tree).
  [[nodiscard]] static FormulaProgram compile(const Expr& expr);
  // The value at the given variables; never fails. Allocates only when the stack outgrows a
  // small fixed one (deep nesting).
  [[nodiscard]] double run(double phase, double pos) const;
};

// Value of a tree at the given variables, IEEE arithmetic throughout; never fails. Compiles the
// tree for this one call: a Formula keeps its program.
[[nodiscard]] double eval(const Expr& expr, double phase, double pos);

// ---- Formula -------------------------------------------------------------------------------

// One successfully parsed formula with its compiled program. Immutable; copies share both.
class Formula {
 public:
  [[nodiscard]] static std::expected<Formula, FormulaError> parse(std::string_view text);

  // True when any node of the tree is `pos` (ignored extra call arguments included).
  [[nodiscard]] bool references_pos() const noexcept { return parsed_->program.uses_pos; }

  [[nodiscard]] double eval(double phase, double pos) const { return parsed_->program.run(phase, pos); }

  [[nodiscard]] const Expr& root() const noexcept { return parsed_->root; }
  [[nodiscard]] const FormulaProgram& program() const noexcept { return parsed_->program; }

 private:
  struct Parsed {
    Expr root;
    FormulaProgram program;
  };
  explicit Formula(std::shared_ptr<const Parsed> parsed) : parsed_(std::move(parsed)) {}
  std::shared_ptr<const Parsed> parsed_;
};

[[nodiscard]] inline double eval(const Formula& formula, double phase, double pos) {
  return formula.eval(phase, pos);
}

// Renders one cycle of n samples at phases i/n, non-finite values as 0, divided by
// max(peak, 1e-9) in doubles and rounded to floats. None when the text does not parse.
[[nodiscard]] std::optional<std::vector<float>> formula_cycle(std::string_view text, std::size_t n,
                                                              double pos);

}  // namespace tovix::wavetable
