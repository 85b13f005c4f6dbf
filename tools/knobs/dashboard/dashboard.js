// The dashboard of `knobs serve`: sensor tiles and plots fed by the server's event stream, and
// the settings with a set form per item when the server takes writes. Everything it loads comes
// from the same server; the token lives in this script's memory only.
"use strict";

(() => {
  // The plots, each the sensors of one unit.
  const PLOT_GROUPS = [
    { key: "temperature", title: "Temperatures", unit: "°C" },
    { key: "fan", title: "Fans", unit: "rpm" },
    { key: "voltage", title: "Voltages", unit: "V" },
    { key: "power", title: "Package power", unit: "W" },
  ];
  const COLOURS = ["#2f6fde", "#e0622a", "#1e9e6a", "#b03fbf", "#c9a00c", "#d43a5c", "#168a9e",
                   "#6b6b6b"];
  const DECIMALS = { "°C": 1, V: 3, rpm: 0, W: 1 };
  // time_ms is the board's clock on the virtual board, else the time since the server started.
  // The longest window kept, in seconds of sample time, and a bound on the points held, so a
  // server sampling on the board clock (many samples a second) cannot exhaust the page.
  const KEEP_SECONDS = 3600;
  const KEEP_POINTS = 20000;

  const state = {
    token: null,        // asked at the first set, kept until the page closes
    writes: false,
    sensorIds: new Set(),
    tiles: new Map(),   // sensor id -> tile elements
    history: { t: [], values: new Map() },  // sensor id -> values parallel to t
    plots: [],          // { group, ids, chart, element }
    epochTime: false,   // time_ms counts from 1970 (real time) rather than from the board's start
    windowSeconds: 300,
    redrawPending: false,
    lastSample: null,
  };

  const $ = (id) => document.getElementById(id);

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function formatNumber(value, unit) {
    if (value === null || value === undefined) return "—";
    const decimals = DECIMALS[unit] ?? 2;
    return Number(value).toFixed(decimals);
  }

  function plotGroupOf(sensor) {
    const kind = String(sensor.kind || "").toLowerCase();
    for (const group of PLOT_GROUPS) {
      if (kind.includes(group.key) || sensor.unit === group.unit) return group;
    }
    return null;
  }

  async function fetchJson(path, init) {
    const response = await fetch(path, { cache: "no-store", ...init });
    let body = null;
    try {
      body = await response.json();
    } catch (error) {
      body = null;
    }
    return { status: response.status, ok: response.ok, body };
  }

  function errorText(answer) {
    const message = answer.body && answer.body.error && answer.body.error.message;
    return `${answer.status}${message ? ": " + message : ""}`;
  }

  // ---- Sensor tiles -------------------------------------------------------------------------

  function makeTile(sensor) {
    const tile = element("article", "tile");
    tile.dataset.id = sensor.id;
    const head = element("div", "tile-head");
    const name = element("span", "tile-name", sensor.name);
    name.title = `${sensor.name} (${sensor.id})`;
    head.append(name);
    const reading = element("div", "tile-reading");
    const value = element("span", "tile-value");
    reading.append(value, element("span", "tile-unit", sensor.unit));
    const range = element("div", "tile-range");
    const limits = element("div", "tile-limits");
    const status = element("div", "tile-status");
    tile.append(head, reading, range, limits, status);
    $("tiles").append(tile);
    const parts = { tile, value, range, limits, status };
    state.tiles.set(sensor.id, parts);
    return parts;
  }

  function updateTile(sensor) {
    const parts = state.tiles.get(sensor.id) || makeTile(sensor);
    const failed = sensor.value === null || sensor.value === undefined;
    parts.value.textContent = formatNumber(sensor.value, sensor.unit);
    parts.value.dataset.value = failed ? "null" : String(sensor.value);
    parts.range.textContent =
        `min ${formatNumber(sensor.min, sensor.unit)} · max ${formatNumber(sensor.max, sensor.unit)}`;
    const hasLimits = sensor.lower !== null && sensor.lower !== undefined ||
                      sensor.upper !== null && sensor.upper !== undefined;
    parts.limits.textContent = hasLimits
        ? `limits ${formatNumber(sensor.lower, sensor.unit)} … ${formatNumber(sensor.upper, sensor.unit)}`
        : "no limits";
    parts.status.textContent = failed ? "no reading" : sensor.alarm ? "alarm: outside its limits" : "";
    parts.tile.classList.toggle("alarm", !failed && Boolean(sensor.alarm));
    parts.tile.classList.toggle("failed", failed);
  }

  // ---- Plots --------------------------------------------------------------------------------

  function formatAxisTime(seconds) {
    if (state.epochTime) return new Date(seconds * 1000).toLocaleTimeString();
    const whole = Math.floor(seconds);
    const minutes = Math.floor(whole / 60);
    return `${minutes}:${String(whole % 60).padStart(2, "0")}`;
  }

  // As many decimals as the distance between two ticks needs, so no two ticks read the same.
  function tickText(value, increment) {
    const decimals = Math.min(6, Math.max(0, -Math.floor(Math.log10(increment) + 1e-9)));
    return value.toFixed(decimals);
  }

  function plotWidth(container) {
    return Math.max(280, Math.floor(container.clientWidth) - 2);
  }

  function buildPlots(sensors) {
    const container = $("plots");
    container.replaceChildren();
    state.plots = [];
    for (const group of PLOT_GROUPS) {
      const members = sensors.filter((sensor) => plotGroupOf(sensor) === group);
      if (members.length === 0) continue;
      const box = element("figure", "plot");
      box.dataset.group = group.key;
      box.dataset.points = "0";
      const caption = element("figcaption", null, `${group.title} (${group.unit})`);
      const canvas = element("div", "plot-canvas");
      box.append(caption, canvas);
      container.append(box);
      const series = [{ label: "time", value: (u, v) => (v === null ? "—" : formatAxisTime(v)) }];
      members.forEach((sensor, index) => {
        series.push({
          label: sensor.name,
          stroke: COLOURS[index % COLOURS.length],
          width: 1.5,
          value: (u, v) => (v === null || v === undefined ? "—" : formatNumber(v, group.unit)),
        });
      });
      const options = {
        width: plotWidth(canvas),
        height: 220,
        series,
        scales: { x: { time: false } },
        axes: [
          // Ticks on whole seconds and minutes.
          { incrs: [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600],
            values: (u, ticks) => ticks.map(formatAxisTime) },
          { size: 60, values: (u, ticks, axis, space, increment) => ticks.map((v) => tickText(v, increment)) },
        ],
        legend: { live: true },
        cursor: { drag: { x: false, y: false } },
      };
      const chart = new uPlot(options, [[], ...members.map(() => [])], canvas);
      state.plots.push({ group, ids: members.map((sensor) => sensor.id), chart, element: box, canvas });
    }
  }

  function recordSample(sample) {
    const history = state.history;
    const t = sample.time_ms / 1000;
    const last = history.t.length > 0 ? history.t[history.t.length - 1] : -Infinity;
    if (t === last) return;  // a sample seen already (the first answer and the stream's first event)
    if (t < last) {
      // The clock went back: a restarted server. Its samples start a new history.
      history.t = [];
      history.values = new Map();
    }
    history.t.push(t);
    const byId = new Map(sample.sensors.map((sensor) => [sensor.id, sensor]));
    for (const id of state.sensorIds) {
      if (!history.values.has(id)) history.values.set(id, new Array(history.t.length - 1).fill(null));
      const sensor = byId.get(id);
      history.values.get(id).push(sensor && sensor.value !== undefined ? sensor.value : null);
    }
    let drop = 0;
    while (drop < history.t.length - 1 &&
           (history.t.length - drop > KEEP_POINTS || t - history.t[drop] > KEEP_SECONDS)) {
      drop++;
    }
    if (drop > 0) {
      history.t.splice(0, drop);
      for (const values of history.values.values()) values.splice(0, drop);
    }
  }

  function redrawPlots() {
    const history = state.history;
    if (history.t.length === 0) return;
    const last = history.t[history.t.length - 1];
    const from = last - state.windowSeconds;
    let start = 0;
    while (start < history.t.length && history.t[start] < from) start++;
    const xs = history.t.slice(start);
    for (const plot of state.plots) {
      const data = [xs, ...plot.ids.map((id) => history.values.get(id).slice(start))];
      plot.chart.setData(data, false);
      // The window, or the samples so far while there are fewer (a second at least).
      plot.chart.setScale("x", { min: Math.min(Math.max(from, xs[0]), last - 1), max: last });
      // Without the cursor over the plot, the legend shows the latest sample.
      if (plot.chart.cursor.left < 0) plot.chart.setLegend({ idx: xs.length - 1 });
      plot.element.dataset.points = String(xs.length);
    }
  }

  function scheduleRedraw() {
    if (state.redrawPending) return;
    state.redrawPending = true;
    requestAnimationFrame(() => {
      state.redrawPending = false;
      const sample = state.lastSample;
      if (sample) {
        for (const sensor of sample.sensors) updateTile(sensor);
        document.body.dataset.sampleTime = String(sample.time_ms);
        $("sample-time").textContent = state.epochTime
            ? `sample ${new Date(sample.time_ms).toLocaleTimeString()}`
            : `sample at ${(sample.time_ms / 1000).toFixed(1)} s`;
      }
      redrawPlots();
    });
  }

  function takeSample(sample) {
    if (!sample || !Array.isArray(sample.sensors)) return;
    if (state.sensorIds.size === 0) {
      state.epochTime = sample.time_ms > 1e11;
      for (const sensor of sample.sensors) state.sensorIds.add(sensor.id);
      buildPlots(sample.sensors);
    }
    state.lastSample = sample;
    recordSample(sample);
    scheduleRedraw();
  }

  function connectStream() {
    const connection = $("connection");
    const stream = new EventSource("/api/stream");
    const onEvent = (event) => {
      connection.textContent = "live";
      connection.className = "connection live";
      try {
        takeSample(JSON.parse(event.data));
      } catch (error) {
        console.warn("stream event not understood", error);
      }
    };
    stream.onmessage = onEvent;
    stream.addEventListener("sample", onEvent);
    stream.onopen = () => {
      connection.textContent = "live";
      connection.className = "connection live";
    };
    stream.onerror = () => {
      connection.textContent = "reconnecting…";
      connection.className = "connection lost";
    };
  }

  // ---- Settings -----------------------------------------------------------------------------

  function currentText(current) {
    if (!current) return "";
    const status = current.status || {};
    const decoded = current.decoded;
    if (status.number !== 1 && status.number !== 33) return status.name || `status ${status.number}`;
    if (!decoded || decoded.text === undefined || decoded.text === null) return String(current.value ?? "");
    if (decoded.unit === "x") return `x${decoded.text}`;  // a ratio, written as knobs writes it
    return decoded.unit ? `${decoded.text} ${decoded.unit}` : decoded.text;
  }

  function rangeText(item) {
    if (item.options) {
      return item.options.filter((option) => option.offered && option.label !== null)
          .map((option) => option.label).join(" · ");
    }
    if (item.range) return item.range.text;
    return "";
  }

  function isReadOnly(item) {
    return item.flags && Array.isArray(item.flags.names) && item.flags.names.includes("READ_ONLY");
  }

  function isHidden(item) {
    return item.flags && Array.isArray(item.flags.names) && item.flags.names.includes("HIDDEN");
  }

  function makeSetForm(item, row) {
    const form = element("form", "set-form");
    let input;
    if (item.options) {
      input = element("select", "set-value");
      for (const option of item.options) {
        if (!option.offered || option.label === null) continue;
        const choice = element("option", null, option.label);
        choice.value = option.label;
        if (item.current && item.current.value === option.index) choice.selected = true;
        input.append(choice);
      }
    } else {
      input = element("input", "set-value");
      input.type = "text";
      input.placeholder = "value";
      input.autocomplete = "off";
    }
    // A block item reads its block in one of three forms, as `knobs set --pairs/--words/--bytes`.
    let blockForm = null;
    if (item.kind && item.kind.name === "block") {
      blockForm = element("select", "set-form-kind");
      for (const form of ["pairs", "words", "bytes"]) blockForm.append(element("option", null, form));
      blockForm.setAttribute("aria-label", `Block form of ${item.name}`);
      input.placeholder = "block";
    }
    input.setAttribute("aria-label", `New value of ${item.name}`);
    const save = element("input");
    save.type = "checkbox";
    save.className = "set-save";
    const apply = element("input");
    apply.type = "checkbox";
    apply.className = "set-apply";
    const saveLabel = element("label", "check");
    saveLabel.append(save, " save");
    const applyLabel = element("label", "check");
    applyLabel.append(apply, " apply");
    const button = element("button", "set-button", "Set");
    button.type = "submit";
    const result = element("div", "set-result");
    if (blockForm) form.append(blockForm);
    form.append(input, saveLabel, applyLabel, button, result);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      submitSet(item, row, { input, blockForm, save, apply, button, result });
    });
    return form;
  }

  function showResult(result, text, kind) {
    result.textContent = text;
    result.className = `set-result ${kind}`;
  }

  function askToken() {
    const dialog = $("token-dialog");
    const input = $("token-input");
    input.value = "";
    return new Promise((resolve) => {
      dialog.addEventListener("close", () => {
        const token = dialog.returnValue === "use" ? input.value.trim() : null;
        input.value = "";
        resolve(token);
      }, { once: true });
      dialog.showModal();
      input.focus();
    });
  }

  function confirmApply(item, value) {
    const dialog = $("confirm-dialog");
    $("confirm-text").textContent =
        `Set "${item.name}" (${item.id}) to ${value} and apply it now? ` +
        "The running hardware takes the new value at once.";
    return new Promise((resolve) => {
      dialog.addEventListener("close", () => resolve(dialog.returnValue === "apply"), { once: true });
      dialog.returnValue = "";
      dialog.showModal();
    });
  }

  function effectText(answer) {
    const parts = [];
    const status = answer.status || {};
    if (status.number !== 1 && status.number !== 33) {
      return { text: `refused by the item: ${status.name || "status " + status.number}`, ok: false };
    }
    parts.push(`now ${currentText({ status, value: answer.value, decoded: answer.decoded })}`);
    if (answer.effect) {
      if (answer.effect.text) parts.push(answer.effect.text);
      if (answer.effect.readBack && answer.effect.readBack.text) {
        parts.push(`read back ${answer.effect.readBack.text}`);
      }
      if (answer.effect.visibleChange === false) parts.push("nothing visible changed");
    }
    return { text: parts.join(" · "), ok: true };
  }

  async function submitSet(item, row, controls) {
    const value = controls.input.value.trim();
    if (value === "") {
      showResult(controls.result, "enter a value first", "error");
      return;
    }
    // Asked once: an empty answer sends the set without a token, and the server refuses it.
    if (state.token === null) {
      const token = await askToken();
      if (token === null) {
        showResult(controls.result, "not sent", "note");
        return;
      }
      state.token = token === "" ? null : token;
    }
    const save = controls.save.checked;
    const apply = controls.apply.checked;
    if (apply && !(await confirmApply(item, value))) {
      showResult(controls.result, "not applied", "note");
      return;
    }
    const headers = { "Content-Type": "application/json" };
    if (state.token) headers.Authorization = `Bearer ${state.token}`;
    controls.button.disabled = true;
    showResult(controls.result, "sending…", "note");
    try {
      const answer = await fetchJson(`/api/items/${encodeURIComponent(item.id)}`, {
        method: "POST",
        headers,
        body: JSON.stringify({ [controls.blockForm ? controls.blockForm.value : "value"]: value, save, apply }),
      });
      if (answer.status === 401) {
        state.token = null;
        showResult(controls.result, `refused, token missing or wrong (${errorText(answer)})`, "error");
      } else if (!answer.ok || !answer.body) {
        showResult(controls.result, `refused (${errorText(answer)})`, "error");
      } else {
        const effect = effectText(answer.body);
        showResult(controls.result, effect.text, effect.ok ? "done" : "error");
        if (effect.ok) {
          row.querySelector(".setting-value").textContent =
              currentText({ status: answer.body.status, value: answer.body.value, decoded: answer.body.decoded });
        }
      }
    } catch (error) {
      showResult(controls.result, `not sent: ${error.message}`, "error");
    } finally {
      controls.button.disabled = false;
    }
  }

  function renderSettings(items) {
    const body = $("settings").querySelector("tbody");
    body.replaceChildren();
    for (const item of items) {
      if (isHidden(item) || item.name === null || state.sensorIds.has(item.id)) continue;
      const row = element("tr");
      row.dataset.id = item.id;
      row.dataset.search = `${item.name} ${item.id}`.toLowerCase();
      row.append(element("td", "setting-id", item.id), element("td", "setting-name", item.name),
                 element("td", "setting-value", currentText(item.current)),
                 element("td", "setting-range", rangeText(item)));
      const cell = element("td", "set-column");
      if (state.writes && !isReadOnly(item)) {
        cell.append(makeSetForm(item, row));
      } else if (isReadOnly(item)) {
        cell.append(element("span", "muted", "read-only"));
      }
      row.append(cell);
      body.append(row);
    }
    $("settings").classList.toggle("writable", state.writes);
  }

  // The server answers a set without a token with 401 when it takes writes, 403 when it was
  // started without --allow-writes; the probe carries no value, so it can never change anything.
  async function probeWrites() {
    try {
      const answer = await fetchJson("/api/items/0x00000000", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: "{}",
      });
      return answer.status !== 403;
    } catch (error) {
      return false;
    }
  }

  function applyFilter() {
    const text = $("filter").value.trim().toLowerCase();
    for (const row of $("settings").querySelectorAll("tbody tr")) {
      row.hidden = text !== "" && !row.dataset.search.includes(text);
    }
  }

  // ---- Start --------------------------------------------------------------------------------

  async function start() {
    $("window").addEventListener("change", (event) => {
      state.windowSeconds = Number(event.target.value);
      scheduleRedraw();
    });
    $("filter").addEventListener("input", applyFilter);
    window.addEventListener("resize", () => {
      for (const plot of state.plots) {
        plot.chart.setSize({ width: plotWidth(plot.canvas), height: 220 });
      }
    });

    const sensors = await fetchJson("/api/sensors");
    if (sensors.ok) takeSample(sensors.body);
    connectStream();

    const [items, writes] = await Promise.all([fetchJson("/api/items"), probeWrites()]);
    state.writes = writes;
    $("writes").textContent = writes ? "writes allowed (token needed)" : "read-only server";
    $("writes").className = writes ? "writes on" : "writes off";
    const list = items.ok && items.body && (Array.isArray(items.body) ? items.body : items.body.items);
    if (Array.isArray(list)) {
      renderSettings(list);
      applyFilter();
    }
    document.body.dataset.ready = "true";
  }

  start();
})();
