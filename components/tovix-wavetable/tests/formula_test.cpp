/*
 * Checks the formula language from text to samples: tokenising, parsing into a tree, compiling to
 * a postfix program, evaluating for a phase and a pos, and filling a normalised cycle. Failures
 * come back as values with a kind, a message and the offending piece, and the error tests pin down
 * which one wins when several apply. Two separate limits are exercised, one on nesting depth and
 * one on the number of terms, so that long or deep text is refused without exhausting the stack.
 * Most value checks go through value_of, which parses and evaluates in one call.
 */
#include "tovix/wavetable/formula.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tovix::wavetable {
namespace {

using Kind = FormulaError::Kind;

// Refused text records a failure and yields NaN, which equals nothing, so a comparison by the
// caller fails too. For callers that expect NaN, the recorded failure is what tells refused text
// from a real NaN result.
double value_of(const std::string& text, double phase = 0.0, double pos = 0.0) {
  const auto f = Formula::parse(text);
  EXPECT_TRUE(f.has_value()) << text << ": " << (f ? "" : f.error().message());
  return f ? f->eval(phase, pos) : std::nan("");
}

TEST(FormulaErrors, KindAndDisplayText) {
  struct Case {
    // A std::string and not a char pointer, because one case contains a zero byte:
    // std::string("1+\0", 3) keeps all three bytes, where a plain literal would end at "1+".
    std::string text;
    Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"1.2.3", Kind::BadNumber, "bad number \"1.2.3\""},
      {".", Kind::BadNumber, "bad number \".\""},
      {"sin(..)", Kind::BadNumber, "bad number \"..\""},
      {"$", Kind::UnexpectedChar, "unexpected char '$'"},
      {"phase\xC2\xB2", Kind::UnexpectedChar, "unexpected char '\xC2\xB2'"},
      {"'", Kind::UnexpectedChar, "unexpected char '\\''"},
      {"\\", Kind::UnexpectedChar, "unexpected char '\\\\'"},
      {std::string("1+\0", 3), Kind::UnexpectedChar, "unexpected char '\\0'"},
      {"\x0B", Kind::UnexpectedChar, "unexpected char '\\u{b}'"},
      {"\x7F", Kind::UnexpectedChar, "unexpected char '\\u{7f}'"},
      {"\xCC\x81", Kind::UnexpectedChar, "unexpected char '\\u{301}'"},       // combining acute
      {"\xE2\x80\x8B", Kind::UnexpectedChar, "unexpected char '\\u{200b}'"},  // zero-width space
      {"\xF0\x90\x80\x8C", Kind::UnexpectedChar, "unexpected char '\\u{1000c}'"},  // unassigned
      {"\xC3\xA9", Kind::UnexpectedChar, "unexpected char '\xC3\xA9'"},  // non-ASCII letter
      {"\xFF", Kind::UnexpectedChar, "unexpected char '\xEF\xBF\xBD'"},  // malformed byte
      {"pi(1)", Kind::UnknownFunction, "unknown function \"pi\""},
      {"foo(1)", Kind::UnknownFunction, "unknown function \"foo\""},
      {"Sin(1)", Kind::UnknownFunction, "unknown function \"Sin\""},
      {"PI", Kind::UnknownName, "unknown name \"PI\" (variables: phase/pos; constants: pi/tau/e)"},
      {"sin", Kind::UnknownName, "unknown name \"sin\" (variables: phase/pos; constants: pi/tau/e)"},
      {"(1", Kind::ExpectedCloseParen, "expected ')'"},
      {"(1 2)", Kind::ExpectedCloseParen, "expected ')'"},
      {"sin(1 2)", Kind::UnclosedCall, "expected ')' after sin("},
      {"sin(1 2", Kind::UnclosedCall, "expected ')' after sin("},
      {"foo(1", Kind::UnclosedCall, "expected ')' after foo("},
      {"", Kind::UnexpectedEnd, "unexpected end of formula"},
      {" \t\r\n", Kind::UnexpectedEnd, "unexpected end of formula"},
      {"1+", Kind::UnexpectedEnd, "unexpected end of formula"},
      {"sin(", Kind::UnexpectedEnd, "unexpected end of formula"},
      {"+++", Kind::UnexpectedEnd, "unexpected end of formula"},
      {"2^", Kind::UnexpectedEnd, "unexpected end of formula"},
      {"sin(1,)", Kind::UnexpectedToken, "unexpected token RParen"},
      {"*2", Kind::UnexpectedToken, "unexpected token Star"},
      {"()", Kind::UnexpectedToken, "unexpected token RParen"},
      {",", Kind::UnexpectedToken, "unexpected token Comma"},
      {"2^^2", Kind::UnexpectedToken, "unexpected token Caret"},
      {"1 2", Kind::TrailingInput, "trailing input near token 1"},
      {"2pi", Kind::TrailingInput, "trailing input near token 1"},
      {"1e-12", Kind::TrailingInput, "trailing input near token 1"},
      {"sin(phase)(2)", Kind::TrailingInput, "trailing input near token 4"},
      {"1)", Kind::TrailingInput, "trailing input near token 1"},
      // The whole text is tokenised first: a bad character wins over an earlier parse error.
      {") $", Kind::UnexpectedChar, "unexpected char '$'"},
      {"foo(1) 1.2.3", Kind::BadNumber, "bad number \"1.2.3\""},
  };
  for (const Case& c : cases) {
    const auto f = Formula::parse(c.text);
    // error() is read just below, so a formula that parses after all must end the test here.
    ASSERT_FALSE(f.has_value()) << c.text;
    EXPECT_EQ(f.error().kind, c.kind) << c.text;
    EXPECT_EQ(f.error().message(), c.message) << c.text;
  }
}

