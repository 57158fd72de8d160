// Lane forms: one unit's work for several voices at once, side by side in vector lanes.
//
// The voices of an instrument all run copies of one compiled voice graph. A lane form made from
// one copy runs up to `lane_width()` copies together: their samples are interleaved (sample i of
// lane l at i * width + l), so every vector operation advances every voice by one step. A lane
// form keeps no voice state of its own: it reads each lane's state from that lane's unit at the
// start of a run and writes it back at the end, so resets, clones and per-sample ticks of the
// units stay as they are, and a voice can leave or join the group between any two runs.
//
// Every lane's output is bit for bit the scalar unit's output over the same block: a lane form
// performs the scalar unit's operations in the same order, lane by lane, and hands a block to
// the scalar units (one lane after the other) where it cannot (see ScalarLanes).
//
// Lane width: 16 on machines with AVX-512 (its F, BW, DQ and VL parts), 8 on machines with AVX2
// (read once at load), 4 otherwise. A group may be narrower than the machine's width: 8 lanes run
// on any machine with AVX2, 4 on every machine.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "tovix/units/cell.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::units {

inline constexpr std::size_t MAX_LANES = 16;

// Lanes per group on this machine: 16 with AVX-512, 8 with AVX2, 4 otherwise.
[[nodiscard]] std::size_t lane_width() noexcept;
// True where the machine has eight-float vectors (AVX2): groups of 8 lanes run as one vector.
[[nodiscard]] bool has_eight_lanes() noexcept;

// Which lanes a run covers. `units[l]` is lane l's unit for l < width; the first `count` lanes are
// live, the rest idle: an idle lane's entry repeats lane 0's unit, its state is read but never
// written, and its outputs are unused. 1 <= count <= width; width is 4, 8 or 16, at most
// lane_width().
// `slot` tells the groups of one run apart (the bank numbers its groups 0, 1, ...): a lane form
// keeps what it finds of a group's units per slot (see LaneMembers). `stamp` names the units a
// slot holds: runs of one slot with the same nonzero stamp hold the same units in the same lanes,
// so what a lane form found of them last time holds; 0 means unknown (the units are looked at).
struct LaneGroup {
  Unit* const* units{nullptr};
  std::size_t count{0};
  std::size_t width{0};
  std::size_t slot{0};
  std::uint64_t stamp{0};
};

// The group a lane form found its figures for, as far as a run can tell it again: its stamp (never
// 0: an unstamped group is never the same one), slot, width and count. While a run's group is that
// group, what was found for it stands.
struct LaneGroupSeen {
  // What a stamp is held as when there is none to hold: no group carries it (stamps count up from 1).
  static constexpr std::uint64_t NONE = ~std::uint64_t{0};

  std::uint64_t stamp{NONE};
  std::size_t slot{0};
  std::size_t width{0};
  std::size_t count{0};

  [[nodiscard]] bool holds(const LaneGroup& group) const noexcept {
    return stamp == group.stamp && slot == group.slot && width == group.width && count == group.count;
  }
  void see(const LaneGroup& group) noexcept {
    stamp = group.stamp != 0 ? group.stamp : NONE;
    slot = group.slot;
    width = group.width;
    count = group.count;
  }
  void forget() noexcept {
    stamp = NONE;
    count = 0;
  }
};

// True when `group` is the group `made` was made for (the members' groups a lane form makes for
// its children carry the group's stamp, slot, width and count), a stamp of 0 never.
[[nodiscard]] inline bool made_for(const LaneGroup& made, const LaneGroup& group) noexcept {
  return made.count == group.count && made.width == group.width && made.slot == group.slot &&
         made.stamp == group.stamp && group.stamp != 0;
}

// Slots whose members a lane form keeps (a bank of 32 voices in groups of 4); further slots share
// them, which costs a fresh look at their units.
inline constexpr std::size_t LANE_SLOTS = 8;

// Channels of MAX_BLOCK interleaved frames of MAX_LANES lanes each, 64-byte aligned, allocated
// at construction.
using LaneBuffer = ChannelBuffer<MAX_BLOCK * MAX_LANES>;

struct LaneAffine;  // below

