#pragma once
// Writes the text exposition format (version 0.0.4) that metrics scrapers read:
// a HELP and a TYPE line per family, then its samples, label values escaped.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmio {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

class MetricsText {
 public:
  using Label = std::pair<std::string_view, std::string_view>;

  // type: "counter", "gauge", "histogram".
  void family(std::string_view name, std::string_view type, std::string_view help);
  void sample(std::string_view name, std::initializer_list<Label> labels, double value);
  void sample(std::string_view name, const std::vector<Label>& labels, double value);
  void sample(std::string_view name, double value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  template <class Labels>
  void write(std::string_view name, const Labels& labels, double value);
  std::string out_;
};

// A label value as the format writes it: backslash, double quote and line
// feed escaped.
std::string escapeLabelValue(std::string_view v);
// A sample value: integers without a fraction, +Inf, -Inf and NaN by name.
std::string metricNumber(double v);

}  // namespace velmio
