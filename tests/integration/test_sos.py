"""SOS alerts: the stored alert and the notification to every administrator."""

import unittest
import uuid

from harness import ServiceTestCase
from realtime_listener import Listener

ALERT_KEYS = ["createdAt", "description", "id", "lat", "lng", "resolved", "type", "userId"]


class SosFixture(ServiceTestCase):
    def sos(self, user, token=None, **fields):
        body = {"userId": user}
        body.update(fields)
        return self.request("POST", "/notifications/sos", body, token=token or self.token(user))

    def alert_row(self, alert_id):
        return self.sql('SELECT "userId", type, description, lat, lng, resolved FROM "SafetyAlert" WHERE id = %s',
                        (alert_id,))


class SosWithThreeAdminsTest(SosFixture):
    def setUp(self):
        self.sql('DELETE FROM "Notification"')
        self.sql('DELETE FROM "SafetyAlert"')
        self.sql('DELETE FROM "User"')
        self.user = self.make_user(name="Ana")
        self.admins = [self.make_user(role="ADMIN") for _ in range(3)]

    def listen(self, user, role):
        listener = Listener(self.service.port, user, self.token(user, role=role))
        self.addCleanup(listener.close)
        return listener

    def admin_notifications(self):
        return sorted(self.sql('SELECT "userId", title, message FROM "Notification"'))

    def test_every_admin_is_notified_live_and_the_alert_is_stored(self):
        listeners = [self.listen(a, "ADMIN") for a in self.admins]
        user_listener = self.listen(self.user, "PASSENGER")
        r = self.sos(self.user, message="Socorro", lat=-23.55, lng=-46.63)
        self.assertEqual(r.status, 201, r.text)
        reply = r.json()
        self.assertEqual(sorted(reply), ["alert", "notifiedAdmins"])
        self.assertEqual(reply["notifiedAdmins"], 3)
        alert = reply["alert"]
        self.assertEqual(sorted(alert), ALERT_KEYS)
        self.assertEqual((alert["userId"], alert["type"], alert["description"], alert["lat"], alert["lng"],
                          alert["resolved"]), (self.user, "SOS", "Socorro", -23.55, -46.63, False))

        for admin, listener in zip(self.admins, listeners):
            note = listener.notes_until("ALERTA SOS")[-1]
            self.assertEqual((note["userId"], note["message"], note["read"]),
                             (admin, "Usuario acionou SOS! Socorro", False))
            self.assertIn("id", note)
        self.assertEqual(self.admin_notifications(),
                         sorted((a, "ALERTA SOS", "Usuario acionou SOS! Socorro") for a in self.admins))
        # The user who raised it is not told: the next thing it receives is a later marker.
        marker = self.request("POST", "/notifications/create", {"userId": self.user, "title": "marcador"},
                              token=self.token(self.admins[0], role="ADMIN"))
        self.assertEqual(marker.status, 201)
        self.assertEqual([n["title"] for n in user_listener.notes_until("marcador")], ["marcador"])

    def test_message_and_position_are_optional(self):
        cases = [
            ("nothing sent", {}, ("SOS ativado.", None, None), "Usuario acionou SOS! "),
            ("null position", {"lat": None, "lng": None, "message": ""}, ("SOS ativado.", None, None),
             "Usuario acionou SOS! "),
            ("zero position", {"lat": 0, "lng": 0, "message": "  "}, ("  ", 0.0, 0.0), "Usuario acionou SOS!   "),
        ]
        for name, fields, (description, lat, lng), text in cases:
            with self.subTest(name):
                self.sql('DELETE FROM "Notification"')
                r = self.sos(self.user, **fields)
                self.assertEqual(r.status, 201, r.text)
                alert = r.json()["alert"]
                self.assertEqual((alert["description"], alert["lat"], alert["lng"]), (description, lat, lng))
                self.assertEqual(self.alert_row(alert["id"]), [(self.user, "SOS", description, lat, lng, False)])
                self.assertEqual({m for _, _, m in self.admin_notifications()}, {text})

    def test_an_admin_raising_sos_is_notified_too(self):
        r = self.sos(self.admins[0], token=self.token(self.admins[0], role="ADMIN"), message="eu")
        self.assertEqual((r.status, r.json()["notifiedAdmins"]), (201, 3), r.text)
        self.assertEqual([a for a, _, _ in self.admin_notifications()], sorted(self.admins))

    def test_access(self):
        other = self.make_user()
        cases = [
            ("no token", "", 401, "Token invalido ou ausente."),
            ("someone else's userId", self.token(other), 403, "Acesso negado."),
            ("a driver for someone else", self.token(other, role="DRIVER"), 403, "Acesso negado."),
        ]
        for name, token, status, message in cases:
            with self.subTest(name):
                r = self.request("POST", "/notifications/sos", {"userId": self.user, "message": "x"},
                                 token=token or None)
                self.assertEqual((r.status, r.json()["message"]), (status, message))
        self.assertEqual(self.sql('SELECT count(*) FROM "SafetyAlert"'), [(0,)])
        self.assertEqual(self.sql('SELECT count(*) FROM "Notification"'), [(0,)])
        r = self.sos(self.user, token=self.token(self.admins[1], role="ADMIN"))
        self.assertEqual(r.status, 201, r.text)

    def test_alert_for_an_unknown_user_notifies_nobody(self):
        ghost = str(uuid.uuid4())
        r = self.sos(ghost, token=self.token(ghost, role="ADMIN"))
        self.assertEqual(r.json(), {"message": "Usuario nao encontrado.", "statusCode": 404})
        self.assertEqual(self.sql('SELECT count(*) FROM "Notification"'), [(0,)])


class SosWithoutAdminsTest(SosFixture):
    def test_alert_is_stored_and_nobody_is_notified(self):
        user = self.make_user(role="DRIVER")
        r = self.sos(user, token=self.token(user, role="DRIVER"))
        self.assertEqual(r.status, 201, r.text)
        reply = r.json()
        self.assertEqual(reply["notifiedAdmins"], 0)
        self.assertEqual(self.alert_row(reply["alert"]["id"]), [(user, "SOS", "SOS ativado.", None, None, False)])
        self.assertEqual(self.sql('SELECT count(*) FROM "Notification"'), [(0,)])


if __name__ == "__main__":
    unittest.main()
