/*
 * Reads JSON into DspExpr trees through a table with one form per variant. build_forms declares
 * the fields of each variant, and with_fields turns them into readers and metadata. read_expr
 * finds the tag, picks the form and hands it the remaining members or items; the field readers
 * call read_leaf_arg or read_expr again, so recursion follows the nesting. Absent optional
 * arguments are then filled from the catalogue or from fixed values. The table, DSP_EXPR_TAGS and
 * the alternatives of DspExpr::Node must share one order, because an index from one is used in the
 * others.
 */
#include "tovix/dsp_ir/expr.hpp"

#include <memory>
#include <type_traits>
#include <utility>

#include "expr_forms.hpp"
#include "tovix/dsp_ir/error.hpp"

namespace tovix::dsp_ir {

namespace {

using forms::FieldSpec;
using forms::Form;
using forms::Shape;

constexpr std::string_view TAG_KEY = "op";
constexpr std::string_view EXPECT_EXPRESSION = "internally tagged enum DspExpr";
constexpr std::string_view LEAF_ARG_NAME = "LeafArg";

// ---- Variant index of a type ------------------------------------------------------------------

template <class T, class V>
struct IndexOf;
// Finds the position of T in the variant at compile time. For B in variant<A, B, C> the match
// array is {false, true, false} and the value is 1. A type that is not an alternative yields the
// number of alternatives, one past the last valid index.
template <class T, class... Ts>
struct IndexOf<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    constexpr bool match[] = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i)
      if (match[i]) return i;
    return sizeof...(Ts);
  }();
};
template <class T>
constexpr std::size_t INDEX_OF = IndexOf<T, DspExpr::Node>::value;

template <class T>
DspExpr make(T value) {
  // Building by index names the alternative outright, with no overload resolution among the
  // variant's types, and an index past the end fails to compile.
  return DspExpr{DspExpr::Node{std::in_place_index<INDEX_OF<T>>, std::move(value)}};
}

// Adds the value's position to an error from a reader of a part, when reading text.
json::Error located(json::Error error, json::View at) {
  if (at.from_text()) error.locate(at.position());
  return error;
}

// ---- Field declarations -------------------------------------------------------------------------

// A numeric argument; required unless a default function is given.
template <class T>
FieldSpec<T> num(std::string key, LeafArg T::* member, LeafArg (*absent)() = nullptr) {
  // The member pointer is stored twice over: in numeric, where the form's numeric_field lookup
  // finds it, and inside the read closure. Only num sets numeric, so the other kinds of field are
  // invisible to that lookup.
  FieldSpec<T> f;
  f.key = std::move(key);
  f.numeric = member;
  f.read = [member](json::View v, json::ReadContext ctx, T& out) -> json::Status {
    json::Result<LeafArg> r = read_leaf_arg(v, ctx);
    if (!r) return std::unexpected(located(std::move(r.error()), v));
    out.*member = std::move(*r);
    return {};
  };
  // An empty fill_default is what marks a field as required; settle and with_fields both test for
  // it. The default is wrapped here, not computed, so building the table runs no catalogue lookup.
  if (absent != nullptr) f.fill_default = [member, absent](T& out) { out.*member = absent(); };
  return f;
}

// A struct argument read by its own type's reader; required unless a default function is given.
template <class T, class M>
FieldSpec<T> value(std::string key, M T::* member, M (*absent)() = nullptr) {
  FieldSpec<T> f;
  f.key = std::move(key);
  f.read = [member](json::View v, json::ReadContext ctx, T& out) -> json::Status {
    // The type M alone decides which JSON is accepted, so a new struct argument needs a json
    // reader for its type and no change here.
    json::Result<M> r = json::read<M>(v, ctx);
    if (!r) return std::unexpected(located(std::move(r.error()), v));
    out.*member = std::move(*r);
    return {};
  };
  if (absent != nullptr) f.fill_default = [member, absent](T& out) { out.*member = absent(); };
  return f;
}

// A required list of nested expressions (stages, branches).
template <class T>
FieldSpec<T> expressions(std::string key, std::vector<DspExpr> T::* member) {
  FieldSpec<T> f;
  f.key = std::move(key);
  f.read = [member](json::View v, json::ReadContext ctx, T& out) -> json::Status {
    if (!v.is_array())
      return std::unexpected(json::error_at(v, json::invalid_type(v.describe(), json::EXPECT_SEQUENCE)));
    // The array takes a nesting level of its own, and read_expr enters another for each item, so
    // an expression inside a list counts two levels deeper than the list's owner.
    json::Result<json::ReadContext> inner = json::enter(v, ctx);
    if (!inner) return std::unexpected(std::move(inner.error()));
    // Items gather in a local list, so a failure halfway leaves the member of out untouched.
    std::vector<DspExpr> list;
    list.reserve(v.size());
    for (const json::View& item : v.items()) {
      json::Result<DspExpr> e = read_expr(item, inner->as_buffered());
      // No located() here: read_expr attaches positions itself, and the innermost one tells the
      // user more than the position of the list item would.
      if (!e) return std::unexpected(std::move(e.error()));
      list.push_back(std::move(*e));
    }
    out.*member = std::move(list);
    return {};
  };
  return f;
}

