// Small described types shared by the tests: one of each kind of declaration.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovix/json/json.hpp"

namespace sample {

enum class Mode { Lowpass, Highpass, Bandpass };
enum class Way { Forward, Reverse };

// x, y required; tension defaults to 0; unknown keys skipped.
struct Point {
  // x and y start at 0 in C++, but their fields have no default in the descriptor, so the schema
  // still requires them.
  double x = 0;
  double y = 0;
  double tension = 0;
  // Compares member by member with double rules: 0.0 equals -0.0, and a point holding NaN is not
  // equal even to itself.
  friend bool operator==(const Point&, const Point&) = default;
};

// Unknown keys refused; "gain" is another key for `factor`.
struct Scale {
  double factor = 1;
  double offset = 0;
  friend bool operator==(const Scale&, const Scale&) = default;
};

// Optional and omitted fields, an index field, a nested record.
struct Clip {
  double rate = 0;
  std::string data;
  // The descriptor marks this field as defaulted and as omitted when default, so this starting
  // value matters for both.
  std::uint32_t frame = 2048;
  std::optional<Point> anchor;
  std::optional<double> root;
  friend bool operator==(const Clip&, const Clip&) = default;
};

struct Pulse {
  // The 0.5 is a C++ initializer alone: the field is plain in the Shape descriptor, and the schema
  // lists "width" as required.
  double width = 0.5;
  friend bool operator==(const Pulse&, const Pulse&) = default;
};
struct Stack {
  std::vector<double> amps;
  // defaulted() takes its value from this initializer: the schema test expects a default of 1.0,
  // not the 0 of an empty double.
  double gain = 1;
  friend bool operator==(const Stack&, const Stack&) = default;
};
// Carries no data, so any two values are equal and the case is known by its name alone.
struct Sine {
  friend bool operator==(const Sine&, const Sine&) = default;
};
// Internally tagged by "kind".
using Shape = std::variant<Sine, Pulse, Stack>;

// First alternative of Source, and so what a default-constructed Source holds.
struct Off {
  friend bool operator==(const Off&, const Off&) = default;
};
struct Analog {
  Mode mode = Mode::Lowpass;
  friend bool operator==(const Analog&, const Analog&) = default;
};
// Externally tagged.
using Source = std::variant<Off, std::vector<Point>, Analog>;

// Has no tag in Amount, so the keys are what tell it apart from the plain number.
struct Bound {
  std::string wire;
  double baked = 0;
  friend bool operator==(const Bound&, const Bound&) = default;
};
// Untagged: a number or {wire, baked}.
using Amount = std::variant<double, Bound>;

// A string with its own parser and error text.
struct Tag {
  // Keeps the whole text, prefix included, so that writing gives back what was read.
  std::string name;
  friend bool operator==(const Tag&, const Tag&) = default;
};

// Recursive.
struct Tree {
  // A vector of the still incomplete Tree is allowed as a member since C++17.
  std::vector<Tree> children;
};

// No fields; unknown keys refused.
struct Nothing {};

// A record holding one of everything, for round trips.
struct Patch {
  std::string name;
  std::vector<Shape> shapes;
  // Default construction picks the first alternative of each variant: Off here, and the number 0
  // for amount.
  Source source;
  Amount amount;
  std::optional<Tag> tag;
  std::map<std::string, double> levels;
  float gain = 1.0f;
  Way way = Way::Forward;
};

}  // namespace sample