TEST(FormulaErrors, PayloadsCarryTheOffendingPiece) {
  // The character is kept as a code point, so it can hold non-ASCII input as one value.
  EXPECT_EQ(Formula::parse("phase ? 1").error().ch, U'?');
  EXPECT_EQ(Formula::parse("tri(phase) + foo_2(1)").error().text, "foo_2");
  // The tokens are 1, +, 2 and 3, so the leftover 3 has index 3 counted from zero.
  EXPECT_EQ(Formula::parse("1 + 2 3").error().index, 3u);
}

TEST(FormulaDepth, HostileNestingIsRefusedNotOverflowed) {
  const std::string too_deep = "formula nested deeper than 256 levels";
  const auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // Deep enough that a recursive parser following it to the end would run out of call stack; the
  // refusal has to come at the limit, long before that.
  const std::size_t huge = 200000;
  // Each text nests by another route: parentheses, signs, powers, calls, and parentheses on the
  // right of a sum. The signs and powers would also break the limit of 4096 terms, but 256 levels
  // are reached first, so the kind is still TooDeep.
  const std::vector<std::string> hostile = {
      repeat("(", huge) + "1" + repeat(")", huge),
      repeat("-", huge) + "1",
      repeat("2^", huge) + "2",
      repeat("sin(", huge) + "1" + repeat(")", huge),
      "1" + repeat("+(1", huge) + repeat(")", huge),  // nesting inside a chain still counts
      repeat("(", huge),          // unclosed as well as deep: depth is met first
  };
  for (const std::string& text : hostile) {
    const auto f = Formula::parse(text);
    ASSERT_FALSE(f.has_value()) << text.substr(0, 20);
    EXPECT_EQ(f.error().kind, Kind::TooDeep) << text.substr(0, 20);
    EXPECT_EQ(f.error().message(), too_deep);
  }
  // formula_cycle reports such text as unparseable, like any other failure.
  EXPECT_FALSE(formula_cycle(hostile[0], 8, 0.0).has_value());
}