// A required single nested expression (the body of a feedback).
template <class T>
FieldSpec<T> expression(std::string key, std::unique_ptr<DspExpr> T::* member) {
  FieldSpec<T> f;
  f.key = std::move(key);
  f.read = [member](json::View v, json::ReadContext ctx, T& out) -> json::Status {
    // There is no enter() call because read_expr makes it for the body. An array given as the body
    // is read as one expression in array form, tag first, and not as a list of expressions.
    json::Result<DspExpr> e = read_expr(v, ctx.as_buffered());
    if (!e) return std::unexpected(std::move(e.error()));
    out.*member = std::make_unique<DspExpr>(std::move(*e));
    return {};
  };
  return f;
}

// ---- The shared reader of a variant's fields -----------------------------------------------------

template <class T>
using Fields = std::vector<FieldSpec<T>>;

// Looks a JSON key up by name or alias and returns the field's position in the declaration. Both
// spellings give the same position, which is how read_members notices when a name and its alias
// are used together.
template <class T>
std::optional<std::size_t> field_of(const Fields<T>& fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
    // Without the empty test, a JSON member whose key is "" would match the first field that has
    // no alias.
    if (!fields[i].alias.empty() && fields[i].alias == key) return i;
  }
  return std::nullopt;
}

// Settles the absent fields: the first required one fails (through `missing`), then every
// defaulted one takes its default. Defaults are computed only when the reading succeeds.
template <class T, class Missing>
json::Status settle(const Fields<T>& fields, const std::vector<bool>& seen, T& out, Missing missing) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && !fields[i].fill_default) return std::unexpected(missing(i));
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i]) fields[i].fill_default(out);
  return {};
}

// Reads the object form, with the tag member already removed. Members are handled in document
// order and the first unknown, repeated or unreadable one ends the reading; missing fields are
// looked for only after all members have been read.
template <class T>
json::Result<DspExpr> read_members(const Fields<T>& fields, std::span<const std::string> accepted,
                                   std::span<const json::Member> members, json::ReadContext ctx,
                                   std::optional<json::Position> end) {
  T out{};
  std::vector<bool> seen(fields.size(), false);
  for (const json::Member& m : members) {
    std::optional<std::size_t> idx = field_of(fields, m.key);
    if (!idx) return std::unexpected(json::Error(json::unknown_field(m.key, accepted), m.key_position));
    // The error carries the declared key even if the alias was written: an object with both
    // "factor" and "gain" for Scale reports a duplicate "factor", at the position of the second
    // key.
    if (seen[*idx])
      return std::unexpected(json::Error(json::duplicate_field(fields[*idx].key), m.key_position));
    seen[*idx] = true;
    if (json::Status st = fields[*idx].read(m.value, ctx, out); !st)
      return std::unexpected(std::move(st.error()));
  }
  // A missing field has no position of its own, so the error takes the one supplied by the caller.
  json::Status st = settle(fields, seen, out, [&](std::size_t i) {
    return json::Error(json::missing_field(fields[i].key), end);
  });
  if (!st) return std::unexpected(std::move(st.error()));
  return make(std::move(out));
}

// Reads the array form, where the item after the tag at position i belongs to field i. Fields can
// be left out only from the end. With fields cutoff_hz and q and a single item, seen becomes
// {true, false} and settle fails with invalid_length(1), the index of the first missing field
// being also the number of items given.
template <class T>
json::Result<DspExpr> read_items(const Fields<T>& fields, const std::string& short_text,
                                 std::span<const json::View> items, json::ReadContext ctx,
                                 std::optional<json::Position> end) {
  T out{};
  std::vector<bool> seen(fields.size(), false);
  for (std::size_t i = 0; i < fields.size() && i < items.size(); ++i) {
    if (json::Status st = fields[i].read(items[i], ctx, out); !st) return std::unexpected(std::move(st.error()));
    seen[i] = true;
  }
  json::Status st = settle(fields, seen, out, [&](std::size_t i) {
    return json::Error(json::invalid_length(i, short_text), end);
  });
  if (!st) return std::unexpected(std::move(st.error()));
  // Surplus items are counted last, so an unreadable item among the expected ones is reported
  // first. In this case the loop has marked every field as seen and settle had nothing to do.
  // Three items for two fields give invalid_length(3).
  if (items.size() > fields.size())
    return std::unexpected(
        json::Error(json::invalid_length(items.size(), json::elements_in_sequence(fields.size())), end));
  return make(std::move(out));
}

// ---- Form builders --------------------------------------------------------------------------------

