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

Requests that are not a route (unknown paths, other methods, the realtime
endpoint) are left alone: their replies come from the HTTP layer.

Environment:
  VELMIO_API_STRICT   1 (default): a route that the description lacks fails;
                      0: such replies go unchecked (while the description is
                      being written).
"""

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
_FORMATS = jsonschema.FormatChecker()
_FORMATS.checks("date-time")(lambda text: not isinstance(text, str) or bool(_RFC3339.match(text)))

_METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


def strict_from_environment():
    return os.environ.get("VELMIO_API_STRICT", "1") != "0"


def _media_type(content_type):
    return (content_type or "").split(";")[0].strip().lower()


def _is_json(media_type):
    return media_type == "application/json" or media_type.endswith("+json")


class ReplyCheck:
    """doc: the description as a dict. routes: (method, path) pairs of the
    service's route table, or None to treat every described operation as the
    routes (undescribed routes then cannot be told from unknown paths)."""

    def __init__(self, doc, routes=None, strict=True):
        self.doc = doc
        self.strict = strict
        self.routes = None if routes is None else {(m.upper(), p) for m, p in routes}
        self.transport = doc.get("x-transport-replies") or {}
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
        if not self.is_route(method, path):
            return
        where = "%s %s -> %d" % (method.upper(), path, status)
        op = self.operation(method, path)
        if op is None:
            if self.strict:
                raise AssertionError("%s: the route is not described in api/openapi.yaml" % where)
            return
        response = self._response(op, status)
        if response is None:
            raise AssertionError("%s: status %d is not described for this operation (described: %s)"
                                 % (where, status, ", ".join(sorted(op.get("responses") or {}))))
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
