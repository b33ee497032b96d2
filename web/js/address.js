// The page's address as a record of a run: the fields that differ from
// their initial texts, by their names, and the generator's start state as
// `seed` when it is not 1, in the fragment:
//
//   index.html#migration=0.3&generations=20000&seed=1357913579
//
// Opening such an address fills the fields in and sets the start state, so
// that Run makes the same run.
"use strict";

const RunAddress = {
  // The fragment for these fields ({name: text}), given the initial texts
  // ({name: text}, in the fields' order) and the start state.
  format(fields, initial, state) {
    const parts = new URLSearchParams();
    for (const name of Object.keys(initial)) {
      if (name in fields && fields[name] !== initial[name]) parts.append(name, fields[name]);
    }
    if (state !== 1) parts.append("seed", String(state));
    const text = parts.toString();
    return text ? "#" + text : "";
  },

  // The fields, the start state and the names that are neither, from a
  // fragment ("#a=1&b=2" or "").
  parse(fragment, initial) {
    const parts = new URLSearchParams(fragment.replace(/^#/, ""));
    const fields = {};
    let seed = null;
    const unknown = [];
    for (const [name, value] of parts) {
      if (name === "seed") seed = value;
      else if (name in initial) fields[name] = value;
      else unknown.push(name);
    }
    return { fields, seed, unknown };
  },
};
