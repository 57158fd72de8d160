// The MIDI file reader and writers against a second implementation (mido): random files of every
// kind written by mido read here as the song mido's parse gives, and random songs written here
// parse in mido as they read here, and mido saves them again byte for byte. Skipped when mido is
// not installed (the Debian package python3-mido).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "../../tovix-listen/testing/mutate.hpp"
#include "midi_test_support.hpp"
#include "tovix/json/json.hpp"
#include "tovix/json/text.hpp"
#include "tovix/midi/smf.hpp"

namespace tovix::midi {

// A song as text, so that a failure shows where two songs differ.
std::string text(const Song& song) {
  std::ostringstream o;
  std::ostream* out = &o;
  out->precision(17);
  *out << song.bpm << " bpm, ppq " << song.ppq << ", " << int{song.numerator} << "/" << int{song.denominator};
  for (const Track& t : song.tracks) {
    *out << "\n  track \"" << t.name << "\" ch " << int{t.channel} << ":";
    for (const Note& n : t.notes) *out << " [" << n.start << " " << n.len << " " << int{n.pitch} << " " << int{n.velocity} << "]";
  }
  return o.str();
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using json::Json;
namespace fs = std::filesystem;

const fs::path SCRIPT = fs::path(TOVIX_TEST_DATA_DIR) / "mido_cross.py";

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The song one output line of the script describes.
Song song_from(const Json& j) {
  Song song;
  song.bpm = j.at("bpm").get<double>();
  song.ppq = j.at("ppq").get<std::uint16_t>();
  song.numerator = j.at("numerator").get<std::uint8_t>();
  song.denominator = j.at("denominator").get<std::uint8_t>();
  for (const Json& t : j.at("tracks")) {
    Track track{t.at("name").get<std::string>(), {}, t.at("channel").get<std::uint8_t>()};
    for (const Json& n : t.at("notes"))
      track.notes.push_back(Note{n.at(0).get<std::uint64_t>(), n.at(1).get<std::uint64_t>(),
                                 n.at(2).get<std::uint8_t>(), n.at(3).get<std::uint8_t>()});
    song.tracks.push_back(std::move(track));
  }
  return song;
}

// Runs the script; its output lines parsed, or none when mido is missing.
std::optional<std::vector<Json>> run_script(const std::vector<std::string>& args) {
  const auto run = testing::run_python(SCRIPT, args);
  if (run.status == 77) return std::nullopt;
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<Json> lines;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) {
    auto j = json::parse_value(line);
    EXPECT_TRUE(j.has_value()) << line;
    if (j) lines.push_back(std::move(*j));
  }
  return lines;
}

TEST(MidoCross, FilesWrittenByMidoReadAsMidoParsesThem) {
  const testing::TempDir dir;
  const auto lines = run_script({"write", dir.path().string(), "60", "45"});
  if (!lines) GTEST_SKIP() << "python3-mido is not installed";
  ASSERT_EQ(lines->size(), 60u);
  for (const Json& line : *lines) {
    const std::string file = line.at("file").get<std::string>();
    SCOPED_TRACE(file);
    const auto song = from_smf(read_file(file));
    ASSERT_TRUE(song.has_value()) << song.error().text();
    EXPECT_EQ(text(*song), text(song_from(line)));
  }
}

TEST(MidoCross, FilesWrittenHereParseInMidoAsTheyReadHere) {
  const testing::TempDir dir;
  listen::testing::Mutator m(45);
  std::vector<std::string> args = {"read"};
  std::vector<Bytes> written;
  for (int i = 0; i < 30; ++i) {
    Song song;
    song.bpm = 4.0 + static_cast<double>(m.below(300)) + static_cast<double>(m.below(1000)) / 1000.0;
    song.ppq = static_cast<std::uint16_t>(1 + m.below(0x7FFF));
    song.numerator = static_cast<std::uint8_t>(1 + m.below(32));
    song.denominator = static_cast<std::uint8_t>(1u << m.below(6));
    for (std::size_t t = m.below(4); t > 0; --t) {
      Track track{m.one_in(3) ? "" : "Tr\xC3\xA4" "ck " + std::to_string(t), {}, static_cast<std::uint8_t>(m.below(20))};
      std::uint64_t at = 0;
      for (std::size_t n = m.below(30); n > 0; --n) {
        at += m.below(3) * m.below(700);
        track.notes.push_back(Note{at, m.one_in(10) ? 0 : 1 + m.below(900), static_cast<std::uint8_t>(m.below(200)),
                                   static_cast<std::uint8_t>(m.below(256))});
      }
      song.tracks.push_back(std::move(track));
    }
    for (const bool single : {false, true}) {
      const auto bytes = single ? to_smf_single(song) : to_smf(song);
      ASSERT_TRUE(bytes.has_value());
      const fs::path path = dir.path() / ("ours_" + std::to_string(i) + (single ? "_0" : "_1") + ".mid");
      write_file(path, *bytes);
      args.push_back(path.string());
      written.push_back(*bytes);
    }
  }
  const auto lines = run_script(args);
  if (!lines) GTEST_SKIP() << "python3-mido is not installed";
  ASSERT_EQ(lines->size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    const std::string file = (*lines)[i].at("file").get<std::string>();
    SCOPED_TRACE(file);
    const auto song = from_smf(written[i]);
    ASSERT_TRUE(song.has_value()) << song.error().text();
    EXPECT_EQ(text(*song), text(song_from((*lines)[i])));
    // mido's writer keeps running status the same way: its copy is byte for byte ours.
    EXPECT_EQ(read_file(file + ".mido"), written[i]);
  }
}

}  // namespace
}  // namespace tovix::midi
