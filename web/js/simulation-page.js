// The simulation page: the desktop program's main window and its two plot
// windows. The run goes on in a worker (simulation-worker.js), which owns
// the engine and draws the plots on the canvases it was handed; this page
// sends it the buttons and the fields, and keeps the log it sends back.
"use strict";

(() => {
  const form = document.getElementById("window");
  const inputs = Array.from(form.querySelectorAll(".fields input"));
  const buttons = {};
  for (const id of ["setup", "run", "stop", "slow", "regular"]) buttons[id] = document.getElementById(id);
  const generation = document.getElementById("generation");
  const logLink = document.getElementById("log");
  const linkBox = document.getElementById("link");
  const status = document.getElementById("status");
  const dialog = document.getElementById("message");

  // The fields' initial texts: the window's, as the page is written.
  const initial = {};
  for (const input of inputs) initial[input.name] = input.defaultValue;

  // The log of every run since the page was loaded, as logout.txt is the
  // log of every run since the desktop program started.
  const log = [];
  let logUrl = null;

  let running = false;
  let ready = false;
  let runStarted = false;
  let startState = 1;  // the state the next run starts from, as far as the page knows
  let focusAfterMessage = null;
  const messages = [];  // shown one after another, as message boxes are

  const worker = new Worker("js/simulation-worker.js");

  function fieldTexts() {
    const fields = {};
    for (const input of inputs) fields[input.name] = input.value;
    return fields;
  }

  function showMessage(text, field) {
    messages.push({ text, field });
    if (!dialog.open) nextMessage();
  }
  function nextMessage() {
    const next = messages.shift();
    if (!next) return;
    document.getElementById("message-text").textContent = next.text;
    focusAfterMessage = next.field ? form.elements[next.field] : null;
    dialog.showModal();
  }
  dialog.addEventListener("close", () => {
    if (focusAfterMessage) focusAfterMessage.focus();
    focusAfterMessage = null;
    nextMessage();
  });

  function setAddress(fields, state) {
    const fragment = RunAddress.format(fields, initial, state);
    history.replaceState(null, "", location.pathname + location.search + fragment);
    linkBox.value = location.href;
  }

  // Fills the fields in from the address, and asks the worker for its
  // start state.
  function readAddress() {
    const { fields, seed, unknown } = RunAddress.parse(location.hash, initial);
    for (const input of inputs) input.value = input.name in fields ? fields[input.name] : initial[input.name];
    for (const name of unknown) showMessage(`'${name}' in the address is not a field of this page`);
    worker.postMessage({ type: "state", state: seed === null ? "1" : seed });
  }

  function setRunning(on) {
    running = on;
    buttons.run.disabled = on || !ready;
    form.classList.toggle("running", on);
  }

  function keepLog(bytes) {
    if (bytes && bytes.length) log.push(bytes);
  }

  worker.onmessage = ({ data }) => {
    switch (data.type) {
      case "ready":
        ready = true;
        startState = data.state;
        setRunning(false);
        // The page's initial texts must be the engine's: the tests look.
        document.documentElement.dataset.fieldsDiffer = data.fields
          .filter((f) => initial[f.name] !== f.initial)
          .map((f) => `${f.name}: '${initial[f.name]}', not '${f.initial}'`)
          .join("; ");
        document.documentElement.dataset.engine = "ready";
        break;
      case "state":
        startState = data.state;
        if (data.refused) showMessage(data.refused);
        if (!running) setAddress(fieldTexts(), startState);
        break;
      case "refused":
        setRunning(false);
        showMessage(data.message, data.field);
        break;
      case "started":
        runStarted = true;
        startState = data.startState;
        setAddress(data.fields, data.startState);
        document.getElementById("state-1").value = "0";
        document.getElementById("state-2").value = "0";
        document.getElementById("iteration").value = "0";
        break;
      case "progress":
        keepLog(data.log);
        generation.value = String(data.generation);
        break;
      case "ended":
        keepLog(data.log);
        generation.value = String(data.generation);
        startState = data.state;
        setRunning(false);
        document.documentElement.dataset.runs = String(Number(document.documentElement.dataset.runs || 0) + 1);
        if (data.error) showMessage(data.error);
        if (data.logFailure) showMessage(data.logFailure);
        break;
      case "fault":
        setRunning(false);
        status.textContent = data.message;
        showMessage(data.message);
        break;
    }
  };
  worker.onerror = (event) => {
    status.textContent = "The engine could not start: " + (event.message || "unknown error");
  };

  const series = document.getElementById("series-plot").transferControlToOffscreen();
  const phase = document.getElementById("phase-plot").transferControlToOffscreen();
  worker.postMessage({ type: "start", series, phase }, [series, phase]);

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (running || !ready) return;
    setRunning(true);
    generation.value = "";
    worker.postMessage({ type: "run", fields: fieldTexts() });
  });
  buttons.setup.addEventListener("click", () => {
    document.getElementById("plots").hidden = false;
    worker.postMessage({ type: "setup" });
  });
  buttons.stop.addEventListener("click", () => worker.postMessage({ type: "stop" }));
  buttons.slow.addEventListener("click", () => worker.postMessage({ type: "slow", on: true }));
  buttons.regular.addEventListener("click", () => worker.postMessage({ type: "slow", on: false }));

  // Before the first run the address follows the fields as they are typed.
  form.addEventListener("input", () => {
    if (!running && !runStarted) setAddress(fieldTexts(), startState);
  });
  window.addEventListener("hashchange", () => {
    if (!running) readAddress();
  });

  // The log as it stands when the link is followed.
  logLink.addEventListener("click", () => {
    if (logUrl) URL.revokeObjectURL(logUrl);
    logUrl = URL.createObjectURL(new Blob(log, { type: "text/plain" }));
    logLink.href = logUrl;
  });

  document.getElementById("copy-link").addEventListener("click", async () => {
    linkBox.value = location.href;
    try {
      await navigator.clipboard.writeText(location.href);
      status.textContent = "Link copied";
    } catch (error) {
      // Without the clipboard (a page served without HTTPS), the link is
      // selected for the user to copy.
      linkBox.focus();
      linkBox.select();
      status.textContent = document.execCommand("copy") ? "Link copied" : "Copy the link from the box";
    }
  });

  readAddress();
  linkBox.value = location.href;
})();
