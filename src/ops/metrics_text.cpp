/*
 * Builds a metrics page as text in one growing string. Callers write a family's header and then
 * its samples; the sample overloads all pass through write, which escapes label values and formats
 * the number.
 */
#include "ops/metrics_text.hpp"

#include <charconv>
#include <cmath>

namespace velmio {

std::string escapeLabelValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    // Backslashes are escaped as well, so an escape added here cannot be confused with one in the
    // value: a"b becomes a\"b.
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string metricNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[32];
  // to_chars without a precision gives the shortest text that reads back as the same double: 5.0
  // becomes "5", 0.1 stays "0.1". That takes at most 24 characters, so the buffer suffices.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

void MetricsText::family(std::string_view name, std::string_view type, std::string_view help) {
  out_.append("# HELP ").append(name).append(" ");
  // HELP text escapes backslash and line feed.
  for (char c : help) {
    if (c == '\\') out_ += "\\\\";
    else if (c == '\n') out_ += "\\n";
    else out_ += c;
  }
  out_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

template <class Labels>
void MetricsText::write(std::string_view name, const Labels& labels, double value) {
  out_.append(name);
  // Without labels the braces are left out too, giving "name 5" rather than "name{} 5".
  if (labels.size()) {
    out_ += '{';
    bool first = true;
    for (const auto& [k, v] : labels) {
      if (!first) out_ += ',';
      first = false;
      out_.append(k).append("=\"").append(escapeLabelValue(v)).append("\"");
    }
    out_ += '}';
  }
  out_.append(" ").append(metricNumber(value)).append("\n");
}

void MetricsText::sample(std::string_view name, std::initializer_list<Label> labels, double value) {
  write(name, labels, value);
}

void MetricsText::sample(std::string_view name, const std::vector<Label>& labels, double value) {
  write(name, labels, value);
}

void MetricsText::sample(std::string_view name, double value) { write(name, std::initializer_list<Label>{}, value); }

}  // namespace velmio
