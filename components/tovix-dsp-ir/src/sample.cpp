/*
 * Builds sample buffers, derives changed copies of them, and moves them to and from a JSON record
 * that holds the audio as base64 text of 16-bit codes. Both ways of building a buffer go through
 * one helper that allocates, fills and then attaches the samples. Reading applies the same limits
 * to the loop and root frequency as the `with_` methods do, so a buffer from JSON obeys the same
 * rules as one made in code.
 */
#include "tovix/dsp_ir/sample.hpp"

#include <algorithm>

#include "tovix/json/json.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::dsp_ir {

// The setters store what they are given, so the caller must fit a loop and reject a non-positive
// root beforehand, as `from_wire` does.
struct SampleBufferAccess {
  // A buffer over `count` new samples filled by `fill(float*)`.
  template <class Fill>
  static SampleBuffer make(std::size_t count, double rate, Fill fill) {
    SampleBuffer out;
    std::shared_ptr<float[]> data = std::make_shared<float[]>(count);
    // Filling comes before the move below, which leaves `data` null. With a count of zero `fill`
    // still runs and must write nothing.
    fill(data.get());
    out.data_ = std::move(data);
    out.size_ = count;
    out.rate_ = rate;
    return out;
  }
  static void set_frame_size(SampleBuffer& b, std::uint32_t n) noexcept { b.frame_size_ = n; }
  static void set_loop(SampleBuffer& b, std::optional<SampleLoop> loop) noexcept { b.loop_ = loop; }
  static void set_root(SampleBuffer& b, std::optional<double> root) noexcept { b.root_hz_ = root; }
};

// Only the end is trimmed; the start is never moved. With 500 samples, 100 to 900 becomes 100 to
// 500, while a start of 500 gives no loop. A reversed or empty range, or an empty buffer, gives
// none either.
std::optional<SampleLoop> SampleLoop::fit(std::uint64_t start, std::uint64_t end, std::uint64_t sample_count) noexcept {
  const std::uint64_t fitted_end = std::min(end, sample_count);
  if (start < fitted_end) return SampleLoop{start, fitted_end};
  return std::nullopt;
}

SampleBuffer SampleBuffer::from_samples(std::span<const float> samples, double rate) {
  return SampleBufferAccess::make(samples.size(), rate,
                                  [&](float* out) { std::copy(samples.begin(), samples.end(), out); });
}

SampleBuffer SampleBuffer::with_frame_size(std::uint32_t frame_size) const {
  SampleBuffer out = *this;
  out.frame_size_ = frame_size;
  return out;
}

SampleBuffer SampleBuffer::with_loop(std::optional<SampleLoop> loop) const {
  SampleBuffer out = *this;
  // Fitted again to this buffer's size, since the caller's loop may have been made for another
  // length. Passing no loop clears the present one.
  out.loop_ = loop ? SampleLoop::fit(loop->start, loop->end, size_) : std::nullopt;
  return out;
}

SampleBuffer SampleBuffer::with_root_hz(std::optional<double> root_hz) const {
  SampleBuffer out = *this;
  // Zero, negative and NaN values all clear the root, because NaN fails the comparison too.
  out.root_hz_ = (root_hz && *root_hz > 0.0) ? root_hz : std::nullopt;
  return out;
}

bool operator==(const SampleBuffer& a, const SampleBuffer& b) noexcept {
  if (a.rate_ != b.rate_ || a.frame_size_ != b.frame_size_ || a.loop_ != b.loop_ || a.root_hz_ != b.root_hz_)
    return false;
  const auto sa = a.samples();
  const auto sb = b.samples();
  // Passing both end iterators makes a difference in length count as unequal. Samples compare as
  // floats, so 0.0 equals -0.0, and a buffer holding a NaN is unequal even to itself.
  return std::equal(sa.begin(), sa.end(), sb.begin(), sb.end());
}

// Full scale maps to the whole 16-bit range: 0.5 becomes 16384 and -1.0 becomes -32768. Samples
// beyond ±1 are clipped, so louder material loses its peaks here.
std::int16_t encode_pcm16(float sample) noexcept {
  // Scaling by 32768, the reader's divisor, makes every code read back to itself; 1.0 saturates
  // to 32767. NaN stays NaN through the clamp and rounds to 0.
  return numeric::round_to<std::int16_t>(numeric::clamp(sample, -1.0f, 1.0f) * 32768.0f);
}