TEST(FormulaDepth, NestingUpToTheLimitParsesAndEvaluates) {
  const auto nest = [](std::size_t levels) {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += "(";
    s += "1";
    for (std::size_t i = 0; i < levels; ++i) s += ")";
    return s;
  };
  // 255 parentheses put the innermost number at nesting level 256.
  EXPECT_TRUE(Formula::parse(nest(MAX_FORMULA_DEPTH - 1)).has_value());
  // One more pair of parentheses puts the number at level 257, which is refused.
  EXPECT_EQ(Formula::parse(nest(MAX_FORMULA_DEPTH)).error().kind, Kind::TooDeep);

  // Signs, powers and calls nest too: at the limit they parse, one more is refused.
  EXPECT_EQ(value_of(std::string(MAX_FORMULA_DEPTH - 1, '-') + "1"), -1.0);
  // A sign adds a level just as a parenthesis does. The 255 signs above are an odd count, hence
  // -1; with 256 the number would sit at level 257.
  EXPECT_EQ(Formula::parse(std::string(MAX_FORMULA_DEPTH, '-') + "1").error().kind, Kind::TooDeep);
}

TEST(FormulaDepth, OperatorChainsAreNotNesting) {
  // Joins first with terms - 1 copies of link, because first already counts as one term.
  const auto chain = [](const std::string& first, const std::string& link, std::size_t terms) {
    std::string s = first;
    for (std::size_t i = 1; i < terms; ++i) s += link;
    return s;
  };
  // Any number of terms parses and evaluates left to right.
  EXPECT_EQ(value_of(chain("phase", "+phase", 300), 0.5), 150.0);
  // 1 minus 299 ones is -298, which only comes out when the chain is grouped from the left.
  EXPECT_EQ(value_of(chain("1", "-1", 300)), -298.0);
  EXPECT_EQ(value_of(chain("1", "*2", 300)), std::ldexp(1.0, 299));
  // Each of the 299 links adds 2*3 and takes away 4/2, a gain of 4.
  EXPECT_EQ(value_of(chain("1", "+2*3-4/2", 300)), 1.0 + 299.0 * 4.0);
  // Grouping from the left gives 1, 5 and 1. From the right, 8/(4/2) would be 4 and 7%(4%2) would
  // be NaN.
  EXPECT_EQ(value_of("8/4/2 + 10-3-2 + 7%4%2"), 1.0 + 5.0 + 1.0);

  // Chains as long as the size limit allows run without deep recursion while parsed, evaluated
  // and destroyed.
  EXPECT_EQ(value_of(chain("phase", "+phase", 2048), 0.5), 1024.0);  // 4095 terms
  // The first half multiplies phase by 1 and stays 0.25; the second reduces pos modulo 7 and stays
  // 3. Together they have 2047 + 2048 = 4095 terms, just inside the limit.
  EXPECT_EQ(value_of(chain("phase", "*1", 1024) + chain("+pos", "%7", 1024), 0.25, 3.0), 3.25);
  const auto f = Formula::parse(chain("1", "+phase", 2047) + "+pos");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->references_pos());

  // Chains inside the deepest allowed nesting still parse.
  std::string deep;
  // Opens 255 parentheses, so the chain starts at level 256 and has no level to spare. It parses
  // only because its 1000 terms add none.
  for (std::size_t i = 0; i + 1 < MAX_FORMULA_DEPTH; ++i) deep += "(";
  deep += chain("1", "+1", 1000);
  for (std::size_t i = 0; i + 1 < MAX_FORMULA_DEPTH; ++i) deep += ")";
  EXPECT_EQ(value_of(deep), 1000.0);
  // Wide is not deep: a long argument list is fine.
  std::string wide = "max(1";
  // The call and its 4001 numbers make 4002 terms. Commas are not counted, so this stays below
  // 4096.
  for (int i = 0; i < 4000; ++i) wide += ",2";
  EXPECT_EQ(value_of(wide + ")"), 2.0);
}

