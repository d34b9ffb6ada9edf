// Bulk notifications: each element stored on its own and pushed to its user's
// room; elements that lack a user or a title, or that the database refuses,
// are skipped without failing the request.
#include "auth/gates.hpp"
#include "routing/reply.hpp"
#include "text/uuid.hpp"
#include "notifications/handlers.hpp"
#include "chat/notify.hpp"

namespace velmio {
namespace {

constexpr const char* kInsertWithRead =
    "INSERT INTO \"Notification\" (id, \"userId\", title, message, read) VALUES ($1, $2, $3, $4, $5)";

struct BulkElement {
  std::string userId;
  std::string title;
  std::string message;
  bool read = false;
};

struct BulkBody {
  std::vector<BulkElement> notifications;
};

// The last member of that exact name, or nullptr.
const ParsedJson* member(const ParsedJson& object, std::string_view key) {
  const ParsedJson* found = nullptr;
  for (const auto& [name, value] : object.members)
    if (name == key) found = &value;
  return found;
}

// A member of another type than expected reads as absent.
std::string textMember(const ParsedJson& object, std::string_view key) {
  const ParsedJson* v = member(object, key);
  return v && v->kind == ParsedJson::Kind::String ? v->text : std::string();
}

bool boolMember(const ParsedJson& object, std::string_view key) {
  const ParsedJson* v = member(object, key);
  return v && v->kind == ParsedJson::Kind::Bool && v->b;
}

// The list must be an array whose elements are objects or null (null reads as
// an element without keys); anything else makes the body undecodable.
std::optional<std::string> decodeElements(BulkBody& out, const ParsedJson& list) {
  constexpr std::string_view kObjects = "a list of objects";
  if (list.kind != ParsedJson::Kind::Array) return fieldMismatch("notifications", kObjects, list);
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    const ParsedJson& item = list.items[i];
    if (item.kind == ParsedJson::Kind::Null) {
      out.notifications.emplace_back();
      continue;
    }
    if (item.kind != ParsedJson::Kind::Object) return itemMismatch("notifications", kObjects, i, item);
    out.notifications.push_back(BulkElement{textMember(item, "userId"), textMember(item, "title"),
                                            textMember(item, "message"), boolMember(item, "read")});
  }
  return std::nullopt;
}

const Fields<BulkBody> kBulkFields = {
    FieldSpec<BulkBody>{"notifications",
                        [](BulkBody& out, const ParsedJson& v) {
                          out.notifications.clear();  // a repeated member keeps its last value
                          return decodeElements(out, v);
                        }},
};

std::vector<db::Arg> insertArgs(const BulkElement& n) {
  std::vector<db::Arg> out;
  out.emplace_back(newUuid());
  out.emplace_back(n.userId);
  out.emplace_back(n.title);
  out.emplace_back(n.message);
  out.emplace_back(n.read);
  return out;
}

}  // namespace

asio::awaitable<Reply> handleCreateManyNotifications(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  BulkBody body;
  if (auto bad = readBody(req, body, kBulkFields)) co_return *bad;

  std::int64_t created = 0;
  for (const BulkElement& n : body.notifications) {
    if (n.userId.empty() || n.title.empty()) continue;
    auto op = app.pool->query(kInsertWithRead, insertArgs(n));
    db::Result stored = co_await std::move(op);
    if (!stored.ok()) continue;
    JsonObject pushed{{"userId", Json(n.userId)}, {"title", Json(n.title)}, {"message", Json(n.message)},
                      {"read", Json(n.read)}};
    SendNotification(n.userId, Json(std::move(pushed)));
    ++created;
  }
  co_return writeJSON(201, Json(JsonObject{{"created", Json(created)}}));
}

}  // namespace velmio
