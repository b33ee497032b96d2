// The study page: a study over one or two parameters, as a study file
// holds it, run on one worker per core (study-worker.js), with the study
// command's records and tables: points.csv and runs.csv as the study
// command writes them for the same study file (but runs.csv's seconds),
// and the figure of a summary over the points.
"use strict";

(() => {
  const form = document.getElementById("study");
  const buttons = { run: document.getElementById("run"), stop: document.getElementById("stop") };
  const progress = document.getElementById("progress");
  const status = document.getElementById("status");
  const dialog = document.getElementById("message");
  const saveLink = document.getElementById("save");
  const pointsLink = document.getElementById("points-csv");
  const runsLink = document.getElementById("runs-csv");
  const results = document.getElementById("results");
  const summarySelect = document.getElementById("summary");
  const canvas = document.getElementById("figure");
  const table = document.getElementById("points");

  form.elements.workers.value = String(navigator.hardwareConcurrency || 1);
  for (const summary of ["mean_fA", "mean_fP", "mean_fPA", "mean_wars", "war_share", "final_fA", "final_fP", "final_fPA"])
    summarySelect.add(new Option(summary, summary, summary === "mean_fPA", summary === "mean_fPA"));

  let parameters = [];  // [{name, integer}], from the engine
  // What a loaded study file says that the form does not show: the page
  // keeps no logs and no series, but these settings are part of the study,
  // and of the names of its runs.
  let settings = { logs: "none", seriesEvery: 0 };
  let current = null;  // the study being run or shown: {description, toml}
  let records = new Map();
  let workers = [];
  let nextRun = 0;
  let running = false;
  let tablesText = null;
  const urls = {};

  const control = new Worker("js/study-worker.js");

  function showMessage(text) {
    document.getElementById("message-text").textContent = text;
    if (!dialog.open) dialog.showModal();
  }

  function setDownload(link, text, type) {
    if (urls[link.id]) URL.revokeObjectURL(urls[link.id]);
    urls[link.id] = URL.createObjectURL(new Blob([text], { type }));
    link.href = urls[link.id];
  }

  // A value as TOML: a floating parameter's whole number with ".0", so
  // that it reads as the floating value it is.
  function tomlValue(text, integer) {
    const t = text.trim();
    return !integer && /^-?\d+$/.test(t) ? t + ".0" : t;
  }
  function integerParameter(name) {
    const found = parameters.find((p) => p.name === name);
    return found ? found.integer : false;
  }
  function sweptToml(name, text) {
    const integer = integerParameter(name);
    const range = text.trim().match(/^from\s+(\S+)\s+to\s+(\S+)\s+step\s+(\S+)$/i);
    if (range) return `{ from = ${tomlValue(range[1], integer)}, to = ${tomlValue(range[2], integer)}, step = ${tomlValue(range[3], integer)} }`;
    return "[" + text.split(/[,\s]+/).filter((v) => v !== "").map((v) => tomlValue(v, integer)).join(", ") + "]";
  }

  // The form as a study file.
  function formToml() {
    const f = form.elements;
    const lines = [
      `name = "${f.name.value.replace(/["\\]/g, "\\$&")}"`,
      `generations = ${f.generations.value.trim()}`,
      `replicates = ${f.replicates.value.trim()}`,
    ];
    if (f["summary-from"].value.trim() !== "") lines.push(`summary-from = ${f["summary-from"].value.trim()}`);
    lines.push(`logs = "${settings.logs}"`, `series-every = ${settings.seriesEvery}`, "", "[parameters]");
    for (const k of [1, 2]) {
      const name = f[`parameter-${k}`].value;
      if (name) lines.push(`${name} = ${sweptToml(name, f[`values-${k}`].value)}`);
    }
    for (const line of f.fixed.value.split("\n")) {
      const fixed = line.match(/^\s*([a-z-]+)\s*=\s*(\S+)\s*$/);
      if (fixed) lines.push(`${fixed[1]} = ${tomlValue(fixed[2], integerParameter(fixed[1]))}`);
      else if (line.trim() !== "") lines.push(line);
    }
    return lines.join("\n") + "\n";
  }

  // A study read from a file fills the form.
  function fillForm(d) {
    if (!d.grid || d.swept.length > 2) {
      showMessage("This page runs grids over one or two parameters; the study command runs this study.");
      return;
    }
    const f = form.elements;
    f.name.value = d.name;
    f.generations.value = String(d.generations);
    f.replicates.value = String(d.replicates);
    f["summary-from"].value = String(d.summaryFrom);
    settings = { logs: d.logs, seriesEvery: d.seriesEvery };
    for (const k of [1, 2]) {
      const swept = d.swept[k - 1];
      f[`parameter-${k}`].value = swept ? swept.name : "";
      f[`values-${k}`].value = swept ? swept.values.join(", ") : "";
    }
    f.fixed.value = d.fixed.map((p) => `${p.name} = ${p.value}`).join("\n");
    updateSave();
  }

  function updateSave() {
    if (parameters.length) control.postMessage({ type: "read", toml: formToml(), purpose: "save" });
  }

  function setRunning(on) {
    running = on;
    buttons.run.disabled = on;
    buttons.stop.disabled = !on;
  }

  function start() {
    if (running) return;
    control.postMessage({ type: "study", toml: formToml() });
  }

  function startRuns(answer) {
    current = answer;
    delete status.dataset.done;
    records = new Map();
    nextRun = 0;
    const runs = answer.description.runs;
    progress.max = runs;
    progress.value = 0;
    setDownload(saveLink, answer.toml, "application/toml");
    setRunning(true);
    status.textContent = `0 of ${runs} runs`;
    const count = Math.max(1, Math.min(Number.parseInt(form.elements.workers.value, 10) || 1, runs));
    const startedAt = performance.now();
    workers = [];
    for (let i = 0; i < count; ++i) {
      const worker = new Worker("js/study-worker.js");
      worker.onmessage = ({ data }) => {
        if (!running || !workers.includes(worker)) return;
        if (data.type === "ready") worker.postMessage({ type: "study", toml: answer.toml });
        else if (data.type === "study") dispatch(worker);
        else if (data.type === "record") {
          records.set(data.run, data.record);
          progress.value = records.size;
          status.textContent = `${records.size} of ${runs} runs`;
          if (records.size === runs) {
            status.dataset.seconds = String((performance.now() - startedAt) / 1000);
            finish(false);
          } else dispatch(worker);
        } else if (data.type === "fault") {
          showMessage(data.message);
          finish(true);
        }
      };
      workers.push(worker);
    }
  }

  function dispatch(worker) {
    if (nextRun < current.description.runs) worker.postMessage({ type: "run", run: nextRun++ });
  }

  // The runs are over (all done, or stopped): the tables from the records.
  function finish(stopped) {
    for (const worker of workers) worker.terminate();
    workers = [];
    setRunning(false);
    status.textContent = `${records.size} of ${current.description.runs} runs${stopped ? " (stopped)" : ""}; tables…`;
    control.postMessage({ type: "tables", records: Array.from(records.entries()) });
  }

  function showTables(data) {
    tablesText = { runs: data.runs, points: data.points };
    setDownload(pointsLink, data.points, "text/csv");
    setDownload(runsLink, data.runs, "text/csv");
    status.textContent = `${data.recorded} of ${current.description.runs} runs; tables done`;
    status.dataset.done = "tables";
    const rows = data.points.trimEnd().split("\n").map((row) => row.split(","));
    table.replaceChildren();
    rows.forEach((row, i) => {
      const tr = table.insertRow();
      for (const cell of row) {
        const c = document.createElement(i === 0 ? "th" : "td");
        c.textContent = cell;
        tr.append(c);
      }
    });
    results.hidden = false;
    drawFigure();
  }

  // The figure of the chosen summary: its means with standard-error bars
  // over one swept parameter, or over two as a heat map, each cell with
  // its mean, replicates done and standard error.
  function drawFigure() {
    const g = canvas.getContext("2d");
    g.fillStyle = "#fff";
    g.fillRect(0, 0, canvas.width, canvas.height);
    if (!tablesText || !current) return;
    const rows = tablesText.points.trimEnd().split("\n").map((row) => row.split(","));
    const header = rows.shift();
    const column = (name) => header.indexOf(name.replace(/-/g, "_"));
    const summary = summarySelect.value;
    const mean = column(summary), se = column(summary + "_se"), done = column("replicates_done");
    const swept = current.description.swept.map((p) => p.name);
    const value = (row, k) => Number.parseFloat(row[k]);
    g.fillStyle = "#1b1b1b";
    g.font = "13px DejaVu Sans, sans-serif";
    const left = 70, right = canvas.width - 20, top = 30, bottom = canvas.height - 50;
    g.fillText(`${summary} (${current.description.name})`, left, 18);
    if (swept.length === 2) {
      const xs = [...new Set(rows.map((r) => r[column(swept[1])]))];
      const ys = [...new Set(rows.map((r) => r[column(swept[0])]))];
      const means = rows.map((r) => value(r, mean)).filter((m) => !Number.isNaN(m));
      const low = Math.min(...means), high = Math.max(...means);
      const w = (right - left) / xs.length, h = (bottom - top) / ys.length;
      for (const r of rows) {
        const i = xs.indexOf(r[column(swept[1])]), j = ys.indexOf(r[column(swept[0])]);
        const m = value(r, mean);
        const t = Number.isNaN(m) ? null : high > low ? (m - low) / (high - low) : 0.5;
        g.fillStyle = t === null ? "#ddd" : `rgb(${Math.round(232 - 180 * t)}, ${Math.round(240 - 130 * t)}, ${Math.round(252 - 40 * t)})`;
        g.fillRect(left + i * w, top + j * h, w - 1, h - 1);
        g.fillStyle = t !== null && t > 0.6 ? "#fff" : "#1b1b1b";
        g.textAlign = "center";
        g.fillText(Number.isNaN(m) ? "–" : m.toPrecision(3), left + (i + 0.5) * w, top + (j + 0.5) * h - 8);
        g.fillText(`n ${r[done]}, se ${Number.isNaN(value(r, se)) ? "–" : value(r, se).toPrecision(2)}`,
                   left + (i + 0.5) * w, top + (j + 0.5) * h + 10);
      }
      g.fillStyle = "#1b1b1b";
      xs.forEach((x, i) => g.fillText(x, left + (i + 0.5) * w, bottom + 16));
      g.fillText(swept[1], (left + right) / 2, bottom + 36);
      g.textAlign = "right";
      ys.forEach((y, j) => g.fillText(y, left - 6, top + (j + 0.5) * h + 4));
      g.save();
      g.translate(14, (top + bottom) / 2);
      g.rotate(-Math.PI / 2);
      g.textAlign = "center";
      g.fillText(swept[0], 0, 0);
      g.restore();
      g.textAlign = "start";
      return;
    }
    if (swept.length !== 1) return;
    const xcol = column(swept[0]);
    const points = rows.map((r) => ({ x: value(r, xcol), m: value(r, mean), s: value(r, se) })).filter((p) => !Number.isNaN(p.m));
    if (!points.length) return;
    const xlow = Math.min(...points.map((p) => p.x)), xhigh = Math.max(...points.map((p) => p.x));
    const ylow = Math.min(0, ...points.map((p) => p.m - (p.s || 0))), yhigh = Math.max(...points.map((p) => p.m + (p.s || 0)));
    const px = (x) => (xhigh > xlow ? left + ((x - xlow) / (xhigh - xlow)) * (right - left - 20) + 10 : (left + right) / 2);
    const py = (y) => (yhigh > ylow ? bottom - ((y - ylow) / (yhigh - ylow)) * (bottom - top) : (top + bottom) / 2);
    g.strokeStyle = "#5b5b5b";
    g.strokeRect(left, top, right - left, bottom - top);
    g.fillText(ylow.toPrecision(3), 8, bottom);
    g.fillText(yhigh.toPrecision(3), 8, top + 10);
    g.textAlign = "center";
    g.fillText(swept[0], (left + right) / 2, bottom + 36);
    g.strokeStyle = "#1d4f91";
    g.fillStyle = "#1d4f91";
    g.beginPath();
    points.forEach((p, i) => (i ? g.lineTo(px(p.x), py(p.m)) : g.moveTo(px(p.x), py(p.m))));
    g.stroke();
    for (const p of points) {
      g.beginPath();
      g.arc(px(p.x), py(p.m), 3.5, 0, 2 * Math.PI);
      g.fill();
      if (!Number.isNaN(p.s)) {
        g.beginPath();
        g.moveTo(px(p.x), py(p.m - p.s));
        g.lineTo(px(p.x), py(p.m + p.s));
        g.moveTo(px(p.x) - 4, py(p.m - p.s));
        g.lineTo(px(p.x) + 4, py(p.m - p.s));
        g.moveTo(px(p.x) - 4, py(p.m + p.s));
        g.lineTo(px(p.x) + 4, py(p.m + p.s));
        g.stroke();
      }
      g.fillStyle = "#1b1b1b";
      g.fillText(String(p.x), px(p.x), bottom + 16);
      g.fillStyle = "#1d4f91";
    }
    g.textAlign = "start";
  }

  control.onmessage = ({ data }) => {
    switch (data.type) {
      case "ready":
        parameters = data.parameters;
        for (const k of [1, 2]) {
          const select = form.elements[`parameter-${k}`];
          for (const p of parameters) select.add(new Option(p.name, p.name));
        }
        form.elements["parameter-1"].value = "migration";
        buttons.run.disabled = false;
        status.textContent = "ready";
        updateSave();
        break;
      case "study":
        if (data.error) showMessage(data.error);
        else startRuns(data);
        break;
      case "read":
        if (data.purpose === "save" && !data.error) setDownload(saveLink, data.toml, "application/toml");
        else if (data.purpose === "load") {
          if (data.error) showMessage(data.error);
          else fillForm(data.description);
        }
        break;
      case "tables":
        showTables(data);
        break;
      case "fault":
        showMessage(data.message);
        break;
    }
  };

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    start();
  });
  buttons.stop.addEventListener("click", () => {
    if (running) finish(true);
  });
  form.addEventListener("input", (event) => {
    if (event.target.name !== "workers") updateSave();
  });
  summarySelect.addEventListener("change", drawFigure);
  document.getElementById("load").addEventListener("change", async (event) => {
    const file = event.target.files[0];
    if (!file) return;
    control.postMessage({ type: "read", toml: await file.text(), purpose: "load" });
    event.target.value = "";
  });
})();
