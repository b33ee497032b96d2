// A worker of the study page: it loads the engine and holds one study (the
// study command's rules: the file, the runs, the tables). The page starts
// one per core to run the runs, and one more that reads study files and
// makes the tables.
//
// Messages from the page:
//   {type: "study", toml}         the study to run or tabulate from now on
//   {type: "read", toml, purpose} a study file read alone, for `purpose`
//   {type: "run", run}            runs the run
//   {type: "tables", records}     runs.csv and points.csv from [run, record] pairs
// Messages to the page:
//   {type: "ready", parameters}   the engine has loaded: the parameters a
//                                 study may set, [{name, integer}]
//   {type: "study"|"read", error, description, toml, purpose}  the study read:
//                                 the file's message, or what it holds and
//                                 its text as the study command writes it
//   {type: "record", run, record} the run's record (run-KEY.csv's text)
//   {type: "tables", runs, points, recorded}
//   {type: "fault", message}      the engine could not load, or failed
"use strict";

importScripts("../engine/pa-web-engine.js");

let engine = null;
let study = null;
const pending = [];

// The study read from the text: a PageStudy and its answer for the page.
function read(toml) {
  const read = new engine.PageStudy(toml);
  const error = read.error();
  if (error) {
    read.delete();
    return { study: null, answer: { error } };
  }
  return { study: read, answer: { error: "", description: read.description(), toml: read.toml() } };
}

function handle(message) {
  switch (message.type) {
    case "study": {
      if (study) study.delete();
      const found = read(message.toml);
      study = found.study;
      postMessage({ type: "study", ...found.answer });
      break;
    }
    case "read": {
      const found = read(message.toml);
      if (found.study) found.study.delete();
      postMessage({ type: "read", purpose: message.purpose, ...found.answer });
      break;
    }
    case "run":
      postMessage({ type: "record", run: message.run, record: study.runRecord(message.run) });
      break;
    case "tables": {
      let recorded = 0;
      for (const [run, record] of message.records) if (study.addRecord(run, record)) ++recorded;
      const tables = study.tables();
      postMessage({ type: "tables", runs: tables.runs, points: tables.points, recorded });
      break;
    }
  }
}

onmessage = ({ data }) => {
  if (!engine) {
    pending.push(data);
    return;
  }
  try {
    handle(data);
  } catch (error) {
    postMessage({ type: "fault", message: String(error) });
  }
};

createEngine({ locateFile: (file) => "../engine/" + file }).then(
  (loaded) => {
    engine = loaded;
    postMessage({ type: "ready", parameters: engine.studyParameters() });
    for (const message of pending.splice(0)) onmessage({ data: message });
  },
  (error) => postMessage({ type: "fault", message: "The engine could not load: " + error }));
