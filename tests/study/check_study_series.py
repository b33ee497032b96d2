# Reads a study's series.nc with xarray and checks it against the study's
# own files: the runs are those of runs.csv, in its order; the generations
# are 0, K, 2K, ... and the last of a run, K being the study's series-every;
# every count divided by its run's members prints as the run's log prints
# the fraction, and the groups at war are the log's; past the generations a
# run completed (an arithmetic error) every value is missing; every per-run
# variable holds runs.csv's value, integers as integers; and xarray warns
# about nothing.
#
#   /usr/bin/python3 check_study_series.py STUDY_FOLDER
import csv
import math
import os
import sys
import tomllib
import warnings

with warnings.catch_warnings():
    # Debian's netCDF4 module warns about numpy's binary layout when it is
    # imported: a warning about the installation, not about the file.
    warnings.simplefilter("ignore")
    import netCDF4  # noqa: F401
import numpy as np
import xarray as xr

folder = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


with open(os.path.join(folder, "study.toml"), "rb") as f:
    study = tomllib.load(f)
generations, every = study["generations"], study["series-every"]
grid = sorted(set(range(0, generations, every)) | {generations - 1})

with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    ds = xr.open_dataset(os.path.join(folder, "series.nc"))
    ds.load()
check(not caught, "xarray warned: " + "; ".join(str(w.message) for w in caught))

with open(os.path.join(folder, "runs.csv"), newline="") as f:
    rows = list(csv.DictReader(f))
header = list(rows[0].keys()) if rows else []
parameters = header[header.index("end_state") + 1:header.index("status")] if rows else []
check(ds.sizes["run"] == len(rows), f"{ds.sizes['run']} runs, runs.csv has {len(rows)}")
check(ds.run.values.tolist() == [int(r["run"]) for r in rows], f"runs {ds.run.values.tolist()}")
check(ds.generation.values.tolist() == grid, f"generations {ds.generation.values.tolist()[:10]} ...")
check(ds.attrs["title"] == study["name"], f"title {ds.attrs['title']}")
with open(os.path.join(folder, "study.toml")) as f:
    check(ds.attrs["study"] == f.read(), "the study attribute is not study.toml")
check(ds.attrs["Conventions"] == "CF-1.8", "Conventions")
check(ds.attrs["source"].startswith("parochial-altruism-study "), f"source {ds.attrs['source']}")
for name, variable in ds.variables.items():
    check(bool(variable.attrs.get("long_name")), f"{name} has no long_name")

values_checked = 0
arrays = {t: ds[t].values for t in ("A", "P", "PA", "wars")}
for i, row in enumerate(rows):
    run = row["run"]
    for name in ["point", "replicate", "start_state"] + parameters + ["generations_run"]:
        value = ds[name].values[i]
        if ds[name].dtype.kind == "i":
            check(int(row[name]) == value, f"run {run} {name}: {value!r}, runs.csv {row[name]}")
        else:
            check(ds[name].dtype == np.float64 and float(row[name]) == value,
                  f"run {run} {name}: {value!r}, runs.csv {row[name]}")
    check(ds.status.values[i] == row["status"], f"run {run} status {ds.status.values[i]!r}")
    members = int(ds.members.values[i])
    check(members == int(row["groups"]) * int(row["group_size"]), f"run {run} members {members}")

    ran = int(row["generations_run"])
    with open(os.path.join(folder, "runs", f"run-{row['key']}.log")) as f:
        log = [line.split() for line in f.read().splitlines()[1:]]
    check(len(log) == ran, f"run {run}: {len(log)} log lines for {ran} generations")
    for j, g in enumerate(grid):
        counts = {t: arrays[t][i, j] for t in ("A", "P", "PA", "wars")}
        if g >= ran:
            check(all(math.isnan(c) for c in counts.values()), f"run {run} generation {g}: {counts}, not missing")
            continue
        fields = log[g]
        check(int(fields[0]) == g, f"run {run}: log line of generation {fields[0]}, not {g}")
        for t, k in (("A", 1), ("P", 2), ("PA", 3)):
            count = counts[t]
            check(count == round(float(fields[k]) * members) and "%g" % (count / members) == fields[k],
                  f"run {run} generation {g} {t}: {count} / {members}, log {fields[k]}")
        check(counts["wars"] == int(fields[4]), f"run {run} generation {g} wars: {counts['wars']}, log {fields[4]}")
        values_checked += 1

if failures:
    print("\n".join(failures[:40]))
    sys.exit(1)
print(f"checked {len(rows)} runs at {len(grid)} generations, {values_checked} kept generations against the logs")
