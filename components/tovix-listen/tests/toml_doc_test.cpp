#include "tovix/listen/toml_doc.hpp"

#include <gtest/gtest.h>

namespace tovix::listen {
namespace {

const std::string SERVERS_TOVIX[] = {"mcp_servers", "tovix"};

TomlDocument parsed(std::string text) {
  auto doc = TomlDocument::parse(std::move(text));
  EXPECT_TRUE(doc) << doc.error();
  return doc ? std::move(*doc) : TomlDocument();
}

std::string set_top(std::string text, std::string_view key, std::string_view value) {
  TomlDocument doc = parsed(std::move(text));
  auto r = doc.set_string({}, key, value);
  EXPECT_TRUE(r) << r.error();
  return doc.text();
}

std::string set_in_tovix(std::string text, std::string_view key, std::string_view value) {
  TomlDocument doc = parsed(std::move(text));
  auto r = doc.set_string(SERVERS_TOVIX, key, value);
  EXPECT_TRUE(r) << r.error();
  return doc.text();
}

TEST(TomlDocument, TopLevelKeysAreReplacedInPlaceOrAddedAfterTheLastOne) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"empty document", "", "url = \"u\"\n"},
      {"replaced, its comment going with the old value",
       "# mine\nurl = 5 # old\napi_key = \"k\"\n[other]\nurl = \"x\"\n",
       "# mine\nurl = \"u\"\napi_key = \"k\"\n[other]\nurl = \"x\"\n"},
      {"added after the top-level keys, before the tables",
       "api_key = \"k\" # keep\n\n# about other\n[other]\nx = 1\n",
       "api_key = \"k\" # keep\nurl = \"u\"\n\n# about other\n[other]\nx = 1\n"},
      {"no top-level key: at the top", "# note\n[other]\nx = 1\n", "url = \"u\"\n# note\n[other]\nx = 1\n"},
      {"last line without a line feed", "api_key = \"k\"", "api_key = \"k\"\nurl = \"u\"\n"},
      {"a multi-line value is replaced whole",
       "url = [\n  1, # one\n  2,\n] # end\nz = 1\n", "url = \"u\"\nz = 1\n"},
      {"a table of that name becomes the string", "a = 1\n[url]\nx = 1\n", "a = 1\nurl = \"u\"\n"},
      {"a byte-order mark stays first", "\xEF\xBB\xBF# note\n[other]\nx = 1\n",
       "\xEF\xBB\xBFurl = \"u\"\n# note\n[other]\nx = 1\n"},
      {"a byte-order mark alone", "\xEF\xBB\xBF", "\xEF\xBB\xBFurl = \"u\"\n"},
      {"a byte-order mark before a table's header", "\xEF\xBB\xBF[other]\nx = 1\n",
       "\xEF\xBB\xBFurl = \"u\"\n[other]\nx = 1\n"},
      {"a byte-order mark before the keys", "\xEF\xBB\xBF" "a = 1\n", "\xEF\xBB\xBF" "a = 1\nurl = \"u\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(set_top(c.before, "url", "u"), c.after);
  }
}

