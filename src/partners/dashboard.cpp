// The partner dashboard: the caller's profile with its points, their chargers
// and the chargers' recharge sessions, and the figures summed over them.
// Each relation is read with one statement, so a request costs the same four
// statements whatever the number of points, chargers and sessions; the reply
// is written straight from the four results.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "routing/reply.hpp"
#include "routing/row_writer.hpp"
#include "db/sql_args.hpp"
#include "partners/dashboard_metrics.hpp"
#include "partners/handlers.hpp"
#include "partners/login_gate.hpp"
#include "partners/related_rows.hpp"

namespace velmio {
namespace {

constexpr const char* kCallerProfiles = "SELECT * FROM \"PartnerProfile\" WHERE \"userId\" = $1";
constexpr const char* kProfilePoints = "SELECT * FROM \"PartnerPoint\" WHERE \"partnerProfileId\" = $1";
constexpr const char* kPointsChargers = "SELECT * FROM \"Charger\" WHERE \"pointId\" = ANY($1::text[])";
constexpr const char* kChargersSessions = "SELECT * FROM \"RechargeSession\" WHERE \"chargerId\" = ANY($1::text[])";

// Extras {key: "[" + the children of the row's "id" + "]"}, written into one
// buffer reused from row to row; none when the children could not be read.
template <class ChildExtras>
class ChildrenAs {
 public:
  ChildrenAs(const RowWriter& parents, std::string_view key, const db::Result& read, const RowWriter& children,
             std::string_view link, ChildExtras childExtras)
      : parents_(parents), id_(parents.column("id")), key_(key), read_(read.ok()), children_(children),
        groups_(rowsBy(children, link)), childExtras_(std::move(childExtras)) {}

  Extras operator()(int row) {
    if (!read_) return {};
    text_.clear();
    writeGroup(text_, children_, groups_, parents_.text(row, id_), childExtras_);
    return Extras{{key_, text_}};
  }

 private:
  const RowWriter& parents_;
  int id_;
  std::string_view key_;
  bool read_;
  const RowWriter& children_;
  RowsByText groups_;
  ChildExtras childExtras_;
  std::string text_;
};

Extras noExtras(int) { return {}; }

}  // namespace

asio::awaitable<Reply> handlePartnerDashboard(App& app, const Request& req) {
  GateResult gate = partners::requireLogin(app, req);
  if (!gate) co_return gate.reply;

  auto readProfiles = app.pool->query(kCallerProfiles, args(gate.claims->sub));
  const db::Result pr = co_await std::move(readProfiles);
  if (!pr.ok()) co_return writeError(500, "Erro: " + pr.error()->text);
  const RowWriter profile(pr);
  if (profile.rows() == 0) co_return writeError(404, "Perfil de parceiro não encontrado.");

  const std::string profileId(profile.text(0, profile.column("id")).value_or(""));
  auto readPoints = app.pool->query(kProfilePoints, args(profileId));
  const db::Result pts = co_await std::move(readPoints);
  if (!pts.ok()) co_return writeError(500, "Erro: " + pts.error()->text);
  const RowWriter points(pts);

  std::vector<std::string> pointIds, chargerIds;
  collectIds(points, "id", pointIds);
  auto chargersOp = partners::resultForIds(app, kPointsChargers, std::move(pointIds));
  const db::Result cr = co_await std::move(chargersOp);
  const RowWriter chargers(cr);
  collectIds(chargers, "id", chargerIds);
  auto sessionsOp = partners::resultForIds(app, kChargersSessions, std::move(chargerIds));
  const db::Result sr = co_await std::move(sessionsOp);
  const RowWriter sessions(sr);

  // Every charger read belongs to a point read, every session read to a
  // charger read: the figures come from the lists as they are.
  const Json metrics = partners::metricsJson(partners::tallyRows(points.rows(), chargers, sessions));
  std::string out = "{\"metrics\":";
  if (!appendJson(out, metrics)) co_return writeJSON(200, metrics);

  // Sessions go under their chargers, chargers under their points, in the
  // order they were read. Rows that could not be read leave their parents
  // without the key.
  ChildrenAs sessionsOf(chargers, "sessions", sr, sessions, "chargerId", noExtras);
  ChildrenAs chargersOf(points, "chargers", cr, chargers, "pointId", std::ref(sessionsOf));
  std::string pointList;
  writeList(pointList, points, std::ref(chargersOf));

  out.reserve(out.size() + pointList.size() + 1024);
  out.append(",\"profile\":");
  profile.write(out, 0, Extras{{"points", pointList}});
  out.push_back('}');
  co_return jsonTextReply(200, std::move(out));
}

}  // namespace velmio
