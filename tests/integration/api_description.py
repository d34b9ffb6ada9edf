"""Checks the service's replies against its API description (api/openapi.yaml).

The harness hands every reply of a route to ReplyCheck.check(); a reply the
description does not allow raises AssertionError in the test that received
it. What is checked, for a request whose method and path (query string
stripped) are a route of the service:

  - the route is an operation of the description (when strict; see below);
  - the status is one of the operation's responses, or one of the statuses
    the HTTP layer gives on any route (the top-level x-transport-replies);
  - the Content-Type is one the response lists (a response without content
    must come without a body);
  - the body validates against the response's schema (JSON Schema 2020-12,
    the dialect of OpenAPI 3.1; $refs resolve inside the whole document).

A request that is not a route (an unknown path, another method, OPTIONS) is
answered by the HTTP layer: its reply must be one of x-transport-replies,
checked the same way. The realtime endpoint (x-realtime's path) is left
alone: api/asyncapi.yaml describes it.

Rows: the description lets a row carry columns beyond those it lists (the
OtherColumn schema, as additionalProperties or unevaluatedProperties). The
test databases hold exactly our schema, so by default the check closes those
rows: a key that no schema describes fails. other_columns=True keeps them
open, for a database that holds more columns.

`format` is checked for date-time only: `format: uuid` marks ids the
service generates, a hint that rows written by other tools need not follow.

Environment:
  VELMIO_API_STRICT   1 (default): a route that the description lacks fails;
                      0: such replies go unchecked (while the description is
                      being written).
"""

import copy
import json
import os
import re
import sys

import jsonschema

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(_HERE)), "scripts"))
import openapi_doc  # noqa: E402  (scripts/openapi_doc.py)

# RFC 3339 date-time, as the format keyword means it (the library checks
# it only with an optional package installed).
_RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$")
_FORMATS = jsonschema.FormatChecker(())
_FORMATS.checks("date-time")(lambda text: not isinstance(text, str) or bool(_RFC3339.match(text)))

_METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")

OTHER_COLUMN = "#/components/schemas/OtherColumn"


def closed_rows(doc):
    """A copy of doc in which no row takes a column beyond those described:
    every additionalProperties or unevaluatedProperties that admits an
    OtherColumn admits nothing."""
    def walk(node):
        if isinstance(node, dict):
            for key, value in node.items():
                if key in ("additionalProperties", "unevaluatedProperties") \
                        and isinstance(value, dict) and value.get("$ref") == OTHER_COLUMN:
                    node[key] = False
                else:
                    walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)
    doc = copy.deepcopy(doc)
    walk(doc)
    return doc


def strict_from_environment():
    return os.environ.get("VELMIO_API_STRICT", "1") != "0"


def _media_type(content_type):
    return (content_type or "").split(";")[0].strip().lower()


def _is_json(media_type):
    return media_type == "application/json" or media_type.endswith("+json")