// The lane form of one unit.
class LaneUnit {
 public:
  virtual ~LaneUnit() = default;
  // True when `unit` can run as a lane of this form: a unit of the same type and shape as the one
  // the form was made from.
  [[nodiscard]] virtual bool accepts(const Unit& unit) const = 0;
  // n <= MAX_BLOCK samples of the group's lanes; in[c] and out[c] hold n interleaved frames of
  // group.width lanes. Outputs never alias inputs.
  virtual void run(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out) noexcept = 0;

  // Held channels. A channel held over a run has one value per lane for all of its n frames, and
  // only its first frame is written or read; a caller that knows a producer's output holds can
  // hand it on so, sparing the producer the fill and the consumer the frame-by-frame look.
  //
  // Inputs this form takes held (bit c for input c), and outputs it can give held (bit c for
  // output c: every frame of every run the same, lane by lane). Both fixed for the form's life.
  [[nodiscard]] virtual std::uint32_t held_inputs() const noexcept { return 0; }
  [[nodiscard]] virtual std::uint32_t held_outputs() const noexcept { return 0; }
  // As run, with the inputs of `held_in` (a subset of held_inputs()) holding their first frame
  // only, and the outputs of `held_out` (a subset of held_outputs()) needed in their first frame
  // only (the form may write more). Each output's frames the caller reads come out as run gives
  // them from the inputs' full frames.
  virtual void run_held(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out,
                        std::uint32_t held_in, std::uint32_t held_out) noexcept {
    (void)held_in, (void)held_out;
    run(n, group, in, out);
  }
  // For a form of one output: as run, with each y of the output written as y + 0.0f (a negative
  // zero turned positive, as a sum of that one output would turn it) into `plus_zero`, in the
  // same pass where the form can: true when it did; false, and nothing run, when the form has no
  // such pass (the caller then runs it and adds the zero itself).
  virtual bool run_plus_zero(std::size_t n, const LaneGroup& group, const float* const* in,
                             float* plus_zero) noexcept {
    (void)n, (void)group, (void)in, (void)plus_zero;
    return false;
  }
  // For a form of one output: as run followed by affine_clamp_lanes(n, group.width, out[0],
  // affine), in one pass where the form has one (each value the same). By default it is just that.
  virtual void run_affine_clamp(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out,
                                const LaneAffine& affine) noexcept;
};

using LaneBox = std::unique_ptr<LaneUnit>;

// The members of a composite's lanes: for each of its C children, the child unit of every lane's
// unit, kept between runs (per group slot) and found again only for a lane whose unit is not the
// one it was found for (a unit's children stay the same for its lifetime). A lane form that holds
// one hands each child's lane form a group of these pointers without walking every lane's unit on
// every run.
class LaneMembers {
 public:
  LaneMembers() = default;
  explicit LaneMembers(std::size_t children) : children_(children), rows_(LANE_SLOTS * children * MAX_LANES, nullptr) {}

  // Brings the group's rows up to date; `find(unit, found)` sets found[c * STRIDE] to child c of
  // `unit` (a `find(unit, found, lane, slot)` also hears which lane and slot it fills). True when
  // lane 0's unit is not the one of the last run in this slot.
  template <class Find>
  bool update(const LaneGroup& group, Find&& find) noexcept {
    const std::size_t slot = group.slot % LANE_SLOTS;
    // The units of the last update in this slot: nothing to look at.
    if (group.stamp != 0 && stamps_[slot] == group.stamp) return false;
    stamps_[slot] = group.stamp;
    Unit** rows = rows_.data() + slot * children_ * MAX_LANES;
    Unit** owners = owners_[slot];
    const bool first_changed = owners[0] != group.units[0];
    for (std::size_t l = 0; l < group.width; ++l) {
      if (owners[l] == group.units[l]) [[likely]] continue;
      owners[l] = group.units[l];
      if constexpr (std::is_invocable_v<Find&, Unit&, Unit**, std::size_t, std::size_t>) {
        find(*group.units[l], rows + l, l, slot);
      } else {
        find(*group.units[l], rows + l);
      }
    }
    return first_changed;
  }
  // Child c of every lane of the group (after `update`), as a group of its own.
  [[nodiscard]] LaneGroup group(const LaneGroup& parent, std::size_t c) const noexcept {
    const std::size_t slot = parent.slot % LANE_SLOTS;
    return LaneGroup{rows_.data() + (slot * children_ + c) * MAX_LANES, parent.count, parent.width, parent.slot,
                     parent.stamp};
  }