TEST(FormulaSize, TermsAreCountedAndCapped) {
  const std::string too_long =
      "formula too long: more than 4096 terms (numbers, variables, constants, operators and function calls)";
  const auto repeat = [](const std::string& first, const std::string& link, std::size_t times) {
    std::string out = first;
    for (std::size_t i = 0; i < times; ++i) out += link;
    return out;
  };
  struct Case {
    std::string text;
    bool parses;
  };
  // The refused rows lie just past the limit: "--x" with 2047 links has 3 + 4094 = 4097 terms, "x"
  // with 2048 links has 1 + 4096 = 4097, and the last row has 1025 × 3 + 1024 = 4099.
  const std::vector<Case> cases = {
      // numbers, variables and operators: "-x" then 2047 of "+x" is 4096 terms, the limit
      {repeat("-x", "+x", 2047), true},
      {repeat("--x", "+x", 2047), false},
      {repeat("x", "+x", 2048), false},
      // calls count once each, their parentheses and commas not at all
      {repeat("sin(x)", "+sin(x)", 1364), true},   // 1365 × 2 + 1364 = 4094
      {repeat("sin(x)", "+sin(x)", 1365), false},  // 4097
      // signs and powers count; a leading + does not
      {repeat("-x", "*-x", 1364), true},           // 1365 × 2 + 1364 = 4094
      {std::string(100000, '+') + "x", true},
      {repeat("2^x", "*2^x", 1023), true},         // 1024 × 3 + 1023 = 4095
      {repeat("2^x", "*2^x", 1024), false},
  };
  for (const Case& c : cases) {
    const auto f = Formula::parse(c.text);
    // Only the start of the text and its size are printed, since one case is 100,001 bytes long.
    EXPECT_EQ(f.has_value(), c.parses) << c.text.substr(0, 24) << " (" << c.text.size() << " bytes)";
    // A row that was meant to parse but failed also comes through here, so its kind and message
    // are reported as well.
    if (!f) {
      EXPECT_EQ(f.error().kind, Kind::TooLong);
      EXPECT_EQ(f.error().message(), too_long);
    }
  }
  // A 200,000-term sum (400 kB) is refused at once; rendering it gives nothing.
  const std::string huge = repeat("x", "+x", 199999);
  EXPECT_EQ(Formula::parse(huge).error().message(), too_long);
  EXPECT_FALSE(formula_cycle(huge, 2048, 0.0).has_value());
  // Errors met before the limit still win; deep text is too deep before it is too long.
  EXPECT_EQ(Formula::parse("(" + huge).error().kind, Kind::TooLong);
  // The 257th level is reached while the parentheses are being opened, before a single term has
  // been counted.
  EXPECT_EQ(Formula::parse(std::string(300, '(') + huge).error().kind, Kind::TooDeep);
  // The unknown name is the first thing the parser meets, so it is reported although the rest is
  // far too long.
  EXPECT_EQ(Formula::parse("foo + " + huge).error().kind, Kind::UnknownName);
  // A 64-harmonic additive cycle is well inside the limit.
  std::string harmonics = "sin(tau*phase*1)/1";
  // Each harmonic costs 8 terms: sin, tau, phase, two multiplications, a division and the number
  // twice. With the 63 plus signs that makes 64 × 8 + 63 = 575.
  for (int k = 2; k <= 64; ++k) harmonics += "+sin(tau*phase*" + std::to_string(k) + ")/" + std::to_string(k);
  EXPECT_TRUE(Formula::parse(harmonics).has_value());
}

