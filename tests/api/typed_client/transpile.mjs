// Turns ride_walk.ts into generated/ride_walk.mjs without checking types
// (tsc --noEmit --strict does that): the walk then runs on plain node.
import { readFileSync, writeFileSync } from "node:fs";
import ts from "typescript";

const here = new URL(".", import.meta.url);
const source = readFileSync(new URL("ride_walk.ts", here), "utf8");
const { outputText } = ts.transpileModule(source, {
  compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext },
});
writeFileSync(new URL("generated/ride_walk.mjs", here), outputText);
