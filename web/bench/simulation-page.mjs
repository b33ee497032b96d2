// A whole default run (50000 generations) on the simulation page in
// headless Chromium, Setup pressed first so that both plots are drawn,
// against the batch command with the same parameters; the longest task on
// the page's main thread while it runs (the Long Tasks API); and whether
// the two logs are the same, byte for byte. Each side runs `repeat` times
// (default 3), taking turns, and the shortest time is kept. The page's time
// runs from Run to the end of the run; the batch command's is the whole
// process's, writing its log into a file as it usually does.
//
//   node web/bench/simulation-page.mjs [REPEAT]
import { performance } from "node:perf_hooks";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { serveSite, startBrowser, openPage, download, runCommand, batchCommand } from "../tests/harness.mjs";

const repeat = Number(process.argv[2] || 3);
const work = mkdtempSync(join(tmpdir(), "pa-bench-"));
const site = await serveSite();
const chromium = await startBrowser();
let page = Infinity, batch = Infinity, longest = 0, longTasks = 0, same = true;
try {
  for (let i = 0; i < repeat; ++i) {
    const opened = await openPage(chromium.browser, site.address, "index.html");
    await opened.page.waitForFunction(() => document.documentElement.dataset.engine === "ready");
    await opened.page.evaluate(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration)))
        .observe({ type: "longtask" });
    });
    await opened.page.click("#setup");
    const seconds = await opened.page.evaluate(() => new Promise((resolve) => {
      const started = performance.now();
      new MutationObserver(() => {
        if (document.documentElement.dataset.runs === "1") resolve((performance.now() - started) / 1000);
      }).observe(document.documentElement, { attributes: true });
      document.getElementById("run").click();
    }), { timeout: 0 });
    const tasks = await opened.page.evaluate(() => window.longTasks);
    longTasks += tasks.length;
    longest = Math.max(longest, ...tasks);
    page = Math.min(page, seconds);
    const log = await download(opened, "a#log", "logout.txt");
    await opened.close();

    // The batch command as it is usually run: its log into a file.
    const logFile = join(work, "logout.txt");
    const started = performance.now();
    await runCommand(batchCommand, ["--log", logFile]);
    batch = Math.min(batch, (performance.now() - started) / 1000);
    same &&= log === readFileSync(logFile, "latin1");
  }
} finally {
  await chromium.close();
  site.stop();
  rmSync(work, { recursive: true, force: true });
}
console.log(`page in headless Chromium: ${page.toFixed(2)} s`);
console.log(`batch command:             ${batch.toFixed(2)} s`);
console.log(`ratio page / batch:        ${(page / batch).toFixed(2)}`);
console.log(`tasks over 50 ms on the page's main thread: ${longTasks} (longest ${longest.toFixed(0)} ms)`);
console.log(`logs the same: ${same ? "yes" : "NO"}`);
process.exitCode = same ? 0 : 1;
