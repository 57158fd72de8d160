// The subcommands, run in-process through the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "../../tovix-listen/tests/test_support.hpp"
#include "cli_run.hpp"
#include "tovix/mcp/cli.hpp"

namespace tovix::mcp {
namespace {

namespace fs = std::filesystem;
using listen::testing::mode_of;
using listen::testing::read_file;
using listen::testing::ScopedEnv;
using listen::testing::TempHome;
using listen::testing::write_file;

using testing::Outcome;
using testing::run;

// Equal times before and after a command show that it did not write the file at all. Comparing
// contents cannot show that, since a rewrite with the same bytes would look the same.
fs::file_time_type mtime(const fs::path& p) { return fs::last_write_time(p); }

// Runs register first with no config file, then over a file that already holds other members. The
// canonical form is two-space indentation, keys in sorted order, one array element per line and a
// closing newline.
TEST(Register, JsonClientsGetTheEntryInCanonicalForm) {
  TempHome home;
  const fs::path cursor = home.path / ".cursor" / "mcp.json";
  // The relative path is expected in the file exactly as given; --bin is not turned into an
  // absolute path.
  const Outcome first = run({"register", "--client", "cursor", "--bin", "rel/tovix-mcp"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "registered 'tovix' → " + cursor.string() + "\n");
  EXPECT_EQ(read_file(cursor), "{\n  \"mcpServers\": {\n    \"tovix\": {\n      \"command\": \"rel/tovix-mcp\"\n    }\n  }\n}\n");
  // Registering again is not an error: it prints the same line and leaves the same bytes, so the
  // command can be repeated freely.
  EXPECT_EQ(run({"register", "--client", "cursor", "--bin", "rel/tovix-mcp"}).out, first.out);
  EXPECT_EQ(read_file(cursor), "{\n  \"mcpServers\": {\n    \"tovix\": {\n      \"command\": \"rel/tovix-mcp\"\n    }\n  }\n}\n");

  // The starting file has its keys out of order, a non-ASCII letter and an older 'tovix' entry.
  // The old entry is replaced whole, so its args and env disappear, while the neighbouring "other"
  // entry and the unrelated members stay.
  const fs::path claude = home.path / ".claude.json";
  write_file(claude, R"({"zeta": {"b": 1, "a": "ü"}, "alpha": [1.5, 2], "mcpServers": {"other": {"command": "o"},
                         "tovix": {"command": "old", "args": ["x"], "env": {}}}})");
  ::chmod(claude.c_str(), 0640);
  ASSERT_EQ(run({"register", "--client", "claude-code", "--bin", "/opt/t"}).status, 0);
  EXPECT_EQ(read_file(claude),
            "{\n  \"alpha\": [\n    1.5,\n    2\n  ],\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"o\"\n    },\n"
            "    \"tovix\": {\n      \"command\": \"/opt/t\"\n    }\n  },\n  \"zeta\": {\n    \"a\": \"ü\",\n    \"b\": 1\n  }\n}\n");
  EXPECT_EQ(mode_of(claude), 0640u);  // the file keeps its mode

