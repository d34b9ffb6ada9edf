// Languages of the notification templates. A new language is never the
// default; exactly one language becomes the default through set-default, and
// the default language cannot be deleted.
#include "admin/handlers.hpp"
#include "admin/id_body.hpp"
#include "admin/row_replies.hpp"
#include "auth/gates.hpp"
#include "routing/reply.hpp"
#include "text/uuid.hpp"

namespace velmio {

namespace {

struct LanguageBody {
  std::string code, name;
  std::optional<bool> isActive;
};
const Fields<LanguageBody> kLanguageFields = {field("code", &LanguageBody::code),
                                              field("name", &LanguageBody::name),
                                              field("isActive", &LanguageBody::isActive)};

}  // namespace

asio::awaitable<Reply> handleCreateLanguage(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  LanguageBody body;
  if (auto bad = readBody(req, body, kLanguageFields)) co_return *bad;
  std::vector<db::Arg> args{newUuid(), body.code, body.name, body.isActive.value_or(true)};
  co_return co_await admin::insertReply(
      app,
      R"(INSERT INTO "Language" (id, code, name, "isActive", "isDefault")
         VALUES ($1, $2, $3, $4, false) RETURNING *)",
      std::move(args));
}

asio::awaitable<Reply> handleDeleteLanguage(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  admin::IdBody body;
  if (auto bad = readBody(req, body, admin::kIdFields)) co_return *bad;

  std::vector<db::Arg> byId{body.id};
  auto current =
      co_await app.pool->queryRow(R"(SELECT "isDefault" FROM "Language" WHERE id = $1)", byId);
  if (!current.ok()) co_return writeError(404, "");
  if (current.getBool(0, "isDefault").value_or(false))
    co_return writeError(400, "Nao pode excluir idioma padrao.");

  // A deletion refused by templates that still name the language returns no
  // row and is answered like a missing language.
  co_return co_await admin::changedRowReply(
      app, R"(DELETE FROM "Language" WHERE id = $1 RETURNING *)", std::move(byId));
}

asio::awaitable<Reply> handleSetDefaultLanguage(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  admin::IdBody body;
  if (auto bad = readBody(req, body, admin::kIdFields)) co_return *bad;

  auto cleared = co_await app.pool->query(R"(UPDATE "Language" SET "isDefault" = false)");
  if (!cleared.ok()) co_return writeError(500, "Erro: " + cleared.error()->text);

  std::vector<db::Arg> byId{body.id};
  co_return co_await admin::changedRowReply(
      app,
      R"(UPDATE "Language" SET "isDefault" = true, "isActive" = true WHERE id = $1 RETURNING *)",
      std::move(byId));
}

}  // namespace velmio