  static constexpr std::size_t STRIDE = MAX_LANES;

 private:
  std::size_t children_{0};
  std::vector<Unit*> rows_;
  Unit* owners_[LANE_SLOTS][MAX_LANES] = {};
  std::uint64_t stamps_[LANE_SLOTS] = {};
};

// The unit's own lane form, or, when it has none, the scalar adapter below (control thread).
[[nodiscard]] LaneBox lanes_of(const Unit& unit);

// The form of a unit without a lane form of its own: each live lane's unit processes its own
// samples, taken out of the interleaved inputs and put back into the interleaved outputs.
class ScalarLanes final : public LaneUnit {
 public:
  explicit ScalarLanes(const Unit& unit);
  [[nodiscard]] bool accepts(const Unit& unit) const override;
  void run(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out) noexcept override;

 private:
  std::uint64_t type_id_;
  std::size_t inputs_;
  std::size_t outputs_;
  BlockBuffer in_;
  BlockBuffer out_;
};

// A vector V (of floats, or of other lane values: counts, doubles, addresses) from p, or into p;
// no alignment needed. Always inlined, so a wide vector never crosses a call (the ABI note does
// not apply).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <class V, class T>
[[gnu::always_inline]] inline V lane_load(const T* p) noexcept {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V, class T>
[[gnu::always_inline]] inline void lane_store(T* p, V v) noexcept {
  std::memcpy(p, &v, sizeof v);
}
#pragma GCC diagnostic pop

// Full frames of held inputs, for a form that hands its inputs on to something that reads every
// frame (units on their own): the inputs with each held channel's first frame filled out.
class HeldFrames {
 public:
  HeldFrames() = default;
  // Control thread: room for `channels` inputs.
  explicit HeldFrames(std::size_t channels) : frames_(channels), in_(channels) {}
  // `in` (one pointer per channel of the constructor) with the channels of `held` filled out to n
  // frames of `width` lanes; valid until the next call.
  [[nodiscard]] const float* const* full(std::size_t n, std::size_t width, const float* const* in,
                                         std::uint32_t held) noexcept;

 private:
  LaneBuffer frames_;
  std::vector<const float*> in_;
};

// Interleaving helpers: `to` gets lane `lane` of n frames of `width` lanes from `from`, or puts
// them there.
inline void take_lane(const float* from, std::size_t n, std::size_t width, std::size_t lane, float* to) noexcept {
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i * width + lane];
}
inline void put_lane(const float* from, std::size_t n, std::size_t width, std::size_t lane, float* to) noexcept {
  for (std::size_t i = 0; i < n; ++i) to[i * width + lane] = from[i];
}

// Every live lane at once: to[l][0, n) gets lane l of n frames of `width` lanes (4, 8 or 16) from
// `from`, for l < count: sixteen frames by sixteen lanes at a time in a group of 16, eight frames
// by eight lanes where the machine has eight-float vectors, four by four otherwise, each block
// turned with one transpose.
void take_lanes(const float* from, std::size_t n, std::size_t width, std::size_t count, float* const* to) noexcept;
// The live lanes of every frame added into to[0, n) one after another, lane 0 first: the sums of
// adding each lane's run to `to` in lane order, with the same transposes as take_lanes.
void add_lanes(const float* from, std::size_t n, std::size_t width, std::size_t count, float* to) noexcept;
// Each lane of n frames of `width` lanes (4, 8 or 16) times its own factor:
// to[i * width + l] = from[i * width + l] * k[l].
void scale_lanes(const float* from, std::size_t n, std::size_t width, const float* k, float* to) noexcept;
// The same products then plus 0.0f (a negative zero turned positive), in the same pass:
// to[i * width + l] = (from[i * width + l] * k[l]) + 0.0f.
void scale_lanes_plus_zero(const float* from, std::size_t n, std::size_t width, const float* k, float* to) noexcept;
// The products of two runs, each then times its lane's factor and plus 0.0f, in one pass:
// to[i * width + l] = ((a[i * width + l] * b[i * width + l]) * k[l]) + 0.0f.
void product_scale_lanes_plus_zero(const float* a, const float* b, std::size_t n, std::size_t width, const float* k,
                                   float* to) noexcept;

