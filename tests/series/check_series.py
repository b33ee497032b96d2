# Reads a series file with xarray and checks it against what the test
# wrote into it (expected.json): the coordinates, every count and the
# padding past a run's end, the fractions count / members, the per-run
# values, the attributes, the storage, and that xarray warns about nothing.
#
#   /usr/bin/python3 check_series.py SERIES.nc EXPECTED.json
import json
import sys
import warnings

with warnings.catch_warnings():
    # Debian's netCDF4 module warns about numpy's binary layout when it is
    # imported: a warning about the installation, not about the file.
    warnings.simplefilter("ignore")
    import netCDF4  # noqa: F401
import numpy as np
import xarray as xr

path, expected_path = sys.argv[1], sys.argv[2]
with open(expected_path) as f:
    expected = json.load(f)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    ds = xr.open_dataset(path)
    fractions = {t: ds[t] / ds.members for t in ("A", "P", "PA")}
    ds.load()

check(not caught, "xarray warned: " + "; ".join(str(w.message) for w in caught))
runs = expected["runs"]
check(dict(ds.sizes) == {"run": len(runs), "generation": len(expected["generations"])}, f"sizes {dict(ds.sizes)}")
check(ds.generation.values.tolist() == expected["generations"], f"generations {ds.generation.values}")
check(ds.run.values.tolist() == [r["run"] for r in runs], f"runs {ds.run.values}")
check(ds.members.values.tolist() == [r["members"] for r in runs], f"members {ds.members.values}")

for i, r in enumerate(runs):
    for name in ("A", "P", "PA", "wars"):
        got = ds[name].isel(run=i).values
        want = np.array([np.nan if v is None else v for v in r[name]], dtype=float)
        check(np.array_equal(got, want, equal_nan=True), f"run {r['run']} {name}: {got} != {want}")
    for name in ("A", "P", "PA"):
        f = fractions[name].isel(run=i).values
        check(f.dtype == np.float64, f"f{name} is {f.dtype}")
        want = np.array([np.nan if v is None else v for v in r[name]], dtype=float) / np.float64(r["members"])
        check(np.array_equal(f, want, equal_nan=True), f"run {r['run']} f{name}: {f} != {want}")
    for name, value in r["values"].items():
        got = ds[name].values[i]
        check(got == value and type(value)(got) == value, f"run {r['run']} {name}: {got!r} != {value!r}")

check(ds.attrs == expected["attributes"], f"attributes {ds.attrs}")
for name, variable in ds.variables.items():
    check(bool(variable.attrs.get("long_name")), f"{name} has no long_name")
    check(variable.attrs.get("units") == expected["units"].get(name), f"{name} units {variable.attrs.get('units')}")
for name, dtype in (("A", "int16"), ("P", "int16"), ("PA", "int16"), ("wars", "int8")):
    encoding = ds[name].encoding
    check(encoding["dtype"] == np.dtype(dtype), f"{name} is stored as {encoding['dtype']}")
    check(encoding["zlib"] and encoding["shuffle"], f"{name} is not compressed with shuffle")
    check(list(encoding["chunksizes"]) == expected["chunks"], f"{name} chunks {encoding['chunksizes']}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"checked {len(runs)} runs")