template <class T>
Form with_fields(Shape shape, Fields<T> list) {
  // The three closures below outlive this call and share this list, so it is held by a shared_ptr.
  // It is const because every read of this variant goes through the same copy.
  auto fields = std::make_shared<const Fields<T>>(std::move(list));
  Form f;
  f.index = INDEX_OF<T>;
  // Tag and type name are derived from the variant index, so renaming an op is done in
  // DSP_EXPR_TAGS and not at its declaration.
  f.tag = DSP_EXPR_TAGS[f.index];
  f.type = json::upper_camel(f.tag);
  f.shape = shape;
  for (const FieldSpec<T>& s : *fields) {
    f.keys.push_back(s.key);
    // Here an alias follows its key, while keys holds declared names only. Scale gives accepted =
    // factor, gain, offset but keys = factor, offset, and required lines up with keys, not with
    // accepted.
    f.accepted.push_back(s.key);
    if (!s.alias.empty()) f.accepted.push_back(s.alias);
    f.required.push_back(!s.fill_default);
    if (s.numeric != nullptr) f.numeric.push_back(s.key);
  }
  // The closure needs its own copy of the names, since f is moved on into the table and a
  // reference to f.accepted would dangle.
  auto accepted = std::make_shared<const std::vector<std::string>>(f.accepted);
  auto short_text =
      std::make_shared<const std::string>(json::with_elements("struct variant DspExpr::" + f.type, fields->size()));
  f.read_members = [fields, accepted](std::span<const json::Member> ms, json::ReadContext ctx,
                                      std::optional<json::Position> end) {
    return read_members<T>(*fields, *accepted, ms, ctx, end);
  };
  f.read_items = [fields, short_text](std::span<const json::View> items, json::ReadContext ctx,
                                      std::optional<json::Position> end) {
    return read_items<T>(*fields, *short_text, items, ctx, end);
  };
  // Returns a pointer into the expression itself, valid only while that expression keeps its
  // current node. The result is null when the expression holds another variant, when the name is
  // unknown or an alias, and when the field is not numeric.
  f.numeric_field = [fields](const DspExpr& e, std::string_view name) -> const LeafArg* {
    const T* v = std::get_if<T>(&e.node);
    if (v == nullptr) return nullptr;
    for (const FieldSpec<T>& s : *fields)
      if (s.numeric != nullptr && s.key == name) return &(v->*s.numeric);
    return nullptr;
  };
  return f;
}

template <class T>
Form combinator(Fields<T> fields) {
  return with_fields<T>(Shape::Combinator, std::move(fields));
}
template <class T>
Form leaf(Fields<T> fields) {
  return with_fields<T>(Shape::Leaf, std::move(fields));
}
// Builds the form of an op without fields. Only make_unit is set, while read_members and
// read_items stay unassigned; with_fields does the reverse. Callers therefore have to check shape
// before choosing which one to call.
template <class T>
Form unit() {
  Form f;
  f.index = INDEX_OF<T>;
  f.tag = DSP_EXPR_TAGS[f.index];
  f.type = json::upper_camel(f.tag);
  f.shape = Shape::Unit;
  // A fresh value is made for each call, so no two expressions share a node.
  f.make_unit = [] { return make(T{}); };
  f.numeric_field = [](const DspExpr&, std::string_view) -> const LeafArg* { return nullptr; };
  return f;
}

// ---- Fixed values of absent struct arguments --------------------------------------------------------

OscSource absent_source() { return OscSource::analog(BuiltinCycle::Sine); }
WavetableContent absent_content() { return WavetableContent::default_content(); }
// The value() helper takes a plain function pointer without parameters, so each fixed value gets a
// small wrapper of this kind.
SyncMode absent_sync() { return SyncMode::free_running(); }
Direction absent_direction() { return Direction::Forward; }

// ---- The table --------------------------------------------------------------------------------------

