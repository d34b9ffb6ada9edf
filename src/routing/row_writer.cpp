/*
 * Turns a database result into JSON object text without building a map per row. The constructor
 * settles the columns once, sorted by name with their keys already escaped, and write then merges
 * that list with the extras given for a row. collectIds and rowsBy each read one column across the
 * rows, so that related rows can be looked up and nested through writeGroup. A RowWriter keeps
 * only a reference to the result, which must outlive it.
 */
#include "routing/row_writer.hpp"

#include <algorithm>
#include <unordered_set>

#include "db/rows.hpp"

namespace velmio {

RowWriter::RowWriter(const db::Result& r, std::string_view skip) : r_(r) {
  if (!r.ok()) return;
  rows_ = r.rows();
  for (int c = 0; c < r.cols(); ++c) {
    std::string name(r.colName(c));
    if (!skip.empty() && name == skip) continue;
    auto same = std::find_if(columns_.begin(), columns_.end(), [&](const Column& k) { return k.name == name; });
    if (same != columns_.end()) {
      // With columns id, name, id the single "id" entry ends up with index 2; its escaped key
      // stays valid because the name is the same.
      same->index = c;  // the later column wins
      continue;
    }
    std::string key;
    appendJsonString(key, name);
    key.push_back(':');
    columns_.push_back(Column{std::move(name), std::move(key), c});
  }
  std::sort(columns_.begin(), columns_.end(), [](const Column& a, const Column& b) { return a.name < b.name; });
}

void RowWriter::write(std::string& out, int row, const Extras& extras) const {
  out.push_back('{');
  bool first = true;
  auto member = [&](std::string_view key) {
    if (!first) out.push_back(',');
    first = false;
    out.append(key);
  };
  auto extra = extras.begin();
  auto writeExtra = [&] {
    // The empty key adds just the comma, since an extra's name is escaped here and not in advance.
    member({});
    appendJsonString(out, extra->first);
    out.push_back(':');
    out.append(extra->second);
    ++extra;
  };
  // A merge of two sorted lists: columns a, c with extras b, c give a, the extra b, then the extra
  // c in place of the column. Unsorted extras would break both the order and the replacement.
  for (const Column& c : columns_) {
    while (extra != extras.end() && std::string_view(extra->first) < std::string_view(c.name)) writeExtra();
    if (extra != extras.end() && extra->first == c.name) {
      writeExtra();
      continue;
    }
    member(c.key);
    appendJson(out, columnValue(r_, row, c.index));
  }
  while (extra != extras.end()) writeExtra();
  out.push_back('}');
}

int RowWriter::column(std::string_view name) const {
  for (const Column& c : columns_)
    if (c.name == name) return c.index;
  return -1;
}

std::optional<std::string_view> RowWriter::text(int row, int column) const {
  if (column < 0 || r_.isNull(row, column) || r_.text(row, column).empty()) return std::nullopt;
  return r_.text(row, column);
}

Json RowWriter::value(int row, int column) const {
  if (column < 0) return Json();
  return columnValue(r_, row, column);
}

void collectIds(const RowWriter& rows, std::string_view column, std::vector<std::string>& ids) {
  // Seeding with the ids already present lets several calls fill one list without duplicates.
  std::unordered_set<std::string> seen(ids.begin(), ids.end());
  const int c = rows.column(column);
  for (int i = 0; i < rows.rows(); ++i)
    if (auto id = rows.text(i, c); id && seen.emplace(*id).second) ids.emplace_back(*id);
}

RowsByText rowsBy(const RowWriter& rows, std::string_view column) {
  RowsByText groups;
  const int c = rows.column(column);
  for (int i = 0; i < rows.rows(); ++i)
    if (auto key = rows.text(i, c)) groups[std::string(*key)].push_back(i);
  return groups;
}

void writeGroup(std::string& out, const RowWriter& rows, const RowsByText& groups,
                std::optional<std::string_view> key) {
  // Static because the lambda hands out a reference to it.
  static const Extras kNone;
  writeGroup(out, rows, groups, key, [](int) -> const Extras& { return kNone; });
}

Reply jsonTextReply(int status, std::string text) {
  Reply r;
  r.status = status;
  r.setHeader("Content-Type", "application/json");
  r.body = std::move(text);
  r.body.push_back('\n');
  return r;
}

}  // namespace velmio
