/*
 * Turns the text members of a publish request into numbers, or into a message about the first
 * member refused. Two constant tables hold the rules, pairing each member's name with pointers to
 * members, so one loop per table does the work. checkPublish walks the place table, then the
 * number table, and stops at the first failure.
 */
#include "matching/publish_input.hpp"

#include <limits>
#include <optional>
#include <string_view>

#include "text/float_text.hpp"

namespace velmio::matching {
namespace {

// The largest finite double, so as an upper limit it refuses nothing but positive infinity.
constexpr double kUnbounded = std::numeric_limits<double>::max();

struct PlaceRule {
  const char* key;
  std::string PublishRequest::*text;
};

// Names are checked before the numbers of their place.
constexpr PlaceRule kPlaces[] = {
    {"originName", &PublishRequest::originName},
    {"destName", &PublishRequest::destName},
};

struct NumberRule {
  const char* key;
  std::string PublishRequest::*text;
  double PublishValues::*value;
  double min;
  double max;
  const char* expected;  // the end of the 400 message
};

// Row order decides which message is returned when several numbers are bad: originLat "91" with
// price "-1" reports only originLat. The limits are also written out in the message text, so
// change both together.
constexpr NumberRule kNumbers[] = {
    {"originLat", &PublishRequest::originLat, &PublishValues::originLat, -90, 90,
     "uma latitude em graus decimais com ponto (ex.: -23.5614), entre -90 e 90."},
    {"originLng", &PublishRequest::originLng, &PublishValues::originLng, -180, 180,
     "uma longitude em graus decimais com ponto (ex.: -46.6559), entre -180 e 180."},
    {"destLat", &PublishRequest::destLat, &PublishValues::destLat, -90, 90,
     "uma latitude em graus decimais com ponto (ex.: -23.5614), entre -90 e 90."},
    {"destLng", &PublishRequest::destLng, &PublishValues::destLng, -180, 180,
     "uma longitude em graus decimais com ponto (ex.: -46.6559), entre -180 e 180."},
    {"price", &PublishRequest::price, &PublishValues::price, 0, kUnbounded,
     "um valor em reais com ponto decimal (ex.: 12.50), zero ou mais."},
};

// An empty text counts as blank too, because the search for a character outside the set then finds
// nothing.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

const Fields<PublishRequest>& publishFields() {
  static const Fields<PublishRequest> fields = {
      field("driverId", &PublishRequest::driverId),   field("originName", &PublishRequest::originName),
      field("originLat", &PublishRequest::originLat), field("originLng", &PublishRequest::originLng),
      field("destName", &PublishRequest::destName),   field("destLat", &PublishRequest::destLat),
      field("destLng", &PublishRequest::destLng),     field("price", &PublishRequest::price),
  };
  return fields;
}

std::variant<PublishValues, std::string> checkPublish(const PublishRequest& in) {
  for (const PlaceRule& p : kPlaces)
    if (blank(in.*p.text)) return std::string(p.key) + " deve trazer o nome do local.";
  PublishValues out;
  for (const NumberRule& n : kNumbers) {
    const std::optional<double> v = parseFloatText(in.*n.text);
    // The empty optional is tested first, since reading it would be undefined. Both limits are
    // inclusive: a latitude of 90 passes, 90.5 is refused, and a price of 0 passes.
    if (!v || *v < n.min || *v > n.max) return std::string(n.key) + " deve ser " + n.expected;
    out.*n.value = *v;
  }
  return out;
}

}  // namespace velmio::matching