  // Without --bin: this executable's own path.
  ASSERT_EQ(run({"register", "--client", "claude-desktop"}).status, 0);
  // The command runs inside the test process, so the path expected here is that of the test
  // executable. The search is for the raw path, which works only while the path has no character
  // that JSON escapes, such as a quote or a backslash.
  const std::string desktop = read_file(home.path / "Library/Application Support/Claude/claude_desktop_config.json");
  EXPECT_NE(desktop.find(registration::own_executable_path().value()), std::string::npos);
}

// Every member that is not edited keeps its content, numbers their text included: none goes
// through a binary number and back (where 123456789012345678901234567890 would come back as
// 1.2345678901234568e+29). Keys are still written in order.
TEST(Register, NumbersKeepTheirText) {
  TempHome home;
  const fs::path claude = home.path / ".claude.json";
  // The port has a leading zero before another digit, which the JSON grammar does not allow. One
  // bad number deep inside an entry that is not being edited is enough to refuse the whole file.
  write_file(claude, R"({"z": 123456789012345678901234567890, "n": [1.50, -0, 1E2, 0.1000000000000000055511151231257827],
                         "mcpServers": {"other": {"port": 08.5e-1, "x": 7}, "tovix": {"n": 5}}, "dup": 1, "dup": 2.0})");
  // (08.5e-1 is no JSON: the file cannot be read and is left alone.)
  EXPECT_EQ(run({"register", "--client", "claude-code", "--bin", "/b"}).status, 1);
  // The same document with a legal port. It also fixes what happens to a duplicate key: "dup"
  // appears as 1 and then 2.0, and the result holds it once with the later value, still written
  // 2.0. The "n" inside the old 'tovix' entry goes away with that entry, while the top-level "n"
  // stays.
  write_file(claude, R"({"z": 123456789012345678901234567890, "n": [1.50, -0, 1E2, 0.1000000000000000055511151231257827],
                         "mcpServers": {"other": {"port": 8.5e-1, "x": 7}, "tovix": {"n": 5}}, "dup": 1, "dup": 2.0})");
  ASSERT_EQ(run({"register", "--client", "claude-code", "--bin", "/b"}).status, 0);
  const std::string registered =
      "{\n  \"dup\": 2.0,\n  \"mcpServers\": {\n    \"other\": {\n      \"port\": 8.5e-1,\n      \"x\": 7\n    },\n"
      "    \"tovix\": {\n      \"command\": \"/b\"\n    }\n  },\n  \"n\": [\n    1.50,\n    -0,\n    1E2,\n"
      "    0.1000000000000000055511151231257827\n  ],\n  \"z\": 123456789012345678901234567890\n}\n";
  EXPECT_EQ(read_file(claude), registered);
  ASSERT_EQ(run({"unregister", "--client", "claude-code"}).status, 0);
  std::string unregistered = registered;
  // Builds the expected text by cutting the entry out of the registered form. The cut starts at
  // the comma after "other", because that entry becomes the last member and JSON allows no
  // trailing comma. The length comes from the same text that register wrote, so the two must be
  // changed together.
  unregistered.replace(unregistered.find(",\n    \"tovix\""), std::string(",\n    \"tovix\": {\n      \"command\": \"/b\"\n    }").size(), "");
  EXPECT_EQ(read_file(claude), unregistered);

  const fs::path settings = home.path / ".claude" / "settings.json";
  // The allowlist command edits a different file, so the number rule is checked there too: 1e3
  // must not come back as 1000 or 1000.0.
  write_file(settings, R"({"permissions": {"allow": ["x"]}, "cleanupPeriodDays": 1e3})");
  ASSERT_EQ(run({"allowlist", "--client", "claude-code"}).status, 0);
  EXPECT_NE(read_file(settings).find("\"cleanupPeriodDays\": 1e3"), std::string::npos) << read_file(settings);

  // TOML is edited in place: numbers and everything else not edited come back byte for byte.
  const fs::path codex = home.path / ".codex" / "config.toml";
  // The 'tovix' table is last in the file, so the new command line lands at the very end and the
  // expected text is simply the old text plus one line. Unlike the JSON entry, which is replaced
  // whole, this table keeps its other keys, here t.
  const std::string toml = "big = 9223372036854775807\nf = 1.50e0\nh = 0xDEAD_BEEF\n\n[mcp_servers.tovix]\nt = 1_000\n";
  write_file(codex, toml);
  ASSERT_EQ(run({"register", "--client", "codex", "--bin", "/b"}).status, 0);
  EXPECT_EQ(read_file(codex), toml + "command = \"/b\"\n");
}

TEST(Register, UnusableFilesAreRefusedAndKept) {
  TempHome home;
  const fs::path claude = home.path / ".claude.json";
  // The first text is cut off and cannot be parsed. The other two are valid JSON but not an
  // object, so there is no place to put a member; they are refused with the same message.
  for (const std::string text : {"{\"a\": 1,", "[1, 2]", "\"text\""}) {
    SCOPED_TRACE(text);
    write_file(claude, text);
    const Outcome o = run({"register", "--client", "claude-code", "--bin", "b"});
    EXPECT_EQ(o.status, 1);
    // Only the start of the message is fixed: the command, the action and the path. The reason
    // after the last colon may vary with the input.
    EXPECT_TRUE(o.err.starts_with("register: could not read " + claude.string() + ": ")) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(read_file(claude), text);
  }
  const fs::path codex = home.path / ".codex" / "config.toml";
  // A table header that is never closed. Register and allowlist edit this same file for codex, so
  // both have to refuse it, and the contents are compared after both have run.
  write_file(codex, "[broken\n");
  EXPECT_EQ(run({"register", "--client", "codex", "--bin", "b"}).status, 1);
  EXPECT_EQ(run({"allowlist", "--client", "codex"}).status, 1);
  EXPECT_EQ(read_file(codex), "[broken\n");
  // A whitespace-only file counts as an empty object.
  write_file(claude, "  \n");
  EXPECT_EQ(run({"register", "--client", "claude-code", "--bin", "b"}).status, 0);
}

