/*
 * Stores a message with one statement, reads its sender with a second and joins both into one JSON
 * object. They run as separate pool queries without a transaction, so the row stays stored
 * whatever the second one yields. Only failures of the insert step reach the error field.
 */
#include "chat/chat_message.hpp"

#include "db/rows.hpp"
#include "text/uuid.hpp"

namespace velmio {

namespace {

// createdAt is not among the inserted columns, so the database fills it in and RETURNING brings it
// back.
constexpr const char* kInsert =
    "INSERT INTO \"ChatMessage\" (\"id\", \"bookingId\", \"senderId\", \"text\") VALUES ($1, $2, $3, $4) "
    "RETURNING \"id\", \"bookingId\", \"senderId\", \"text\", \"createdAt\"";
// COALESCE keeps a NULL avatar from failing the test for both values below, which would blank the
// name too.
constexpr const char* kSender = "SELECT \"name\", COALESCE(\"avatar\", '') AS \"avatar\" FROM \"User\" WHERE \"id\" = $1";

}  // namespace

boost::asio::awaitable<ChatInsertResult> insertChatMessage(App& app, const std::string& bookingId,
                                                           const std::string& senderId, const std::string& text) {
  // Statements are built outside the co_await expressions: g++ 12 rejects
  // braced lists inside them and may destroy their by-value temporaries twice.
  std::vector<db::Arg> insertArgs;
  // The order must match $1 to $4. Iterating by value gives a copy that can be moved into the
  // argument.
  for (std::string v : {newUuid(), bookingId, senderId, text}) insertArgs.emplace_back(std::move(v));
  auto insert = app.pool->query(kInsert, std::move(insertArgs));
  auto inserted = co_await std::move(insert);
  if (!inserted.ok()) co_return ChatInsertResult{Json(), inserted.error()};
  auto rows = rowsToMaps(inserted);
  if (rows.error) co_return ChatInsertResult{Json(), rows.error};
  if (rows.rows.empty()) co_return ChatInsertResult{Json(), db::Error{db::Error::Kind::NoRows, "no rows in result set", ""}};
  RowMap message = std::move(rows.rows.front());

  std::string name, avatar;
  std::vector<db::Arg> senderArgs;
  senderArgs.emplace_back(senderId);
  auto lookup = app.pool->query(kSender, std::move(senderArgs));
  auto sender = co_await std::move(lookup);
  // A failure here falls through with both strings empty: the message is already stored, and an
  // error would make callers report it as not sent.
  if (sender.ok() && sender.rows() > 0) {
    auto n = sender.getText(0, "name");
    auto a = sender.getText(0, "avatar");
    if (n && a) {
      name = *n;
      avatar = *a;
    }
  }
  message["sender"] = JsonObject{{"id", senderId}, {"name", name}, {"avatar", avatar}};
  co_return ChatInsertResult{Json(std::move(message)), std::nullopt};
}

}  // namespace velmio
