/*
 * Turns the command line into one call of a subcommand's function, or into the stdio server when
 * no subcommand is given. `run` first declares the whole option tree, binding options to local
 * variables, then parses, then tests the subcommands in turn and hands those variables on. Rules
 * the parser is not told about, such as giving the key one way only, are checked between parsing
 * and the call. Usage errors found here are written to `console.err` and return 2.
 */
#include "tovix/mcp/cli.hpp"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <expected>
#include <iostream>

#include "tovix/json/unicode.hpp"
#include "tovix/mcp/server.hpp"

namespace tovix::mcp::cli {

namespace {

// Built once, on the first call, from CLIENT_KINDS, so the keys the parser admits and the keys
// `client_of` looks up come from the same list.
const std::vector<std::string>& client_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (ClientKind k : CLIENT_KINDS) out.emplace_back(as_key(k));
    return out;
  }();
  return keys;
}

// Inverts `as_key` by trying each kind, so a new entry in CLIENT_KINDS needs no change here. An
// unmatched key silently becomes ClaudeCode, so pass only text that went through the check in
// `add_client`.
ClientKind client_of(const std::string& key) {
  for (ClientKind k : CLIENT_KINDS)
    if (as_key(k) == key) return k;
  return ClientKind::ClaudeCode;  // the parser admits only the four keys
}

// `target` is written during parsing and must outlive it. The Throw policy makes a repeated
// `--client` a parse error instead of letting one of the values win.
CLI::Option* add_client(CLI::App* app, std::string& target, const std::string& help) {
  return app->add_option("--client", target, help)
      ->required()
      ->type_name("CLIENT")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->check(CLI::IsMember(client_keys()));
}

// The sizes of 1 make each occurrence take a single value, and TakeAll gathers the occurrences:
// `--from a --from b` gives {a, b}, while in `--from a b` the option does not take b.
CLI::Option* add_paths(CLI::App* app, const std::string& name, std::vector<std::string>& target, const std::string& help) {
  return app->add_option(name, target, help)->type_name("FROM")->type_size(1)->expected(1)->multi_option_policy(
      CLI::MultiOptionPolicy::TakeAll);
}

std::vector<std::filesystem::path> as_paths(const std::vector<std::string>& texts) {
  return std::vector<std::filesystem::path>(texts.begin(), texts.end());
}

// Longest first line of standard input taken as a key.
constexpr std::size_t MAX_STDIN_KEY_BYTES = 65536;

// The first line of standard input, without its ending; none when there is none. Failure: it is
// longer than MAX_STDIN_KEY_BYTES (a stream that never ends its line is not read to its end).
std::expected<std::optional<std::string>, std::string> first_stdin_line() {
  std::string line;
  // `c` is an int so that the end-of-file value stays distinct from the byte 0xFF, which could
  // compare equal to it as a char.
  for (int c; (c = std::cin.get()) != std::char_traits<char>::eof() && c != '\n';) {
    // Tested before the byte is added, so a line of exactly 65536 bytes passes and the next byte
    // other than a newline fails. A '\r' before the newline counts towards the limit.
    if (line.size() == MAX_STDIN_KEY_BYTES)
      return std::unexpected("the first line of standard input is longer than " +
                             std::to_string(MAX_STDIN_KEY_BYTES) + " bytes");
    line.push_back(static_cast<char>(c));
  }
  // An empty first line differs from no input: a lone newline gives an empty string, a stream that
  // ends at once gives none.
  if (line.empty() && std::cin.eof()) return std::optional<std::string>();
  // Drops a single '\r', so "abc\r\n" gives "abc"; other white space stays part of the key.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
}

}  // namespace

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The loop has no step of its own because `next_code_point` moves `i` forward.
  for (std::size_t i = 0; i < text.size();) json::append_utf8(out, json::next_code_point(text, i));
  return out;
}

