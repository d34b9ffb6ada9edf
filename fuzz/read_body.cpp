// Request bodies read into a record and into a free map. A body that decodes
// is written back as JSON, and that JSON decodes to the same value; a body
// that does not decode gets the 400 reply with a description. Building only
// the members a record takes changes nothing but what is built.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "routing/reply.hpp"

using namespace velmio;

namespace {

// One field of every type request records use.
struct Everything {
  std::string text;
  std::optional<std::string> maybeText;
  double real = 0;
  std::optional<double> maybeReal;
  std::int64_t whole = 0;
  std::optional<std::int64_t> maybeWhole;
  int small = 0;
  bool flag = false;
  std::optional<bool> maybeFlag;
  std::vector<std::string> texts;
  Json any;
  bool operator==(const Everything&) const = default;
};

const Fields<Everything>& everythingFields() {
  static const Fields<Everything> fields = {
      field("text", &Everything::text),       field("maybeText", &Everything::maybeText),
      field("real", &Everything::real),       field("maybeReal", &Everything::maybeReal),
      field("whole", &Everything::whole),     field("maybeWhole", &Everything::maybeWhole),
      field("small", &Everything::small),     field("flag", &Everything::flag),
      field("maybeFlag", &Everything::maybeFlag), field("texts", &Everything::texts),
      field("any", &Everything::any),
  };
  return fields;
}

// The record as a client would send it; absent optionals stay out.
Json encode(const Everything& e) {
  JsonRecord r;
  r.emplace_back("text", e.text);
  if (e.maybeText) r.emplace_back("maybeText", *e.maybeText);
  r.emplace_back("real", e.real);
  if (e.maybeReal) r.emplace_back("maybeReal", *e.maybeReal);
  r.emplace_back("whole", e.whole);
  if (e.maybeWhole) r.emplace_back("maybeWhole", *e.maybeWhole);
  r.emplace_back("small", e.small);
  r.emplace_back("flag", e.flag);
  if (e.maybeFlag) r.emplace_back("maybeFlag", *e.maybeFlag);
  JsonArray texts(e.texts.begin(), e.texts.end());
  r.emplace_back("texts", std::move(texts));
  r.emplace_back("any", e.any);
  return Json(std::move(r));
}

void checkRefusal(const std::optional<Reply>& failed) {
  FUZZ_CHECK(failed->status == 400);
  JsonObject body;
  Request again;
  again.body = failed->body;
  FUZZ_CHECK(!readBody(again, body));
  FUZZ_CHECK(body["message"].isString() && body["message"].str().starts_with("JSON invalido: "));
  FUZZ_CHECK(body["message"].str().size() > 15);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Request req;
  req.body.assign(reinterpret_cast<const char*>(data), size);

  // The parsed document and its free form agree with themselves.
  std::string error;
  auto doc = parseFirstJson(req.body, error);
  FUZZ_CHECK(doc.has_value() == error.empty());
  const std::string docError = error;
  // Every refusal of the parser is one the scanner describes.
  FUZZ_CHECK(docError != "the body is not well-formed JSON");
  if (doc) {
    const Json value = toFreeJson(*doc);
    const std::string text = toJson(value);
    FUZZ_CHECK(!text.empty());
    auto back = parseFirstJson(text, error);
    FUZZ_CHECK(back && toFreeJson(*back) == value);
  }

  // Built for a record, an object keeps exactly the members some field takes,
  // in order; anything else keeps its kind alone. The outcome is the same.
  std::string shapeError;
  auto shaped = parseObjectBody(req.body, shapeError, takenBy(everythingFields()));
  if (doc) FUZZ_CHECK(shaped.has_value());
  // (Only the bounds on what is built can refuse one and not the other.)
  const bool boundOnBuilt = docError.starts_with("too many values") || docError.starts_with("nesting deeper than");
  if (!doc && !boundOnBuilt) FUZZ_CHECK(!shaped && shapeError == docError);
  if (shaped && doc) {
    FUZZ_CHECK(shaped->kind == doc->kind);
    if (doc->kind == ParsedJson::Kind::Object) {
      std::size_t next = 0;
      for (const auto& member : doc->members) {
        bool taken = false;
        for (const auto& f : everythingFields()) taken = taken || equalFoldAscii(f.name, member.first);
        if (!taken) continue;
        FUZZ_CHECK(next < shaped->members.size() && shaped->members[next].first == member.first &&
                   toFreeJson(shaped->members[next].second) == toFreeJson(member.second));
        ++next;
      }
      FUZZ_CHECK(next == shaped->members.size());
    } else {
      FUZZ_CHECK(shaped->items.empty() && shaped->members.empty() && shaped->text.empty());
    }
  }

  // Into a map.
  JsonObject map;
  if (auto failed = readBody(req, map)) {
    checkRefusal(failed);
  } else {
    FUZZ_CHECK(doc && (doc->kind == ParsedJson::Kind::Object || doc->kind == ParsedJson::Kind::Null));
    Reply written = writeJSON(200, Json(map));
    FUZZ_CHECK(!written.body.empty());
    Request again;
    again.body = written.body;
    JsonObject reread;
    FUZZ_CHECK(!readBody(again, reread));
    FUZZ_CHECK(reread == map);
  }

  // Into a record.
  Everything record;
  if (auto failed = readBody(req, record, everythingFields())) {
    checkRefusal(failed);
  } else {
    FUZZ_CHECK(shaped.has_value());
    Reply written = writeJSON(200, encode(record));
    FUZZ_CHECK(!written.body.empty());
    Request again;
    again.body = written.body;
    Everything reread;
    FUZZ_CHECK(!readBody(again, reread, everythingFields()));
    FUZZ_CHECK(reread == record);
  }
  return 0;
}