TEST(Register, CodexKeepsCommentsAndTheApprovalKey) {
  TempHome home;
  const fs::path codex = home.path / ".codex" / "config.toml";
  ASSERT_EQ(run({"register", "--client", "codex", "--bin", "/x/tovix-mcp"}).status, 0);
  EXPECT_EQ(read_file(codex), "[mcp_servers]\n\n[mcp_servers.tovix]\ncommand = \"/x/tovix-mcp\"\n");

  // The 'tovix' table sits in the middle and is followed by a blank line and another table. The
  // command has to go right after the table's last key: any further down, past the next header, it
  // would belong to "other".
  write_file(codex, "# my codex\nmodel = \"m\" # why\n\n[mcp_servers.tovix]\ndefault_tools_approval_mode = \"approve\"\n\n"
                    "[mcp_servers.other]\ncommand = \"o\"\n");
  ASSERT_EQ(run({"register", "--client", "codex", "--bin", "b"}).status, 0);
  EXPECT_EQ(read_file(codex),
            "# my codex\nmodel = \"m\" # why\n\n[mcp_servers.tovix]\ndefault_tools_approval_mode = \"approve\"\n"
            "command = \"b\"\n\n[mcp_servers.other]\ncommand = \"o\"\n");

  // Unregister drops the whole table, the approval key included, so a later register alone does
  // not bring the approval back. The comments and the table after it stay.
  const Outcome removed = run({"unregister", "--client", "codex"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "removed 'tovix' → " + codex.string() + "\n");
  EXPECT_EQ(read_file(codex), "# my codex\nmodel = \"m\" # why\n\n[mcp_servers.other]\ncommand = \"o\"\n");
  EXPECT_EQ(run({"unregister", "--client", "codex"}).out, "unregister: no 'tovix' entry in " + codex.string() + "\n");
}

TEST(Unregister, JsonEntryAndNoOps) {
  TempHome home;
  const fs::path cursor = home.path / ".cursor" / "mcp.json";
  // A missing config file is reported as nothing to do, and this goes to the normal output, not to
  // the error stream.
  EXPECT_EQ(run({"unregister", "--client", "cursor"}).out, "unregister: no config at " + cursor.string() + " (nothing to do)\n");
  // This text is not in canonical form, so a needless rewrite would change the bytes as well as
  // the time.
  write_file(cursor, "{\"x\": 1}");
  const auto before = mtime(cursor);
  const Outcome none = run({"unregister", "--client", "cursor"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "unregister: no 'tovix' entry in " + cursor.string() + "\n");
  EXPECT_EQ(mtime(cursor), before);
  ASSERT_EQ(run({"register", "--client", "cursor", "--bin", "b"}).status, 0);
  ASSERT_EQ(run({"unregister", "--client", "cursor"}).status, 0);
  // Only the entry is removed; the "mcpServers" object that register added stays behind, empty.
  EXPECT_EQ(read_file(cursor), "{\n  \"mcpServers\": {},\n  \"x\": 1\n}\n");

  // HOME is unset for the rest of the test. The codex client is known, so the shared message is
  // reached here through its second half, the location that cannot be resolved. Status 2 sets this
  // apart from status 1, which the other tests expect for files that cannot be read or written.
  ScopedEnv no_home("HOME", std::nullopt);
  for (const char* sub : {"register", "unregister"}) {
    const Outcome o = run({sub, "--client", "codex"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, std::string(sub) + ": unknown client 'codex', or the config location couldn't be resolved\n");
  }
}

TEST(Allowlist, EachClientsFileAndNoRewriteWhenNothingChanges) {
  TempHome home;
  const fs::path settings = home.path / ".claude" / "settings.json";
  // The list already holds a number next to a string. Elements that are not strings are kept in
  // place, and the new name is appended after them.
  write_file(settings, R"({"permissions": {"allow": [3, "Bash"]}, "theme": "dark"})");
  const Outcome o = run({"allowlist", "--client", "claude-code"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "allowlisted 'tovix' → " + settings.string() + "\n");
  const std::string canonical =
      "{\n  \"permissions\": {\n    \"allow\": [\n      3,\n      \"Bash\",\n      \"mcp__tovix\"\n    ]\n  },\n"
      "  \"theme\": \"dark\"\n}\n";
  EXPECT_EQ(read_file(settings), canonical);
  // Moving the time back an hour makes a rewrite visible even where file times are coarse: a file
  // written twice within one tick could otherwise show the same time.
  fs::last_write_time(settings, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto before = mtime(settings);
  EXPECT_EQ(run({"allowlist", "--client", "claude-code"}).status, 0);
  EXPECT_EQ(mtime(settings), before);
  EXPECT_EQ(read_file(settings), canonical);

  // Cursor's list lives in its own file, apart from the mcp.json that register edits, and its
  // entry is a pattern covering the tools of 'tovix'.
  ASSERT_EQ(run({"allowlist", "--client", "cursor"}).status, 0);
  EXPECT_EQ(read_file(home.path / ".cursor" / "permissions.json"), "{\n  \"mcpAllowlist\": [\n    \"tovix:*\"\n  ]\n}\n");

  const fs::path codex = home.path / ".codex" / "config.toml";
  // With no file yet, allowlist creates the table holding only the approval key. Register then
  // adds its command to that same table instead of starting a second one, which TOML would reject
  // as a duplicate.
  ASSERT_EQ(run({"allowlist", "--client", "codex"}).status, 0);
  EXPECT_EQ(read_file(codex), "[mcp_servers]\n\n[mcp_servers.tovix]\ndefault_tools_approval_mode = \"approve\"\n");
  ASSERT_EQ(run({"register", "--client", "codex", "--bin", "b"}).status, 0);
  EXPECT_EQ(read_file(codex),
            "[mcp_servers]\n\n[mcp_servers.tovix]\ndefault_tools_approval_mode = \"approve\"\ncommand = \"b\"\n");
  fs::last_write_time(codex, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto codex_before = mtime(codex);
  EXPECT_EQ(run({"allowlist", "--client", "codex"}).status, 0);
  EXPECT_EQ(mtime(codex), codex_before);

  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(run({"allowlist", "--client", "cursor"}).err, "allowlist: could not resolve config location for client 'cursor'\n");
  // HOME is still unset, yet the message is about the missing support and not about the location,
  // so the result for this client does not depend on its path being resolved.
  EXPECT_EQ(run({"allowlist", "--client", "claude-desktop"}).err,
            "allowlist: Claude Desktop has no file-based MCP tool allowlist (unsupported)\n");
}

TEST(Allowlist, AFileThatCannotBeWrittenFailsWithStatus1) {
  TempHome home;
  // A plain file in the folder's place makes the write fail whatever the user's rights are.
  // Removing permissions instead would have no effect when the tests run as root.
  write_file(home.path / ".cursor", "a file where the folder should be");
  const Outcome o = run({"allowlist", "--client", "cursor"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("allowlist: could not write " + (home.path / ".cursor/permissions.json").string() + ": "))
      << o.err;
  const Outcome r = run({"register", "--client", "cursor", "--bin", "b"});
  EXPECT_EQ(r.status, 1);
  // The check stops at "could not ", so it holds whether register fails at reading the config or
  // at writing it.
  EXPECT_TRUE(r.err.starts_with("register: could not ")) << r.err;
}

TEST(ListenConfigCommand, SetStatusClear) {
  TempHome home;
  // Values made only of spaces count as not given, which leaves nothing to set: a usage error with
  // status 2.
  EXPECT_EQ(run({"listen-config", "set", "--url", "   ", "--listen-api-key", " "}).status, 2);
  const Outcome set = run({"listen-config", "set", "--url", "  https://h.example  ", "--listen-api-key", "sk-123"});
  EXPECT_EQ(set.status, 0);
  const std::string primary = (home.tovix() / "listen.toml").string();
  EXPECT_EQ(set.out, "installed listen url → " + primary + "\ninstalled listen api key → " + primary + "\n");
  // The key itself must not be echoed, only the file it went to. The URL is stored with its
  // surrounding spaces removed.
  EXPECT_EQ(set.out.find("sk-123"), std::string::npos);
  EXPECT_EQ(read_file(home.tovix() / "listen.toml"), "url = \"https://h.example\"\napi_key = \"sk-123\"\n");
  EXPECT_EQ(run({"listen-config", "status"}).out, "listen_url: Installed\nlisten_api_key: Installed\nready: true\n");

  EXPECT_EQ(run({"listen-config", "clear", "--url"}).out, "cleared listen url\n");
  EXPECT_EQ(run({"listen-config", "clear", "--listen-api-key"}).out, "cleared listen api key\n");
  // Without a flag, clear covers both values. It reports both even though the two lines above
  // already removed them, so clearing what is absent is no error.
  EXPECT_EQ(run({"listen-config", "clear"}).out, "cleared listen url\ncleared listen api key\n");
  EXPECT_EQ(run({"listen-config", "status"}).out, "listen_url: NotInstalled\nlisten_api_key: NotInstalled\nready: false\n");

  // The key can come from the environment instead of the command line.
  {
    ScopedEnv secret("MY_SECRET", "sk-env");
    EXPECT_EQ(run({"listen-config", "set", "--listen-api-key-env", "MY_SECRET"}).status, 0);
    // The file holds the key alone, because the clears above took the URL out and this set did not
    // give one.
    EXPECT_EQ(read_file(home.tovix() / "listen.toml"), "api_key = \"sk-env\"\n");
  }
  EXPECT_EQ(run({"listen-config", "set", "--listen-api-key-env", "NOT_SET_ANYWHERE"}).status, 2);
  // X need not exist for this to fail, and an unset variable also gives status 2. The message that
  // tells the two cases apart is compared in the Cli tests.
  EXPECT_EQ(run({"listen-config", "set", "--listen-api-key", "a", "--listen-api-key-env", "X"}).status, 2);

  // A URL that cannot be stored stops before the key.
  write_file(home.tovix() / "listen.toml", "broken = [\n");
  const Outcome failed = run({"listen-config", "set", "--url", "u", "--listen-api-key", "k"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.starts_with("listen-config set: url: tovix-listen: config file ")) << failed.err;
  // Clear has to parse the file before it can edit it, so a broken file fails here as well instead
  // of being emptied.
  EXPECT_EQ(run({"listen-config", "clear"}).status, 1);
}

// A file that starts with a byte-order mark and holds no top-level key keeps the mark first; the
// keys go after it, not into the first table.
TEST(ListenConfigCommand, AByteOrderMarkStaysFirst) {
  TempHome home;
  // In TOML, a key written after [other] belongs to that table, so the URL has to go ahead of the
  // header. The three bytes of the mark have to stay at the very start of the file, which leaves
  // the gap between the two as the only right place.
  write_file(home.tovix() / "listen.toml", "\xEF\xBB\xBF[other]\nx = 1\n");
  EXPECT_EQ(run({"listen-config", "set", "--url", "https://b.example"}).status, 0);
  EXPECT_EQ(read_file(home.tovix() / "listen.toml"), "\xEF\xBB\xBFurl = \"https://b.example\"\n[other]\nx = 1\n");
}

TEST(ListenConfigCommand, InstallFromDropFiles) {
  TempHome home;
  const fs::path extra1 = home.path / "e1";
  const fs::path extra2 = home.path / "e2";
  // Neither extra folder exists, and that is not an error. The message gives the search order:
  // Downloads, Desktop, then the --from folders as they were given.
  const Outcome nothing = run({"listen-config", "install", "--from", extra1.string(), "--from", extra2.string()});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.out, "listen-config install: no config files found in " + (home.path / "Downloads").string() + ", " +
                             (home.path / "Desktop").string() + ", " + extra1.string() + ", " + extra2.string() + "\n");

  write_file(home.path / "Downloads" / "listen_api_key.txt", "sk-drop\n");
  // The URL file holds only a comment, so it is found but has no value to install. The dry run and
  // the real run below treat it differently.
  write_file(extra1 / "listen_url", "# nothing\n");
  // The dry run lists the files it would take without judging their contents, so the URL file
  // without a value appears here although the real run skips it.
  const Outcome dry = run({"listen-config", "install", "--dry-run", "--from", extra1.string()});
  EXPECT_EQ(dry.out, "would install listen url ← " + (extra1 / "listen_url").string() + "\nwould install listen api key ← " +
                         (home.path / "Downloads" / "listen_api_key.txt").string() + "\n");
  const Outcome done = run({"listen-config", "install", "--from", extra1.string()});
  EXPECT_EQ(done.status, 0);
  // The skipped file is reported on the error stream, but the key is still installed and the
  // status stays 0.
  EXPECT_EQ(done.err, "listen-config install: skipped listen url from " + (extra1 / "listen_url").string() +
                          ": listen config file is empty\n");
  const fs::path drop = home.path / "Downloads" / "listen_api_key.txt";
  EXPECT_EQ(done.out, "installed listen api key ← " + drop.string() + " → " + (home.tovix() / "listen.toml").string() +
                          "\nhint: delete " + drop.string() + " now that it is installed\n");

  // Without HOME the Downloads and Desktop folders drop out of the search and there is no place to
  // install to. With no --from nothing is left to search, hence status 1.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(run({"listen-config", "install"}).status, 1);
  EXPECT_EQ(run({"listen-config", "install", "--from", extra1.string()}).status, 1);  // found, nowhere to put it
  // A dry run writes nothing and so needs no target: it succeeds without HOME and lists only the
  // file from the --from folder.
  const Outcome listed = run({"listen-config", "install", "--dry-run", "--from", extra1.string()});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "would install listen url ← " + (extra1 / "listen_url").string() + "\n");
}

TEST(InstallAuth, BundlesInOrderAndFailuresByKind) {
  TempHome home;
  // The ending is matched without regard to case, and a name that is nothing but the ending
  // counts. The dot is part of it, so plain "tovix-auth" does not match.
  EXPECT_TRUE(install_auth::is_auth_bundle("/x/Team.TOVIX-AUTH"));
  EXPECT_TRUE(install_auth::is_auth_bundle(".tovix-auth"));
  EXPECT_FALSE(install_auth::is_auth_bundle("/x/tovix-auth"));

  const fs::path root = home.path / "drops";
  for (const char* name : {"b.tovix-auth", "a.tovix-auth", "B.tovix-auth"}) fs::create_directories(root / name);
  write_file(root / "x.tovix-auth", "a file, not a bundle");
  const auto found = install_auth::find_auth_bundles(root);
  // Stops the test here on a wrong count, since the lines below index three elements. The plain
  // file with a matching name must not be among them. The order is by byte value: 'B' (0x42) comes
  // before 'a' (0x61) and 'b' (0x62).
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].filename(), "B.tovix-auth");
  EXPECT_EQ(found[1].filename(), "a.tovix-auth");
  EXPECT_EQ(found[2].filename(), "b.tovix-auth");

  // Bundles are found but hold nothing to install, so they are passed over in silence. The "no
  // bundles found" line is kept for a search that finds no bundle at all.
  EXPECT_EQ(run({"install-auth", "--from", root.string()}).out, "");  // no listen.toml anywhere: no line
  // Sets up one bundle for each outcome: B does not parse, a gives only a key, the one in
  // Downloads gives only a URL, and the direct one parses but holds neither.
  write_file(root / "B.tovix-auth" / "listen.toml", "url = \n");
  write_file(root / "a.tovix-auth" / "listen.toml", "api_key = \"sk-bundle\"\n");
  const fs::path direct = home.path / "Team.TOVIX-AUTH";
  write_file(direct / "listen.toml", "other = 1\n");
  // The folder given to --from is itself a bundle, so it is taken as one and not searched for
  // others. If the inner bundle were installed too, its key would replace "sk-bundle" in the final
  // file.
  write_file(direct / "inner.tovix-auth" / "listen.toml", "api_key = \"never\"\n");
  write_file(home.path / "Downloads" / "d.tovix-auth" / "listen.toml", "url = \"https://d\"\n");

  const Outcome o = run({"install-auth", "--from", root.string(), "--from", direct.string()});
  // One bad bundle does not stop the rest: the others are still installed, and the failure shows
  // only in the error line and the final status. Downloads comes first, then the --from folders in
  // the order given.
  EXPECT_EQ(o.status, 1);
  const std::string primary = (home.tovix() / "listen.toml").string();
  EXPECT_EQ(o.out, "installed listen.toml ← " + (home.path / "Downloads/d.tovix-auth/listen.toml").string() + " → " + primary +
                       "\ninstalled listen.toml ← " + (root / "a.tovix-auth/listen.toml").string() + " → " + primary +
                       "\ninstalled listen.toml ← " + (direct / "listen.toml").string() + " → " + primary + "\n");
  EXPECT_EQ(o.err, "install-auth: could not install listen.toml from " + (root / "B.tovix-auth/listen.toml").string() +
                       " (InvalidData)\n");
  // Each install adds to the file instead of replacing it: d brings the URL, a adds the key
  // without losing it, and the direct bundle, though reported as installed, changes neither and
  // its "other" is not copied.
  EXPECT_EQ(read_file(home.tovix() / "listen.toml"), "url = \"https://d\"\napi_key = \"sk-bundle\"\n");

  const Outcome dry = run({"install-auth", "--dry-run", "--from", direct.string()});
  EXPECT_EQ(dry.status, 0);
  // Only the end is compared, because the bundle in Downloads is searched on each run and is
  // listed first.
  EXPECT_TRUE(dry.out.ends_with("would install listen.toml ← " + (direct / "listen.toml").string() + "\n")) << dry.out;
  // A bundle named with a trailing slash (as shells complete folder names) is still that bundle.
  EXPECT_TRUE(install_auth::is_auth_bundle("/x/Team.TOVIX-AUTH/"));
  // A std::filesystem path that ends in a slash has an empty filename, so a plain check of the
  // last component would miss the bundle and search inside it. The printed path is also expected
  // without a doubled slash.
  const Outcome slash = run({"install-auth", "--dry-run", "--from", direct.string() + "/"});
  EXPECT_TRUE(slash.out.ends_with("would install listen.toml ← " +
                                  (direct / "listen.toml").string() + "\n"))
      << slash.out;

  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(run({"install-auth"}).err, "install-auth: could not resolve home directory\n");
  // Bundles are found through --from, but without HOME there is nowhere to install them. The dry
  // run below needs no target and succeeds.
  EXPECT_EQ(run({"install-auth", "--from", root.string()}).status, 1);
  EXPECT_EQ(run({"install-auth", "--from", (home.path / "none").string()}).out, "install-auth: no .tovix-auth bundles found\n");
  EXPECT_EQ(run({"install-auth", "--dry-run", "--from", direct.string()}).status, 0);
}

// The byte 0xFF never occurs in UTF-8, so it becomes U+FFFD, encoded as EF BF BD. The literals are
// split because a hex escape takes in every hex digit that follows: without the break, "b" would
// be read as part of the escape.
TEST(Cli, LossyUtf8) { EXPECT_EQ(cli::lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b"); }

TEST(Cli, TheHelpSubcommandShowsTheHelpOfWhatItNames) {
  const std::string main_about =
      "stdio MCP broker bridging AI clients to live Tovix plugin instances\n";
  // Alone it shows the program's own help, as --help does.
  const Outcome alone = run({"help"});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out, run({"--help"}).out);
  EXPECT_TRUE(alone.out.starts_with(main_about)) << alone.out;
  // The words after help are followed down through the subcommands, so two words reach the help of
  // a nested command, identical to what its own --help prints.
  const Outcome nested = run({"help", "listen-config", "set"});
  EXPECT_EQ(nested.status, 0);
  EXPECT_EQ(nested.out, run({"listen-config", "set", "--help"}).out);
  // The same text every time.
  EXPECT_EQ(run({"listen-config", "set", "--help"}).out,
            run({"listen-config", "set", "--help"}).out);
  const Outcome twice =
      run({"listen-config", "set", "--listen-api-key", "k", "--listen-api-key-env", "K"});
  EXPECT_EQ(twice.status, 2);
  // The whole text is compared because the status alone would not show which rule was broken: a
  // variable that is not set also gives 2.
  EXPECT_EQ(
      twice.err,
      "listen-config set: give the key one way only: --listen-api-key, --listen-api-key-stdin or "
      "--listen-api-key-env\n");
  // A name it does not know: an error and the help of the command it was looked for in.
  const Outcome unknown = run({"help", "frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  // The name was looked for at the top level, so the program's own help follows the error. Both go
  // to the error stream, which keeps the normal output empty for scripts.
  EXPECT_TRUE(
      unknown.err.starts_with("error: unrecognized subcommand 'frobnicate'\n\n" + main_about))
      << unknown.err;
}

}  // namespace
}  // namespace tovix::mcp