namespace tovix::json {

// Each specialization below gives a type its JSON form through get(). The descriptor is a
// function-local static: built on the first call, under the language's guard against concurrent
// initialization, and then shared by reference until the program ends. get() is defined inside the
// class and so is implicitly inline, which lets several test files include this header.
template <>
struct Describe<sample::Mode> {
  static const Descriptor<sample::Mode>& get() {
    // Bandpass has a description of its own, so the schema gives it a separate "oneOf" entry,
    // while the two names without one share a single "enum".
    static const auto d = Enum<sample::Mode>("Mode", {
                                                         {sample::Mode::Lowpass, "lowpass"},
                                                         {sample::Mode::Highpass, "highpass"},
                                                         {sample::Mode::Bandpass, "bandpass", "Passes a band."},
                                                     });
    return d;
  }
};

template <>
struct Describe<sample::Way> {
  static const Descriptor<sample::Way>& get() {
    static const auto d = Enum<sample::Way>("Way", {{sample::Way::Forward, "forward"}, {sample::Way::Reverse, "reverse"}});
    return d;
  }
};

template <>
struct Describe<sample::Point> {
  static const Descriptor<sample::Point>& get() {
    // or_default names its value here instead of relying on the member's initializer. The minimum
    // and maximum go into the schema as extra members.
    static const auto d = Record<sample::Point>("Point", {
                                                              field("x", &sample::Point::x),
                                                              field("y", &sample::Point::y),
                                                              field("tension", &sample::Point::tension)
                                                                  .or_default(0.0)
                                                                  .doc("Bend of the next segment.")
                                                                  .schema_members({{"minimum", -1.0}, {"maximum", 1.0}}),
                                                          })
                              .doc("One breakpoint.");
    return d;
  }
};

template <>
struct Describe<sample::Scale> {
  static const Descriptor<sample::Scale>& get() {
    // The alias counts as a known key even though unknown ones are denied: {"gain": 2} gives
    // factor 2 and offset 0.
    static const auto d = Record<sample::Scale>("Scale", {
                                                              field("factor", &sample::Scale::factor).alias("gain"),
                                                              field("offset", &sample::Scale::offset).defaulted(),
                                                          })
                              .deny_unknown();
    return d;
  }
};

template <>
struct Describe<sample::Clip> {
  static const Descriptor<sample::Clip>& get() {
    // anchor and root are both optional, but just anchor is marked to be omitted when default, so
    // the two forms can be compared.
    static const auto d = Record<sample::Clip>("Clip", {
                                                            field("rate", &sample::Clip::rate),
                                                            field("data", &sample::Clip::data),
                                                            field("frame", &sample::Clip::frame).defaulted().omit_default(),
                                                            field("anchor", &sample::Clip::anchor).omit_default(),
                                                            field("root", &sample::Clip::root),
                                                        });
    return d;
  }
};

template <>
struct Describe<sample::Shape> {
  static const Descriptor<sample::Shape>& get() {
    // The cases pair with the alternatives of the variant by position: "sine" with Sine, "pulse"
    // with Pulse, "harmonic_stack" with Stack. Reordering either list alone breaks the pairing.
    // deny_unknown and doc apply to the last case, not to the whole union.
    static const auto d = internally_tagged<sample::Shape>(
        "Shape", "kind", unit_case("sine"), struct_case("pulse", field("width", &sample::Pulse::width)),
        struct_case("harmonic_stack", field("amps", &sample::Stack::amps), field("gain", &sample::Stack::gain).defaulted())
            .deny_unknown()
            .doc("Sum of harmonics."));
    return d;
  }
};

template <>
struct Describe<sample::Source> {
  static const Descriptor<sample::Source>& get() {
    // One case of each shape, in the order of the variant: a bare name, a name holding one value
    // (the vector of points), and a name holding an object with fields.
    static const auto d = externally_tagged<sample::Source>("Source", unit_case("off"), newtype_case("points"),
                                                            struct_case("analog", field("mode", &sample::Analog::mode)));
    return d;
  }
};

template <>
struct Describe<sample::Amount> {
  static const Descriptor<sample::Amount>& get() {
    // The name "fixed" labels the number case but does not appear in the schema, because an
    // untagged value is told apart by its form.
    static const auto d =
        untagged<sample::Amount>("Amount", newtype_case("fixed"),
                                 struct_case("bound", field("wire", &sample::Bound::wire), field("baked", &sample::Bound::baked)));
    return d;
  }
};

template <>
struct Describe<sample::Tag> {
  static const Descriptor<sample::Tag>& get() {
    // A text form is made of a name, a function from text to value, one back to text, and a schema
    // given by hand.
    static const auto d = text_form<sample::Tag>(
        "Tag",
        [](std::string_view s) -> std::expected<sample::Tag, std::string> {
          // Copies the view into a string, so the Tag does not depend on the input text. "ok_1" is
          // kept as "ok_1".
          if (s.starts_with("ok_")) return sample::Tag{std::string(s)};
          // Any other text becomes an error with the input quoted and escaped: bad gives: tag
          // "bad" is not ok.
          return std::unexpected("tag " + debug_quoted(s) + " is not ok");
        },
        [](const sample::Tag& t) { return t.name; }, Json{{"type", "string"}, {"minLength", 1}});
    return d;
  }
};

template <>
struct Describe<sample::Tree> {
  static const Descriptor<sample::Tree>& get() {
    // Tree is described in terms of itself. Building this static must not call get() for Tree
    // again, since re-entering the initialization of a local static is undefined behaviour; the
    // nested description has to be fetched later.
    static const auto d = Record<sample::Tree>("Tree", {field("children", &sample::Tree::children).defaulted()});
    return d;
  }
};

template <>
struct Describe<sample::Nothing> {
  static const Descriptor<sample::Nothing>& get() {
    // The typed empty vector stands where other records list their fields. With unknown keys
    // denied, the schema is just an object that accepts no keys.
    static const auto d = Record<sample::Nothing>("Nothing", std::vector<Field<sample::Nothing>>{}).deny_unknown();
    return d;
  }
};

template <>
struct Describe<sample::Patch> {
  static const Descriptor<sample::Patch>& get() {
    // The first four fields are plain and have to be present. The others may be missing: tag is
    // optional, and the last three fall back to their defaults, so gain becomes 1 and way becomes
    // Forward.
    static const auto d = Record<sample::Patch>("Patch", {
                                                              field("name", &sample::Patch::name),
                                                              field("shapes", &sample::Patch::shapes),
                                                              field("source", &sample::Patch::source),
                                                              field("amount", &sample::Patch::amount),
                                                              field("tag", &sample::Patch::tag).omit_default(),
                                                              field("levels", &sample::Patch::levels).defaulted(),
                                                              field("gain", &sample::Patch::gain).defaulted(),
                                                              field("way", &sample::Patch::way).defaulted(),
                                                          })
                              .deny_unknown();
    return d;
  }
};

}  // namespace tovix::json
