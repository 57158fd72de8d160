// Read-outs of the faceplate: the host transport and the engine telemetry line of the footer, the
// header chip with the MCP instance id (a click copies the id to the clipboard) and the output
// spectrum with its level meter. None of them emits a message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tovix/faceplate/state.hpp"
#include "tovix/gui_widgets/face/message.hpp"

namespace tovix::gui_widgets::face {

class TransportStrip final : public Element {
 public:
  faceplate::TransportState transport;

  explicit TransportStrip(faceplate::TransportState transport_) : transport(transport_) {}
  // "beat    3.50   120.0 BPM": the parts that are known, three spaces apart.
  [[nodiscard]] std::string text() const;
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class DiagBar final : public Element {
 public:
  std::optional<faceplate::DiagnosticsState> diagnostics;  // absent: no telemetry to show

  explicit DiagBar(std::optional<faceplate::DiagnosticsState> diagnostics_) : diagnostics(diagnostics_) {}
  // "live  CPU 13%  pk 40%  1 voice  0 xruns  peak 0.50  DC 0.000", or "no telemetry".
  [[nodiscard]] std::string text() const;
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

inline constexpr std::string_view MCP_CHIP_TOOLTIP = "Click to copy the MCP instance id";

class McpChip final : public Element {
 public:
  std::string instance_id;

  explicit McpChip(std::string instance_id_) : instance_id(std::move(instance_id_)) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class OutputDisplay final : public Element {
 public:
  std::vector<float> spectrum;  // the output spectrum bins
  float level{0};               // the output peak meter

  OutputDisplay(std::vector<float> spectrum_, float level_) : spectrum(std::move(spectrum_)), level(level_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

}  // namespace tovix::gui_widgets::face
