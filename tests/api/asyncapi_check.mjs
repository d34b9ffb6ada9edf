// Validates api/asyncapi.yaml with the AsyncAPI parser: the document, its
// payload schemas and the schemas it takes from api/openapi.yaml. Prints
// every finding; exits 1 when one is an error.
//   node tests/api/asyncapi_check.mjs [api/asyncapi.yaml]
import { resolve } from "node:path";
import { Parser, fromFile } from "@asyncapi/parser";

const file = resolve(process.argv[2] ?? new URL("../../api/asyncapi.yaml", import.meta.url).pathname);
const parser = new Parser();
const { document, diagnostics } = await fromFile(parser, file).parse();
const severities = ["error", "warning", "information", "hint"];
for (const d of diagnostics) {
  const where = d.path.join("/") || "(document)";
  console.log(`${severities[d.severity]}: ${where}: ${d.message} [${d.code}]`);
}
const errors = diagnostics.filter((d) => d.severity === 0).length;
if (!document || errors) {
  console.log(`${file}: ${errors} error(s)`);
  process.exit(1);
}
console.log(`${file}: valid AsyncAPI ${document.version()}, ` +
  `${document.channels().length} channel(s), ${document.operations().length} operation(s), ` +
  `${document.messages().length} message(s)`);
