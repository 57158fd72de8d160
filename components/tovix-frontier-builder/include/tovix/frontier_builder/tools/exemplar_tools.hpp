// The exemplar tools: `list_exemplars` (search and browse the catalogue, metadata only),
// `get_exemplar` (one row with its raw spec object) and `open_exemplar` (one row's spec decoded
// into the instance's spec store as an editable draft, under a new id or in place of an entry of
// the same kind).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/frontier_builder/exemplars.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"

namespace tovix::frontier_builder {

struct ListExemplarsInput {
  std::optional<std::string> query;
  std::optional<ExemplarFamily> family;
};

struct GetExemplarInput {
  std::string name;
};

struct OpenExemplarInput {
  std::string name;
  std::optional<std::string> draft_name;
  std::optional<std::string> spec_id;
};

struct ExemplarSummary {
  std::string name;
  ExemplarFamily family{ExemplarFamily::Synth};
  std::vector<std::string> tags;
  std::string character;
};

struct ListExemplarsOutput {
  std::vector<ExemplarSummary> exemplars;
  std::string note;
};

struct GetExemplarOutput {
  std::string name;
  ExemplarFamily family{ExemplarFamily::Synth};
  std::vector<std::string> tags;
  std::string character;
  json::Json spec;  // the raw spec object, keys in ascending order
};

struct OpenExemplarOutput {
  std::string spec_id;
  std::string name;
  ExemplarFamily family{ExemplarFamily::Synth};
  std::string character;
  std::string note;
};

// The query's search words: the text lower-cased (full Unicode mapping) and cut at every
// character that is neither a letter nor a digit, empty pieces dropped.
[[nodiscard]] std::vector<std::string> search_tokens(std::string_view text);
// How many of the tokens (repeats counted) occur inside one of the row's words: its tags, then
// the search tokens of its name and of its character text.
[[nodiscard]] std::size_t exemplar_score(const Exemplar& exemplar, const std::vector<std::string>& tokens);
// The body of list_exemplars.
[[nodiscard]] ListExemplarsOutput list_exemplars(const ListExemplarsInput& in);

class ListExemplars final : public ToolExecutor {
 public:
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "list_exemplars"; }
};

class GetExemplar final : public ToolExecutor {
 public:
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "get_exemplar"; }
};

class OpenExemplar final : public ToolExecutor {
 public:
  explicit OpenExemplar(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "open_exemplar"; }

  // The body: the reply, or the failure text.
  [[nodiscard]] std::expected<OpenExemplarOutput, std::string> open(const OpenExemplarInput& in) const;

 private:
  SpecStoreHandle store_;
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::ListExemplarsInput> {
  static const Descriptor<frontier_builder::ListExemplarsInput>& get();
};
template <>
struct Describe<frontier_builder::GetExemplarInput> {
  static const Descriptor<frontier_builder::GetExemplarInput>& get();
};
template <>
struct Describe<frontier_builder::OpenExemplarInput> {
  static const Descriptor<frontier_builder::OpenExemplarInput>& get();
};
template <>
struct Describe<frontier_builder::ExemplarSummary> {
  static const Descriptor<frontier_builder::ExemplarSummary>& get();
};
template <>
struct Describe<frontier_builder::ListExemplarsOutput> {
  static const Descriptor<frontier_builder::ListExemplarsOutput>& get();
};
template <>
struct Describe<frontier_builder::GetExemplarOutput> {
  static const Descriptor<frontier_builder::GetExemplarOutput>& get();
};
template <>
struct Describe<frontier_builder::OpenExemplarOutput> {
  static const Descriptor<frontier_builder::OpenExemplarOutput>& get();
};
}  // namespace tovix::json