std::vector<Form> build_forms() {
  using E = DspExpr;
  // The order of the forms in this list is free, since they are placed by index at the end. The
  // order of fields within a form is not: the array form assigns items by position, so moving or
  // inserting a field changes the meaning of existing arrays. New optional fields belong at the
  // end.
  std::vector<Form> list;

  // Combinators.
  list.push_back(combinator<E::Chain>({expressions("stages", &E::Chain::stages)}));
  list.push_back(combinator<E::Parallel>({expressions("branches", &E::Parallel::branches)}));
  list.push_back(combinator<E::Bus>({expressions("branches", &E::Bus::branches)}));
  list.push_back(combinator<E::Branch>({expressions("branches", &E::Branch::branches)}));
  // Feedback takes a single expression where the other combinators take a list, hence the
  // different field helper.
  list.push_back(combinator<E::Feedback>({expression("body", &E::Feedback::body)}));

  // Ops without fields.
  list.push_back(unit<E::Noise>());
  list.push_back(unit<E::PinkNoise>());
  list.push_back(unit<E::BrownNoise>());
  list.push_back(unit<E::NoteHz>());
  list.push_back(unit<E::DbToLin>());
  list.push_back(unit<E::Clip>());
  list.push_back(unit<E::Pass>());

  // Sources, envelopes and modulators.
  using Osc = E::Oscillator;
  // Only freq_hz is required. In array form, giving source means giving all ten arguments before
  // it. As source is not numeric, numeric_field does not find it.
  list.push_back(leaf<Osc>({
      num("freq_hz", &Osc::freq_hz),
      num("width", &Osc::width, pulse_width_default),
      num("position", &Osc::position, default_zero_arg),
      num("octave", &Osc::octave, tune_default),
      num("detune", &Osc::detune, tune_default),
      num("unison", &Osc::unison, unison_default),
      num("unison_detune", &Osc::unison_detune, tune_default),
      num("unison_width", &Osc::unison_width, tune_default),
      num("phase", &Osc::phase, tune_default),
      num("phase_mod", &Osc::phase_mod, osc_phase_mod_default),
      value("source", &Osc::source, absent_source),
  }));
  // The sample reference has no default, so an object with speed alone is rejected.
  list.push_back(leaf<E::Sample>({
      value("sample", &E::Sample::sample),
      num("speed", &E::Sample::speed, default_sample_speed),
  }));
  using Gr = E::Granular;
  list.push_back(leaf<Gr>({
      value("sample", &Gr::sample),
      num("position", &Gr::position, default_zero_arg),
      num("grain_size_ms", &Gr::grain_size_ms),
      num("density_hz", &Gr::density_hz),
      num("pitch", &Gr::pitch),
      num("jitter", &Gr::jitter, default_zero_arg),
  }));
  list.push_back(leaf<E::Dc>({num("value", &E::Dc::value)}));
  // The bus borrows the default of the oscillator's octave through tune_default, so a change to
  // that catalogue row reaches this op too.
  list.push_back(leaf<E::ExtIn>({num("bus", &E::ExtIn::bus, tune_default)}));
  using Ad = E::Adsr;
  // The four main stages are required and the curves optional. Decay and release share one
  // default, taken from the decay_curve row; attack has its own.
  list.push_back(leaf<Ad>({
      num("attack_s", &Ad::attack_s),
      num("decay_s", &Ad::decay_s),
      num("sustain", &Ad::sustain),
      num("release_s", &Ad::release_s),
      num("attack_curve", &Ad::attack_curve, adsr_attack_curve_default),
      num("decay_curve", &Ad::decay_curve, adsr_fall_curve_default),
      num("release_curve", &Ad::release_curve, adsr_fall_curve_default),
  }));
  // These defaults come from the catalogue's fm_op row, so phase_mod here can differ from the
  // oscillator's argument of the same name.
  list.push_back(leaf<E::FmOp>({
      num("freq_hz", &E::FmOp::freq_hz),
      num("phase_mod", &E::FmOp::phase_mod, fm_phase_mod_default),
      num("feedback", &E::FmOp::feedback, fm_feedback_default),
  }));
  list.push_back(leaf<E::CurveShape>({
      value("points", &E::CurveShape::points),
      num("phase", &E::CurveShape::phase, phase_default),
  }));
  // Unlike Lfo and Curve below, this form has no content field, so the second argument in array
  // form is sync here and content there.
  list.push_back(leaf<E::Phasor>({
      num("rate_hz", &E::Phasor::rate_hz),
      value("sync", &E::Phasor::sync, absent_sync),
      value("direction", &E::Phasor::direction, absent_direction),
      num("phase", &E::Phasor::phase, phase_default),
  }));
  list.push_back(leaf<E::Lfo>({
      num("rate_hz", &E::Lfo::rate_hz),
      value("content", &E::Lfo::content, absent_content),
      value("sync", &E::Lfo::sync, absent_sync),
      value("direction", &E::Lfo::direction, absent_direction),
      num("phase", &E::Lfo::phase, phase_default),
  }));
  // Same fields, order and defaults as Lfo, but a variant of its own with its own tag.
  list.push_back(leaf<E::Curve>({
      num("rate_hz", &E::Curve::rate_hz),
      value("content", &E::Curve::content, absent_content),
      value("sync", &E::Curve::sync, absent_sync),
      value("direction", &E::Curve::direction, absent_direction),
      num("phase", &E::Curve::phase, phase_default),
  }));
  list.push_back(leaf<E::Env>({num("attack_s", &E::Env::attack_s), num("release_s", &E::Env::release_s)}));
  list.push_back(leaf<E::Follow>({num("time_s", &E::Follow::time_s)}));

  // Filters, spectral, pitch and scaling.
  list.push_back(leaf<E::LowpassHz>({num("cutoff_hz", &E::LowpassHz::cutoff_hz), num("q", &E::LowpassHz::q)}));
  // The cutoff_hz and q arguments have no default in any of these filter forms, so leaving out q
  // is an error and not a request for a neutral value.
  list.push_back(leaf<E::HighpassHz>({num("cutoff_hz", &E::HighpassHz::cutoff_hz), num("q", &E::HighpassHz::q)}));
  list.push_back(leaf<E::BandpassHz>({num("cutoff_hz", &E::BandpassHz::cutoff_hz), num("q", &E::BandpassHz::q)}));
  list.push_back(leaf<E::NotchHz>({num("cutoff_hz", &E::NotchHz::cutoff_hz), num("q", &E::NotchHz::q)}));
  list.push_back(leaf<E::PeakHz>({num("cutoff_hz", &E::PeakHz::cutoff_hz), num("q", &E::PeakHz::q)}));
  // The gain comes third, after q, in the bell and both shelf forms; MorphHz has morph in that
  // place.
  list.push_back(leaf<E::BellHz>({num("cutoff_hz", &E::BellHz::cutoff_hz), num("q", &E::BellHz::q),
                                  num("gain_db", &E::BellHz::gain_db)}));
  list.push_back(leaf<E::LowshelfHz>({num("cutoff_hz", &E::LowshelfHz::cutoff_hz), num("q", &E::LowshelfHz::q),
                                      num("gain_db", &E::LowshelfHz::gain_db)}));
  list.push_back(leaf<E::HighshelfHz>({num("cutoff_hz", &E::HighshelfHz::cutoff_hz),
                                       num("q", &E::HighshelfHz::q), num("gain_db", &E::HighshelfHz::gain_db)}));
  list.push_back(leaf<E::MorphHz>({num("cutoff_hz", &E::MorphHz::cutoff_hz), num("q", &E::MorphHz::q),
                                   num("morph", &E::MorphHz::morph)}));
  list.push_back(leaf<E::DcblockHz>({num("cutoff_hz", &E::DcblockHz::cutoff_hz)}));
  list.push_back(leaf<E::MoogHz>({num("cutoff_hz", &E::MoogHz::cutoff_hz), num("q", &E::MoogHz::q)}));
  list.push_back(leaf<E::AllpassHz>({num("cutoff_hz", &E::AllpassHz::cutoff_hz), num("q", &E::AllpassHz::q)}));
  list.push_back(leaf<E::Spectral>({value("mode", &E::Spectral::mode)}));
  // Here key is a struct argument read by its own type, whereas the compressors below have a
  // numeric argument under the same name.
  list.push_back(leaf<E::Autotune>({
      value("key", &E::Autotune::key),
      value("scale", &E::Autotune::scale),
      num("strength", &E::Autotune::strength, autotune_strength_default),
      num("retune_s", &E::Autotune::retune_s, autotune_retune_default),
  }));
  // Accepts "gain" as another spelling of "factor" when reading an object. numeric_field compares
  // declared names only and so answers to "factor" alone.
  list.push_back(leaf<E::Scale>({
      num("factor", &E::Scale::factor, scale_factor_default).with_alias("gain"),
      num("offset", &E::Scale::offset, scale_offset_default),
  }));

  // Dynamics, gain and distortion.
  using Co = E::Compressor;
  list.push_back(leaf<Co>({
      num("threshold_db", &Co::threshold_db),
      num("ratio", &Co::ratio),
      num("attack_s", &Co::attack_s),
      num("release_s", &Co::release_s),
      num("makeup_db", &Co::makeup_db),
      num("key", &Co::key, key_default),
  }));
  using Up = E::UpwardCompressor;
  // Shares key_default with Compressor, so both take the value in the catalogue's compressor row
  // when key is absent.
  list.push_back(leaf<Up>({
      num("threshold_db", &Up::threshold_db),
      num("ratio", &Up::ratio),
      num("attack_s", &Up::attack_s),
      num("release_s", &Up::release_s),
      num("makeup_db", &Up::makeup_db),
      num("key", &Up::key, key_default),
  }));
  list.push_back(leaf<E::Limiter>({num("attack_s", &E::Limiter::attack_s), num("release_s", &E::Limiter::release_s)}));
  list.push_back(leaf<E::Glue>({num("amount", &E::Glue::amount)}));
  // Every field has a default, so an object holding nothing but the tag is a complete expression.
  // The op still counts as a leaf and not as a unit, and unknown members are rejected.
  list.push_back(leaf<E::GainComputer>({
      num("threshold_db", &E::GainComputer::threshold_db, gain_computer_threshold_default),
      num("ratio", &E::GainComputer::ratio, gain_computer_ratio_default),
      num("knee_db", &E::GainComputer::knee_db, gain_computer_knee_default),
  }));
  list.push_back(leaf<E::LinToDb>({num("floor_db", &E::LinToDb::floor_db, lin_to_db_floor_default)}));
  list.push_back(leaf<E::GainDb>({num("gain_db", &E::GainDb::gain_db)}));
  list.push_back(leaf<E::Saturate>({num("drive", &E::Saturate::drive)}));
  list.push_back(leaf<E::Exciter>({num("amount", &E::Exciter::amount), num("freq_hz", &E::Exciter::freq_hz)}));
  list.push_back(leaf<E::Bitcrush>({
      num("bits", &E::Bitcrush::bits),
      num("downsample", &E::Bitcrush::downsample, bitcrush_downsample_default),
  }));
  list.push_back(leaf<E::Wavefolder>({num("drive", &E::Wavefolder::drive)}));
  list.push_back(leaf<E::Normalize>({
      num("target", &E::Normalize::target, normalize_target_default),
      num("time_s", &E::Normalize::time_s, normalize_time_default),
  }));
  list.push_back(leaf<E::Drywet>({
      num("wet", &E::Drywet::wet, drywet_wet_default),
      num("mix", &E::Drywet::mix, drywet_mix_default),
  }));
  list.push_back(leaf<E::Vca>({num("gain", &E::Vca::gain, default_vca_gain)}));

  // Delay, modulation, reverb and stereo.
  list.push_back(leaf<E::Delay>({
      num("time_s", &E::Delay::time_s),
      value("sync", &E::Delay::sync, absent_sync),
  }));
  // This is an expression variant with fields of its own, unrelated to the Direction value of the
  // same name.
  list.push_back(leaf<E::PingPong>({
      num("time_s", &E::PingPong::time_s),
      num("feedback", &E::PingPong::feedback),
      value("sync", &E::PingPong::sync, absent_sync),
  }));
  list.push_back(leaf<E::Chorus>({
      num("separation_s", &E::Chorus::separation_s),
      num("variation_s", &E::Chorus::variation_s),
      num("mod_hz", &E::Chorus::mod_hz),
  }));
  // An absent mix is taken from the ensemble row here, while the reverbs and Convolve use the
  // convolve row.
  list.push_back(leaf<E::Ensemble>({
      num("rate_hz", &E::Ensemble::rate_hz),
      num("depth", &E::Ensemble::depth),
      num("mix", &E::Ensemble::mix, default_half_mix),
  }));
  list.push_back(leaf<E::Flanger>({
      num("rate_hz", &E::Flanger::rate_hz),
      num("feedback", &E::Flanger::feedback),
      num("min_delay_s", &E::Flanger::min_delay_s),
      num("max_delay_s", &E::Flanger::max_delay_s),
  }));
  list.push_back(leaf<E::Phaser>({num("rate_hz", &E::Phaser::rate_hz), num("feedback", &E::Phaser::feedback)}));
  list.push_back(leaf<E::Reverb>({
      num("room_size", &E::Reverb::room_size),
      num("time_s", &E::Reverb::time_s),
      num("damping", &E::Reverb::damping),
      num("mix", &E::Reverb::mix, default_full_mix),
  }));
  list.push_back(leaf<E::ReverbStereo>({
      num("room_size", &E::ReverbStereo::room_size),
      num("time_s", &E::ReverbStereo::time_s),
      num("damping", &E::ReverbStereo::damping),
      num("mix", &E::ReverbStereo::mix, default_full_mix),
  }));
  // The ir argument is required and read by its own type; only mix may be left out.
  list.push_back(leaf<E::Convolve>({
      value("ir", &E::Convolve::ir),
      num("mix", &E::Convolve::mix, default_full_mix),
  }));
  list.push_back(leaf<E::Pan>({num("pan", &E::Pan::pan)}));
  list.push_back(leaf<E::Widener>({num("width", &E::Widener::width)}));
  list.push_back(leaf<E::MidSide>({num("width", &E::MidSide::width)}));
  list.push_back(leaf<E::Pluck>({
      num("freq_hz", &E::Pluck::freq_hz),
      num("decay_per_s", &E::Pluck::decay_per_s),
      num("damping", &E::Pluck::damping),
  }));

  // Put every form at its variant index; each variant is declared exactly once.
  std::vector<Form> table(DSP_EXPR_VARIANT_COUNT);
  // A default-built Form in the table cannot be told from a real one by its index, so the filled
  // slots are tracked separately.
  std::vector<bool> placed(DSP_EXPR_VARIANT_COUNT, false);
  for (Form& f : list) {
    // The range test has to come first, because placed[f.index] is not bounds-checked.
    if (f.index >= DSP_EXPR_VARIANT_COUNT || placed[f.index])
      broken_invariant("expression forms: a variant is declared twice");
    placed[f.index] = true;
    table[f.index] = std::move(f);
  }
  // A variant added to DspExpr without a form stops here, before read_expr can pick an empty form
  // for its tag.
  for (bool p : placed)
    if (!p) broken_invariant("expression forms: a variant has no declaration");
  return table;
}

}  // namespace

