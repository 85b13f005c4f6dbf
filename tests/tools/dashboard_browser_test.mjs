// The dashboard of `knobs serve` in a real browser: one headless Chromium (Debian's, driven by
// playwright-core), one page, against `knobs serve --board-time --allow-writes` on the virtual
// board with a stalled fan. Checks that the tiles show the /api/sensors answer, that the plots
// gain the stream's samples, that a set without the token is refused and one with it applies
// and shows its effect, and keeps a screenshot.
//
// node dashboard_browser_test.mjs KNOBS NODE_MODULES SCREENSHOT
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, readFileSync, rmSync, existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import net from "node:net";
import path from "node:path";
import assert from "node:assert/strict";

const [knobs, nodeModules, screenshot] = process.argv.slice(2);
if (!knobs || !nodeModules || !screenshot) {
  console.error("usage: dashboard_browser_test.mjs KNOBS NODE_MODULES SCREENSHOT");
  process.exit(2);
}
const { chromium } = createRequire(path.join(nodeModules, "/"))("playwright-core");

const TEST_TIME_MS = 60000;
// The item set through the page: applying a cache ratio changes it at once and reads back.
const ITEM = "0x030600FD";  // "CPU Cache Ratio", 8 … 60
const NEW_VALUE = "x52";

const cleanups = [];
let failing = false;  // one failure is reported; the cleanup's own errors are not
const deadline = setTimeout(() => fail(new Error(`not done within ${TEST_TIME_MS / 1000} s`)),
                            TEST_TIME_MS);

async function cleanup() {
  while (cleanups.length > 0) {
    try {
      await cleanups.pop()();
    } catch (error) {
      console.error(`cleanup: ${error.message}`);
    }
  }
}

