// Opens the API reference page in headless chromium (the system's browser,
// never a downloaded one) and looks for every operation's anchor.
//
//   node reference_page_check.mjs PAGE.html < operations.json
//
// operations.json: [{"operationId", "method", "path"}]. Prints
// {"missing": [...]} and exits 1 when an operation has no anchor on the page.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const page_file = path.resolve(process.argv[2]);
const operations = JSON.parse(fs.readFileSync(0, 'utf8'));
const wanted = operations.map((op) => op.operationId.toLowerCase());

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velmio-docs-browser-'));
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync',
         `--user-data-dir=${profile}`],
});
let missing = [];
try {
  const page = await browser.newPage();
  await page.goto('file://' + page_file, { waitUntil: 'load' });
  // Each operation gets a link whose target ends in "/<operationId in lower
  // case>". The page renders its sections as they scroll into view and shows
  // a tag's first operations only, behind "Show N more...": scroll and
  // expand until every operation has its link, or time runs out.
  const found = () => page.evaluate((ids) => {
    window.scrollTo(0, document.documentElement.scrollHeight);
    for (const el of document.querySelectorAll('a, button, span, div')) {
      if (el.children.length === 0 && /^Show \d+ more/.test(el.textContent.trim())) el.click();
    }
    const ends = new Set([...document.querySelectorAll('a[href]')]
      .map((a) => a.getAttribute('href').toLowerCase().split('/').pop()));
    return ids.filter((id) => ends.has(id));
  }, wanted);
  const deadline = Date.now() + 30000;
  while ((await found()).length < wanted.length && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const present = new Set(await found());
  missing = operations.filter((op) => !present.has(op.operationId.toLowerCase()));
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify({ missing }));
process.exit(missing.length ? 1 : 0);
