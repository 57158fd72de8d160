/*
 * Covers what an image and its client share on disk and on the wire: folder and file names,
 * bounded file reads, tokens, the descriptor and its publication, listeners, streams and the line
 * reader. The tests work on real files, sockets and pipes in private temporary folders, because
 * modes, links, stale files and timeouts are the point. Threads play the other end where one side
 * would otherwise block. They are joined before the test lets go of the descriptors they use.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tovix/mcp_rendezvous/endpoint.hpp"
#include "tovix/mcp_rendezvous/fd.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/mcp_rendezvous/regular_file.hpp"
#include "tovix/mcp_rendezvous/socket.hpp"

namespace rv = tovix::mcp_rendezvous;
namespace fs = std::filesystem;

namespace {

// A private folder, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    // The pattern must be writable, since mkdtemp puts the final name in place of the X
    // characters.
    std::string pattern = (fs::temp_directory_path() / "tovix-rv-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Sets (or removes) an environment variable for one scope.
struct EnvVar {
  std::string name;
  std::optional<std::string> saved;
  EnvVar(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    // Unset and empty are kept apart: saved stays without a value if the variable did not exist,
    // and the destructor then removes it instead of leaving it empty.
    if (const char* v = std::getenv(name.c_str())) saved = v;
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvVar() {
    if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

// A file that cannot be opened reads as an empty string, so callers compare the result with text
// that is not empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const fs::path& p) {
  // lstat describes a link itself rather than its target, and the mask drops the file type so that
  // just the mode bits are compared.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Paths, InstancesDirFollowsHomeThenProfileThenTemp) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> profile;
    fs::path expected;
  };
  // HOME wins over USERPROFILE by being present, not by being useful: an empty HOME gives a path
  // relative to the working directory, and the profile is not consulted.
  const Case cases[] = {
      {"/h", "/p", "/h/.tovix/instances"},
      {std::nullopt, "/p", "/p/.tovix/instances"},
      {"", "/p", ".tovix/instances"},  // present but empty: used unchanged
      {std::nullopt, std::nullopt, fs::temp_directory_path() / ".tovix" / "instances"},
  };
  for (const Case& c : cases) {
    EnvVar home("HOME", c.home);
    EnvVar profile("USERPROFILE", c.profile);
    EXPECT_EQ(rv::instances_dir(), c.expected);
  }
}

TEST(Paths, DescriptorNameAndProcessPath) {
  // The process id is decimal and the nonce is hexadecimal, padded to eight digits: 42 is 0x2a and
  // becomes 0000002a.
  EXPECT_EQ(rv::descriptor_file_name(7, 42), "7-0000002a.json");
  EXPECT_EQ(rv::descriptor_file_name(123456, 0xdeadbeef), "123456-deadbeef.json");
  // Just the last extension is replaced, and the new one may itself contain a dot, which is how
  // the temporary name is formed.
  EXPECT_EQ(rv::sibling_path("/d/7-0000002a.json", "sock"), fs::path("/d/7-0000002a.sock"));
  EXPECT_EQ(rv::sibling_path("/d/7-0000002a.json", "json.tmp"), fs::path("/d/7-0000002a.json.tmp"));

  // The nonce depends on every input; the process path is fixed at its first computation.
  const auto base = rv::image_nonce_of(7, 0x1000, 5);
  EXPECT_NE(base, rv::image_nonce_of(8, 0x1000, 5));
  EXPECT_NE(base, rv::image_nonce_of(7, 0x1008, 5));
  // The third input is 128 bits wide. Here the 5 sits in the upper half above a zero lower half,
  // and the nonce must still differ from that of a plain 5.
  EXPECT_NE(base, rv::image_nonce_of(7, 0x1000, static_cast<unsigned __int128>(5) << 64));

  const fs::path first = rv::image_rendezvous_path();
  // Lets the clock move on, so that a path computed afresh from the time could not pass for the
  // first one.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  fs::path from_thread;
  std::thread([&] { from_thread = rv::image_rendezvous_path(); }).join();
  EXPECT_EQ(rv::image_rendezvous_path(), first);
  EXPECT_EQ(from_thread, first);
  const std::string name = first.filename().string();
  EXPECT_TRUE(name.starts_with(std::to_string(::getpid()) + "-")) << name;
  // The digits of the process id, a dash, eight hex digits and the five characters of ".json": for
  // process 4242 that is 4 + 1 + 8 + 5 = 18.
  EXPECT_EQ(name.size(), std::to_string(::getpid()).size() + 1 + 8 + 5) << name;
}

// Every way a named file is refused, and both byte containers reading the same bytes.
TEST(RegularFile, ReadsRegularFilesWithinTheCapAndRefusesTheRest) {
  const TempDir dir;
  const fs::path file = dir.path / "clip.bin";
  // The explicit length keeps the bytes after the NUL, which a plain literal conversion would
  // drop.
  std::ofstream(file, std::ios::binary) << std::string("ab\0cd", 5);
  const fs::path empty = dir.path / "empty";
  std::ofstream(empty).close();
  const fs::path fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // The cap is inclusive: five bytes pass with a cap of 5, and the table below refuses the same
  // file with a cap of 4.
  auto text = rv::read_regular_file<std::string>(file, 5);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::string("ab\0cd", 5));
  auto bytes = rv::read_regular_file<std::vector<std::uint8_t>>(file, 5);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{'a', 'b', 0, 'c', 'd'}));
  // An empty file is a success with no bytes, even under a cap of zero.
  auto none = rv::read_regular_file<std::string>(empty, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  struct Case {
    fs::path path;
    std::uint64_t cap;
    rv::FileReadFault fault;
    std::uint64_t size;
  };
  // The size is filled in for a file over the cap and stays 0 for the other faults. The name with
  // a NUL would lead to the existing clip.bin if it were cut there, so it must be refused before
  // it reaches the system.
  const Case cases[] = {
      {file, 4, rv::FileReadFault::TooLarge, 5},
      {dir.path, 1024, rv::FileReadFault::Directory, 0},
      {fifo, 1024, rv::FileReadFault::NotRegular, 0},  // opened without waiting for a writer
      {"/dev/zero", 1024, rv::FileReadFault::NotRegular, 0},
      {fs::path(file.string() + std::string(1, '\0') + "x"), 1024, rv::FileReadFault::NulInName, 0},
      {dir.path / "missing", 1024, rv::FileReadFault::Os, 0},
  };
  for (const Case& c : cases) {
    auto got = rv::read_regular_file<std::vector<std::uint8_t>>(c.path, c.cap);
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().fault, c.fault) << c.path;
    EXPECT_EQ(got.error().size, c.size) << c.path;
  }
  // The Os fault also carries the system error, so a caller can tell a missing file from other
  // failures.
  EXPECT_TRUE(rv::read_regular_file<std::string>(dir.path / "missing", 1).error().os.is(std::errc::no_such_file_or_directory));
  EXPECT_EQ(rv::file_too_large_text(5, 4), "file is 5 bytes, over the 4-byte limit");
}

TEST(Token, IsThirtyTwoHexDigitsAndComparedWhole) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto token = rv::new_token();
    ASSERT_TRUE(token);
    ASSERT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  // The set drops repeats, so eight entries mean that eight calls gave eight different tokens.
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_TRUE(rv::tokens_equal("abc", "abc"));
  EXPECT_FALSE(rv::tokens_equal("abc", "abd"));
  // A shared prefix is not enough; the lengths must match too.
  EXPECT_FALSE(rv::tokens_equal("abc", "abcd"));
  EXPECT_FALSE(rv::tokens_equal("", "a"));
}

TEST(Descriptor, WrittenFormAndReaders) {
  const rv::ImageEndpoint unix_ep{rv::UnixSocket{"/h/.tovix/instances/7-0000002a.sock"}, "0123456789abcdef0123456789abcdef"};
  EXPECT_EQ(unix_ep.to_text().value(),
            R"({"transport":"unix_socket","path":"/h/.tovix/instances/7-0000002a.sock","token":"0123456789abcdef0123456789abcdef"})");
  const rv::ImageEndpoint tcp_ep{rv::Tcp{40123}, "t"};
  EXPECT_EQ(tcp_ep.to_text().value(), R"({"transport":"tcp","port":40123,"token":"t"})");

  // The byte 0xFF occurs nowhere in UTF-8, so this path has no JSON form. Writing it fails instead
  // of publishing an altered path that leads to no socket.
  const rv::ImageEndpoint bad_path{rv::UnixSocket{"/h/\xff.sock"}, "t"};
  ASSERT_FALSE(bad_path.to_text());
  EXPECT_EQ(bad_path.to_text().error().text(), "path contains invalid UTF-8 characters");

  struct Case {
    const char* text;
    std::optional<rv::ImageEndpoint> expected;
  };
  // Key order and extra keys do not matter, but the fields the transport needs must be there and
  // in range. The positional array form is refused here, and so is a second value after the
  // object.
  const Case cases[] = {
      {R"({"token":"t","port":40123,"transport":"tcp","extra":[1]})", tcp_ep},
      {R"({"transport":"unix_socket","path":"/s","token":"t","pid":7})", rv::ImageEndpoint{rv::UnixSocket{"/s"}, "t"}},
      {R"({"transport":"pipe","path":"/s","token":"t"})", std::nullopt},
      {R"({"transport":"tcp","port":70000,"token":"t"})", std::nullopt},
      {R"({"transport":"tcp","port":1})", std::nullopt},
      {R"({"transport":"unix_socket","token":"t"})", std::nullopt},
      {R"({"path":"/s","token":"t"})", std::nullopt},
      {R"(["tcp",1,"t"])", std::nullopt},
      {R"({"transport":"tcp","port":1,"token":"t"} {})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = rv::ImageEndpoint::from_text(c.text);
    if (c.expected) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message_with_position();
      EXPECT_EQ(*r, *c.expected);
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
}

TEST(Descriptor, PublishesAtomicallyAndPrivately) {
  TempDir tmp;
  // None of the folders below the temporary one exist yet, so write has to create the whole chain,
  // and the checks below look at the modes it gave them.
  const fs::path dir = tmp.path / "home" / ".tovix" / "instances";
  const fs::path descriptor = dir / "7-0000002a.json";
  const rv::ImageEndpoint first{rv::UnixSocket{dir / "7-0000002a.sock"}, "aaaa"};
  ASSERT_TRUE(first.write(descriptor));
  // The file holds exactly the text of to_text, with no line feed added.
  EXPECT_EQ(slurp(descriptor), first.to_text().value());
  EXPECT_EQ(mode_of(descriptor), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(tmp.path / "home" / ".tovix"), 0700u);
  // The temporary file became the descriptor by renaming, so nothing may be left under its name.
  EXPECT_FALSE(fs::exists(rv::sibling_path(descriptor, "json.tmp")));

  // A stale, world-readable temporary file is replaced, not reused; an existing descriptor is
  // replaced.
  std::ofstream(rv::sibling_path(descriptor, "json.tmp")) << "stale";
  ::chmod(rv::sibling_path(descriptor, "json.tmp").c_str(), 0644);
  const rv::ImageEndpoint second{rv::Tcp{9}, "bbbb"};
  ASSERT_TRUE(second.write(descriptor));
  EXPECT_EQ(slurp(descriptor), R"({"transport":"tcp","port":9,"token":"bbbb"})");
  // The leftover temporary file was 0644, so this also shows that its mode did not carry over to
  // the descriptor.
  EXPECT_EQ(mode_of(descriptor), 0600u);
  auto back = rv::ImageEndpoint::read(descriptor);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, second);

  // A link at the temporary name is not followed.
  const fs::path target = tmp.path / "elsewhere";
  std::ofstream(target) << "keep";
  // The write before this one left the temporary name free, so the link can be created there.
  // Writing through it would overwrite "keep" in the target.
  fs::create_symlink(target, rv::sibling_path(descriptor, "json.tmp"));
  ASSERT_TRUE(first.write(descriptor));
  EXPECT_EQ(slurp(target), "keep");
  EXPECT_EQ(slurp(descriptor), first.to_text().value());
}

TEST(Descriptor, FailuresAreReported) {
  TempDir tmp;
  // A directory (with content) at the descriptor path: rename and removal fail, the removal's
  // error comes back.
  const fs::path occupied = tmp.path / "1-00000001.json";
  // The inner folder keeps the directory from being empty, so it cannot simply be removed to make
  // room.
  fs::create_directories(occupied / "inside");
  const rv::ImageEndpoint ep{rv::Tcp{1}, "t"};
  auto r = ep.write(occupied);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(std::errc::is_a_directory)) << r.error().text();

  // A directory at the temporary name.
  const fs::path blocked = tmp.path / "2-00000002.json";
  // This obstacle cannot be cleared away, and the write must stop there without creating the
  // descriptor.
  fs::create_directories(rv::sibling_path(blocked, "json.tmp") / "inside");
  EXPECT_FALSE(ep.write(blocked));
  EXPECT_FALSE(fs::exists(blocked));

  // A file where the instances folder should be.
  std::ofstream(tmp.path / "file") << "x";
  // The parent path is a regular file, so the folder can neither be created nor used.
  EXPECT_FALSE(ep.write(tmp.path / "file" / "3-00000003.json"));

  // Reading: a missing file, and a file of another form as invalid data.
  EXPECT_TRUE(rv::ImageEndpoint::read(tmp.path / "none.json").error().is(std::errc::no_such_file_or_directory));
  std::ofstream(tmp.path / "pipe.json") << R"({"transport":"pipe","token":"t"})";
  auto pipe = rv::ImageEndpoint::read(tmp.path / "pipe.json");
  ASSERT_FALSE(pipe);
  // The parser's own message is kept inside the error, so the reader of a log sees which transport
  // was not understood.
  EXPECT_NE(pipe.error().text().find("unknown variant `pipe`"), std::string::npos) << pipe.error().text();
}

TEST(Listener, BindsOverStaleSocketsAndRefusesBadPaths) {
  TempDir tmp;
  const fs::path descriptor = tmp.path / "5-00000005.json";
  {
    // The socket path is derived from the descriptor path by changing the extension to .sock. The
    // inner scope closes the listener, but its file stays behind for the next bind.
    auto first = rv::Listener::bind_native(descriptor);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(std::get<rv::UnixSocket>(first->transport()).path, tmp.path / "5-00000005.sock");
    EXPECT_EQ(mode_of(tmp.path / "5-00000005.sock") & 0777, 0600u);
  }
  // The socket file of the closed listener is stale now; binding again succeeds.
  auto again = rv::Listener::bind_native(descriptor);
  ASSERT_TRUE(again) << again.error().text();

  // A directory at the socket path is no stale socket: binding must fail and not clear it away.
  fs::create_directories(tmp.path / "d.sock" / "inside");
  EXPECT_FALSE(rv::Listener::bind_unix(tmp.path / "d.sock"));
  // A Unix socket address on Linux has room for 108 bytes of path. The name alone takes 125 here,
  // and it must be reported instead of being cut short.
  auto too_long = rv::Listener::bind_unix(tmp.path / (std::string(120, 'x') + ".sock"));
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().is(std::errc::filename_too_long)) << too_long.error().text();
}

TEST(Stream, CarriesLinesOverUnixAndTcp) {
  TempDir tmp;
  for (bool tcp : {false, true}) {
    auto listener = tcp ? rv::Listener::bind_tcp(0) : rv::Listener::bind_unix(tmp.path / "s.sock");
    ASSERT_TRUE(listener) << listener.error().text();
    // The transport is copied into the thread because the listener stays in use here. For TCP it
    // carries the port the system picked for port 0.
    std::thread client([transport = listener->transport()] {
      auto s = rv::Stream::connect(transport);
      ASSERT_TRUE(s) << s.error().text();
      ASSERT_TRUE(s->write_all("first\nsecond line\r\nlast"));
      // Ending the write side gives the reader its end of stream, which is what completes "last"
      // without a line feed.
      s->shutdown_write();
    });
    auto conn = listener->accept();
    ASSERT_TRUE(conn);
    auto reader_end = conn->try_clone();
    ASSERT_TRUE(reader_end);
    rv::LineReader reader(*reader_end, 4, 1024);  // a tiny buffer: lines span refills
    EXPECT_EQ(reader.read_line().value(), "first\n");
    EXPECT_EQ(reader.read_line().value(), "second line\r\n");
    EXPECT_EQ(reader.read_line().value(), "last");
    // An empty string means the end of the stream; a blank line would read as "\n", so the two
    // cannot be confused.
    EXPECT_EQ(reader.read_line().value(), "");
    client.join();
  }
}

TEST(Stream, LineReaderRefusesLongLinesBadTextAndStalls) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  rv::Stream a{rv::Fd(fds[0])};
  rv::Stream b{rv::Fd(fds[1])};
  // This limit is what ends the last read below, since the other end stays open and sends nothing
  // more.
  ASSERT_TRUE(a.set_read_timeout(std::chrono::milliseconds(50)));
  ASSERT_TRUE(b.write_all("ok\n\xff\xfe\n0123456789\n"));
  rv::LineReader reader(a, 4, 8);
  EXPECT_EQ(reader.read_line().value(), "ok\n");
  // The bad line is consumed up to its line feed, so the next call starts cleanly on the digits.
  EXPECT_FALSE(reader.read_line());  // not UTF-8
  auto long_line = reader.read_line();
  // With 4-byte reads the digits arrive as 2, 4 and 4 bytes. The third piece brings the line to
  // 10, over the cap of 8, and leaves just the line feed unread in the socket.
  ASSERT_FALSE(long_line);
  EXPECT_EQ(long_line.error().text(), "line too long");

  // A second reader can take over because the first one holds no unread bytes at this point; bytes
  // in its buffer would be lost to the new one.
  rv::LineReader fresh(a, 8192, 64);
  EXPECT_EQ(fresh.read_line().value(), "\n");  // the rest of the refused line
  auto stalled = fresh.read_line();
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().is(std::errc::timed_out)) << stalled.error().text();
}

// A deadline bounds a whole line however the peer paces its bytes; the cap can change per line.
TEST(Stream, LineReaderDeadlineAndCapPerLine) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  rv::Stream a{rv::Fd(fds[0])};
  rv::Stream b{rv::Fd(fds[1])};
  // The cap of 4 counts the line feed, so "abc\n" just fits.
  rv::LineReader reader(a, 8192, 4);
  ASSERT_TRUE(b.write_all("abc\nlonger line\n"));
  EXPECT_EQ(reader.read_line().value(), "abc\n");
  // Raised between two lines, the new cap applies to the next one, 12 bytes long, even if the
  // large buffer has already taken it in.
  reader.set_max_line(64);
  EXPECT_EQ(reader.read_line().value(), "longer line\n");

  const auto start = std::chrono::steady_clock::now();
  reader.set_deadline(start + std::chrono::milliseconds(200));
  // A byte comes about every 60 ms, the last after some 420 ms, so a timeout that restarted with
  // each byte would not fire within the 400 ms allowed below.
  std::thread trickle([&b] {
    for (int i = 0; i < 8; ++i) {
      if (!b.write_all("x")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  });
  auto late = reader.read_line();
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the first assertion that can leave the test, since destroying a running thread
  // object would end the process.
  trickle.join();
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(std::errc::timed_out)) << late.error().text();
  EXPECT_LT(took, std::chrono::milliseconds(400));
}

}  // namespace

TEST(Fd, WriteAllDeliversEveryByteOrSaysWhy) {
  // More than a pipe holds at once, taken by a reader in pieces: every byte arrives, in order.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  rv::Fd read_end(fds[0]);
  rv::Fd write_end(fds[1]);
  std::vector<std::uint8_t> bytes(1 << 20);
  // The second term shifts the pattern as it goes on, so that it does not repeat every 256 bytes
  // and a lost or swapped piece shows: byte 0 is 0, byte 256 is 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::vector<std::uint8_t> got;
  // The reader must be running before the write starts, because a full pipe blocks the writer
  // until someone takes bytes out.
  std::thread reader([&] {
    std::uint8_t chunk[3000];
    for (ssize_t n; (n = ::read(read_end.get(), chunk, sizeof chunk)) > 0;) got.insert(got.end(), chunk, chunk + n);
  });
  const auto written = rv::write_all(write_end.get(), bytes);
  // Closes the last write end, so that read returns 0 and the loop in the thread stops; without
  // this the join would wait forever.
  write_end.reset();
  reader.join();
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(got, bytes);

  // A descriptor that cannot be written: the system's own text.
  const auto refused = rv::write_all(read_end.get(), bytes);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Bad file descriptor (os error 9)");
  // The same descriptor refuses any byte, so success here shows that empty input returns before
  // the system is asked.
  EXPECT_TRUE(rv::write_all(read_end.get(), {}).has_value());  // nothing to write: nothing tried
}