TEST(FormulaProgram, PostfixStepsInEvaluationOrder) {
  using Code = FormulaStep::Code;
  const auto f = Formula::parse("-phase + 2^pos * max(1, 3, 5, 7, pos)");
  ASSERT_TRUE(f);
  const FormulaProgram& p = f->program();
  std::vector<Code> codes;
  for (const FormulaStep& s : p.steps) codes.push_back(s.code);
  // Operands come before their operator. A call keeps three arguments; further ones are still
  // evaluated and then removed by a Drop straight after, so the stack does not grow with the
  // length of the argument list.
  const std::vector<Code> expected = {
      Code::Phase,  Code::Neg,                                         // -phase
      Code::Number, Code::Pos,    Code::Binary,                        // 2^pos
      Code::Number, Code::Number, Code::Number, Code::Number, Code::Drop,
      Code::Pos,    Code::Drop,   Code::Call,                          // max(1, 3, 5 | 7, pos)
      Code::Binary,                                                    // *
      Code::Binary,                                                    // +
  };
  EXPECT_EQ(codes, expected);
  // Step 12 is the call, and steps 13 and 14 are the multiplication and the addition. The call's
  // count is 3 although the source has five arguments, as the last two were dropped.
  EXPECT_EQ(p.steps[12].argc, 3u);
  EXPECT_EQ(p.steps[12].func, Func::Max);
  EXPECT_EQ(p.steps[4].op, BinOp::Pow);
  EXPECT_EQ(p.steps[13].op, BinOp::Mul);
  EXPECT_EQ(p.steps[14].op, BinOp::Add);
  EXPECT_EQ(p.stack_size, 6u);  // -phase, 2^pos and three arguments, then a fourth before its drop
  EXPECT_TRUE(p.uses_pos);
  EXPECT_EQ(f->eval(0.25, 3.0), -0.25 + 8.0 * 3.0);  // max reads its first two arguments

  // The program and a fresh compile of the tree agree, including IEEE specials.
  for (const char* text : {"1/phase", "0/0", "-1 % 3", "7.5 % 2", "pow()", "clamp(phase, 1, -1)", "ln(0)",
                           "sin(tau*phase)^2 - cos(pos)", "2^3^2", "pulse(phase)", "sqrt(-4)", "min(0/0, 2)"}) {
    const auto g = Formula::parse(text);
    ASSERT_TRUE(g) << text;
    for (const double phase : {0.0, 0.3, 0.75}) {
      const double a = g->eval(phase, 0.5);
      const double b = eval(g->root(), phase, 0.5);
      // NaN is not equal to itself, so two NaN results have to be accepted explicitly. Infinities,
      // such as 1/phase at phase 0, compare equal with ==.
      EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << text << " at " << phase;
    }
  }

  // Deep nesting holds many values at once: more than the fixed stack, still the right value.
  std::string deep;
  // Each open call leaves its 1 and 2 waiting on the stack while the third argument is worked out,
  // so phase is reached with 400 values below it. The 200 calls stay under the limit of 256
  // levels.
  for (int i = 0; i < 200; ++i) deep += "clamp(1, 2, ";
  deep += "phase";
  for (int i = 0; i < 200; ++i) deep += ")";
  const auto d = Formula::parse(deep);
  ASSERT_TRUE(d);
  EXPECT_GT(d->program().stack_size, 256u);
  // The innermost call limits 1 to the range between 2 and 1.5. The bounds are put in order first,
  // so it gives 1.5, and each outer call repeats that. With phase 9 the range is 2 to 9 and the
  // result is 2.
  EXPECT_EQ(d->eval(1.5, 0.0), 1.5);
  EXPECT_EQ(d->eval(9.0, 0.0), 2.0);
}