int run(int argc, const char* const* argv, Console console) {
  CLI::App app("stdio MCP broker bridging AI clients to live Tovix plugin instances", "tovix-mcp");
  // Zero must stay allowed: a bare call is what starts the server at the end of `run`.
  app.require_subcommand(0, 1);
  app.failure_message(CLI::FailureMessage::help);

  // Shared by register, unregister and allowlist, which works because at most one subcommand is
  // accepted per call.
  std::string client;
  std::string bin;
  CLI::App* reg = app.add_subcommand("register", "Wire this companion into an AI client's MCP config (non-destructive)");
  add_client(reg, client, "Which client's config to write");
  CLI::Option* bin_option = reg->add_option("--bin", bin, "Companion path to record (default: this executable's own path)")
                                ->type_name("BIN");

  CLI::App* unreg = app.add_subcommand(
      "unregister",
      "Remove this companion from an AI client's MCP config (the inverse of `register`). Non-destructive: drops only "
      "`mcpServers.tovix`, leaving every other server and key intact; a missing config is a no-op");
  add_client(unreg, client, "Which client's config to clean");

  std::vector<std::string> auth_from;
  bool auth_dry_run = false;
  CLI::App* auth = app.add_subcommand(
      "install-auth", "Install hosted listen credentials from `.tovix-auth` bundle folders (Downloads, Desktop, --from)");
  add_paths(auth, "--from", auth_from, "Extra search root or direct `.tovix-auth` bundle (repeatable)");
  auth->add_flag("--dry-run", auth_dry_run, "Print matches without installing");

  CLI::App* allow = app.add_subcommand("allowlist", "Put Tovix on a client's MCP tool allowlist (skip per-tool approval)");
  add_client(allow, client, "Which client's allowlist / permissions config to update");

  CLI::App* listen = app.add_subcommand("listen-config", "Install, inspect, or clear hosted listen credentials under `~/.tovix/`");
  listen->require_subcommand(0, 1);

  std::string set_url;
  std::string set_key;
  bool key_from_stdin = false;
  std::string key_env;
  CLI::App* set = listen->add_subcommand("set", "Write hosted URL and API key (never prints the secret)");
  CLI::Option* url_option =
      set->add_option("--url", set_url, "Hosted listen service base URL in `~/.tovix/listen.toml`")->type_name("URL");
  CLI::Option* key_option =
      set->add_option("--listen-api-key", set_key, "Hosted listen Bearer secret in `~/.tovix/listen.toml` (never logged)")
          ->type_name("LISTEN_API_KEY");
  CLI::Option* stdin_option = set->add_flag(
      "--listen-api-key-stdin", key_from_stdin,
      "Read the hosted listen Bearer secret from the first line of standard input (keeps it out of the process list)");
  CLI::Option* env_option =
      set->add_option("--listen-api-key-env", key_env,
                      "Read the hosted listen Bearer secret from this environment variable (keeps it out of the process list)")
          ->type_name("VAR");
  // The three ways of giving the key exclude one another; checked after parsing, since the parser
  // would list its exclusions in the help in an order that changes from run to run.

  CLI::App* status = listen->add_subcommand("status", "Show Installed|NotInstalled for hosted credentials (never echoes secrets)");

  bool clear_url = false;
  bool clear_key = false;
  CLI::App* clear = listen->add_subcommand("clear", "Remove hosted listen credentials (default: both)");
  clear->add_flag("--url", clear_url, "Clear `url` from `~/.tovix/listen.toml`");
  clear->add_flag("--listen-api-key", clear_key, "Clear `api_key` from `~/.tovix/listen.toml`");

  std::vector<std::string> install_from;
  bool install_dry_run = false;
  CLI::App* install = listen->add_subcommand("install", "Discover hosted credential drop files in Downloads/Desktop and install them");
  add_paths(install, "--from", install_from, "Extra directory to search (repeatable; searched after canonical)");
  install->add_flag("--dry-run", install_dry_run, "Print matches without installing");

  std::vector<std::string> help_path;
  CLI::App* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("command", help_path, "The subcommand whose help to print")->type_name("COMMAND");

  // Both help requests derive from ParseError in CLI11, so their handlers must come first;
  // otherwise asking for help would return 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, console.out, console.err);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e, console.out, console.err);
  } catch (const CLI::ParseError& e) {
    (void)app.exit(e, console.out, console.err);
    // The parser's own exit code is dropped, so its errors return the same 2 as the checks further
    // down.
    return 2;
  }

  if (help->parsed()) {
    // Walks down from the root: `help listen-config set` moves `shown` to listen-config and then
    // to set, with `usage_name` growing alongside.
    const CLI::App* shown = &app;
    std::string usage_name = app.get_name();  // "tovix-mcp listen-config set"
    // The help of `shown` itself: App::help would hand over to the subcommand that was parsed,
    // which here is always `help`.
    const auto help_of = [&] {
      return shown->get_formatter()->make_help(shown, usage_name, CLI::AppFormatMode::Normal);
    };
    for (const std::string& name : help_path) {
      const CLI::App* next = nullptr;
      // The filter that accepts everything lists the declared subcommands; the overload without a
      // filter gives just the parsed ones.
      for (const CLI::App* sub : shown->get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == name) next = sub;
      if (next == nullptr || next == help) {
        // `shown` has not moved yet, so `help listen-config foo` prints the help of listen-config
        // below the error.
        console.err << "error: unrecognized subcommand '" << name << "'\n\n" << help_of();
        return 2;
      }
      shown = next;
      usage_name += " " + name;
    }
    console.out << help_of();
    return 0;
  }
  if (reg->parsed()) {
    std::optional<std::string> path;
    // Arguments need not be valid UTF-8, so the path is re-encoded before it is passed on. Without
    // `--bin` the optional stays empty.
    if (bin_option->count() > 0) path = lossy_utf8(bin);
    return registration::run(client, std::move(path), console);
  }
  if (unreg->parsed()) return registration::run_unregister(client, console);
  if (auth->parsed()) return install_auth::run(as_paths(auth_from), auth_dry_run, console);
  if (allow->parsed()) return allowlist::run(client_of(client), console);
  if (listen->parsed()) {
    if (set->parsed()) {
      // Adds up occurrences: `--listen-api-key a --listen-api-key-stdin` makes 2 and is refused,
      // before standard input is touched.
      if (key_option->count() + stdin_option->count() + env_option->count() > 1) {
        console.err << "listen-config set: give the key one way only: --listen-api-key, "
                       "--listen-api-key-stdin or "
                       "--listen-api-key-env\n";
        return 2;
      }
      listen_config::SetArgs args;
      // Whether an option was given is read from its count, not its text, so an empty value is
      // still assigned.
      if (url_option->count() > 0) args.url = set_url;
      if (key_option->count() > 0) args.listen_api_key = set_key;
      if (key_from_stdin) {
        auto line = first_stdin_line();
        if (!line) {
          console.err << "listen-config set: listen-api-key: " << line.error() << "\n";
          return 2;
        }
        // Assigns the inner optional: with no input at all the key stays unset, as if no key
        // option had been given.
        args.listen_api_key = std::move(*line);
      }
      if (env_option->count() > 0) {
        // Null means the variable is unset; one that is set but empty passes as an empty key.
        const char* value = std::getenv(key_env.c_str());
        if (value == nullptr) {
          console.err << "listen-config set: listen-api-key: environment variable " << key_env << " is not set\n";
          return 2;
        }
        args.listen_api_key = std::string(value);
      }
      return listen_config::run(args, console);
    }
    if (status->parsed()) return listen_config::run(listen_config::Status{}, console);
    // With neither flag given both values are false; no default is applied here.
    if (clear->parsed()) return listen_config::run(listen_config::ClearArgs{clear_url, clear_key}, console);
    if (install->parsed())
      return listen_config::run(listen_config::InstallArgs{as_paths(install_from), install_dry_run}, console);
    // Reached by a bare `listen-config`, which the parser accepts because its minimum is zero
    // subcommands.
    console.err << listen->help(app.get_name());
    return 2;
  }
  // Reached only when no subcommand was parsed. The server is not given `console`.
  serve_stdio();
  return 0;
}

}  // namespace tovix::mcp::cli