TEST(TomlDocument, StringsAreQuotedAndEscaped) {
  EXPECT_EQ(set_top("", "url", "a\"b\\c\nd\x01"), "url = \"a\\\"b\\\\c\\nd\\u0001\"\n");
  EXPECT_EQ(toml_key("plain_key-1"), "plain_key-1");
  EXPECT_EQ(toml_key("with space"), "\"with space\"");
  auto doc = TomlDocument::parse(set_top("", "url", "a\"b\\c\nd"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->top_level_string("url"), "a\"b\\c\nd");
}

TEST(TomlDocument, TablesAreMadeUnderTheirOwnHeaders) {
  // A missing file becomes four lines.
  EXPECT_EQ(set_in_tovix("", "command", "/bin/tovix-mcp"),
            "[mcp_servers]\n\n[mcp_servers.tovix]\ncommand = \"/bin/tovix-mcp\"\n");
  // After existing content, whose comments stay.
  EXPECT_EQ(set_in_tovix("# codex\nmodel = \"m\" # pick\n", "command", "c"),
            "# codex\nmodel = \"m\" # pick\n\n[mcp_servers]\n\n[mcp_servers.tovix]\ncommand = \"c\"\n");
  // An existing mcp_servers only gains the tovix table, at the end.
  EXPECT_EQ(set_in_tovix("[mcp_servers.other]\ncommand = \"o\"\n\n[profile]\nx = 1\n", "command", "c"),
            "[mcp_servers.other]\ncommand = \"o\"\n\n[profile]\nx = 1\n\n[mcp_servers.tovix]\ncommand = \"c\"\n");
}

TEST(TomlDocument, KeysOfAnExistingTableStayAndNewOnesFollowThem) {
  const std::string before =
      "[mcp_servers.tovix]\n# approval\ndefault_tools_approval_mode = \"approve\"\n\n[mcp_servers.other]\ncommand = \"o\"\n";
  EXPECT_EQ(set_in_tovix(before, "command", "c"),
            "[mcp_servers.tovix]\n# approval\ndefault_tools_approval_mode = \"approve\"\ncommand = \"c\"\n\n"
            "[mcp_servers.other]\ncommand = \"o\"\n");
  EXPECT_EQ(set_in_tovix("[mcp_servers.tovix]\ncommand = \"old\"\nargs = []\n", "command", "new"),
            "[mcp_servers.tovix]\ncommand = \"new\"\nargs = []\n");
  // A header with nothing under it: the key goes right after it.
  EXPECT_EQ(set_in_tovix("[mcp_servers.tovix]\n[x]\n", "command", "c"), "[mcp_servers.tovix]\ncommand = \"c\"\n[x]\n");
}

TEST(TomlDocument, InlineTablesAndOtherValuesBecomeTables) {
  // An inline tovix keeps its entries under its new header.
  EXPECT_EQ(set_in_tovix("[mcp_servers]\na = 1\ntovix = { command = \"old\", args = [\"x\"] }\nb = 2\n",
                         "default_tools_approval_mode", "approve"),
            "[mcp_servers]\na = 1\nb = 2\n\n[mcp_servers.tovix]\nargs = [\"x\"]\ncommand = \"old\"\n"
            "default_tools_approval_mode = \"approve\"\n");
  // An inline mcp_servers keeps the other servers.
  auto doc = parsed("mcp_servers = { other = { command = \"o\" } }\n");
  ASSERT_TRUE(doc.set_string(SERVERS_TOVIX, "command", "c"));
  auto again = TomlDocument::parse(doc.text());
  ASSERT_TRUE(again) << doc.text();
  EXPECT_TRUE(again->is_table(SERVERS_TOVIX));
  const std::string other[] = {"mcp_servers", "other", "command"};
  EXPECT_TRUE(again->contains(other));
  // A tovix that is a plain value is replaced.
  EXPECT_EQ(set_in_tovix("[mcp_servers]\ntovix = \"junk\"\n", "command", "c"),
            "[mcp_servers]\n\n[mcp_servers.tovix]\ncommand = \"c\"\n");
}

TEST(TomlDocument, ATableOfDottedKeysGainsADottedKey) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"under a header", "[mcp_servers]\ntovix.command = \"x\" # mine\nother.command = \"o\"\n",
       "[mcp_servers]\ntovix.command = \"x\" # mine\ntovix.default_tools_approval_mode = "
       "\"approve\"\n"
       "other.command = \"o\"\n"},
      {"at the top", "mcp_servers.tovix.command = \"x\"\nmodel = \"m\"\n[profiles]\na = 1\n",
       "mcp_servers.tovix.command = \"x\"\nmcp_servers.tovix.default_tools_approval_mode = "
       "\"approve\"\n"
       "model = \"m\"\n[profiles]\na = 1\n"},
      {"after its last dotted key, not after a sub-table's keys",
       "[mcp_servers]\ntovix.command = \"x\"\ntovix.args = [\n  "
       "\"a\",\n]\n\n[mcp_servers.tovix.env]\nA = \"1\"\n",
       "[mcp_servers]\ntovix.command = \"x\"\ntovix.args = [\n  \"a\",\n]\n"
       "tovix.default_tools_approval_mode = \"approve\"\n\n[mcp_servers.tovix.env]\nA = \"1\"\n"},
      {"quoted parts stay quoted", "[\"mcp_servers\"]\n\"tovix\".command = \"x\"",
       "[\"mcp_servers\"]\n\"tovix\".command = \"x\"\ntovix.default_tools_approval_mode = "
       "\"approve\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(set_in_tovix(c.before, "default_tools_approval_mode", "approve"), c.after);
  }
  // Replacing a value that is there works for dotted keys too.
  EXPECT_EQ(set_in_tovix("[mcp_servers]\ntovix.command = \"x\"\n", "command", "y"),
            "[mcp_servers]\ntovix.command = \"y\"\n");
  // An inline table built of dotted keys has no text of its own for each entry: refused, unchanged.
  TomlDocument doc = parsed("[mcp_servers]\ntovix = { env.A = \"1\" }\n");
  const std::string before = doc.text();
  EXPECT_FALSE(doc.set_string(SERVERS_TOVIX, "command", "c"));
  EXPECT_EQ(doc.text(), before);
}

