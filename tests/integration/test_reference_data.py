"""Reference data: countries, states and cities, the energy points with their
public list, and the languages with their one default."""

import re
import unittest
import uuid

from harness import ServiceTestCase

UNAUTHORIZED = {"message": "Token invalido ou ausente.", "statusCode": 401}
NOT_FOUND = {"message": "", "statusCode": 404}
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
OLD_TIME = "2020-01-02T03:04:05.678Z"

ADMIN_ROUTES = [
    ("GET", "/admin/states"),
    ("GET", "/admin/cities"),
    ("POST", "/admin/countries/create"),
    ("POST", "/admin/states/create"),
    ("POST", "/admin/cities/create"),
    ("POST", "/admin/energy-points/create"),
    ("POST", "/admin/energy-points/update"),
    ("POST", "/admin/energy-points/toggle"),
    ("POST", "/admin/languages/create"),
    ("POST", "/admin/languages/delete"),
    ("POST", "/admin/languages/set-default"),
]


def new_id():
    return str(uuid.uuid4())


class Gate(ServiceTestCase):
    def test_admin_routes_refuse_missing_token_and_other_roles(self):
        # A real user: a subject that is no user is refused 401 once looked up.
        passenger = self.token(self.make_user(), role="PASSENGER")
        for method, path in ADMIN_ROUTES:
            with self.subTest(path=path):
                r = self.request(method, path, body={"id": new_id()})
                self.assertEqual((r.status, r.json()), (401, UNAUTHORIZED))
                r = self.request(method, path, body="not json", token=passenger)
                self.assertEqual(r.status, 403)
                self.assertEqual(r.json()["statusCode"], 403)
        # Nothing was written by the refused requests.
        for table in ("Country", "State", "City", "EnergyPoint", "Language"):
            self.assertEqual(self.sql('SELECT count(*) FROM "%s"' % table), [(0,)], table)

    def test_public_energy_points_need_no_token(self):
        r = self.request("GET", "/energy-points")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.body, b"[]\n")


class Geography(ServiceTestCase):
    def post(self, path, body):
        return self.request("POST", path, body=body, token=self.admin_token())

    def create(self, path, body):
        r = self.post(path, body)
        self.assertEqual(r.status, 201, r)
        return r.json()

    def test_create_country_state_city(self):
        country = self.create("/admin/countries/create", {"name": "Brasil", "code": "BR"})
        self.assertRegex(country["id"], UUID4)
        self.assertEqual((country["name"], country["code"]), ("Brasil", "BR"))
        self.assertIn("updatedAt", country)
        state = self.create("/admin/states/create",
                            {"name": "Sao Paulo", "code": "SP", "countryId": country["id"]})
        self.assertRegex(state["id"], UUID4)
        self.assertEqual(state["countryId"], country["id"])
        city = self.create("/admin/cities/create", {"name": "Campinas", "stateId": state["id"]})
        self.assertEqual((city["name"], city["stateId"]), ("Campinas", state["id"]))
        self.assertEqual(self.sql('SELECT name FROM "City" WHERE id = %s', (city["id"],)),
                         [("Campinas",)])

    def test_each_creation_has_a_new_id(self):
        ids = {self.create("/admin/countries/create", {"name": "X", "code": "X"})["id"]
               for _ in range(3)}
        self.assertEqual(len(ids), 3)

    def test_unknown_parent_is_named_in_our_words(self):
        for path, body, message in [
                ("/admin/states/create", {"name": "S", "code": "S", "countryId": new_id()}, "Pais nao encontrado."),
                ("/admin/cities/create", {"name": "C", "stateId": new_id()}, "Estado nao encontrado."),
                # An absent reference is the empty text, which names no row either.
                ("/admin/cities/create", {"name": "C"}, "Estado nao encontrado.")]:
            with self.subTest(path=path, body=body):
                r = self.post(path, body)
                self.assertEqual(r.json(), {"message": message, "statusCode": 404})
        self.assertEqual(self.sql('SELECT count(*) FROM "City" WHERE name = %s', ("C",)), [(0,)])

    def test_creation_body_errors(self):
        cases = [("/admin/countries/create", {"name": 5}),
                 ("/admin/states/create", {"countryId": ["x"]}),
                 ("/admin/cities/create", "x")]
        for path, body in cases:
            with self.subTest(path=path):
                r = self.post(path, body)
                self.assertEqual(r.status, 400)
                self.assertTrue(r.json()["message"].startswith("JSON invalido: "), r)

    def test_lists_attach_the_parent_row(self):
        country = self.create("/admin/countries/create", {"name": "Argentina", "code": "AR"})
        states = [self.create("/admin/states/create",
                              {"name": n, "code": n[:2], "countryId": country["id"]})
                  for n in ("Cordoba", "Mendoza")]
        city = self.create("/admin/cities/create", {"name": "Rosario", "stateId": states[0]["id"]})

        r = self.request("GET", "/admin/states", token=self.admin_token())
        self.assertEqual(r.status, 200)
        listed = {s["id"]: s for s in r.json()}
        for state in states:
            self.assertEqual(listed[state["id"]], dict(state, country=country))

        r = self.request("GET", "/admin/cities", token=self.admin_token())
        self.assertEqual(r.status, 200)
        listed = {c["id"]: c for c in r.json()}
        # The state of a city comes without its country.
        self.assertEqual(listed[city["id"]], dict(city, state=states[0]))
        self.assertNotIn("country", listed[city["id"]]["state"])


