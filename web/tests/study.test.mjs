// The study page in headless Chromium against the served site: a study
// typed into its form gives the study command's tables for the study file
// the page saves, and that file loads back into the same form.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sitePages, download, runCommand, studyCommand, screenshot } from "./harness.mjs";

const pages = sitePages();

async function ready(page) {
  await page.waitForFunction(() => !document.getElementById("run").disabled);
}
async function fill(page, fields) {
  for (const [name, text] of Object.entries(fields)) {
    const element = await page.$(`[name="${name}"]`);
    if (await element.evaluate((e) => e.tagName === "SELECT")) await page.select(`[name="${name}"]`, text);
    else {
      await element.evaluate((e) => { e.value = ""; });
      await element.type(text);
    }
  }
}
// runs.csv without its last column, the seconds each run took.
function withoutSeconds(runs) {
  return runs.split("\n").map((row) => row.slice(0, row.lastIndexOf(","))).join("\n");
}

// Two values of migration by three of group size (a range), two
// replicates each; a floating parameter fixed at a whole number.
const form = {
  name: "grid", generations: "300", replicates: "2", "summary-from": "100",
  "parameter-1": "migration", "values-1": "0.1, 0.3",
  "parameter-2": "group-size", "values-2": "from 4 to 8 step 2",
  fixed: "delta-c = 3\nmutation = 0.01", workers: "3",
};

test("a 2 × 3 study gives points.csv and runs.csv equal to the study command's", async () => {
  const opened = await pages.open("study.html");
  const { page } = opened;
  await ready(page);
  // No tables or figure before a study has given them.
  assert.equal(await page.$eval("#results", (e) => e.checkVisibility()), false);
  await fill(page, form);
  await page.click("#run");
  await page.waitForFunction(() => document.getElementById("status").dataset.done === "tables");
  assert.equal(await page.$eval("#results", (e) => e.checkVisibility()), true);
  await screenshot(page, "study-page.png");
  const saved = await download(opened, "a#save", "study.toml");
  const points = await download(opened, "a#points-csv", "points.csv");
  const runs = await download(opened, "a#runs-csv", "runs.csv");
  assert.equal(await page.$$eval("#points tr", (rows) => rows.length), 1 + 6);

  const folder = mkdtempSync(join(tmpdir(), "pa-study-page-"));
  try {
    writeFileSync(join(folder, "study.toml"), saved);
    await runCommand(studyCommand, ["run", join(folder, "study.toml"), "--out", join(folder, "out"), "--jobs", "2"]);
    assert.equal(points, readFileSync(join(folder, "out", "points.csv"), "latin1"));
    assert.equal(withoutSeconds(runs), withoutSeconds(readFileSync(join(folder, "out", "runs.csv"), "latin1")));
    assert.equal(runs.split("\n").length, 1 + 12 + 1);

    // The saved file, loaded into a fresh page, fills the form as it was.
    const second = await pages.open("study.html");
    await ready(second.page);
    const input = await second.page.$("#load");
    await input.uploadFile(join(folder, "study.toml"));
    await second.page.waitForFunction(() => document.querySelector('[name="name"]').value === "grid");
    const shown = await second.page.$$eval("#study [name]", (fields) =>
      Object.fromEntries(fields.map((f) => [f.name, f.value])));
    assert.deepEqual(
      { ...shown, workers: form.workers },
      { ...form, "values-2": "4, 6, 8", fixed: "mutation = 0.01\ndelta-c = 3.0" });
    assert.deepEqual(second.errors, []);
    await second.close();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
  assert.deepEqual(opened.errors, []);
  await opened.close();
});

// Stop ends the runs going on: the tables hold the runs done, each row of
// runs.csv the study command's row for that run.
test("Stop keeps the runs done, and their tables are the study command's", async () => {
  const opened = await pages.open("study.html");
  const { page } = opened;
  await ready(page);
  await fill(page, { ...form, name: "stopped", generations: "20000", "summary-from": "", "parameter-2": "",
                     "values-2": "", "values-1": "0.1, 0.2, 0.3, 0.4", replicates: "3" });
  await page.click("#run");
  await page.waitForFunction(() => document.getElementById("progress").value >= 2);
  await screenshot(page, "study-page-running.png");
  await page.click("#stop");
  await page.waitForFunction(() => document.getElementById("status").dataset.done === "tables");
  const saved = await download(opened, "a#save", "study.toml");
  const runs = withoutSeconds(await download(opened, "a#runs-csv", "runs.csv")).split("\n").slice(1, -1);
  const points = (await download(opened, "a#points-csv", "points.csv")).split("\n").slice(1, -1);
  assert.ok(runs.length >= 2 && runs.length < 12, `${runs.length} runs`);
  const header = (await download(opened, "a#points-csv", "points.csv")).split("\n")[0].split(",");
  const done = header.indexOf("replicates_done");
  assert.equal(points.reduce((sum, row) => sum + Number(row.split(",")[done]), 0), runs.length);

  const folder = mkdtempSync(join(tmpdir(), "pa-study-page-"));
  try {
    writeFileSync(join(folder, "study.toml"), saved);
    await runCommand(studyCommand, ["run", join(folder, "study.toml"), "--out", join(folder, "out"), "--jobs", "2"]);
    const all = new Set(withoutSeconds(readFileSync(join(folder, "out", "runs.csv"), "latin1")).split("\n"));
    for (const row of runs) assert.ok(all.has(row), row);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
  assert.deepEqual(opened.errors, []);
  await opened.close();
});