TEST(FormulaEval, OperatorsAndPrecedence) {
  struct Case {
    std::string text;
    double expected;
  };
  // Powers group from the right, so 2^3^2 is 2^9 = 512, and they bind tighter than a leading
  // minus, so -2^2 is -4. The remainder takes the sign of its left operand: -1 % 3 is -1.
  const std::vector<Case> cases = {
      {"2^3^2", 512.0},   {"-2^2", -4.0},     {"2^-1", 0.5},      {"2 * -3", -6.0},
      {"2--3", 5.0},      {"--1", 1.0},       {"+-1", -1.0},      {"-+1", -1.0},
      {"2^3 * 4", 32.0},  {"1-2-3", -4.0},    {"8/4/2", 1.0},     {"-1 % 3", -1.0},
      {"7.5 % 2", 1.5},   {"1 + 2 * 3", 7.0}, {"(1 + 2) * 3", 9.0}, {"3.", 3.0},
      {".5", 0.5},        {"0.25", 0.25},     {"0^0", 1.0},       {"5 % (1/0)", 5.0},
      {"pi", 3.141592653589793}, {"tau", 6.283185307179586}, {"twopi", 6.283185307179586},
      {"e", 2.718281828459045},  {"0.1", 0.1},  // correctly rounded decimal
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.text), c.expected) << c.text;
  // Digits beyond the double range round to infinity, and far below it to zero.
  EXPECT_EQ(value_of(std::string(400, '9')), std::numeric_limits<double>::infinity());
  // The value is far smaller than the smallest double, so it becomes 0 and is not reported as a
  // bad number.
  EXPECT_EQ(value_of("0." + std::string(400, '0') + "1"), 0.0);
}

TEST(FormulaEval, FunctionTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string text;
    double expected;
  };
  // Missing arguments count as 0: pow(3) is 3^0 = 1, and clamp(0.5, -1) has the bounds -1 and 0
  // and gives 0. Arguments outside a function's domain are held back instead of giving NaN or
  // infinity: sqrt(-4) is 0, and ln(0) gives the logarithm of 1e-12. min and max pass over a NaN
  // when the other argument is a number, and extra arguments to sin are ignored.
  const std::vector<Case> cases = {
      {"sin(1, 2, 3)", std::sin(1.0)}, {"cos(2)", std::cos(2.0)},   {"tan(0.5)", std::tan(0.5)},
      {"abs(-3)", 3.0},                {"sign(-2)", -1.0},          {"sign(0)", 0.0},
      {"sign(7)", 1.0},                {"sqrt(-4)", 0.0},           {"sqrt(9)", 3.0},
      {"exp(1)", std::exp(1.0)},       {"ln(0)", -27.631021115928547},
      {"log(-5)", -27.631021115928547}, {"ln(e)", 1.0},             {"floor(-0.5)", -1.0},
      {"ceil(0.2)", 1.0},              {"frac(-0.25)", 0.75},       {"saw(0)", -1.0},
      {"saw(0.75)", 0.5},              {"sqr(0.25)", 1.0},          {"square(0.5)", -1.0},
      {"tri(0)", 1.0},                 {"triangle(0.5)", -1.0},     {"tri(0.25)", 0.0},
      {"pulse(0.2, 0.25)", 1.0},       {"pulse(0.3, 0.25)", -1.0},  {"pulse(0.5)", -1.0},
      {"pulse(0.9, 1)", 1.0},          {"min(2, 1)", 1.0},          {"max(2, 1)", 2.0},
      {"min(0/0, 3)", 3.0},            {"max(4, 0/0)", 4.0},        {"clamp(5, 1, -1)", 1.0},
      {"clamp(-5, 1, -1)", -1.0},      {"clamp(0.5, -1)", 0.0},     {"clamp(-0.5, -1)", -0.5},
      {"pow(2, 10)", 1024.0},          {"pow(3)", 1.0},             {"pow()", 1.0},
      {"sin()", 0.0},                  {"cos()", 1.0},              {"exp()", 1.0},
      {"saw()", -1.0},                 {"sqr()", 1.0},              {"tri()", 1.0},
      {"pulse()", -1.0},
  };
  // This comparison allows a few units of rounding in the last place, unlike the exact one used
  // for operators.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(value_of(c.text), c.expected) << c.text;

  // Not-a-number cases.
  for (const char* text : {"sign(0/0)", "5 % 0", "(1/0) % 2", "(-8)^(1/3)", "clamp(0/0, 0, 1)"}) {
    EXPECT_TRUE(std::isnan(value_of(text))) << text;
  }
  // Both bounds NaN must not stop the program; whatever comes back is accepted.
  (void)value_of("clamp(1, 0/0, 0/0)");
  (void)nan;
}