class EmptyGeography(ServiceTestCase):
    def test_empty_lists(self):
        for path in ("/admin/states", "/admin/cities"):
            r = self.request("GET", path, token=self.admin_token())
            self.assertEqual((r.status, r.body), (200, b"[]\n"), path)


class EnergyPoints(ServiceTestCase):
    def post(self, path, body):
        return self.request("POST", path, body=body, token=self.admin_token())

    def create(self, **fields):
        body = {"name": "Posto Central", "description": "24h", "lat": "-23.55", "lng": "-46.63",
                "address": "Av. Paulista, 1000", "type": "Publico"}
        body.update(fields)
        r = self.post("/admin/energy-points/create", body)
        self.assertEqual(r.status, 201, r)
        return r.json()

    def public_ids(self):
        r = self.request("GET", "/energy-points")
        self.assertEqual(r.status, 200)
        return {p["id"] for p in r.json()}

    def stored(self, pid, cols="lat, lng"):
        return self.sql('SELECT %s FROM "EnergyPoint" WHERE id = %%s' % cols, (pid,))

    def test_create_stores_numbers_and_is_active(self):
        point = self.create()
        self.assertRegex(point["id"], UUID4)
        self.assertEqual((point["lat"], point["lng"], point["isActive"]), (-23.55, -46.63, True))
        self.assertEqual((point["name"], point["description"], point["address"], point["type"]),
                         ("Posto Central", "24h", "Av. Paulista, 1000", "Publico"))
        self.assertEqual(self.stored(point["id"]), [(-23.55, -46.63)])

    def test_create_with_unreadable_coordinates_stores_zero(self):
        for lat in ("abc", "-23,55", "", " -23.5", "NaN", "Inf", "1e999"):
            with self.subTest(lat=lat):
                point = self.create(lat=lat)
                self.assertEqual((point["lat"], point["lng"]), (0, -46.63))
        # Every stored point can still be listed.
        self.assertEqual(self.request("GET", "/energy-points").status, 200)

    def test_create_with_coordinates_as_json_numbers_is_400(self):
        before = self.sql('SELECT count(*) FROM "EnergyPoint"')
        r = self.post("/admin/energy-points/create", {"name": "P", "lat": -23.5, "lng": "-46.6"})
        self.assertEqual(r.status, 400)
        self.assertTrue(r.json()["message"].startswith("JSON invalido: "), r)
        self.assertEqual(self.sql('SELECT count(*) FROM "EnergyPoint"'), before)

    def test_toggle_hides_and_shows_on_public_list(self):
        point = self.create()
        self.assertIn(point["id"], self.public_ids())
        r = self.post("/admin/energy-points/toggle", {"id": point["id"], "isActive": False})
        self.assertEqual(r.status, 200)
        self.assertEqual(r.json()["isActive"], False)
        self.assertNotIn(point["id"], self.public_ids())
        r = self.post("/admin/energy-points/toggle", {"id": point["id"], "isActive": True})
        self.assertEqual((r.status, r.json()["isActive"]), (200, True))
        self.assertIn(point["id"], self.public_ids())

    def test_toggle_without_flag_switches_off_and_keeps_updated_at(self):
        point = self.create()
        self.sql('UPDATE "EnergyPoint" SET "updatedAt" = %s WHERE id = %s', (OLD_TIME, point["id"]))
        r = self.post("/admin/energy-points/toggle", {"id": point["id"]})
        self.assertEqual(r.status, 200)
        self.assertEqual((r.json()["isActive"], r.json()["updatedAt"]), (False, OLD_TIME))

    def test_toggle_unknown_point_is_404(self):
        for body in ({"id": new_id(), "isActive": True}, {}):
            r = self.post("/admin/energy-points/toggle", body)
            self.assertEqual((r.status, r.json()), (404, NOT_FOUND), body)
        r = self.post("/admin/energy-points/toggle", {"id": new_id(), "isActive": "yes"})
        self.assertEqual(r.status, 400)

    def test_update_takes_coordinates_as_numbers_or_texts(self):
        point = self.create()
        for lat in (-23.5, "-23.5"):
            with self.subTest(lat=lat):
                self.sql('UPDATE "EnergyPoint" SET lat = 0 WHERE id = %s', (point["id"],))
                r = self.post("/admin/energy-points/update", {"id": point["id"], "lat": lat})
                self.assertEqual(r.status, 200, r)
                self.assertEqual(r.json()["lat"], -23.5)
                self.assertEqual(self.stored(point["id"]), [(-23.5, -46.63)])

    def test_update_drops_unreadable_coordinates_and_applies_the_rest(self):
        point = self.create()
        self.sql('UPDATE "EnergyPoint" SET "updatedAt" = %s WHERE id = %s', (OLD_TIME, point["id"]))
        r = self.post("/admin/energy-points/update",
                      {"id": point["id"], "lat": "norte", "lng": True, "name": "Novo Nome"})
        self.assertEqual(r.status, 200, r)
        row = r.json()
        self.assertEqual((row["lat"], row["lng"], row["name"]), (-23.55, -46.63, "Novo Nome"))
        self.assertNotEqual(row["updatedAt"], OLD_TIME)

    def test_update_with_only_unreadable_coordinates_is_a_plain_read(self):
        point = self.create()
        self.sql('UPDATE "EnergyPoint" SET "updatedAt" = %s WHERE id = %s', (OLD_TIME, point["id"]))
        r = self.post("/admin/energy-points/update", {"id": point["id"], "lat": "NaN"})
        self.assertEqual(r.status, 200)
        self.assertEqual((r.json()["lat"], r.json()["updatedAt"]), (-23.55, OLD_TIME))

    def test_update_errors(self):
        point = self.create()
        for body in ({"name": "X"}, {"id": ""}, {"id": 7}, {"id": None}):
            with self.subTest(body=body):
                r = self.post("/admin/energy-points/update", body)
                self.assertEqual(r.json(), {"message": "id necessario", "statusCode": 400})
        missing = new_id()
        r = self.post("/admin/energy-points/update", {"id": missing, "name": "X"})
        self.assertEqual(r.json(), {"message": "Erro: registro %s nao encontrado" % missing,
                                    "statusCode": 500})
        r = self.post("/admin/energy-points/update", {"id": point["id"], "nope": 1})
        self.assertEqual(r.json(), {
            "message": 'Erro: ERROR: column "nope" of relation "EnergyPoint" does not exist '
                       "(SQLSTATE 42703)",
            "statusCode": 500})

    def test_public_list_shows_active_points_only(self):
        active = self.create(name="Ativo")
        inactive = self.create(name="Inativo")
        self.sql('UPDATE "EnergyPoint" SET "isActive" = false WHERE id = %s', (inactive["id"],))
        r = self.request("GET", "/energy-points")
        listed = {p["id"]: p for p in r.json()}
        self.assertEqual(listed[active["id"]], active)
        self.assertNotIn(inactive["id"], listed)
        self.assertTrue(all(p["isActive"] for p in listed.values()))