// ---- forms ------------------------------------------------------------------------------------------

const std::vector<Form>& forms::forms() {
  // The table is built on the first call and then shared; the language makes this initialisation
  // thread-safe. The declaration checks in build_forms therefore run at first use and not at
  // program start.
  static const std::vector<Form> table = build_forms();
  return table;
}

// Has the same order as forms(), so the index that read_tag finds in these names selects the
// matching form directly.
const std::vector<std::string>& forms::tag_names() {
  static const std::vector<std::string> names(DSP_EXPR_TAGS.begin(), DSP_EXPR_TAGS.end());
  return names;
}

// ---- LeafArg ------------------------------------------------------------------------------------------

LeafArg LeafArg::expression(DspExpr expr) {
  // The expression lives behind a pointer because DspExpr variants contain LeafArg members, and a
  // type cannot hold itself by value.
  return LeafArg{std::make_unique<DspExpr>(std::move(expr))};
}

// Returns null for a number or a binding. The LeafArg keeps ownership, so the pointer must not
// outlive it.
const DspExpr* LeafArg::as_expression() const noexcept {
  const auto* p = std::get_if<std::unique_ptr<DspExpr>>(&form);
  return p == nullptr ? nullptr : p->get();
}

// ---- Tags -------------------------------------------------------------------------------------------

