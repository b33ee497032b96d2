// The simulation page's worker: it owns the engine (the page's session:
// fields, random source, run flags, log and plots) and the two canvases,
// and runs the run a slice at a time, so that the page's buttons reach it
// between slices and the page itself never waits.
//
// Messages from the page:
//   {type: "start", series, phase}   the plots' canvases (OffscreenCanvas)
//   {type: "state", state}           the start state of the next run, as text
//   {type: "setup"}                  Setup: clears the phase diagram
//   {type: "run", fields}            Run, with every field's text by name
//   {type: "stop"}                   Stop
//   {type: "slow", on}               Slow (true) and Regular (false)
// Messages to the page:
//   {type: "ready", fields, state}   the engine has loaded: the fields with
//                                    their initial texts, the start state
//   {type: "state", state, refused}  the start state now, and the message
//                                    for one that was refused
//   {type: "refused", message, field}  Run refused a field: the window's
//                                    message, and the field to focus ("" for
//                                    a text that is no number)
//   {type: "started", fields, startState}  a run has started
//   {type: "progress", generation, log}  the generation shown, and the log's
//                                    bytes since the last message
//   {type: "ended", generation, error, logFailure, state, log}  the run is
//                                    over: done, stopped, or ended by the
//                                    arithmetic error named
//   {type: "fault", message}         the engine could not load, or failed
"use strict";

importScripts("../engine/pa-web-engine.js");

// Each slice runs generations for about this long before the worker looks
// at its messages again; slow mode holds each generation this long, as the
// desktop program does.
const SliceMilliseconds = 8;
const SlowModePauseMilliseconds = 20;

let session = null;
let plots = null;
const pending = [];

// The next slice, after the messages that are waiting: a message channel
// posts to the back of the queue without a timer's delay.
const channel = new MessageChannel();
let nextSlice = null;
channel.port1.onmessage = () => {
  const slice = nextSlice;
  nextSlice = null;
  if (slice) slice();
};
function soon(slice) {
  nextSlice = slice;
  channel.port2.postMessage(null);
}

function drawPlots() {
  if (!plots) return;
  for (const [canvas, pixels] of [[plots.series, session.seriesPixels()], [plots.phase, session.phasePixels()]]) {
    if (!pixels) continue;
    // The whole plot, as a view of the engine's memory; only the rectangle
    // that changed is put on the canvas.
    const view = new Uint8ClampedArray(pixels.pixels.buffer, pixels.pixels.byteOffset, pixels.pixels.length);
    const image = new ImageData(view, pixels.surfaceWidth, pixels.surfaceHeight);
    canvas.getContext("2d").putImageData(image, 0, 0, pixels.left, pixels.top, pixels.width, pixels.height);
  }
}

function slice() {
  const started = performance.now();
  let progress;
  try {
    do progress = session.advance(16);
    while (progress === "running" && performance.now() - started < SliceMilliseconds);
  } catch (error) {
    postMessage({ type: "fault", message: String(error) });
    return;
  }
  drawPlots();
  const log = session.takeLog();
  if (progress === "ended") {
    postMessage({ type: "ended", generation: session.generation(), error: session.error(),
                  logFailure: session.logFailure(), state: session.state(), log }, [log.buffer]);
    return;
  }
  postMessage({ type: "progress", generation: session.generation(), log }, [log.buffer]);
  if (progress === "paused") setTimeout(slice, SlowModePauseMilliseconds);
  else soon(slice);
}

function handle(message) {
  switch (message.type) {
    case "start":
      plots = { series: message.series, phase: message.phase };
      drawPlots();
      break;
    case "state": {
      const refused = session.setState(message.state);
      postMessage({ type: "state", state: session.state(), refused });
      break;
    }
    case "setup":
      session.setup();
      drawPlots();
      break;
    case "run": {
      if (session.running()) break;
      for (const [name, text] of Object.entries(message.fields)) session.setField(name, text);
      const refused = session.run();
      if (refused) {
        postMessage({ type: "refused", message: refused.message, field: refused.field });
        break;
      }
      postMessage({ type: "started", fields: message.fields, startState: session.runStartState() });
      slice();
      break;
    }
    case "stop":
      session.stop();
      break;
    case "slow":
      session.setSlow(message.on);
      break;
  }
}

onmessage = ({ data }) => {
  if (session) handle(data);
  else pending.push(data);
};

createEngine({ locateFile: (file) => "../engine/" + file }).then(
  (engine) => {
    session = new engine.PageSession("/logout.txt");
    postMessage({ type: "ready", fields: engine.fields(), state: session.state() });
    for (const message of pending.splice(0)) handle(message);
  },
  (error) => postMessage({ type: "fault", message: "The engine could not load: " + error }));
