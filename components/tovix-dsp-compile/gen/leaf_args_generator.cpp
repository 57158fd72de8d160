// Build-time generator of the per-op argument records: reads the leaf-op catalogue and writes
// leaf_args_gen.hpp (the record types) and leaf_args_gen.cpp (their readers and the table of
// records) into the directory given as its one argument.
//
// Rules: every op with at least one record field gets a record named after the op in upper camel
// case followed by "Args"; a field per numeric argument in catalogue order; an argument marked
// fixed is a float field, any other a BindableSrc; a fixed signal inlet (the side-chain `key`) is
// left to the builder and is no field.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/json/describe.hpp"

namespace {

using tovix::dsp_ir::ArgBinding;
using tovix::dsp_ir::LEAF_OPS;
using tovix::dsp_ir::LeafOpDef;
using tovix::dsp_ir::TunableHint;

struct Field {
  std::string name;
  bool fixed{false};
};

struct Record {
  std::string op;
  std::string type;
  std::vector<Field> fields;
  bool all_fixed{true};
};

std::string camel(std::string_view op) {
  return tovix::json::upper_camel(op) + "Args";
}

std::vector<Record> records() {
  std::vector<Record> out;
  for (const LeafOpDef& op : LEAF_OPS) {
    Record r{std::string(op.name), camel(op.name), {}, true};
    for (const auto& a : op.args) {
      const bool fixed = a.binding == ArgBinding::Fixed;
      if (fixed && a.tunable_hint == TunableHint::SignalInput) continue;
      r.fields.push_back({std::string(a.name), fixed});
      r.all_fixed = r.all_fixed && fixed;
    }
    if (!r.fields.empty()) out.push_back(std::move(r));
  }
  return out;
}

std::string header(const std::vector<Record>& recs) {
  std::ostringstream h;
  h << "// Generated from the leaf-op catalogue by leaf_args_generator; do not edit.\n"
       "// Included by tovix/dsp_compile/leaf_args.hpp.\n"
       "#pragma once\n\n"
       "#include <array>\n#include <expected>\n#include <span>\n#include <string_view>\n\n"
       "namespace tovix::dsp_compile {\n\n";
  for (const Record& r : recs) {
    h << "// Op `" << r.op << "`.\nstruct " << r.type << " {\n";
    h << "  static constexpr std::string_view OP = \"" << r.op << "\";\n";
    for (const Field& f : r.fields)
      h << "  " << (f.fixed ? "float " : "BindableSrc ") << f.name << (f.fixed ? "{0};" : ";")
        << (f.fixed ? "  // fixed" : "") << "\n";
    if (r.all_fixed) {
      h << "  [[nodiscard]] static std::expected<" << r.type
        << ", CompileError> from_expr(const dsp_ir::DspExpr& expr, const dsp_ir::Path& path);\n";
    } else {
      h << "  [[nodiscard]] static std::expected<" << r.type
        << ", CompileError> from_expr(const dsp_ir::DspExpr& expr, const BindResolver& resolver,\n"
           "                                                   Modulators& modulators, const "
           "dsp_ir::Path& path);\n";
    }
    h << "};\n\n";
  }
  h << "// One field of a record as the generator saw it.\n"
       "struct LeafArgFieldInfo {\n  std::string_view name;\n  bool fixed;\n};\n"
       "// One record: its op, its type name and its fields in order.\n"
       "struct LeafArgRecordInfo {\n  std::string_view op;\n  std::string_view type;\n"
       "  std::span<const LeafArgFieldInfo> fields;\n};\n\n"
       "inline constexpr std::size_t LEAF_ARG_RECORD_COUNT = "
    << recs.size()
    << ";\n// Every record, in catalogue order of the ops.\n"
       "extern const std::array<LeafArgRecordInfo, LEAF_ARG_RECORD_COUNT> LEAF_ARG_RECORDS;\n\n"
       "}  // namespace tovix::dsp_compile\n";
  return h.str();
}

std::string source(const std::vector<Record>& recs) {
  std::ostringstream s;
  s << "// Generated from the leaf-op catalogue by leaf_args_generator; do not edit.\n"
       "#include \"tovix/dsp_compile/leaf_args.hpp\"\n\n"
       "namespace tovix::dsp_compile {\n\n";
  for (const Record& r : recs) {
    if (r.all_fixed) {
      s << "std::expected<" << r.type << ", CompileError> " << r.type
        << "::from_expr(const dsp_ir::DspExpr& expr, const dsp_ir::Path& path) {\n";
    } else {
      s << "std::expected<" << r.type << ", CompileError> " << r.type
        << "::from_expr(const dsp_ir::DspExpr& expr, const BindResolver& resolver,\n"
           "    Modulators& modulators, const dsp_ir::Path& path) {\n";
    }
    s << "  const ArgReader reader(expr, OP, path);\n"
         "  if (auto wrong = reader.check_op()) return std::unexpected(std::move(*wrong));\n";
    for (const Field& f : r.fields) {
      if (f.fixed)
        s << "  auto " << f.name << " = reader.fixed(\"" << f.name << "\");\n";
      else
        s << "  auto " << f.name << " = reader.bindable(\"" << f.name
          << "\", resolver, modulators);\n";
      s << "  if (!" << f.name << ") return std::unexpected(std::move(" << f.name
        << ".error()));\n";
    }
    s << "  return " << r.type << "{";
    for (std::size_t i = 0; i < r.fields.size(); ++i)
      s << (i ? ", " : "") << "std::move(*" << r.fields[i].name << ")";
    s << "};\n}\n\n";
  }
  s << "namespace {\n";
  for (const Record& r : recs) {
    s << "constexpr LeafArgFieldInfo " << r.type << "_FIELDS[] = {";
    for (std::size_t i = 0; i < r.fields.size(); ++i)
      s << (i ? ", " : "") << "{\"" << r.fields[i].name << "\", "
        << (r.fields[i].fixed ? "true" : "false") << "}";
    s << "};\n";
  }
  s << "}  // namespace\n\nconst std::array<LeafArgRecordInfo, LEAF_ARG_RECORD_COUNT> "
       "LEAF_ARG_RECORDS = {{\n";
  for (const Record& r : recs)
    s << "    {\"" << r.op << "\", \"" << r.type << "\", " << r.type << "_FIELDS},\n";
  s << "}};\n\n}  // namespace tovix::dsp_compile\n";
  return s.str();
}

// Writes only when the text changed, so an unchanged catalogue rebuilds nothing downstream.
bool write_if_changed(const std::string& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() == text) return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: leaf_args_generator <header path> <source path>\n";
    return 2;
  }
  const std::vector<Record> recs = records();
  if (!write_if_changed(argv[1], header(recs)) || !write_if_changed(argv[2], source(recs))) {
    std::cerr << "leaf_args_generator: cannot write the generated files\n";
    return 1;
  }
  return 0;
}
