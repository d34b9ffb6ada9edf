#!/usr/bin/python3
"""The API description (api/openapi.yaml) as plain data, for the build and
the tests.

    openapi_doc.py --cpp OUT   writes OUT, a C++ source holding the
                               description as compact JSON text, which the
                               service serves at GET /openapi.json

Loaded as a module, load() gives the description as a dict. Dates written
without quotes in examples stay text (YAML would turn them into date objects,
which are not JSON), and a key written twice in one mapping is an error.
"""
import argparse
import json
import os
import sys

import yaml

DEFAULT_PATH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                            "api", "openapi.yaml")


class _TextDatesLoader(yaml.SafeLoader):
    pass


# Every resolver of SafeLoader except the one for dates and times.
_TextDatesLoader.yaml_implicit_resolvers = {
    first: [(tag, regex) for tag, regex in resolvers if tag != "tag:yaml.org,2002:timestamp"]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()
}


def _unique_keys_mapping(loader, node, deep=False):
    # A key written twice would silently keep only its last value (a path
    # described twice, a response listed twice): refuse it.
    seen = set()
    for key_node, _ in node.value:
        key = loader.construct_object(key_node, deep=deep)
        if key in seen:
            raise yaml.constructor.ConstructorError(
                None, None, "key %r appears twice in one mapping" % (key,), key_node.start_mark)
        seen.add(key)
    return yaml.SafeLoader.construct_mapping(loader, node, deep)


_TextDatesLoader.construct_mapping = _unique_keys_mapping


def load(path=DEFAULT_PATH):
    with open(path, encoding="utf-8") as f:
        return yaml.load(f, Loader=_TextDatesLoader)


# The raw string's delimiter; the generator refuses a text that contains it.
_DELIM = "velmio_openapi"


def cpp_source(doc):
    text = json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
    if ")" + _DELIM + '"' in text:
        raise ValueError("the description contains the raw string delimiter")
    return ("// Generated from api/openapi.yaml by scripts/openapi_doc.py: do not edit.\n"
            "#include <string_view>\n\n"
            "namespace velmio {\n\n"
            "std::string_view openApiJsonText() {\n"
            "  static constexpr std::string_view text = R\"%s(%s)%s\";\n"
            "  return text;\n"
            "}\n\n"
            "}  // namespace velmio\n") % (_DELIM, text, _DELIM)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cpp", required=True, help="C++ source to write")
    parser.add_argument("--source", default=DEFAULT_PATH, help="the description (YAML)")
    args = parser.parse_args()
    source = cpp_source(load(args.source))
    tmp = args.cpp + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(source)
    os.replace(tmp, args.cpp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
