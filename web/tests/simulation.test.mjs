// The simulation page in headless Chromium against the served site: runs
// typed in are the batch command's runs, byte for byte; bad input gets the
// desktop program's messages; Stop; links that reproduce a run.
import { test } from "node:test";
import assert from "node:assert/strict";
import { sitePages, download, batchLog, screenshot } from "./harness.mjs";

const pages = sitePages();

async function ready(opened) {
  await opened.page.waitForFunction(() => document.documentElement.dataset.engine === "ready");
}
async function type(page, fields) {
  for (const [name, text] of Object.entries(fields)) {
    const input = await page.$(`input[name="${name}"]`);
    await input.click({ clickCount: 3 });
    await input.type(text);
  }
}
// Presses Run and waits until `runs` runs have ended on the page.
async function runToEnd(page, runs) {
  await page.click("#run");
  await page.waitForFunction((n) => Number(document.documentElement.dataset.runs || 0) >= n, { timeout: 120000 }, runs);
}
function logLines(log) {
  return log.split("\n").slice(0, -1);
}

test("the fields and their initial texts are the desktop program's", async () => {
  const opened = await pages.open("index.html");
  await ready(opened);
  const fields = await opened.page.$$eval(".fields input", (inputs) => inputs.map((i) => [i.name, i.value]));
  assert.deepEqual(fields.map(([name]) => name).sort(), [
    "baseline", "benefit", "cost", "delta-c", "delta-f", "exchange-benefit", "generations", "group-size", "groups",
    "initial-seed-a", "initial-seed-p", "kappa", "migration", "mutation"]);
  assert.equal(await opened.page.evaluate(() => document.documentElement.dataset.fieldsDiffer), "");
  const captions = await opened.page.$$eval("button", (buttons) => buttons.map((b) => b.textContent));
  for (const caption of ["Setup", "Run", "Stop", "Slow", "Regular", "Copy link"]) assert.ok(captions.includes(caption), caption);
  assert.equal(await opened.page.$eval("a#log", (a) => a.textContent), "logout.txt");
  assert.deepEqual(opened.errors, []);
  await opened.close();
});

// Two runs on one page go on with the stream as the batch command's --runs 2
// does; a run that ends with an arithmetic error shows its message and
// keeps the generations before it.
test("typed parameters give the batch command's log", async () => {
  const cases = [
    { fields: { migration: "0.3", generations: "3000", mutation: "0.01" }, runs: 2,
      options: ["--migration", "0.3", "--generations", "3000", "--mutation", "0.01", "--runs", "2"], status: 0 },
    { fields: { "exchange-benefit": "1e308", generations: "200" }, runs: 1,
      options: ["--exchange-benefit", "1e308", "--generations", "200"], status: 3, message: "Floating point overflow" },
  ];
  for (const c of cases) {
    const opened = await pages.open("index.html");
    await ready(opened);
    await type(opened.page, c.fields);
    for (let r = 1; r <= c.runs; ++r) {
      await runToEnd(opened.page, r);
      if (c.message) {
        assert.equal(await opened.page.$eval("#message", (d) => d.open), true);
        assert.equal(await opened.page.$eval("#message-text", (p) => p.textContent), c.message);
        await opened.page.click("#message button");
      }
    }
    const log = await download(opened, "a#log", "logout.txt");
    const expected = await batchLog(c.options);
    assert.equal(expected.status, c.status);
    assert.ok(log === expected.log, `the page's log (${log.length} bytes) is not the batch command's (${expected.log.length})`);
    assert.deepEqual(opened.errors, []);
    await opened.close();
  }
});

test("bad input shows the desktop program's message and starts no run", async () => {
  const cases = [
    { fields: { "group-size": "51" }, message: "Group size cannot be greater than 50!", focus: "group-size" },
    { fields: { migration: "abc" }, message: "'abc' is not a valid floating point value", focus: null },
  ];
  for (const c of cases) {
    const opened = await pages.open("index.html");
    await ready(opened);
    await type(opened.page, c.fields);
    await opened.page.click("#run");
    await opened.page.waitForFunction(() => document.getElementById("message").open);
    assert.equal(await opened.page.$eval("#message-text", (p) => p.textContent), c.message);
    await opened.page.click("#message button");
    // The dialog's close event, which focuses the field, comes after it closes.
    if (c.focus) {
      await opened.page.waitForFunction((name) => document.activeElement?.name === name, { timeout: 10000 }, c.focus)
        .catch(() => {});
      assert.equal(await opened.page.evaluate(() => document.activeElement?.name || null), c.focus);
    }
    assert.equal(await opened.page.$eval("#generation", (o) => o.value), "");
    assert.equal(await opened.page.$eval("#run", (b) => b.disabled), false);
    assert.equal(await download(opened, "a#log", "logout.txt"), "");
    await opened.close();
  }
});

test("Stop ends a run, and the log holds the generations done", async () => {
  const opened = await pages.open("index.html");
  await ready(opened);
  await opened.page.click("#setup");
  await opened.page.click("#run");
  await opened.page.waitForFunction(() => Number(document.getElementById("generation").value) > 2000);
  await screenshot(opened.page, "simulation-page.png");
  await opened.page.click("#stop");
  await opened.page.waitForFunction(() => document.documentElement.dataset.runs === "1");
  const shown = Number(await opened.page.$eval("#generation", (o) => o.value));
  assert.ok(shown > 2000 && shown < 50000, `stopped at ${shown}`);
  const log = await download(opened, "a#log", "logout.txt");
  // Stopped at the start of generation `shown`: its predecessors are logged.
  const lines = logLines(log);
  assert.equal(lines.length, 1 + shown);
  const expected = await batchLog(["--generations", String(shown)]);
  assert.ok(log === expected.log, "the stopped run's log is not the batch command's of as many generations");
  await opened.close();
});

test("a link with parameters fills the fields and gives the same log", async () => {
  const opened = await pages.open("index.html#migration=0.3&generations=2000&seed=1357913579");
  await ready(opened);
  assert.equal(await opened.page.$eval('input[name="migration"]', (i) => i.value), "0.3");
  assert.equal(await opened.page.$eval('input[name="generations"]', (i) => i.value), "2000");
  assert.equal(await opened.page.$eval('input[name="group-size"]', (i) => i.value), "26");
  await runToEnd(opened.page, 1);
  const expected = await batchLog(["--seed", "1357913579", "--migration", "0.3", "--generations", "2000"]);
  assert.ok((await download(opened, "a#log", "logout.txt")) === expected.log);

  // After a second run the address names that run: its fields and its
  // start state, where the first run left the generator.
  await opened.page.$eval('input[name="mutation"]', (i) => { i.value = "0.02"; });
  await runToEnd(opened.page, 2);
  const link = await opened.page.$eval("#link", (i) => i.value);
  assert.match(link, /#migration=0\.3&mutation=0\.02&generations=2000&seed=\d+$/);
  const full = await download(opened, "a#log", "logout.txt");
  const second = full.slice(full.indexOf("generation", 1));
  await opened.close();

  const again = await pages.open(link.slice(pages.address.length));
  await ready(again);
  await runToEnd(again.page, 1);
  assert.ok((await download(again, "a#log", "logout.txt")) === second, "the link's run is not the run it was copied from");
  await again.close();
});
