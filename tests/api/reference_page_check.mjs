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
         '--disable-dev-shm-usage',
         `--user-data-dir=${profile}`],
});
let missing = [];
try {
  const page = await browser.newPage();
  await page.goto('file://' + page_file, { waitUntil: 'load' });
  // Each operation gets a link whose target ends in "/<operationId in lower
  // case>". The page keeps only the sections near the view in the document,
  // and shows a tag's first operations only, behind "Show N more...": walk
  // down the page a screen at a time, opening those, and gather the links
  // seen on the way, until every operation has shown up or time runs out.
  await page.setViewport({ width: 1280, height: 4000 });
  const seen = new Set();
  const step = () => page.evaluate(() => {
    for (const el of document.querySelectorAll('a, button, span, div')) {
      if (el.children.length === 0 && /^Show \d+ more/.test(el.textContent.trim())) el.click();
    }
    const ends = [...document.querySelectorAll('a[href]')]
      .map((a) => a.getAttribute('href').toLowerCase().split('/').pop());
    const bottom = window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2;
    window.scrollBy(0, window.innerHeight / 2);
    return { ends, bottom };
  });
  const deadline = Date.now() + 30000;
  for (;;) {
    const { ends, bottom } = await step();
    ends.forEach((end) => seen.add(end));
    if (wanted.every((id) => seen.has(id)) || Date.now() > deadline) break;
    // At the end of the page, start again from the top: sections may still be rendering.
    if (bottom) await page.evaluate(() => window.scrollTo(0, 0));
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  missing = operations.filter((op) => !seen.has(op.operationId.toLowerCase()));
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify({ missing }));
process.exit(missing.length ? 1 : 0);