class Languages(ServiceTestCase):
    def post(self, path, body):
        return self.request("POST", path, body=body, token=self.admin_token())

    def create(self, **body):
        body.setdefault("code", "pt-BR")
        body.setdefault("name", "Portugues")
        r = self.post("/admin/languages/create", body)
        self.assertEqual(r.status, 201, r)
        return r.json()

    def flags(self):
        return dict((i, (a, d)) for i, a, d in
                    self.sql('SELECT id, "isActive", "isDefault" FROM "Language"'))

    def template(self, language_id):
        self.sql('INSERT INTO "NotificationTemplate" (id, key, title, body, "languageId") '
                 "VALUES (%s, 'k', 't', 'b', %s)", (new_id(), language_id))

    def test_create_is_never_default(self):
        lang = self.create()
        self.assertRegex(lang["id"], UUID4)
        self.assertEqual((lang["code"], lang["name"], lang["isActive"], lang["isDefault"]),
                         ("pt-BR", "Portugues", True, False))
        self.assertEqual(self.create(isActive=False)["isActive"], False)
        self.assertEqual(self.create(isActive=None)["isActive"], True)
        self.assertEqual(self.create(isDefault=True)["isDefault"], False)
        r = self.post("/admin/languages/create", {"code": "en", "isActive": "sim"})
        self.assertEqual(r.status, 400)

    def test_set_default_makes_one_active_default(self):
        first, second = self.create(code="pt"), self.create(code="en", isActive=False)
        r = self.post("/admin/languages/set-default", {"id": first["id"]})
        self.assertEqual(r.status, 200)
        r = self.post("/admin/languages/set-default", {"id": second["id"]})
        self.assertEqual(r.status, 200)
        self.assertEqual((r.json()["id"], r.json()["isActive"], r.json()["isDefault"]),
                         (second["id"], True, True))
        flags = self.flags()
        self.assertEqual(flags[second["id"]], (True, True))
        self.assertEqual([i for i, (_, d) in flags.items() if d], [second["id"]])

    def test_set_default_unknown_id_is_404_and_leaves_no_default(self):
        lang = self.create()
        self.assertEqual(self.post("/admin/languages/set-default", {"id": lang["id"]}).status, 200)
        r = self.post("/admin/languages/set-default", {"id": new_id()})
        self.assertEqual((r.status, r.json()), (404, NOT_FOUND))
        self.assertFalse(any(d for _, d in self.flags().values()))

    def test_default_cannot_be_deleted(self):
        lang = self.create()
        self.post("/admin/languages/set-default", {"id": lang["id"]})
        r = self.post("/admin/languages/delete", {"id": lang["id"]})
        self.assertEqual(r.json(), {"message": "Nao pode excluir idioma padrao.", "statusCode": 400})
        self.assertIn(lang["id"], self.flags())

    def test_delete_returns_the_row_then_404(self):
        lang = self.create(code="es", name="Espanol")
        r = self.post("/admin/languages/delete", {"id": lang["id"]})
        self.assertEqual((r.status, r.json()), (200, lang))
        self.assertNotIn(lang["id"], self.flags())
        r = self.post("/admin/languages/delete", {"id": lang["id"]})
        self.assertEqual((r.status, r.json()), (404, NOT_FOUND))

    def test_delete_unknown_or_missing_id_is_404(self):
        for body in ({"id": new_id()}, {}, None):
            r = self.post("/admin/languages/delete", "null" if body is None else body)
            self.assertEqual((r.status, r.json()), (404, NOT_FOUND), body)

    def test_delete_refused_by_templates_is_404_and_keeps_the_language(self):
        lang = self.create()
        self.template(lang["id"])
        r = self.post("/admin/languages/delete", {"id": lang["id"]})
        self.assertEqual((r.status, r.json()), (404, NOT_FOUND))
        self.assertIn(lang["id"], self.flags())

    def test_body_errors(self):
        for path in ("/admin/languages/delete", "/admin/languages/set-default"):
            r = self.post(path, {"id": 3})
            self.assertEqual(r.status, 400, path)
            self.assertTrue(r.json()["message"].startswith("JSON invalido: "), path)


if __name__ == "__main__":
    unittest.main()
