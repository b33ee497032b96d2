// What the browser tests share: the site served by scripts/serve-web.sh on
// a free port, Debian's Chromium started headless through puppeteer-core
// (a fresh profile, kept off the network), pages with downloads, and the
// native commands whose output the pages must give.
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { before, after } from "node:test";
import puppeteer from "puppeteer-core";

const here = dirname(fileURLToPath(import.meta.url));
export const projectDir = resolve(here, "..", "..");
const buildDir = process.env.PA_BUILD_DIR || join(projectDir, "build");
export const batchCommand = join(buildDir, "src", "batch", "parochial-altruism-batch");
export const studyCommand = join(buildDir, "src", "study", "parochial-altruism-study");
// Where the tests leave their screenshots.
export const screenshotDir = process.env.PA_SCREENSHOT_DIR || join(projectDir, "build-web", "screenshots");

const run = promisify(execFile);

// The batch command's log for these options (["--migration", "0.3", ...]),
// and its exit status.
export async function batchLog(options) {
  try {
    const { stdout } = await run(batchCommand, [...options, "--log", "-"], { maxBuffer: 1 << 28, encoding: "latin1" });
    return { log: stdout, status: 0 };
  } catch (error) {
    if (typeof error.code !== "number") throw error;
    return { log: error.stdout, status: error.code };
  }
}

export async function runCommand(command, args) {
  return run(command, args, { maxBuffer: 1 << 28 });
}

// The site, served by the project's own script on a free port.
export async function serveSite() {
  const server = spawn(join(projectDir, "scripts", "serve-web.sh"), ["0"], {
    stdio: ["ignore", "pipe", "inherit"],
    env: process.env,
  });
  const address = await new Promise((resolveAddress, reject) => {
    let text = "";
    server.stdout.on("data", (chunk) => {
      text += chunk;
      const found = text.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (found) resolveAddress(found[0]);
    });
    server.on("exit", (code) => reject(new Error(`serve-web.sh ended with status ${code}: ${text}`)));
  });
  return { address, stop: () => server.kill("SIGINT") };
}

// Debian's Chromium, headless, with a profile of its own and no traffic
// but the site's: no background networking, component updates, sync,
// first-run pages or QUIC. Its sandbox needs an unprivileged user: as root
// it runs without one.
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "pa-chromium-"));
  const args = [
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--disable-quic",
    "--disable-gpu",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: process.env.PA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    userDataDir: profile,
    args,
  });
  const close = async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// A new page at the site's address `path`, with downloads into a folder of
// its own, and the page's errors kept.
export async function openPage(browser, address, path, { width = 1100, height = 900 } = {}) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width, height });
  // A loaded machine (a test run beside others on two cores) may be slow.
  page.setDefaultTimeout(120000);
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  const downloads = mkdtempSync(join(tmpdir(), "pa-downloads-"));
  const session = await page.createCDPSession();
  await session.send("Browser.setDownloadBehavior", {
    behavior: "allow",
    downloadPath: downloads,
    browserContextId: context.id,
    eventsEnabled: true,
  });
  await page.goto(address + path, { waitUntil: "load" });
  const close = async () => {
    await context.close();
    rmSync(downloads, { recursive: true, force: true });
  };
  return { page, errors, downloads, session, close };
}

// For a file of tests: the site served and a browser started before its
// first test, both closed after its last. `open(path)` opens a page of the
// site (as openPage); `address` is the site's.
export function sitePages() {
  let site, chromium;
  const pages = {
    address: "",
    open: (path, options) => openPage(chromium.browser, site.address, path, options),
  };
  before(async () => {
    site = await serveSite();
    chromium = await startBrowser();
    pages.address = site.address;
  });
  after(async () => {
    await chromium?.close();
    site?.stop();
  });
  return pages;
}

// Clicks a link with download and returns the file's bytes, as text.
export async function download(opened, selector, name) {
  const done = new Promise((resolveDone, reject) => {
    const listener = (event) => {
      if (event.state === "completed") {
        opened.session.off("Browser.downloadProgress", listener);
        resolveDone();
      } else if (event.state === "canceled") reject(new Error("download canceled"));
    };
    opened.session.on("Browser.downloadProgress", listener);
  });
  const file = join(opened.downloads, name);
  rmSync(file, { force: true });
  await opened.page.click(selector);
  await done;
  const found = readdirSync(opened.downloads);
  if (!found.includes(name)) throw new Error(`downloaded ${found.join(", ")}, not ${name}`);
  return readFileSync(file, "latin1");
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, name);
  // The page's content, without the empty viewport below it.
  const { width, height } = await page.evaluate(() => ({
    width: document.documentElement.scrollWidth,
    height: Math.ceil(document.querySelector("main").getBoundingClientRect().bottom) + 12,
  }));
  await page.screenshot({ path, clip: { x: 0, y: 0, width, height }, captureBeyondViewport: true });
  return path;
}

export function siteExists() {
  return existsSync(join(process.env.PA_SITE_DIR || join(projectDir, "build-web", "site"), "index.html"));
}
