/*
 * Turns a Song into the bytes of a Standard MIDI File and back. For writing, track_events orders a
 * track's notes as timed events with deltas, and a ChunkWriter gathers their bytes before the
 * chunk goes out behind its length. For reading, from_smf walks the chunks with a bounded cursor
 * and read_track pairs note-ons with note-offs. Both directions stop at the first problem and
 * return it as an error value.
 */
#include "tovix/midi/smf.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>

#include "tovix/json/unicode.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::midi {

namespace {

constexpr std::uint8_t META = 0xFF;
constexpr std::uint8_t META_TRACK_NAME = 0x03;
constexpr std::uint8_t META_END_OF_TRACK = 0x2F;
constexpr std::uint8_t META_SET_TEMPO = 0x51;
constexpr std::uint8_t META_TIME_SIGNATURE = 0x58;
constexpr std::uint8_t NOTE_OFF = 0x80;
constexpr std::uint8_t NOTE_ON = 0x90;
constexpr std::uint16_t SMPTE_DIVISION_BIT = 0x8000;
constexpr std::uint16_t TIMECODE_PPQ = 480;

// ---- Writing --------------------------------------------------------------------------------------

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  // Numbers in the file are big-endian: 480 goes out as 0x01 0xE0.
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A variable-length quantity; the caller has checked v <= MAX_DELTA_TICKS.
void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Groups of seven bits are collected lowest first and written in reverse, with the high bit set
  // on all but the last byte. For 480 the groups are 0x60 and 0x03, so the bytes are 0x83 0x60.
  // The array holds 28 bits, and a larger value would run past it. The do-while makes zero still
  // produce one byte.
  std::array<std::uint8_t, 4> groups{};
  int n = 0;
  do {
    groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

// The body of one track chunk, with running status for channel messages.
class ChunkWriter {
 public:
  std::expected<void, WriteError> delta(std::uint64_t ticks) {
    if (ticks > MAX_DELTA_TICKS) return std::unexpected(WriteError::DeltaTooLarge);
    put_vlq(body_, static_cast<std::uint32_t>(ticks));
    return {};
  }

  std::expected<void, WriteError> meta(std::uint64_t ticks, std::uint8_t type, std::span<const std::uint8_t> data) {
    // The payload length is written as a variable-length quantity too, so it has the same limit as
    // a delta. The track name is the only payload here without a fixed size, hence the error's
    // name.
    if (data.size() > MAX_DELTA_TICKS) return std::unexpected(WriteError::NameTooLong);
    if (auto d = delta(ticks); !d) return d;
    body_.push_back(META);
    body_.push_back(type);
    put_vlq(body_, static_cast<std::uint32_t>(data.size()));
    body_.insert(body_.end(), data.begin(), data.end());
    running_ = 0;  // a meta event breaks running status
    return {};
  }

  std::expected<void, WriteError> channel(std::uint64_t ticks, std::uint8_t status, std::uint8_t a, std::uint8_t b) {
    if (auto d = delta(ticks); !d) return d;
    // The status byte is left out when it repeats the previous one: a second note-on of the same
    // channel writes just its delta, key and velocity.
    if (status != running_) body_.push_back(status);
    running_ = status;
    body_.push_back(a);
    body_.push_back(b);
    return {};
  }

  std::expected<void, WriteError> event(const TrackEvent& e) {
    switch (e.kind) {
      case TrackEvent::Kind::TrackName: {
        // This view into the event's text needs to live only until meta() has copied the bytes
        // into the body.
        const auto* p = reinterpret_cast<const std::uint8_t*>(e.text.data());
        return meta(e.delta, META_TRACK_NAME, std::span(p, e.text.size()));
      }
      // The channel fills the low four bits of the status. track_events masks it to 0..15; a
      // larger value would spill into the bits for the message kind.
      case TrackEvent::Kind::NoteOn: return channel(e.delta, NOTE_ON | e.channel, e.key, e.velocity);
      case TrackEvent::Kind::NoteOff: return channel(e.delta, NOTE_OFF | e.channel, e.key, 0);
      case TrackEvent::Kind::EndOfTrack: return meta(e.delta, META_END_OF_TRACK, {});
    }
    return {};
  }

  // Set Tempo and Time Signature at delta 0.
  std::expected<void, WriteError> conductor(const Song& song) {
    const std::uint32_t us = tempo_micros(song.bpm);
    // The tempo field has three bytes: 120 BPM is 500000 microseconds per quarter note, written 07
    // A1 20. The value from tempo_micros must therefore fit in 24 bits.
    const std::array<std::uint8_t, 3> tempo = {static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
                                               static_cast<std::uint8_t>(us)};
    if (auto r = meta(0, META_SET_TEMPO, tempo); !r) return r;
    // The denominator is stored as a power of two, so 6/8 begins with the bytes 6 and 3.
    const std::array<std::uint8_t, 4> sig = {song.numerator, denominator_exponent(song.denominator), 24, 8};
    return meta(0, META_TIME_SIGNATURE, sig);
  }

  // The length goes before the body, so this must be called after the chunk's last event, end of
  // track included.
  void append_chunk(std::vector<std::uint8_t>& file) const {
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    put_u32(file, static_cast<std::uint32_t>(body_.size()));
    file.insert(file.end(), body_.begin(), body_.end());
  }

 private:
  std::vector<std::uint8_t> body_;
  // Zero means no status is in force. It never equals a real status, whose high bit is set, so the
  // next channel message writes its status byte in full.
  std::uint8_t running_ = 0;
};

std::expected<void, WriteError> write_events(ChunkWriter& w, const std::vector<TrackEvent>& events) {
  for (const TrackEvent& e : events)
    if (auto r = w.event(e); !r) return r;
  return {};
}

std::expected<std::vector<std::uint8_t>, WriteError> header(std::uint16_t format, std::size_t chunks,
                                                            std::uint16_t ppq) {
  // The count is stored in 16 bits and includes the conductor chunk, which leaves to_smf room for
  // one track fewer.
  if (chunks > MAX_TRACK_CHUNKS) return std::unexpected(WriteError::TooManyTracks);
  // With the top bit set, a reader would take the division as SMPTE timecode instead of ticks per
  // quarter note.
  if (ppq & SMPTE_DIVISION_BIT) return std::unexpected(WriteError::DivisionTooLarge);
  std::vector<std::uint8_t> out{'M', 'T', 'h', 'd'};
  // The header's length: three 16-bit fields follow.
  put_u32(out, 6);
  put_u16(out, format);
  put_u16(out, static_cast<std::uint16_t>(chunks));
  put_u16(out, ppq);
  return out;
}

}  // namespace

std::uint32_t tempo_micros(double bpm) noexcept {
  // Written as a negation so that NaN is caught along with zero and negative tempos.
  if (!(bpm > 0.0)) return MAX_TEMPO_MICROS;
  const double us = numeric::round_half_away(60'000'000.0 / bpm);
  // A very small tempo gives a huge or infinite quotient, which must be capped before the cast
  // because converting an out-of-range double is undefined.
  if (!(us <= static_cast<double>(MAX_TEMPO_MICROS))) return MAX_TEMPO_MICROS;
  // Extremely high or infinite tempos round to 0 microseconds and are raised to 1.
  if (us < 1.0) return 1;
  return static_cast<std::uint32_t>(us);
}

// Zero counts as 1 and gives exponent 0. A denominator that is no power of two goes to the nearest
// exponent: 8 gives 3, and 6 (log2 about 2.58) also gives 3, so it is written as 8.
std::uint8_t denominator_exponent(std::uint8_t denominator) noexcept {
  const double d = std::max<double>(denominator, 1.0);
  return static_cast<std::uint8_t>(std::lround(std::log2(d)));
}

std::string_view write_error_text(WriteError error) noexcept {
  switch (error) {
    case WriteError::DeltaTooLarge: return "two events of a track lie more than 268435455 ticks apart";
    case WriteError::TooManyTracks: return "a MIDI file holds at most 65535 track chunks";
    case WriteError::NameTooLong: return "a track name is longer than 268435455 bytes";
    case WriteError::DivisionTooLarge: return "ticks per quarter note must be below 32768";
  }
  return "unknown write error";
}

// Each note becomes a note-on and a note-off at absolute ticks. They are sorted and then turned
// into deltas between the track name at the front and the end of track at the back.
std::vector<TrackEvent> track_events(const Track& track) {
  struct Timed {
    std::uint64_t tick;
    int rank;  // note-off 0, note-on 1, note-off of a note of length 0: 2
    std::uint8_t key;
    std::uint8_t velocity;
  };
  std::vector<Timed> timed;
  timed.reserve(track.notes.size() * 2);
  for (const Note& n : track.notes) {
    const auto key = static_cast<std::uint8_t>(n.pitch & 0x7F);
    // At least 1, because a note-on with velocity 0 means note-off.
    const auto vel = static_cast<std::uint8_t>(std::min<int>(std::max<int>(n.velocity, 1), 127));
    timed.push_back({n.start, 1, key, vel});
    // A note of length 0 ends right after its own start: ahead of it, its note-off would close
    // nothing and leave the note-on hanging in every reader.
    timed.push_back({note_end(n), n.len == 0 ? 2 : 0, key, 0});
  }
  // At equal ticks, note-offs go before note-ons so that a repeated key ends before it starts
  // again. With notes of one key at 0..480 and 480..960, tick 480 holds the first note's off, then
  // the second's on. Stable sorting keeps the track's note order among full ties.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const Timed& a, const Timed& b) { return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank; });

  const auto channel = static_cast<std::uint8_t>(track.channel & 0x0F);
  std::vector<TrackEvent> events;
  events.reserve(timed.size() + 2);
  events.push_back({TrackEvent::Kind::TrackName, 0, 0, 0, 0, 0, track.name});
  std::uint64_t last = 0;
  for (const Timed& t : timed) {
    const auto kind = t.rank == 1 ? TrackEvent::Kind::NoteOn : TrackEvent::Kind::NoteOff;
    // The sort above keeps this subtraction from going below zero. One note at 480 of length 480
    // yields the deltas 480 and 480.
    events.push_back({kind, t.tick, t.tick - last, channel, t.key, t.velocity, {}});
    last = t.tick;
  }
  events.push_back({TrackEvent::Kind::EndOfTrack, last, 0, 0, 0, 0, {}});
  return events;
}

// Writes format 1: a first chunk with tempo and time signature, then one chunk per track, even for
// a track without notes.
std::expected<std::vector<std::uint8_t>, WriteError> to_smf(const Song& song) {
  auto out = header(1, song.tracks.size() + 1, song.ppq);
  if (!out) return out;
  ChunkWriter conductor;
  if (auto r = conductor.conductor(song); !r) return std::unexpected(r.error());
  // Added by hand because this chunk does not go through track_events, whose lists already finish
  // with an end of track.
  if (auto r = conductor.meta(0, META_END_OF_TRACK, {}); !r) return std::unexpected(r.error());
  conductor.append_chunk(*out);
  for (const Track& t : song.tracks) {
    ChunkWriter w;
    if (auto r = write_events(w, track_events(t)); !r) return std::unexpected(r.error());
    w.append_chunk(*out);
  }
  return out;
}

// Writes format 0: all notes in a single chunk on channel 0, under the first track's name. The
// tracks' own channels are not kept.
std::expected<std::vector<std::uint8_t>, WriteError> to_smf_single(const Song& song) {
  auto out = header(0, 1, song.ppq);
  if (!out) return out;
  Track merged;
  if (!song.tracks.empty()) merged.name = song.tracks.front().name;
  merged.channel = 0;
  for (const Track& t : song.tracks) merged.notes.insert(merged.notes.end(), t.notes.begin(), t.notes.end());
  // Stable, so notes that start together stay in track order.
  std::stable_sort(merged.notes.begin(), merged.notes.end(),
                   [](const Note& a, const Note& b) { return a.start < b.start; });
  ChunkWriter w;
  if (auto r = w.conductor(song); !r) return std::unexpected(r.error());
  if (auto r = write_events(w, track_events(merged)); !r) return std::unexpected(r.error());
  w.append_chunk(*out);
  return out;
}

// ---- Reading --------------------------------------------------------------------------------------

std::string ReadError::text() const {
  return (kind == Kind::Invalid ? "invalid midi: " : "malformed midi: ") + detail;
}

namespace {

// For a header this reader cannot accept; malformed() is for data that is cut short or breaks the
// event rules.
std::unexpected<ReadError> invalid(std::string detail) {
  return std::unexpected(ReadError{ReadError::Kind::Invalid, std::move(detail)});
}
std::unexpected<ReadError> malformed(std::string detail) {
  return std::unexpected(ReadError{ReadError::Kind::Malformed, std::move(detail)});
}

std::string hex_byte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

// A bounded cursor over bytes.
class Cursor {
 public:
  // Holds a view, not a copy, so the bytes must outlive the cursor.
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] bool done() const noexcept { return pos_ >= bytes_.size(); }
  [[nodiscard]] std::size_t left() const noexcept { return bytes_.size() - pos_; }
  // Neither this nor the take() overloads check bounds: callers first test done() or left().
  [[nodiscard]] std::uint8_t peek() const noexcept { return bytes_[pos_]; }
  std::uint8_t take() noexcept { return bytes_[pos_++]; }
  std::span<const std::uint8_t> take(std::size_t n) noexcept {
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  [[nodiscard]] std::uint32_t u32_at_unchecked() const noexcept {
    return (std::uint32_t{bytes_[pos_]} << 24) | (std::uint32_t{bytes_[pos_ + 1]} << 16) |
           (std::uint32_t{bytes_[pos_ + 2]} << 8) | bytes_[pos_ + 3];
  }

  // A variable-length quantity of at most four bytes.
  std::expected<std::uint32_t, ReadError> vlq() {
    // Each byte adds seven low bits: 0x83 0x60 gives 3, then 3 * 128 + 96 = 480. Four bytes make
    // at most 28 bits, so the value cannot overflow.
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (done()) return malformed("unexpected end of track data");
      const std::uint8_t b = take();
      v = (v << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return v;
    }
    return malformed("variable-length quantity longer than four bytes");
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

std::uint16_t be16(std::span<const std::uint8_t> b) {
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
std::uint32_t be32(std::span<const std::uint8_t> b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// The span must hold at least four bytes.
bool tag_is(std::span<const std::uint8_t> b, const char* tag) {
  return b[0] == tag[0] && b[1] == tag[1] && b[2] == tag[2] && b[3] == tag[3];
}

// Reads one track chunk's events into the song; a track with finished notes is appended.
std::expected<void, ReadError> read_track(std::span<const std::uint8_t> data, Song& song) {
  // A note-on still waiting for its note-off.
  struct Open {
    std::uint64_t tick;
    std::uint8_t velocity;
  };
  std::array<std::deque<Open>, 128> open;  // per key, oldest first
  Track track;
  Cursor c(data);
  std::uint64_t tick = 0;
  std::uint8_t running = 0;
  while (!c.done()) {
    auto delta = c.vlq();
    if (!delta) return std::unexpected(delta.error());
    // Stops at the largest value instead of wrapping, so ticks never run backwards within a track.
    tick = tick > std::numeric_limits<std::uint64_t>::max() - *delta ? std::numeric_limits<std::uint64_t>::max()
                                                                       : tick + *delta;
    if (c.done()) return malformed("unexpected end of track data");
    // Only peeked at: under running status this byte is already the first data byte and must stay
    // for the message below.
    std::uint8_t status = c.peek();
    if (status & 0x80) {
      c.take();
    } else if (running != 0) {
      status = running;
    } else {
      return malformed("data byte " + hex_byte(status) + " without a status byte");
    }

    if (status == META) {
      if (c.done()) return malformed("unexpected end of track data");
      const std::uint8_t type = c.take();
      auto len = c.vlq();
      if (!len) return std::unexpected(len.error());
      if (*len > c.left()) return malformed("meta event longer than its track");
      auto payload = c.take(*len);
      // Whatever follows in the chunk is ignored. A chunk that simply runs out of data without
      // this event is accepted too.
      if (type == META_END_OF_TRACK) break;
      // The song holds one tempo and one time signature, so each later event, from whichever
      // track, overwrites the earlier. Payloads that are too short are skipped.
      if (type == META_SET_TEMPO && payload.size() >= 3) {
        const std::uint32_t us = (std::uint32_t{payload[0]} << 16) | (std::uint32_t{payload[1]} << 8) | payload[2];
        // Raising 0 to 1 avoids a division by zero. The bytes 07 A1 20 make 500000, which is 120
        // BPM.
        song.bpm = 60'000'000.0 / static_cast<double>(std::max<std::uint32_t>(us, 1));
      } else if (type == META_TIME_SIGNATURE && payload.size() >= 2) {
        song.numerator = payload[0];
        // The exponent is capped at 7, since 1 << 8 would no longer fit in the byte. An exponent
        // of 3 gives 8.
        song.denominator = static_cast<std::uint8_t>(1u << std::min<unsigned>(payload[1], 7));
      } else if (type == META_TRACK_NAME) {
        track.name = json::lossy_utf8(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
      }
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {  // system exclusive and escape events
      auto len = c.vlq();
      if (!len) return std::unexpected(len.error());
      if (*len > c.left()) return malformed("system exclusive event longer than its track");
      (void)c.take(*len);
      continue;
    }
    if (status >= 0xF0) return malformed("unexpected status byte " + hex_byte(status));

    // A channel message.
    running = status;
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
    // messages two.
    const std::size_t n = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
    if (c.left() < n) return malformed("unexpected end of track data");
    std::array<std::uint8_t, 2> d{};
    for (std::size_t i = 0; i < n; ++i) {
      d[i] = c.take();
      if (d[i] & 0x80) return malformed("data byte " + hex_byte(d[i]) + " out of range");
    }
    // Set by every channel message, not just notes, so the last one in the chunk decides the
    // track's channel.
    track.channel = status & 0x0F;
    const std::uint8_t kind = status & 0xF0;
    const std::uint8_t key = d[0];
    // A note-on with velocity 0 falls through to the next branch and ends a note.
    if (kind == NOTE_ON && d[1] > 0) {
      open[key].push_back({tick, d[1]});
    } else if (kind == NOTE_OFF || kind == NOTE_ON) {
      // A note-off for a key that is not sounding is skipped, not treated as an error.
      if (open[key].empty()) continue;
      // The oldest open note of the key is closed first: with note-ons at 0 and 240 and note-offs
      // at 480 and 720, both notes get length 480.
      const Open o = open[key].front();
      open[key].pop_front();
      track.notes.push_back(Note{o.tick, tick > o.tick ? tick - o.tick : 0, key, o.velocity});
    }
  }
  // A chunk without finished notes, such as a conductor chunk, adds no track, though its tempo and
  // time signature are already in the song. Notes still open at the end are dropped.
  if (track.notes.empty()) return {};
  // Notes were appended as they ended: one at 0..960 comes after one at 240..480 until this sort.
  std::stable_sort(track.notes.begin(), track.notes.end(),
                   [](const Note& a, const Note& b) { return a.start < b.start; });
  song.tracks.push_back(std::move(track));
  return {};
}

}  // namespace

std::expected<Song, ReadError> from_smf(std::span<const std::uint8_t> bytes) {
  Cursor c(bytes);
  // The eight bytes checked here cover both the tag and the header length read next.
  if (c.left() < 8 || !tag_is(bytes.first(4), "MThd")) return invalid("no MThd header");
  (void)c.take(4);
  const std::uint32_t header_len = be32(c.take(4));
  if (header_len < 6) return invalid("header chunk shorter than 6 bytes");
  if (header_len > c.left()) return malformed("header chunk is cut short");
  // Takes the whole announced header, so fields beyond the first six bytes are passed over.
  auto head = c.take(header_len);
  const std::uint16_t format = be16(head.subspan(0, 2));
  const std::uint16_t track_count = be16(head.subspan(2, 2));
  const std::uint16_t division = be16(head.subspan(4, 2));
  if (format > 2) return invalid("unknown file format " + std::to_string(format));

  Song song;
  // A timecode division does not count ticks per quarter note, so a fixed value stands in and the
  // ticks themselves are not rescaled.
  song.ppq = (division & SMPTE_DIVISION_BIT) ? TIMECODE_PPQ : division;
  std::size_t found = 0;
  // Bytes after the last announced track are not looked at.
  while (found < track_count) {
    if (c.done()) break;
    if (c.left() < 8) return malformed("chunk header is cut short");
    auto tag = c.take(4);
    const std::uint32_t len = be32(c.take(4));
    if (len > c.left()) return malformed("chunk of " + std::to_string(len) + " bytes is cut short");
    auto body = c.take(len);
    if (!tag_is(tag, "MTrk")) continue;  // chunks of other kinds are skipped
    // Counts chunks, not tracks added to the song, so a chunk without notes still counts towards
    // the announced number.
    ++found;
    if (auto r = read_track(body, song); !r) return std::unexpected(r.error());
  }
  if (found < track_count)
    return malformed("file announces " + std::to_string(track_count) + " tracks but holds " + std::to_string(found));
  return song;
}

}  // namespace tovix::midi