TEST(FormulaEval, VariablesAndArguments) {
  EXPECT_EQ(value_of("phase + 10 * pos", 0.25, 3.0), 30.25);
  // t and x are other names for phase and p is one for pos, so the sum is 0.5 + 0.5 + 2 = 3.
  EXPECT_EQ(value_of("t + x + p", 0.5, 2.0), 3.0);
  // Bounds given in the wrong order are swapped, so both spellings agree.
  EXPECT_EQ(value_of("clamp(phase, 1, -1)", 0.3, 0.0), value_of("clamp(phase, -1, 1)", 0.3, 0.0));
  for (double phase : {0.0, 0.1, 0.37, 0.5, 0.99}) {
    // Exact equality is possible because doubling pi gives exactly the double used for tau, and
    // the product is grouped from the left, so both texts multiply the same two numbers.
    EXPECT_EQ(value_of("sin(tau * phase)", phase), value_of("sin(2 * pi * x)", phase));
    // The missing width counts as 0, so no phase lies below it and the pulse stays at -1.
    EXPECT_EQ(value_of("pulse(phase)", phase), -1.0);
  }
  // The free eval agrees with the member.
  const auto f = Formula::parse("phase * pos");
  ASSERT_TRUE(f);
  EXPECT_EQ(eval(f->root(), 0.5, 4.0), 2.0);
  EXPECT_EQ(eval(*f, 0.5, 4.0), 2.0);
}

TEST(FormulaTokens, KindsAndPayloads) {
  // Names may contain digits and underscores after the first letter, and a number may begin with
  // its decimal point. Each sign becomes a token of its own and is not joined to a number.
  const auto tokens = tokenize("sin_2(x1,.5)+-*/%^");
  ASSERT_TRUE(tokens);
  const std::vector<TokenKind> kinds = {TokenKind::Ident,  TokenKind::LParen, TokenKind::Ident,
                                        TokenKind::Comma,  TokenKind::Num,    TokenKind::RParen,
                                        TokenKind::Plus,   TokenKind::Minus,  TokenKind::Star,
                                        TokenKind::Slash,  TokenKind::Percent, TokenKind::Caret};
  ASSERT_EQ(tokens->size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ((*tokens)[i].kind, kinds[i]) << i;
  EXPECT_EQ((*tokens)[0].name, "sin_2");
  EXPECT_EQ((*tokens)[2].name, "x1");
  EXPECT_EQ((*tokens)[4].number, 0.5);
  // 1e3 is the number 1 followed by the name e3.
  const auto e3 = tokenize("1e3");
  ASSERT_TRUE(e3);
  // There is no exponent notation, which is why the parser reports "1e-12" as trailing input at
  // token 1.
  ASSERT_EQ(e3->size(), 2u);
  EXPECT_EQ((*e3)[1].name, "e3");
  EXPECT_EQ(token_kind_name(TokenKind::LParen), "LParen");
}

TEST(FormulaReferencesPos, SearchesTheWholeTree) {
  struct Case {
    std::string text;
    bool expected;
  };
  // The search looks at what is written and not at what affects the result: in the last row p sits
  // inside the fourth argument of max, whose value is thrown away, and it still counts.
  const std::vector<Case> cases = {
      {"sin(tau * phase * (1 + p))", true},
      {"sin(phase, pos)", true},  // ignored argument still counts
      {"saw(phase)", false},
      {"-pos", true},
      {"2^pos", true},
      {"pos", true},
      {"phase + pi + e", false},
      {"max(1, 2, 3, clamp(4, 5, p))", true},
  };
  for (const Case& c : cases) {
    const auto f = Formula::parse(c.text);
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->references_pos(), c.expected) << c.text;
  }
}