std::string pcm16_base64(std::span<const float> samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (float x : samples) {
    // Going through the unsigned type keeps the bit pattern and makes the shift below well
    // behaved: -2 is 0xFFFE, stored as FE then FF. The low byte goes first whatever the host's
    // byte order, as `from_wire` expects.
    const auto code = static_cast<std::uint16_t>(encode_pcm16(x));
    bytes.push_back(static_cast<std::uint8_t>(code & 0xFFu));
    bytes.push_back(static_cast<std::uint8_t>(code >> 8));
  }
  return json::base64_encode(bytes);
}

namespace {

// The JSON record of a buffer, as written and read.
struct Wire {
  double rate{0.0};
  std::string pcm16;
  std::uint32_t frame_size{DEFAULT_FRAME_SIZE};
  std::optional<SampleLoop> loop_region;
  std::optional<double> root_hz;
};

const json::Record<Wire>& wire_record() {
  // The last three fields are left out when they hold their defaults, so a plain buffer is written
  // with just its rate and samples.
  static const auto r = json::Record<Wire>("Wire", {
                                                       json::field("rate", &Wire::rate),
                                                       json::field("pcm16", &Wire::pcm16),
                                                       json::field("frame_size", &Wire::frame_size)
                                                           .or_default(DEFAULT_FRAME_SIZE)
                                                           .omit_default(),
                                                       json::field("loop_region", &Wire::loop_region).omit_default(),
                                                       json::field("root_hz", &Wire::root_hz).omit_default(),
                                                   })
                                .sorted_keys();
  return r;
}

// Bad base64 is an error, but an unusable loop or root is merely dropped and the buffer still
// loads.
json::Result<SampleBuffer> from_wire(const Wire& w) {
  auto bytes = json::base64_decode(w.pcm16);
  if (!bytes) return std::unexpected(json::Error(std::move(bytes.error())));
  const std::size_t count = bytes->size() / 2;  // a final odd byte is dropped
  SampleBuffer out = SampleBufferAccess::make(count, w.rate, [&](float* samples) {
    const std::uint8_t* b = bytes->data();
    for (std::size_t i = 0; i < count; ++i) {
      // Joins the low and high byte, then reinterprets the sign: bytes 00 C0 give 0xC000, which is
      // -16384 as a signed code and reads back as -0.5.
      const auto code = static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
      samples[i] = decode_pcm16(static_cast<std::int16_t>(code));
    }
  });
  SampleBufferAccess::set_frame_size(out, w.frame_size);
  // Fitted to the number of samples really decoded, so a loop reaching past the data is cut or
  // dropped.
  if (w.loop_region)
    SampleBufferAccess::set_loop(out, SampleLoop::fit(w.loop_region->start, w.loop_region->end, count));
  if (w.root_hz && *w.root_hz > 0.0) SampleBufferAccess::set_root(out, w.root_hz);
  return out;
}

// The values are matched by position, so their order must follow the fields of `Wire`. Samples are
// rounded to 16 bits here, so a buffer with finer values does not compare equal after a round
// trip.
Wire to_wire(const SampleBuffer& b) {
  return Wire{b.rate(), pcm16_base64(b.samples()), b.frame_size(), b.loop_region(), b.root_hz()};
}

}  // namespace
}  // namespace tovix::dsp_ir

const tovix::json::Descriptor<tovix::dsp_ir::SampleLoop>& tovix::json::Describe<tovix::dsp_ir::SampleLoop>::get() {
  using tovix::dsp_ir::SampleLoop;
  static const auto d = json::Record<SampleLoop>("SampleLoop", {
                                                                   json::field("start", &SampleLoop::start).as_index(),
                                                                   json::field("end", &SampleLoop::end).as_index(),
                                                               });
  return d;
}

const tovix::json::Descriptor<tovix::dsp_ir::SampleBuffer>& tovix::json::Describe<tovix::dsp_ir::SampleBuffer>::get() {
  using tovix::dsp_ir::SampleBuffer;
  // Goes through `Wire` instead of describing the buffer's members directly, so that what is read
  // passes the checks in `from_wire`. The schema comes from the same record as reading and
  // writing, which keeps the three in step.
  static const auto d = json::Custom<SampleBuffer>(
      "SampleBuffer",
      [](json::View v, json::ReadContext ctx) -> json::Result<SampleBuffer> {
        // The whole record is read (fields, then required ones) before the samples are decoded.
        auto wire = tovix::dsp_ir::wire_record().read(v, ctx);
        if (!wire) return std::unexpected(std::move(wire.error()));
        return tovix::dsp_ir::from_wire(*wire);
      },
      [](const SampleBuffer& b) { return tovix::dsp_ir::wire_record().write(tovix::dsp_ir::to_wire(b)); },
      [](json::SchemaGen& gen) { return tovix::dsp_ir::wire_record().schema(gen); });
  return d;
}