std::string_view op_tag(const DspExpr& expr) noexcept {
  // Relies on DSP_EXPR_TAGS listing the tags in the order of the variant's alternatives.
  return DSP_EXPR_TAGS[expr.node.index()];
}

// ---- Reading ------------------------------------------------------------------------------------------

json::Result<DspExpr> read_expr(const json::Json& value) {
  // Entry point for a whole document: nesting is counted from zero and the mode starts as direct.
  return read_expr(json::View(value), json::ReadContext{json::ReadMode::direct, 0});
}

// Accepts an expression as an object with an "op" member, or as an array whose first item is the
// tag and whose other items are the arguments in declared order. Both ways end in the same form,
// so a variant needs one declaration for the two.
json::Result<DspExpr> read_expr(json::View v, json::ReadContext ctx) {
  if (!v.is_object() && !v.is_array())
    return std::unexpected(json::error_at(v, json::invalid_type(v.describe(), EXPECT_EXPRESSION)));
  json::Result<json::ReadContext> inner = json::enter(v, ctx);
  if (!inner) return std::unexpected(std::move(inner.error()));
  const std::vector<Form>& table = forms::forms();
  const std::vector<std::string>& names = forms::tag_names();

  if (v.is_object()) {
    // The tag may stand anywhere among the members, and the form is unknown until it is found. The
    // others are therefore set aside unread, and tag errors come before field errors whatever the
    // order in the text.
    std::vector<json::Member> members = v.members();
    std::optional<std::size_t> idx;
    std::vector<json::Member> rest;
    rest.reserve(members.size());
    for (const json::Member& m : members) {
      if (m.key != TAG_KEY) {
        rest.push_back(m);
        continue;
      }
      if (idx) return std::unexpected(json::Error(json::duplicate_field(TAG_KEY), m.key_position));
      json::Result<std::size_t> t = json::read_tag(m.value, *inner, names);
      if (!t) return std::unexpected(std::move(t.error()));
      idx = *t;
    }
    if (!idx) return std::unexpected(json::error_at(v, json::missing_field(TAG_KEY)));
    const Form& f = table[*idx];
    // Returns without looking at rest, so an object for an op without fields may carry other
    // members. The array form below does reject extra items.
    if (f.shape == Shape::Unit) return f.make_unit();
    // The tag has been filtered out of rest; left in, read_members would report "op" as an unknown
    // field.
    return f.read_members(rest, inner->as_buffered(), v.position());
  }

  std::vector<json::View> items = v.items();
  if (items.empty()) return std::unexpected(json::error_at(v, json::missing_field(TAG_KEY)));
  json::Result<std::size_t> t = json::read_tag(items.front(), *inner, names);
  if (!t) return std::unexpected(std::move(t.error()));
  const Form& f = table[*t];
  // A view past the tag without copying. The empty check above keeps size() - 1 from wrapping
  // around, and items must stay alive until the form has read it.
  std::span<const json::View> rest(items.data() + 1, items.size() - 1);
  if (f.shape == Shape::Unit) {
    if (!rest.empty())
      return std::unexpected(json::error_at(v, json::invalid_length(rest.size(), json::elements_in_sequence(0))));
    return f.make_unit();
  }
  return f.read_items(rest, inner->as_buffered(), v.position());
}

