"""The API description: the service serves the one it was built with, and
the harness's reply check (api_description.py), on a small description,
fails replies that drift from it and passes replies that follow it."""

import json
import unittest

import yaml

import api_description
from api_description import ReplyCheck
from harness import ServiceTestCase

FIXTURE = yaml.safe_load("""
openapi: 3.1.0
x-transport-replies:
  '404':
    description: no such path
    content:
      text/plain:
        schema: {type: string, const: "404 page not found\\n"}
  '405':
    description: another method
  '413':
    description: body too large
    content:
      application/json:
        schema: {$ref: '#/components/schemas/Error'}
paths:
  /wallet:
    get:
      responses:
        '200':
          description: the wallet with its owner
          content:
            application/json:
              schema:
                $ref: '#/components/schemas/WalletColumns'
                properties:
                  owner: {type: string}
                required: [owner]
                unevaluatedProperties: {$ref: '#/components/schemas/OtherColumn'}
        '401': {$ref: '#/components/responses/Unauthorized'}
  /banner:
    get:
      responses:
        '200':
          description: text
          content:
            text/plain:
              schema: {type: string, const: running}
        '204':
          description: nothing
components:
  schemas:
    Error:
      type: object
      required: [message, statusCode]
      additionalProperties: false
      properties:
        message: {type: string}
        statusCode: {type: integer}
    OtherColumn:
      description: a column beyond those described
    WalletColumns:
      type: object
      required: [id, balance, updatedAt]
      properties:
        id: {type: string}
        balance: {type: number}
        pixKey: {type: [string, 'null']}
        updatedAt: {type: string, format: date-time}
  responses:
    Unauthorized:
      description: no token
      content:
        application/json:
          schema: {$ref: '#/components/schemas/Error'}
""")

ROUTES = [("GET", "/wallet"), ("GET", "/banner"), ("POST", "/wallet/deposit")]

WALLET = {"id": "w1", "balance": 12.5, "pixKey": None, "updatedAt": "2026-03-01T12:00:00.000Z",
          "owner": "u1"}
JSON = "application/json; charset=utf-8"


def body(value):
    return json.dumps(value).encode()


def changed(**keys):
    out = dict(WALLET)
    for k, v in keys.items():
        if v is ...:
            del out[k]
        else:
            out[k] = v
    return out


class ReplyCheckTest(unittest.TestCase):
    def setUp(self):
        self.check = ReplyCheck(FIXTURE, ROUTES, strict=True)

    def test_replies_that_follow_the_description_pass(self):
        cases = [
            ("GET", "/wallet", 200, JSON, body(WALLET)),
            ("GET", "/wallet?x=1", 200, "application/json", body(changed(pixKey="chave@pix"))),
            ("GET", "/wallet", 401, JSON, body({"message": "Token invalido ou ausente.", "statusCode": 401})),
            ("GET", "/wallet", 413, JSON, body({"message": "Corpo grande", "statusCode": 413})),
            ("GET", "/banner", 200, "text/plain; charset=utf-8", b"running"),
            ("GET", "/banner", 204, None, b""),
            # Not routes: the HTTP layer's replies.
            ("GET", "/nope", 404, "text/plain; charset=utf-8", b"404 page not found\n"),
            ("POST", "/banner", 405, None, b""),
            # The realtime endpoint: left to api/asyncapi.yaml.
            ("GET", "/socket.io/", 400, JSON, b'{"code":0,"message":"Transport unknown"}'),
        ]
        for method, path, status, ctype, data in cases:
            with self.subTest(path=path, status=status):
                self.check.check(method, path, status, ctype, data)

    def test_drifted_replies_fail_naming_route_status_and_fault(self):
        cases = [
            ("renamed key", 200, JSON, body(changed(balance=..., saldo=12.5)), "'balance' is a required property"),
            ("number as text", 200, JSON, body(changed(balance="12.5")), "'12.5' is not of type 'number'"),
            ("extra key", 200, JSON, body(changed(extra=1)), "extra"),
            ("not RFC 3339", 200, JSON, body(changed(updatedAt="01/03/2026 12:00")), "date-time"),
            ("undescribed status", 500, JSON, body({"message": "x", "statusCode": 500}), "status 500"),
            ("other content type", 200, "text/html", b"<p>", "content type"),
            ("not JSON", 200, JSON, b"{oops", "not JSON"),
            ("transport reply body", 413, JSON, body({"message": "x"}), "'statusCode' is a required property"),
            ("error via shared response", 401, JSON, body({"message": "x", "statusCode": "401"}), "'401'"),
        ]
        for name, status, ctype, data, expected in cases:
            with self.subTest(name):
                with self.assertRaises(AssertionError) as caught:
                    self.check.check("GET", "/wallet", status, ctype, data)
                text = str(caught.exception)
                self.assertIn("GET /wallet -> %d" % status, text)
                self.assertIn(expected, text)

    def test_replies_to_requests_that_are_no_route_must_be_the_http_layers(self):
        cases = [
            ("POST", "/banner", 404, JSON, body({"message": "", "statusCode": 404}), "content type"),
            ("GET", "/nope", 404, "text/plain", b"not here", "'404 page not found\\n' was expected"),
            ("POST", "/banner", 405, "text/plain", b"nope", "no content"),
            ("GET", "/nope", 500, JSON, body({"message": "x", "statusCode": 500}), "none of the HTTP layer's"),
        ]
        for method, path, status, ctype, data, expected in cases:
            with self.subTest(path=path, status=status):
                with self.assertRaises(AssertionError) as caught:
                    self.check.check(method, path, status, ctype, data)
                self.assertIn("%s %s -> %d" % (method, path, status), str(caught.exception))
                self.assertIn(expected, str(caught.exception))

    def test_other_columns_pass_only_where_the_database_may_hold_them(self):
        wider = body(changed(legacyRef="importado"))
        with self.assertRaisesRegex(AssertionError, "legacyRef"):
            self.check.check("GET", "/wallet", 200, JSON, wider)
        open_rows = ReplyCheck(FIXTURE, ROUTES, strict=True, other_columns=True)
        open_rows.check("GET", "/wallet", 200, JSON, wider)
        # Described keys stay checked as strictly.
        with self.assertRaisesRegex(AssertionError, "'12.5' is not of type 'number'"):
            open_rows.check("GET", "/wallet", 200, JSON, body(changed(legacyRef=1, balance="12.5")))

    def test_uuid_format_is_a_hint(self):
        doc = yaml.safe_load(yaml.safe_dump(FIXTURE))
        doc["components"]["schemas"]["WalletColumns"]["properties"]["id"]["format"] = "uuid"
        ReplyCheck(doc, ROUTES).check("GET", "/wallet", 200, JSON, body(WALLET))

    def test_body_where_none_is_described_fails(self):
        with self.assertRaisesRegex(AssertionError, "no content"):
            self.check.check("GET", "/banner", 204, JSON, b"{}")

    def test_undescribed_route_fails_only_when_strict(self):
        with self.assertRaisesRegex(AssertionError, "POST /wallet/deposit -> 200: the route is not described"):
            self.check.check("POST", "/wallet/deposit", 200, JSON, b"{}")
        ReplyCheck(FIXTURE, ROUTES, strict=False).check("POST", "/wallet/deposit", 200, JSON, b"{}")


class ServedDescriptionTest(ServiceTestCase):
    def test_served_description_is_the_source_as_json(self):
        r = self.request("GET", "/openapi.json")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "application/json")
        self.assertEqual(r.json(), api_description.load())


if __name__ == "__main__":
    unittest.main()
