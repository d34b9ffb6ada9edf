"""The generic table routes bound to the reference tables: list, update and
delete by id, behind the admin gate."""

import unittest
import uuid

from harness import ServiceTestCase

UNAUTHORIZED = {"message": "Token invalido ou ausente.", "statusCode": 401}
NOT_FOUND_BODY = b'{"message":"","statusCode":404}\n'
OLD_TIME = "2020-01-02T03:04:05.678Z"

# Every generic route: method, path.
GENERIC_ROUTES = [
    ("GET", "/admin/countries"),
    ("GET", "/admin/languages"),
    ("POST", "/admin/countries/update"),
    ("POST", "/admin/states/update"),
    ("POST", "/admin/cities/update"),
    ("POST", "/admin/languages/update"),
    ("POST", "/admin/countries/delete"),
    ("POST", "/admin/states/delete"),
    ("POST", "/admin/cities/delete"),
    ("POST", "/admin/energy-points/delete"),
]


def new_id():
    return str(uuid.uuid4())


class Fixtures:
    """Rows written straight into the database, independent of the routes."""

    def country(self, name="Brasil", code="BR"):
        cid = new_id()
        self.sql('INSERT INTO "Country" (id, name, code, "updatedAt") VALUES (%s, %s, %s, %s)',
                 (cid, name, code, OLD_TIME))
        return cid

    def state(self, country_id, name="Sao Paulo", code="SP"):
        sid = new_id()
        self.sql('INSERT INTO "State" (id, name, code, "countryId") VALUES (%s, %s, %s, %s)',
                 (sid, name, code, country_id))
        return sid

    def city(self, state_id, name="Campinas"):
        cid = new_id()
        self.sql('INSERT INTO "City" (id, name, "stateId") VALUES (%s, %s, %s)',
                 (cid, name, state_id))
        return cid

    def country_row(self, cid):
        return self.sql('SELECT name, code FROM "Country" WHERE id = %s', (cid,))


class Gate(ServiceTestCase):
    def test_no_token_is_401(self):
        for method, path in GENERIC_ROUTES:
            with self.subTest(path=path):
                r = self.request(method, path, body={"id": new_id()})
                self.assertEqual(r.status, 401)
                self.assertEqual(r.json(), UNAUTHORIZED)

    def test_gate_runs_before_the_body_is_read(self):
        for method, path in GENERIC_ROUTES:
            if method != "POST":
                continue
            with self.subTest(path=path):
                self.assertEqual(self.request(method, path, body="x").status, 401)
                r = self.request(method, path, body="x", token=self.token(self.make_user(role="DRIVER"), "DRIVER"))
                self.assertEqual(r.status, 403)

    def test_other_roles_are_403(self):
        for role in ("PASSENGER", "DRIVER", "PARTNER"):
            tok = self.token(self.make_user(role=role), role=role)
            for method, path in GENERIC_ROUTES:
                with self.subTest(role=role, path=path):
                    r = self.request(method, path, body={"id": new_id()}, token=tok)
                    self.assertEqual(r.status, 403)
                    self.assertEqual(r.json()["statusCode"], 403)

    def test_admin_passes(self):
        for method, path in GENERIC_ROUTES:
            with self.subTest(path=path):
                r = self.request(method, path, body={"id": new_id()}, token=self.admin_token())
                self.assertNotIn(r.status, (401, 403), r)


class ListTable(ServiceTestCase, Fixtures):
    def test_empty_table_is_empty_list(self):
        r = self.request("GET", "/admin/languages", token=self.admin_token())
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("content-type"), "application/json")
        self.assertEqual(r.body, b"[]\n")

    def test_lists_every_row_with_every_column(self):
        a = self.country("Brasil", "BR")
        b = self.country("Portugal & Ilhas", "PT")
        r = self.request("GET", "/admin/countries", token=self.admin_token())
        self.assertEqual(r.status, 200)
        rows = {row["id"]: row for row in r.json()}
        self.assertEqual(set(rows), {a, b})
        self.assertEqual(rows[a], {"id": a, "name": "Brasil", "code": "BR", "updatedAt": OLD_TIME})
        self.assertEqual(rows[b]["name"], "Portugal & Ilhas")
        self.assertIn(b"Portugal \\u0026 Ilhas", r.body)


class ListTableFailure(ServiceTestCase):
    def test_missing_table_is_500_naming_the_table(self):
        self.sql('ALTER TABLE "Language" RENAME TO "LanguageGone"')
        r = self.request("GET", "/admin/languages", token=self.admin_token())
        self.assertEqual(r.status, 500)
        self.assertEqual(r.json(), {
            "message": 'Erro ao listar Language: ERROR: relation "Language" does not exist '
                       "(SQLSTATE 42P01)",
            "statusCode": 500})