// Tries a number, then a binding, then a nested expression, and the first that fits wins. An
// object with one string "bind" is thus a binding even if it also has an "op" member.
json::Result<LeafArg> read_leaf_arg(json::View v, json::ReadContext ctx) {
  if (v.is_number()) return LeafArg::number(v.as_double());
  if (v.is_object()) {
    // A binding: exactly one "bind" member holding a string; other members are passed over.
    std::optional<json::View> bind;
    // With two "bind" members, or one that is not a string, the object is no binding; it goes on
    // to read_expr and is judged as an expression.
    bool repeated = false;
    for (const json::Member& m : v.members()) {
      if (m.key != "bind") continue;
      if (bind) repeated = true;
      bind = m.value;
    }
    if (bind && !repeated && bind->is_string()) return LeafArg::bound(std::string(bind->as_string()));
  }
  // Whatever is left comes here, including strings, booleans and null, which read_expr rejects by
  // type.
  json::Result<DspExpr> e = read_expr(v, ctx.as_buffered());
  if (e) return LeafArg::expression(std::move(*e));
  // Too deep is not a shape mismatch: say so rather than hide it behind the untagged message.
  if (e.error().bare_message() == json::RECURSION_LIMIT_MESSAGE) return std::unexpected(std::move(e.error()));
  // The detailed error from read_expr is dropped for a general one at this value. An unknown field
  // in an op used as a numeric argument is reported this way, while the same mistake inside a
  // stages list keeps its own message.
  return std::unexpected(json::error_at(v, json::untagged_mismatch(LEAF_ARG_NAME)));
}

