// A stand-in for a serving plug-in process, for the companion's end-to-end test:
//   tovix_mcp_fake_instance --dir DIR --label L --instance id:name:family ... --tool name:description ...
//                           --tool-json '{"name": ..., "inputSchema": ...}' ...
// Publishes a descriptor in DIR, prints "ready <descriptor>" and serves until its standard input
// closes (then removes its files).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_instance.hpp"

namespace {

std::vector<std::string> split(const std::string& text, char sep, std::size_t parts) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() + 1 < parts) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string::npos) break;
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  namespace rv = tovix::mcp_rendezvous;
  namespace t = tovix::mcp::testing;
  std::string dir;
  std::string label;
  std::vector<rv::InstanceMeta> instances;
  tovix::json::Json tools = tovix::json::Json::array();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--dir") {
      dir = value;
    } else if (flag == "--label") {
      label = value;
    } else if (flag == "--instance") {
      const auto f = split(value, ':', 3);
      if (f.size() != 3) return 2;
      auto family = tovix::json::from_value<rv::InstanceFamily>(tovix::json::Json(f[2]));
      if (!family) return 2;
      instances.push_back(t::meta(f[0], f[1], *family));
    } else if (flag == "--tool-json") {
      auto entry = tovix::json::parse_value(value);
      if (!entry) return 2;
      tools.push_back(std::move(*entry));
    } else if (flag == "--tool") {
      const auto f = split(value, ':', 2);
      tools.push_back(t::tool_entry(f[0], f.size() > 1 ? f[1] : "", t::object_schema()));
    } else {
      return 2;
    }
  }
  if (dir.empty()) return 2;
  t::FakeInstance instance(dir, instances, tools, label);
  std::printf("ready %s\n", instance.descriptor().c_str());
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}
