// A study of 32 runs on the study page in headless Chromium, on 4 workers
// against 1: the time from Run to the last record (the workers' start and
// their engines' loading included), each side `repeat` times (default 3),
// taking turns, the shortest time kept; and whether the two give the same
// points.csv.
//
//   node web/bench/study-page.mjs [REPEAT] [GENERATIONS]
import { serveSite, startBrowser, openPage, download } from "../tests/harness.mjs";

const repeat = Number(process.argv[2] || 3);
const generations = process.argv[3] || "5000";
const site = await serveSite();
const chromium = await startBrowser();
const best = { 1: Infinity, 4: Infinity };
const tables = {};
try {
  for (let i = 0; i < repeat; ++i) {
    for (const workers of [4, 1]) {
      const opened = await openPage(chromium.browser, site.address, "study.html");
      const { page } = opened;
      await page.waitForFunction(() => !document.getElementById("run").disabled);
      await page.evaluate((fields) => {
        for (const [name, value] of Object.entries(fields)) document.querySelector(`[name="${name}"]`).value = value;
      }, { name: "bench", generations, replicates: "4", "parameter-1": "migration",
           "values-1": "from 0.05 to 0.4 step 0.05", "parameter-2": "", "values-2": "", fixed: "", workers: String(workers) });
      await page.click("#run");
      await page.waitForFunction(() => document.getElementById("status").dataset.done === "tables", { timeout: 0 });
      const seconds = Number(await page.evaluate(() => document.getElementById("status").dataset.seconds));
      best[workers] = Math.min(best[workers], seconds);
      tables[workers] = await download(opened, "a#points-csv", "points.csv");
      await opened.close();
    }
  }
} finally {
  await chromium.close();
  site.stop();
}
const same = tables[1] === tables[4];
console.log(`32 runs of ${generations} generations on 4 workers: ${best[4].toFixed(2)} s`);
console.log(`the same on 1 worker:                ${best[1].toFixed(2)} s`);
console.log(`ratio 4 workers / 1:                 ${(best[4] / best[1]).toFixed(3)}`);
console.log(`points.csv the same: ${same ? "yes" : "NO"}`);
process.exitCode = same ? 0 : 1;