// Built by the same call that read_members uses for an absent field, so the text equals the one
// given for a feedback without a body.
std::string missing_body_message() {
  return json::missing_field("body");
}

// ---- Default functions --------------------------------------------------------------------------------

LeafArg catalog_default(std::span<const LeafOpDef> ops, std::string_view op, std::string_view arg) {
  // Only the first row with the op's name and the first argument with the given name are
  // considered. An argument found without a default ends the search like one not found, because
  // both breaks lead to the failure below.
  for (const LeafOpDef& row : ops) {
    if (row.name != op) continue;
    for (const LeafArgDef& a : row.args) {
      if (a.name != arg) continue;
      if (a.default_value) return LeafArg::number(*a.default_value);
      break;
    }
    break;
  }
  const std::string message =
      "catalog is missing default for " + std::string(op) + "." + std::string(arg);
  // No return follows, so this function depends on broken_invariant not coming back. A misspelt
  // name in a helper below shows up here only when that default is first needed.
  broken_invariant(message.c_str());
}

namespace {
// Binds the search to the LEAF_OPS catalogue; catalog_default itself works on whatever rows it is
// given.
LeafArg from_catalogue(std::string_view op, std::string_view arg) {
  return catalog_default(LEAF_OPS, op, arg);
}
}  // namespace

LeafArg key_default() { return from_catalogue("compressor", "key"); }
// Stands in for the oscillator's octave, detune, unison_detune, unison_width and phase, and for
// the bus of ExtIn. Changing the octave row changes all six; to change one alone, give that field
// its own function.
LeafArg tune_default() { return from_catalogue("oscillator", "octave"); }
// Also serves CurveShape, Lfo and Curve, which have no phase lookup of their own.
LeafArg phase_default() { return from_catalogue("phasor", "phase"); }
LeafArg unison_default() { return from_catalogue("oscillator", "unison"); }
// The name describes the intended value, but the number comes from the convolve row, and both
// reverbs follow it.
LeafArg default_full_mix() { return from_catalogue("convolve", "mix"); }
LeafArg default_half_mix() { return from_catalogue("ensemble", "mix"); }
LeafArg default_vca_gain() { return from_catalogue("vca", "gain"); }
// Used for the position and jitter of Granular and for the oscillator's position. As with the mix
// helpers, the catalogue decides the value and not the function's name.
LeafArg default_zero_arg() { return from_catalogue("granular", "position"); }
LeafArg drywet_mix_default() { return from_catalogue("drywet", "mix"); }
LeafArg drywet_wet_default() { return from_catalogue("drywet", "wet"); }
LeafArg fm_feedback_default() { return from_catalogue("fm_op", "feedback"); }
LeafArg pulse_width_default() { return from_catalogue("oscillator", "width"); }
LeafArg default_sample_speed() { return from_catalogue("sample", "speed"); }
LeafArg fm_phase_mod_default() { return from_catalogue("fm_op", "phase_mod"); }
LeafArg scale_factor_default() { return from_catalogue("scale", "factor"); }
LeafArg scale_offset_default() { return from_catalogue("scale", "offset"); }
LeafArg osc_phase_mod_default() { return from_catalogue("oscillator", "phase_mod"); }
LeafArg normalize_time_default() { return from_catalogue("normalize", "time_s"); }
// One lookup for both falling segments: release_curve takes its default from the decay_curve row
// as well.
LeafArg adsr_fall_curve_default() { return from_catalogue("adsr", "decay_curve"); }
LeafArg autotune_retune_default() { return from_catalogue("autotune", "retune_s"); }
LeafArg lin_to_db_floor_default() { return from_catalogue("lin_to_db", "floor_db"); }
LeafArg normalize_target_default() { return from_catalogue("normalize", "target"); }
LeafArg adsr_attack_curve_default() { return from_catalogue("adsr", "attack_curve"); }
LeafArg autotune_strength_default() { return from_catalogue("autotune", "strength"); }
LeafArg gain_computer_knee_default() { return from_catalogue("gain_computer", "knee_db"); }
LeafArg bitcrush_downsample_default() { return from_catalogue("bitcrush", "downsample"); }
LeafArg gain_computer_ratio_default() { return from_catalogue("gain_computer", "ratio"); }
LeafArg gain_computer_threshold_default() { return from_catalogue("gain_computer", "threshold_db"); }

}  // namespace tovix::dsp_ir