async function fail(error) {
  if (failing) return;
  failing = true;
  console.error(`FAIL: ${error.stack || error.message}`);
  await cleanup();
  process.exit(1);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(what, check, timeoutMs = 10000, everyMs = 50) {
  const until = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > until) {
      throw new Error(`timed out waiting for ${what}${last ? ": " + last.message : ""}`);
    }
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

function chromiumOnPath() {
  try {
    return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  } catch (error) {
    throw new Error("chromium is not on PATH (scripts/setup.sh installs Debian's chromium)");
  }
}

async function main() {
  const started = Date.now();
  const scratch = mkdtempSync(path.join(tmpdir(), "knobs-dashboard-"));
  cleanups.push(() => rmSync(scratch, { recursive: true, force: true }));
  const tokenFile = path.join(scratch, "token");
  // No fan on the chassis fan 2 header while the firmware still counts one: it reads 0 rpm,
  // below its lower limit, so one tile is always in alarm.
  const board = path.join(scratch, "stalled-fan.json");
  writeFileSync(board, JSON.stringify({ cooling: { fans: { chassis2: { present: false } } } }));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;

  const server = spawn(knobs, ["--board", board, "serve", "--listen", `127.0.0.1:${port}`, "--board-time",
                               "--allow-writes", "--token-file", tokenFile],
                       { env: { ...process.env, KNOBS_STATE_DIR: scratch },
                         stdio: ["ignore", "pipe", "pipe"] });
  let serverOutput = "";
  server.stdout.on("data", (chunk) => { serverOutput += chunk; });
  server.stderr.on("data", (chunk) => { serverOutput += chunk; });
  const exited = new Promise((resolve) => server.once("exit", (code, signal) => resolve({ code, signal })));
  cleanups.push(async () => {
    if (server.exitCode === null && server.signalCode === null) server.kill("SIGKILL");
    await exited;
  });
  const endedEarly = (code, signal) =>
      fail(new Error(`knobs serve ended early (${code ?? signal}):\n${serverOutput}`));
  server.once("exit", endedEarly);

  const api = async (route, init) => {
    const response = await fetch(base + route, init);
    return { status: response.status, body: await response.json() };
  };
  await waitFor("knobs serve to answer", async () => (await api("/api/sensors")).status === 200);
  const token = readFileSync(tokenFile, "utf8").trim();
  assert.match(token, /^[0-9a-f]{64}$/, "the token file holds 32 bytes in hex");
  const before = (await api(`/api/items/${ITEM}`)).body;

  const browser = await chromium.launch({
    executablePath: chromiumOnPath(),
    headless: true,
    // Chromium's sandbox needs a user namespace that root in a container does not get.
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
  cleanups.push(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  page.setDefaultTimeout(10000);  // a step that does not happen fails soon, within the bound

  // What the page says and asks for: console errors (a script error, a refused inline style),
  // and every request, to check where the token goes.
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    // The two refused sets below log their 401, and the page's probe for writes the same.
    if (message.type() === "error" && !/status of 401/.test(message.text())) {
      problems.push(`console: ${message.text()}`);
    }
  });
  const requests = [];
  page.on("request", (request) => requests.push(request));

  // The stream is held back until the tiles were compared with the answer the page loaded, so
  // no sample can replace it in between.
  let releaseStream;
  const streamHeld = new Promise((resolve) => { releaseStream = resolve; });
  await page.route("**/api/stream", async (route) => {
    await streamHeld;
    await route.continue();
  });

  const sensorsAnswer = page.waitForResponse((response) => response.url() === `${base}/api/sensors`);
  await page.goto(`${base}/`);
  const loaded = await (await sensorsAnswer).json();
  await page.waitForSelector("body[data-ready='true']");

  // Tiles: one per sensor, in order, each with the answer's value, unit and alarm.
  const tiles = await page.$$eval(".tile", (nodes) => nodes.map((tile) => ({
    id: tile.dataset.id,
    name: tile.querySelector(".tile-name").textContent,
    value: tile.querySelector(".tile-value").dataset.value,
    shown: tile.querySelector(".tile-value").textContent,
    unit: tile.querySelector(".tile-unit").textContent,
    alarm: tile.classList.contains("alarm"),
    failed: tile.classList.contains("failed"),
  })));
  assert.ok(loaded.sensors.length >= 10, `the board has its sensors (${loaded.sensors.length})`);
  assert.deepEqual(tiles.map((tile) => tile.id), loaded.sensors.map((sensor) => sensor.id));
  const decimals = { "°C": 1, V: 3, rpm: 0, W: 1 };
  for (const [i, sensor] of loaded.sensors.entries()) {
    const tile = tiles[i];
    assert.equal(tile.name, sensor.name, sensor.id);
    assert.equal(tile.unit, sensor.unit, sensor.id);
    assert.equal(tile.value, sensor.value === null ? "null" : String(sensor.value), sensor.id);
    if (sensor.value !== null) {
      assert.equal(tile.shown, sensor.value.toFixed(decimals[sensor.unit]), sensor.id);
    }
    assert.equal(tile.alarm, sensor.alarm === true && sensor.value !== null, sensor.id);
    assert.equal(tile.failed, sensor.value === null, sensor.id);
  }
  const stalled = loaded.sensors.findIndex((sensor) => sensor.name === "Chassis Fan 2");
  assert.ok(loaded.sensors[stalled].alarm && tiles[stalled].alarm, "the stalled fan's alarm");
  assert.equal(await page.locator(".tile.alarm .tile-status").first().textContent(),
               "alarm: outside its limits");
  const colours = await page.$$eval(".tile", (nodes) => nodes.map((tile) =>
      getComputedStyle(tile.querySelector(".tile-value")).color));
  assert.notEqual(colours[stalled], colours[tiles.findIndex((tile) => !tile.alarm)],
                  "an alarm reads in its own colour");

  // Plots: the four families, each gaining points as board-time samples arrive.
  const points = () => page.$$eval(".plot", (nodes) =>
      Object.fromEntries(nodes.map((node) => [node.dataset.group, Number(node.dataset.points)])));
  const first = await points();
  assert.deepEqual(Object.keys(first).sort(), ["fan", "power", "temperature", "voltage"]);
  releaseStream();
  const streamed = await waitFor("3 more samples in every plot", async () => {
    const now = await points();
    return Object.keys(first).every((group) => now[group] >= first[group] + 3) && now;
  });
  assert.ok(Object.values(streamed).every((count) => count >= 4), JSON.stringify(streamed));
  assert.equal(await page.locator(".plot canvas").count(), 4, "each plot drew its canvas");
  assert.equal(await page.textContent("#connection"), "live");

  // Settings: every visible item that is not a sensor, with its value as the answer decodes it.
  const items = (await api("/api/items")).body.items;
  const sensorIds = new Set(loaded.sensors.map((sensor) => sensor.id));
  const listed = items.filter((item) => item.name !== null && !item.flags.names.includes("HIDDEN") &&
                                        !sensorIds.has(item.id));
  const rows = await page.$$eval("#settings tbody tr", (nodes) => nodes.map((node) => ({
    id: node.dataset.id,
    value: node.querySelector(".setting-value").textContent,
    form: node.querySelector(".set-form") !== null,
  })));
  assert.deepEqual(rows.map((r) => r.id), listed.map((item) => item.id));
  const fastBoot = rows.find((r) => r.id === "0x10080003");
  assert.deepEqual([fastBoot.value, fastBoot.form], ["Disabled", true]);
  assert.equal(rows.find((r) => r.id === "0x030600F9").form, false, "a read-only item has no form");

  // A set through the page. The first is sent without a token (the dialog left empty), and the
  // server refuses it; the board keeps its value.
  const row = page.locator(`#settings tr[data-id='${ITEM}']`);
  assert.equal(await page.textContent("#writes"), "writes allowed (token needed)");
  const posts = () => requests.filter((request) => request.method() === "POST" &&
                                                 request.url() === `${base}/api/items/${ITEM}`);
  async function setThroughPage(tokenText) {
    await row.locator(".set-value").fill(NEW_VALUE);
    await row.locator(".set-apply").check();
    await row.locator(".set-button").click();
    await page.locator("#token-dialog").waitFor({ state: "visible" });
    await page.fill("#token-input", tokenText);
    await page.click("#token-use");
    // Nothing leaves before the apply is confirmed.
    await page.locator("#confirm-dialog").waitFor({ state: "visible" });
    const sent = posts().length;
    assert.match(await page.textContent("#confirm-text"), /CPU Cache Ratio.*x52/);
    await page.click("#confirm-apply");
    await waitFor("the set's answer", () => posts().length === sent + 1);
    await waitFor("the answer shown", async () =>
        !/sending/.test(await row.locator(".set-result").textContent()));
    return posts()[sent];
  }

  const refused = await setThroughPage("");
  assert.equal(await refused.headerValue("authorization"), null);
  assert.equal((await refused.response()).status(), 401);
  assert.match(await row.locator(".set-result").textContent(), /^refused, token missing or wrong \(401/);
  const unchanged = (await api(`/api/items/${ITEM}`)).body;
  assert.deepEqual([unchanged.status.number, unchanged.value], [1, before.value],
                   "a refused set leaves the item as it was");
  assert.notEqual(before.value, 44, "the ratio set below is not the board's already");

  const accepted = await setThroughPage(token);
  assert.equal(await accepted.headerValue("authorization"), `Bearer ${token}`);
  assert.equal((await accepted.response()).status(), 200);
  assert.deepEqual(JSON.parse(accepted.postData()), { value: NEW_VALUE, save: false, apply: true });
  const result = await row.locator(".set-result").textContent();
  assert.match(result, /applied now/, result);
  assert.match(result, /read back x52 \(raw 44\)/, result);
  const after = (await api(`/api/items/${ITEM}`)).body;
  assert.equal(after.value, 44, "the board runs the new ratio");
  assert.match(await row.locator(".setting-value").textContent(), /52/);

  // Everything came from the server itself, and the token stays in the page's memory: in no
  // URL, cookie or storage.
  assert.deepEqual(requests.filter((request) => !request.url().startsWith(`${base}/`))
                       .map((request) => request.url()), []);
  assert.ok(requests.every((request) => !request.url().includes(token)), "token in a URL");
  assert.deepEqual(await page.context().cookies(), []);
  assert.deepEqual(await page.evaluate(() => [localStorage.length, sessionStorage.length]), [0, 0]);

  await page.screenshot({ path: screenshot, fullPage: true });
  assert.ok(existsSync(screenshot));
  assert.deepEqual(problems, [], "the page ran without errors");

  await browser.close();
  cleanups.pop();
  server.off("exit", endedEarly);
  server.kill("SIGTERM");
  const end = await exited;
  assert.deepEqual(end, { code: 0, signal: null }, `knobs serve stops cleanly:\n${serverOutput}`);
  console.log(`dashboard browser test passed in ${((Date.now() - started) / 1000).toFixed(1)} s; ` +
              `screenshot ${screenshot}`);
}

main().then(async () => {
  clearTimeout(deadline);
  await cleanup();
}, fail);