class UpdateRow(ServiceTestCase, Fixtures):
    def update(self, path, body):
        return self.request("POST", path, body=body, token=self.admin_token())

    def test_changes_named_columns_and_stamps_updated_at(self):
        cid = self.country()
        r = self.update("/admin/countries/update", {"id": cid, "name": "Brasil Novo"})
        self.assertEqual(r.status, 200)
        row = r.json()
        self.assertEqual((row["id"], row["name"], row["code"]), (cid, "Brasil Novo", "BR"))
        self.assertNotEqual(row["updatedAt"], OLD_TIME)
        self.assertEqual(self.country_row(cid), [("Brasil Novo", "BR")])

    def test_only_id_returns_row_unchanged(self):
        cid = self.country()
        r = self.update("/admin/countries/update", {"id": cid})
        self.assertEqual(r.status, 200)
        self.assertEqual(r.json(), {"id": cid, "name": "Brasil", "code": "BR",
                                    "updatedAt": OLD_TIME})

    def test_null_member_leaves_column_unchanged(self):
        cid = self.country()
        r = self.update("/admin/countries/update", {"id": cid, "name": None, "code": "BRA"})
        self.assertEqual(r.status, 200)
        self.assertEqual(self.country_row(cid), [("Brasil", "BRA")])
        # Nothing left to assign: a plain read.
        r = self.update("/admin/countries/update", {"id": cid, "name": None})
        self.assertEqual(r.status, 200)
        self.assertEqual(r.json()["code"], "BRA")

    def test_id_must_be_text(self):
        cid = self.country()
        for body in ({"id": 12, "name": "X"}, {"name": "X"}, {"id": None}, {"id": ""},
                     {"id": [cid]}, None):
            with self.subTest(body=body):
                r = self.request("POST", "/admin/countries/update",
                                 body="null" if body is None else body, token=self.admin_token())
                self.assertEqual(r.status, 400)
                self.assertEqual(r.json(), {"message": "id necessario", "statusCode": 400})
        self.assertEqual(self.country_row(cid), [("Brasil", "BR")])

    def test_undecodable_body_is_400(self):
        cases = [
            ("x", "unexpected character 'x' at byte 1, where a value should start"),
            ("", "EOF"),
            ("[1]", "expected an object, got a list"),
            ('{"id":"\\udc00"}', "the escape \\udc00 at byte 8 is half of a surrogate pair"),
        ]
        for body, description in cases:
            with self.subTest(body=body):
                r = self.update("/admin/countries/update", body)
                self.assertEqual(r.status, 400)
                self.assertEqual(r.json(), {"message": "JSON invalido: " + description, "statusCode": 400})

    def test_unknown_id_is_500_not_found(self):
        missing = new_id()
        for body in ({"id": missing, "name": "X"}, {"id": missing}):
            with self.subTest(body=body):
                r = self.update("/admin/countries/update", body)
                self.assertEqual(r.status, 500)
                self.assertEqual(r.json()["message"],
                                 "Erro ao atualizar: registro %s nao encontrado" % missing)

    def test_unknown_column_is_500_with_database_error(self):
        cid = self.country()
        r = self.update("/admin/countries/update", {"id": cid, "nope": 1})
        self.assertEqual(r.status, 500)
        self.assertEqual(r.json()["message"],
                         'Erro ao atualizar: ERROR: column "nope" of relation "Country" '
                         "does not exist (SQLSTATE 42703)")

    def test_key_with_double_quote_stays_one_identifier(self):
        cid = self.country()
        for key in ('na"me', 'code" = \'HACK\', "name', 'name" = name, "code'):
            with self.subTest(key=key):
                r = self.update("/admin/countries/update", {"id": cid, key: "X"})
                self.assertEqual(r.status, 500)
                message = r.json()["message"]
                self.assertTrue(message.startswith("Erro ao atualizar: ERROR: column "), message)
                self.assertIn("(SQLSTATE 42703)", message)
        self.assertEqual(self.country_row(cid), [("Brasil", "BR")])

    def test_updated_at_member_is_refused_by_database(self):
        cid = self.country()
        r = self.update("/admin/countries/update", {"id": cid, "updatedAt": "2024-01-01T00:00:00Z"})
        self.assertEqual(r.status, 500)
        message = r.json()["message"]
        self.assertTrue(message.startswith("Erro ao atualizar: ERROR: multiple assignments"),
                        message)

    def test_reference_to_no_row_is_named_in_our_words(self):
        cid = self.country()
        sid = self.state(cid)
        for path, body, message in [("/admin/states/update", {"id": sid, "countryId": new_id()}, "Pais nao encontrado."),
                                    ("/admin/cities/update", {"id": self.city(sid), "stateId": new_id()},
                                     "Estado nao encontrado.")]:
            with self.subTest(path=path):
                r = self.update(path, body)
                self.assertEqual(r.json(), {"message": message, "statusCode": 404})
        self.assertEqual(self.sql('SELECT "countryId" FROM "State" WHERE id = %s', (sid,)), [(cid,)])

    def test_each_bound_table(self):
        country = self.country()
        state = self.state(country)
        city = self.city(state)
        lang = new_id()
        self.sql('INSERT INTO "Language" (id, code, name, "isActive", "isDefault") '
                 "VALUES (%s, 'pt', 'Portugues', true, false)", (lang,))
        cases = [
            ("/admin/states/update", {"id": state, "code": "RJ"}, "code", "RJ"),
            ("/admin/cities/update", {"id": city, "name": "Santos"}, "name", "Santos"),
            # The generic route writes the flags like any other column.
            ("/admin/languages/update", {"id": lang, "isDefault": True}, "isDefault", True),
        ]
        for path, body, key, value in cases:
            with self.subTest(path=path):
                r = self.update(path, body)
                self.assertEqual(r.status, 200, r)
                self.assertEqual(r.json()["id"], body["id"])
                self.assertEqual(r.json()[key], value)
        # A route changes only its own table: a state id is unknown to cities.
        r = self.update("/admin/cities/update", {"id": state, "name": "X"})
        self.assertEqual(r.json()["message"], "Erro ao atualizar: registro %s nao encontrado" % state)