TEST(FormulaCycle, NormalisedSamples) {
  // Sample i is taken at phase i/n, here 0, 0.25, 0.5 and 0.75. The end phase 1 is left out
  // because it is the start of the next cycle.
  const auto saw = formula_cycle("saw(phase)", 4, 0.0);
  ASSERT_TRUE(saw);
  EXPECT_EQ(*saw, (std::vector<float>{-1.0f, -0.5f, 0.0f, 0.5f}));

  // Normalising also raises quiet signals: the peak of 0.5 is brought up to 1.
  const auto half_square = formula_cycle("0.5 * sqr(phase)", 4, 0.0);
  ASSERT_TRUE(half_square);
  EXPECT_EQ(*half_square, (std::vector<float>{1.0f, 1.0f, -1.0f, -1.0f}));

  // The first sample is infinite and becomes 0; the rest is divided by the largest finite value.
  const auto inverse = formula_cycle("1 / phase", 4, 0.0);
  ASSERT_TRUE(inverse);
  // The finite raw samples are 4, 2 and 1.333 at phases 0.25, 0.5 and 0.75, and dividing them by
  // the peak 4 gives 1, 0.5 and 0.333.
  EXPECT_EQ(*inverse, (std::vector<float>{0.0f, 1.0f, 0.5f, static_cast<float>((1.0 / 0.75) / 4.0)}));

  // A cycle with no signal stays at zero and is not divided by a zero peak. The NaN samples of
  // "0/0" turn into 0 first, so they end the same way.
  for (const char* zero : {"0", "0 * phase", "0/0"}) {
    const auto z = formula_cycle(zero, 5, 0.0);
    ASSERT_TRUE(z) << zero;
    EXPECT_EQ(*z, std::vector<float>(5, 0.0f)) << zero;
  }
  // Below the floor a constant is divided by 1e-9, not by itself.
  const auto tiny = formula_cycle("0.000000000001", 3, 0.0);
  ASSERT_TRUE(tiny);
  // 1e-12 divided by 1e-9 leaves about 0.001, so a tiny constant is not blown up to full scale.
  EXPECT_EQ(*tiny, std::vector<float>(3, static_cast<float>(1e-12 / 1e-9)));

  // sin(phase) covers a small arc, scaled so its last sample is the peak.
  const auto arc = formula_cycle("sin(phase)", 8, 0.0);
  ASSERT_TRUE(arc);
  EXPECT_EQ(arc->back(), 1.0f);
  // Sample 4 of 8 is at phase 0.5 and the last one, the peak, is at 7/8, hence the ratio of the
  // two sines.
  EXPECT_EQ((*arc)[4], static_cast<float>(std::sin(0.5) / std::sin(7.0 / 8.0)));

  const auto sine = formula_cycle("sin(tau * phase)", 2048, 0.0);
  const auto sine2 = formula_cycle("sin(2 * pi * x)", 2048, 0.0);
  ASSERT_TRUE(sine && sine2);
  EXPECT_EQ(*sine, *sine2);
  // Sample 512 of 2048 is a quarter of the cycle, where the sine reaches its peak.
  EXPECT_EQ((*sine)[512], 1.0f);

  // pos passes through unchanged, outside 0..1 too.
  const auto scaled = formula_cycle("phase + pos", 2, 3.0);
  ASSERT_TRUE(scaled);
  // The raw samples are 0 + 3 and 0.5 + 3, and the larger one, 3.5, divides both.
  EXPECT_EQ(*scaled, (std::vector<float>{static_cast<float>(3.0 / 3.5), 1.0f}));

  // Asking for no samples is a success with an empty list, which differs from the missing result
  // given for text that does not parse.
  const auto empty = formula_cycle("saw(phase)", 0, 0.0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  EXPECT_FALSE(formula_cycle("sin(", 16, 0.0).has_value());
  EXPECT_FALSE(formula_cycle("", 16, 0.0).has_value());
}

}  // namespace
}  // namespace tovix::wavetable