class ReplyCheck:
    """doc: the description as a dict. routes: (method, path) pairs of the
    service's route table, or None to treat every described operation as the
    routes (undescribed routes then cannot be told from unknown paths).
    other_columns: rows may carry columns the description does not list."""

    def __init__(self, doc, routes=None, strict=True, other_columns=False):
        self.doc = doc = doc if other_columns else closed_rows(doc)
        self.strict = strict
        self.routes = None if routes is None else {(m.upper(), p) for m, p in routes}
        self.transport = doc.get("x-transport-replies") or {}
        self.realtime_path = (doc.get("x-realtime") or {}).get("path") or "/socket.io/"
        self._resolver = jsonschema.RefResolver("", doc)
        self._validators = {}
        self._passed = set()

    def operation(self, method, path):
        item = (self.doc.get("paths") or {}).get(path)
        if not isinstance(item, dict):
            return None
        return item.get(method.lower())

    def is_route(self, method, path):
        if self.routes is not None:
            return (method.upper(), path) in self.routes
        return self.operation(method, path) is not None

    def check(self, method, target, status, content_type, body):
        """Raises AssertionError when this reply breaks the description."""
        path = target.split("?", 1)[0]
        where = "%s %s -> %d" % (method.upper(), path, status)
        if not self.is_route(method, path):
            # Without the route table, an undescribed route cannot be told
            # from an unknown path.
            if self.routes is None or path.startswith(self.realtime_path):
                return
            response = self.transport.get(str(status))
            if response is None:
                raise AssertionError("%s: the request is no route, and the status is none of the HTTP "
                                     "layer's (x-transport-replies: %s)"
                                     % (where, ", ".join(sorted(self.transport))))
            self._check_body(where, self.deref(response), content_type, body)
            return
        op = self.operation(method, path)
        if op is None:
            if self.strict:
                raise AssertionError("%s: the route is not described in api/openapi.yaml" % where)
            return
        response = self._response(op, status)
        if response is None:
            raise AssertionError("%s: status %d is not described for this operation (described: %s)"
                                 % (where, status, ", ".join(sorted(op.get("responses") or {}))))
        self._check_body(where, response, content_type, body)

    def _check_body(self, where, response, content_type, body):
        content = response.get("content") or {}
        media = _media_type(content_type)
        if not content:
            if body:
                raise AssertionError("%s: the description gives no content, the reply has a %s body: %r"
                                     % (where, media or "untyped", body[:200]))
            return
        entry = content.get(media) or content.get(media.split("/")[0] + "/*") or content.get("*/*")
        if entry is None:
            raise AssertionError("%s: content type %r is not described (described: %s)"
                                 % (where, content_type, ", ".join(sorted(content))))
        schema = entry.get("schema")
        if schema is None:
            return
        text = body.decode("utf-8") if isinstance(body, bytes) else body
        # The same body against the same schema passes again (many replies
        # are the same error text): skip the validator's work.
        key = (id(schema), media, text)
        if key in self._passed:
            return
        if _is_json(media):
            try:
                value = json.loads(text)
            except ValueError as e:
                raise AssertionError("%s: the body is not JSON (%s): %r" % (where, e, text[:200]))
        else:
            value = text
        errors = sorted(self._validator(schema).iter_errors(value), key=_error_rank)
        if errors:
            raise AssertionError("%s: the body does not match the description:\n%s\n  body: %s"
                                 % (where, "\n".join(_error_line(e) for e in errors[:5]), text[:600]))
        if len(self._passed) > 20000:
            self._passed.clear()
        self._passed.add(key)

    def _response(self, op, status):
        responses = op.get("responses") or {}
        for key in (str(status), "%dXX" % (status // 100), "%dxx" % (status // 100), "default"):
            if key in responses:
                return self.deref(responses[key])
        if str(status) in self.transport:
            return self.deref(self.transport[str(status)])
        return None

    def deref(self, node):
        """node with its $refs followed (a response object, say)."""
        while isinstance(node, dict) and "$ref" in node:
            _, node = self._resolver.resolve(node["$ref"])
        return node

    def _validator(self, schema):
        # Keyed by identity: the schemas are parts of self.doc, which lives
        # as long as this object.
        v = self._validators.get(id(schema))
        if v is None:
            v = jsonschema.Draft202012Validator(schema, resolver=self._resolver,
                                                format_checker=_FORMATS)
            self._validators[id(schema)] = v
        return v


def _error_rank(error):
    # A key that fails its own schema also counts as unevaluated: name the
    # real fault first, deepest first.
    return (error.validator in ("unevaluatedProperties", "unevaluatedItems"),
            -len(error.absolute_path), error.message)


def _error_line(error):
    at = "$" + "".join("[%d]" % p if isinstance(p, int) else ".%s" % p for p in error.absolute_path)
    return "  at %s: %s (schema path %s)" % (
        at, error.message, "/".join(str(p) for p in error.absolute_schema_path))


def operations(doc):
    """(method, path, operation) for every operation of the description."""
    for path, item in (doc.get("paths") or {}).items():
        for method in _METHODS:
            if isinstance(item, dict) and method in item:
                yield method.upper(), path, item[method]


def load(path=None):
    return openapi_doc.load(path or openapi_doc.DEFAULT_PATH)


ASYNCAPI_PATH = os.path.join(os.path.dirname(openapi_doc.DEFAULT_PATH), "asyncapi.yaml")


class EventCheck:
    """Checks the payload of a realtime event against api/asyncapi.yaml: the
    message whose name is the event's, its payload schema (with the schemas
    it takes from api/openapi.yaml, rows closed unless other_columns)."""

    def __init__(self, asyncapi=None, openapi=None, other_columns=False):
        asyncapi = asyncapi or openapi_doc.load(ASYNCAPI_PATH)
        openapi = openapi or load()
        if not other_columns:
            openapi = closed_rows(openapi)
        here = "file://" + os.path.dirname(ASYNCAPI_PATH) + "/"
        self._resolver = jsonschema.RefResolver(here + "asyncapi.yaml", asyncapi,
                                                store={here + "openapi.yaml": openapi})
        self.payloads = {m["name"]: m["payload"]
                         for m in ((asyncapi.get("components") or {}).get("messages") or {}).values()}

    def check(self, event, payload):
        """Raises AssertionError when the payload breaks the description."""
        schema = self.payloads.get(event)
        if schema is None:
            raise AssertionError("realtime event %r: not described in api/asyncapi.yaml" % event)
        validator = jsonschema.Draft202012Validator(schema, resolver=self._resolver, format_checker=_FORMATS)
        errors = sorted(validator.iter_errors(payload), key=_error_rank)
        if errors:
            raise AssertionError("realtime event %r: the payload does not match api/asyncapi.yaml:\n%s\n  payload: %s"
                                 % (event, "\n".join(_error_line(e) for e in errors[:5]),
                                    json.dumps(payload)[:600]))