class DeleteRow(ServiceTestCase, Fixtures):
    def delete(self, path, body):
        return self.request("POST", path, body=body, token=self.admin_token())

    def test_delete_returns_last_state_then_404(self):
        cid = self.country("Chile", "CL")
        r = self.delete("/admin/countries/delete", {"id": cid})
        self.assertEqual(r.status, 200)
        self.assertEqual(r.json(), {"id": cid, "name": "Chile", "code": "CL", "updatedAt": OLD_TIME})
        self.assertEqual(self.country_row(cid), [])
        r = self.delete("/admin/countries/delete", {"id": cid})
        self.assertEqual(r.status, 404)
        self.assertEqual(r.body, NOT_FOUND_BODY)

    def test_each_bound_table(self):
        country = self.country()
        state = self.state(country)
        city = self.city(state)
        point = new_id()
        self.sql('INSERT INTO "EnergyPoint" (id, name, lat, lng, "isActive") '
                 "VALUES (%s, 'Posto', -23.5, -46.6, true)", (point,))
        # Children first, so no reference is left behind.
        for path, rid, table in [("/admin/cities/delete", city, "City"),
                                 ("/admin/states/delete", state, "State"),
                                 ("/admin/energy-points/delete", point, "EnergyPoint")]:
            with self.subTest(path=path):
                r = self.delete(path, {"id": rid})
                self.assertEqual(r.status, 200, r)
                self.assertEqual(r.json()["id"], rid)
                self.assertEqual(self.sql('SELECT 1 FROM "%s" WHERE id = %%s' % table, (rid,)), [])
        # A route deletes only from its own table.
        r = self.delete("/admin/states/delete", {"id": country})
        self.assertEqual(r.status, 404)
        self.assertEqual(len(self.country_row(country)), 1)

    def test_referenced_row_is_refused_with_500(self):
        cid = self.country()
        self.state(cid)
        r = self.delete("/admin/countries/delete", {"id": cid})
        self.assertEqual(r.status, 500)
        message = r.json()["message"]
        self.assertTrue(message.startswith('Erro ao excluir: ERROR: update or delete on table '
                                           '"Country" violates foreign key constraint'), message)
        self.assertTrue(message.endswith("(SQLSTATE 23503)"), message)
        self.assertEqual(self.country_row(cid), [("Brasil", "BR")])

    def test_missing_or_empty_id_is_400(self):
        for body in ({}, {"id": ""}, {"id": None}, "null"):
            with self.subTest(body=body):
                r = self.delete("/admin/countries/delete", body)
                self.assertEqual(r.status, 400)
                self.assertEqual(r.json(), {"message": "id necessario", "statusCode": 400})

    def test_id_of_wrong_type_is_a_decoding_error(self):
        cid = self.country()
        for body in ({"id": 5}, {"id": True}, "x", ""):
            with self.subTest(body=body):
                r = self.delete("/admin/countries/delete", body)
                self.assertEqual(r.status, 400)
                self.assertTrue(r.json()["message"].startswith("JSON invalido: "), r)
        self.assertEqual(len(self.country_row(cid)), 1)

    def test_id_is_a_parameter_not_sql(self):
        cid = self.country()
        r = self.delete("/admin/countries/delete", {"id": "x' OR '1'='1"})
        self.assertEqual(r.status, 404)
        self.assertEqual(len(self.country_row(cid)), 1)


if __name__ == "__main__":
    unittest.main()