TEST(TomlDocument, ATableOnTheWayThatHoldsSomethingElseIsNeverReplaced) {
  // Replacing it would lose what it holds.
  for (const char* text :
       {"[[mcp_servers]]\nname = \"a\"\n", "mcp_servers = [1, 2]\n", "mcp_servers = \"x\"\n"}) {
    SCOPED_TRACE(text);
    TomlDocument doc = parsed(text);
    auto r = doc.set_string(SERVERS_TOVIX, "command", "c");
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error(),
                "[mcp_servers] holds something that is not a table; edit the file by hand");
    }
    EXPECT_EQ(doc.text(), text);
  }
}

TEST(TomlDocument, ATableWhoseHeaderFollowsItsSubTables) {
  // [a.b] before [a] is valid TOML; [a] is still the table's own header.
  const std::string text =
      "[mcp_servers.tovix.env]\nA = \"1\"\n\n[mcp_servers.tovix]\ncommand = \"x\"\n";
  EXPECT_EQ(set_in_tovix(text, "default_tools_approval_mode", "approve"),
            "[mcp_servers.tovix.env]\nA = \"1\"\n\n[mcp_servers.tovix]\ncommand = \"x\"\n"
            "default_tools_approval_mode = \"approve\"\n");
  TomlDocument doc = parsed(text + "\n[other]\nk = 1\n");
  auto removed = doc.remove(SERVERS_TOVIX);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(doc.text(), "\n[other]\nk = 1\n");  // the blank line above [other] is its own
  EXPECT_FALSE(doc.contains(SERVERS_TOVIX));
}

TEST(TomlDocument, AFailedEditLeavesNoStepBehind) {
  // The inline mcp_servers could become a table, but the inline tovix inside it (dotted keys)
  // cannot: nothing of the first step stays.
  TomlDocument doc =
      parsed("mcp_servers = { other = { command = \"o\" }, tovix = { env.A = \"1\" } }\n");
  const std::string before = doc.text();
  EXPECT_FALSE(doc.set_string(SERVERS_TOVIX, "command", "c"));
  EXPECT_EQ(doc.text(), before);
  EXPECT_FALSE(doc.ensure_table(SERVERS_TOVIX));
  EXPECT_EQ(doc.text(), before);
}

TEST(TomlDocument, RemoveTakesTheWholeTableWithItsCommentsAndHeaders) {
  TomlDocument doc = parsed(
      "model = 1\n\n[mcp_servers]\n\n# ours\n[mcp_servers.tovix]\ncommand = \"c\"\n# approve\n"
      "default_tools_approval_mode = \"approve\"\n\n[mcp_servers.tovix.env]\nA = \"1\"\n\n# theirs\n"
      "[mcp_servers.other]\ncommand = \"o\"\n");
  auto removed = doc.remove(SERVERS_TOVIX);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(doc.text(), "model = 1\n\n[mcp_servers]\n\n# theirs\n[mcp_servers.other]\ncommand = \"o\"\n");
  auto again = doc.remove(SERVERS_TOVIX);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  TomlDocument top = parsed("url = \"u\" # c\napi_key = \"k\"\n");
  const std::string url[] = {"url"};
  ASSERT_TRUE(top.remove(url));
  EXPECT_EQ(top.text(), "api_key = \"k\"\n");
}

TEST(TomlDocument, MalformedInputIsAnErrorNeverACrash) {
  const char* bad[] = {
      "[é.ü]\nk = 1\n",     // non-ASCII bare key in a header
      "a = \n",             // no value
      "a = 1\na = 2\n",     // duplicate key
      "[a]\n[a]\n",         // table defined twice
      "a = \"\xff\"\n",     // not UTF-8
      "a = [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\n",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto doc = TomlDocument::parse(text);
    EXPECT_FALSE(doc);
    if (!doc) {
      EXPECT_FALSE(doc.error().empty());
    }
  }
}