// Element-wise kernels over interleaved frames, sixteen or eight lanes to a vector where the
// machine has them, and on machines with sixteen-float vectors a group of 8 two frames to a
// vector (each element the float arithmetic of the scalar expression, in its order).

// Each lane's parameter from its source x (in place): clamp(base + x * scale, lo, hi), or, with
// `depth`, clamp(base + (depth * x) * scale, lo, hi). A value below lo gives lo, above hi gives hi,
// a NaN passes. Every pointer but `io` holds one value per lane.
struct LaneAffine {
  const float* base;
  const float* scale;
  const float* depth;  // null: no depth
  const float* lo;
  const float* hi;
};
void affine_clamp_lanes(std::size_t n, std::size_t width, float* io, const LaneAffine& a) noexcept;

// Straight lines: out[k * width + l] = start[l] + slope[l] * (at[l] + k) for k < run, the count
// held in float and stepped by 1; `at` is left one past the last step.
void line_lanes(float* out, std::size_t run, std::size_t width, const float* start, const float* slope,
                float* at) noexcept;
// The same lines with each value then taken through affine_clamp_lanes' arithmetic for `affine`
// before it is stored: the bits of line_lanes followed by affine_clamp_lanes over those frames.
void line_affine_clamp_lanes(float* out, std::size_t run, std::size_t width, const float* start, const float* slope,
                             float* at, const LaneAffine& affine) noexcept;

// Lines in segments: each lane runs the straight line of its current segment in double, each value
// rounded to float (out[k * width + l] = float(start[l] + rise[l] * ((at[l] + k) * step[l])), `at`
// moving on by one a sample), for left[l] more samples; where a lane's segment ends at sample pos < n (its
// left reaches 0 there, or is 0 at the start), `begin(context, ending, pos)` gives it its next
// segment by setting its start, rise, step, at and left (at least 1); `ending` has bit l set for
// each lane l whose segment ends at pos, so that the lanes that end together begin together.
// Lanes run side by side between segment ends. `at` holds whole counts below 2^52. Lanes from
// `count` on are idle: their values are whatever their line gives, and no bit of theirs is ever
// set in `ending`.
struct DoubleLines {
  alignas(32) double start[MAX_LANES];
  alignas(32) double rise[MAX_LANES];
  alignas(32) double step[MAX_LANES];
  alignas(32) double at[MAX_LANES];
  alignas(32) std::uint32_t left[MAX_LANES];
};
using LineBegin = void (*)(void* context, unsigned ending, std::size_t pos) noexcept;
void double_line_segments(float* out, std::size_t n, std::size_t width, std::size_t count, DoubleLines& lines,
                          LineBegin begin, void* context) noexcept;

// The same lines with each value then taken through affine_clamp_lanes' arithmetic for `affine`
// before it is stored: the bits of double_line_segments followed by affine_clamp_lanes(n, width,
// out, affine), in one pass where the machine has one.
void double_line_segments_affine_clamp(float* out, std::size_t n, std::size_t width, std::size_t count,
                                       DoubleLines& lines, LineBegin begin, void* context,
                                       const LaneAffine& affine) noexcept;

// The same with `begin(ending, pos)` any callable, and with an `affine` (when not null) as
// double_line_segments_affine_clamp takes it.
template <class Begin>
void double_line_segments_together(float* out, std::size_t n, std::size_t width, std::size_t count,
                                   DoubleLines& lines, Begin&& begin, const LaneAffine* affine = nullptr) noexcept {
  using B = std::remove_reference_t<Begin>;
  const LineBegin call = [](void* context, unsigned ending, std::size_t pos) noexcept {
    (*static_cast<B*>(context))(ending, pos);
  };
  void* const context = const_cast<void*>(static_cast<const void*>(&begin));
  if (affine != nullptr) {
    double_line_segments_affine_clamp(out, n, width, count, lines, call, context, *affine);
  } else {
    double_line_segments(out, n, width, count, lines, call, context);
  }
}

