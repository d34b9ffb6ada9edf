#pragma once
// The body of POST /matching/publish and the checks that keep a ride from
// being stored at a place or a price that is not what the driver meant.
#include <string>
#include <variant>

#include "json/json_read.hpp"

namespace velmio::matching {

// Every member is a string, coordinates and price included.
struct PublishRequest {
  std::string driverId;
  std::string originName;
  std::string originLat;
  std::string originLng;
  std::string destName;
  std::string destLat;
  std::string destLng;
  std::string price;
};

const Fields<PublishRequest>& publishFields();

// The numbers of a request that passed every check.
struct PublishValues {
  double originLat = 0;
  double originLng = 0;
  double destLat = 0;
  double destLng = 0;
  double price = 0;
};

// The values, or the 400 message for the first member (in body order) that
// is refused: a place name that is empty or blank; a coordinate or price
// text that is not a decimal number with a point ("-23,5614" and "" are
// not), a latitude outside -90..90, a longitude outside -180..180, a
// negative price.
std::variant<PublishValues, std::string> checkPublish(const PublishRequest& in);

}  // namespace velmio::matching