TEST(TomlDocument, KeysNestedWithoutEndAreRefusedBeforeReading) {
  // Each part of a dotted key is a table inside the one before: a hundred thousand of them would
  // be read, walked and freed by calls nested as deep.
  std::string dots;
  for (int i = 0; i < 100000; ++i) dots += "a.";
  for (const std::string& text : {"[" + dots + "b]\nk = 1\n", dots + "b = 1\n",
                                  "x = { " + dots + "b = 1 }\n", "[[" + dots + "b]]\n"}) {
    auto doc = TomlDocument::parse(text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(
        doc.error(),
        "line 1 has more than 256 dots outside strings and comments (keys nested too deeply)");
  }
  // Dots in strings, comments and numbers of other lines do not add up.
  std::string many_lines;
  for (int i = 0; i < 300; ++i) many_lines += "k" + std::to_string(i) + " = 1.5\n";
  EXPECT_TRUE(TomlDocument::parse(many_lines));
  const std::string in_strings = "a = \"" + dots + "\"\nb = '" + dots + "'\nc = \"\"\"\n" + dots +
                                 "\n\"\"\"\n# " + dots + "\n";
  EXPECT_TRUE(TomlDocument::parse(in_strings));
  // A multi-line string may end in up to two quotes of its own: what follows is not a string.
  auto after_quotes = TomlDocument::parse("x = { a = \"\"\"q\"\"\"\"\", " + dots + "b = 1 }\n");
  ASSERT_FALSE(after_quotes);
  EXPECT_TRUE(after_quotes.error().starts_with("line 1 has more than 256 dots"))
      << after_quotes.error();
}

TEST(TomlDocument, NonAsciiTextReadsBackExactly) {
  auto doc = TomlDocument::parse("# Ünïcödé ☃\nurl = \"https://h/é ü — 日本 \\u00e9 \u00a0\" # ä\n\"clé\" = 'ß'\n[\"ŝekcio\"]\nk = \"ï\"\n");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->top_level_string("url"), "https://h/é ü — 日本 é \u00a0");
  EXPECT_EQ(doc->top_level_string("clé"), "ß");
  const std::string section[] = {"ŝekcio"};
  EXPECT_TRUE(doc->is_table(section));
  // Distinct non-ASCII keys stay distinct.
  EXPECT_TRUE(TomlDocument::parse("\"é\" = 1\n\"ü\" = 2\n"));
  EXPECT_FALSE(TomlDocument::parse("a = \"\xf3\xb0\x83\xa9\"\n"));  // U+F00E9: refused
}

TEST(TomlDocument, NonAsciiTextKeepsItsPlace) {
  // Positions count code points; the splice must still land on bytes.
  EXPECT_EQ(set_top("name = \"Ünïcödé\" # ü\nurl = \"é\" # ä\n", "url", "ok"), "name = \"Ünïcödé\" # ü\nurl = \"ok\"\n");
  EXPECT_EQ(set_in_tovix("[mcp_servers.tovix]\nnote = \"日本語\"\r\n", "command", "c"),
            "[mcp_servers.tovix]\nnote = \"日本語\"\r\ncommand = \"c\"\n");
}

}  // namespace
}  // namespace tovix::listen

namespace tovix::listen {
namespace {

TEST(TomlDocument, MutatedInputNeverCrashes) {
  // Byte-level mutations of a document with every kind of item; under the sanitizers this finds
  // undefined behaviour in the reader as well as in the editor.
  const std::string seed =
      "# c é\nurl = \"https://h/ü\" # x\nk = 'lit'\nm = \"\"\"\nmulti \\\n  line\"\"\"\narr = [1, 2.5, {a = true}]\n"
      "d = 1979-05-27T07:32:00Z\n[mcp_servers.tovix]\ncommand = \"c\"\n[[aot]]\nx = 1\n\"q.k\".y = 0x1f\n";
  const char pieces[] = {'[', ']', '"', '\'', '=', '.', '\n', '#', '{', '}', ',', ' ', '\\', 'a', '\xc3', '\xa9', '\xe3', '\x80', '\x80'};
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const std::string table[] = {"mcp_servers", "tovix"};
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = next() % (text.size() + 1);
      switch (next() % 3) {
        case 0: text.insert(at, 1, pieces[next() % sizeof pieces]); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = pieces[next() % sizeof pieces]; break;
      }
    }
    auto doc = TomlDocument::parse(text);
    if (!doc) continue;
    (void)doc->top_level_string("url");
    (void)doc->set_string(table, "command", "x");
    (void)doc->remove(table);
    (void)doc->set_string({}, "url", "u");
  }
}

}  // namespace
}  // namespace tovix::listen