// The same with `begin(lane, pos)` any callable, called for one lane after the other (in the
// order of their lane numbers).
template <class Begin>
void double_line_segments(float* out, std::size_t n, std::size_t width, std::size_t count, DoubleLines& lines,
                          Begin&& begin) noexcept {
  double_line_segments_together(out, n, width, count, lines, [&](unsigned ending, std::size_t pos) noexcept {
    for (; ending != 0; ending &= ending - 1) begin(static_cast<std::size_t>(__builtin_ctz(ending)), pos);
  });
}

// Segment starts of envelopes side by side (see Envelope): for each lane l with bit l set in
// `lanes` (l < MAX_LANES), from its generator state jitter[l], its sample period and the end of
// its last segment clock[l], what the envelope's own segment start works out: the generator moved
// on by one factor, the segment's length in samples (at least 1) and its step 1 / length, and the
// clock moved to the new segment's end, with the same double operations lane by lane.
// `interval` is the segments' nominal length in seconds. Other lanes' entries stay as they were.
// Returns false (and changes nothing) where the machine has no form that does it in vectors: the
// caller then starts its segments one by one.
struct SegmentStarts {
  alignas(64) std::uint64_t jitter[MAX_LANES];
  alignas(64) double period[MAX_LANES];
  alignas(64) double clock[MAX_LANES];
  alignas(64) double step[MAX_LANES];
  alignas(64) std::uint32_t length[MAX_LANES];
};
[[nodiscard]] bool segment_starts_together(SegmentStarts& s, unsigned lanes, double interval) noexcept;

// o = a * b, o = x * factor and o = x + offset over `total` floats.
void product_lanes(std::size_t total, const float* a, const float* b, float* o) noexcept;
void scale_lanes(std::size_t total, const float* x, float factor, float* o) noexcept;
// o = (a * b) + 0.0f and o = (x * factor) + 0.0f: the products with a negative zero turned
// positive.
void product_plus_zero_lanes(std::size_t total, const float* a, const float* b, float* o) noexcept;
void scale_plus_zero_lanes(std::size_t total, const float* x, float factor, float* o) noexcept;
void offset_lanes(std::size_t total, const float* x, float offset, float* o) noexcept;

// True when each of n frames of `width` lanes (4, 8 or 16) equals the first, lane by lane (exact
// comparison; a NaN never equals).
[[nodiscard]] bool frames_hold(const float* x, std::size_t n, std::size_t width) noexcept;

// n frames of `width` lanes (4, 8 or 16), each frame a copy of v[0, width).
void fill_frames(float* out, std::size_t n, std::size_t width, const float* v) noexcept;

// v[l] = cells[l]->get() for the `width` (4, 8 or 16) lanes, stored as one vector where the machine
// has one that wide (a vector read of v soon after then takes the values straight from the store).
void read_cells(const Cell* const* cells, std::size_t width, float* v) noexcept;
// Nonzero when some lane's cell (of `width`) holds other bits than `bits` gives for it; eight
// lanes, the usual group, without a loop.
[[gnu::always_inline]] inline std::uint32_t cells_differ(const Cell* const* cells, const std::uint32_t* bits,
                                                          std::size_t width) noexcept {
  std::uint32_t differ = 0;
  if (width == 8) {
#pragma GCC unroll 8
    for (std::size_t l = 0; l < 8; ++l) differ |= std::bit_cast<std::uint32_t>(cells[l]->get()) ^ bits[l];
    return differ;
  }
  for (std::size_t l = 0; l < width; ++l) differ |= std::bit_cast<std::uint32_t>(cells[l]->get()) ^ bits[l];
  return differ;
}

// Per-lane values of one field: v[l] = field(unit of lane l) for every lane of the group.
template <class U, class F>
[[gnu::always_inline]] inline void lane_values(const LaneGroup& g, float* v, F field) noexcept {
  for (std::size_t l = 0; l < g.width; ++l) v[l] = field(*static_cast<const U*>(g.units[l]));
}

}  // namespace tovix::units
