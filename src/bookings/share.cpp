// A ride as a link and a ready-made text for the passenger to send.
#include <string>

#include "bookings/enrich.hpp"
#include "bookings/handlers.hpp"
#include "routing/reply.hpp"
#include "db/table_access.hpp"

namespace velmio {
namespace {

struct ShareRequest {
  std::string rideId;
};

const Fields<ShareRequest>& shareFields() {
  static const Fields<ShareRequest> fields = {field("rideId", &ShareRequest::rideId)};
  return fields;
}

// An absent member and one that is not a text both come back as "". For driverId that is enough,
// since readRow answers an empty id with nullopt without querying.
std::string textOrEmpty(const RowMap& row, std::string_view key) {
  const std::string* t = textMember(row, key);
  return t ? *t : std::string();
}

// Unlike textOrEmpty this keeps the stored JSON type, and an absent column becomes null, so the
// reply's keys are the same for every ride.
Json memberOrNull(const RowMap& row, const std::string& key) {
  auto it = row.find(key);
  return it == row.end() ? Json() : it->second;
}

// From "Centro" to "Praia" without a url the text ends at "De Centro para Praia."; with one, "
// Acompanhe: " and the link follow.
std::string shareText(std::string_view origin, std::string_view destination, std::string_view url) {
  std::string text = "Estou viajando com VELMIO! De ";
  text.append(origin).append(" para ").append(destination).append(".");
  if (!url.empty()) text.append(" Acompanhe: ").append(url);
  return text;
}

}  // namespace

asio::awaitable<Reply> handleShareRide(App& app, const Request& req) {
  ShareRequest in;
  if (auto bad = readBody(req, in, shareFields())) co_return *bad;
  auto read = getRow(*app.pool, "Ride", in.rideId);
  RowResult ride = co_await std::move(read);
  if (ride.error) co_return writeError(404, "");

  // This route has no sign-in gate, so the driver is read in the public view and only the name is
  // used. A driver that cannot be read leaves driverName empty.
  auto readDriver = readUser(app, textOrEmpty(ride.row, "driverId"), UserView::Public);
  std::optional<RowMap> driver = co_await std::move(readDriver);
  const std::string driverName = driver ? textOrEmpty(*driver, "name") : std::string();
  const std::string origin = textOrEmpty(ride.row, "originName");
  const std::string destination = textOrEmpty(ride.row, "destName");

  // Without a configured site there is no page to point at: the text goes
  // out without a link rather than with one that leads nowhere.
  const std::string& base = app.config->shareBaseUrl;
  // The slash before "ride" is added here, so the configured base should not end in one: base "B"
  // and ride "r1" give "B/ride/r1".
  const std::string url = base.empty() ? std::string() : base + "/ride/" + in.rideId;

  // The summary picks its fields one by one, so a column added to the ride stays out of this
  // public reply until it is listed here.
  JsonRecord summary = {
      {"origin", origin},
      {"destination", destination},
      {"driverName", driverName},
      {"startTime", memberOrNull(ride.row, "startTime")},
      {"price", memberOrNull(ride.row, "price")},
  };
  JsonRecord reply = {
      {"shareUrl", url},
      {"shareText", shareText(origin, destination, url)},
      {"ride", Json(std::move(summary))},
  };
  co_return writeJSON(200, Json(std::move(reply)));
}

}  // namespace velmio
