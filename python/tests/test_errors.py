"""Bad input: ParameterError with the batch command's message and the key,
TypeError for unknown keywords and wrong types, one rule for integers
everywhere, and no input that ends the interpreter; damaged and altered
pickles refused."""

import copy
import math
import os
import pickle
import random
from pathlib import Path

import numpy as np
import pytest

import parochial_altruism as pa
from conftest import run_batch

# A refused value: (keyword, value, the option's text for the batch command).
REFUSED = [
    ("migration", 1.5, "1.5"),
    ("mutation", -0.01, "-0.01"),
    ("delta_f", 2, "2"),
    ("kappa", -0.5, "-0.5"),
    ("group_size", 51, "51"),
    ("group_size", 0, "0"),
    ("groups", 3, "3"),
    ("groups", 22, "22"),
    ("generations", 2**31, "2147483648"),
    ("generations", 10**30, "1000000000000000000000000000000"),
    ("generations", -1, "-1"),
    ("benefit", math.nan, "nan"),
    ("cost", math.inf, "inf"),
    ("baseline", -math.inf, "-inf"),
]


@pytest.mark.parametrize("key,value,text", REFUSED, ids=[f"{k}={t}" for k, _, t in REFUSED])
def test_a_refused_value_gives_the_batch_commands_message_and_its_key(tmp_path, key, value, text):
    status, err = run_batch(tmp_path, "--generations", "1", "--" + key.replace("_", "-"), text)
    assert status == 2
    message = err.strip()
    entry_points = [
        lambda: pa.run(**{key: value}),
        lambda: pa.Simulation(**{key: value}),
        lambda: pa.run_many([{key: value}], generations=1),
    ]
    if key != "groups":
        entry_points.append(lambda: pa.Simulation(seed=1).set(**{key: value}))
    for call in entry_points:
        with pytest.raises(pa.ParameterError) as raised:
            call()
        assert isinstance(raised.value, ValueError)
        assert str(raised.value) == message
        assert raised.value.key == key


@pytest.mark.parametrize("seed,text", [(0, "0"), (2**31 - 1, "2147483647"), (-5, "-5"), (2**70, None)])
def test_a_seed_outside_the_generators_states_is_refused_as_the_batch_command_refuses_it(tmp_path, seed, text):
    message = "--seed: Seed must be a state of the generator, from 1 to 2147483646!"
    if text is not None:
        status, err = run_batch(tmp_path, "--seed", text)
        assert (status, err.strip()) == (2, message)
    for call in (lambda: pa.run(seed=seed, generations=1), lambda: pa.Simulation(seed=seed)):
        with pytest.raises(pa.ParameterError) as raised:
            call()
        assert (str(raised.value), raised.value.key) == (message, "seed")


def test_a_refused_set_names_its_set_and_nothing_runs():
    with pytest.raises(pa.ParameterError) as raised:
        pa.run_many([{"migration": 0.1}, {"migration": 0.2, "group_size": 60}], generations=1)
    assert raised.value.key == "group_size"
    assert "in parameter set 1" in "".join(raised.value.__notes__)


def test_a_refused_change_leaves_the_simulation_as_it_was():
    simulation = pa.Simulation(seed=4, migration=0.2).advance(10)
    before = simulation.parameters
    for change in ({"migration": 0.3, "mutation": 2}, {"groups": 10}):
        with pytest.raises(pa.ParameterError):
            simulation.set(**change)
        assert simulation.parameters == before
    with pytest.raises(pa.ParameterError, match="number of groups cannot change") as raised:
        simulation.set(groups=10)
    assert raised.value.key == "groups"


@pytest.mark.parametrize("call", [
    lambda: pa.run(migraton=0.1),
    lambda: pa.Simulation(migraton=0.1),
    lambda: pa.Simulation().set(migraton=0.1),
    lambda: pa.run_many([{"migraton": 0.1}]),
    lambda: pa.run(**{"group-size": 10}),
])
def test_an_unknown_keyword_is_a_type_error_that_lists_the_parameters(call):
    with pytest.raises(TypeError) as raised:
        call()
    message = str(raised.value)
    assert "unexpected keyword argument" in message
    assert all(name in message for name in pa.DEFAULTS)


@pytest.mark.parametrize("value", ["0.3", None, [0.3], 0.3j, True, np.bool_(True), object(), b"1"])
def test_a_value_that_is_no_number_is_a_type_error(value):
    with pytest.raises(TypeError, match="migration must be a number"):
        pa.run(migration=value, generations=1)


def test_numpy_numbers_are_numbers():
    run = pa.run(group_size=np.int64(10), migration=np.float32(0.5), generations=np.int16(3), seed=np.uint32(9))
    assert run.parameters["group_size"] == 10 and run.parameters["migration"] == 0.5
    assert run.generations_run == 3 and run.seed == 9
    assert pa.run(migration=np.array(0.25), generations=1).parameters["migration"] == 0.25


class Index:
    """Not an int, but an index, as operator.index takes it."""

    def __index__(self):
        return 4


# Every integer argument of the package, given `value`.
INTEGER_ARGUMENTS = {
    "run(generations)": lambda v: pa.run(generations=v),
    "run(record_every)": lambda v: pa.run(generations=4, record_every=v),
    "run(seed)": lambda v: pa.run(generations=1, seed=v),
    "run(group_size)": lambda v: pa.run(generations=1, group_size=v),
    "run_many(replicates)": lambda v: pa.run_many([{}], generations=1, replicates=v, progress=False),
    "run_many(jobs)": lambda v: pa.run_many([{}], generations=1, jobs=v, progress=False),
    "run_many(generations)": lambda v: pa.run_many([{}], generations=v, progress=False),
    "run_many(set)": lambda v: pa.run_many([{"groups": v}], generations=1, progress=False),
    "Simulation(seed)": lambda v: pa.Simulation(seed=v),
    "Simulation(groups)": lambda v: pa.Simulation(groups=v),
    "advance": lambda v: pa.Simulation(seed=1).advance(v),
    "set(group_size)": lambda v: pa.Simulation(seed=1).set(group_size=v),
    "summary(from_generation)": lambda v: pa.run(generations=6).summary(from_generation=v),
    "replicate_seeds": lambda v: pa.replicate_seeds(v),
    "Study(replicates)": lambda v: pa.Study(replicates=v, generations=2),
    "Study(generations)": lambda v: pa.Study(generations=v),
    "Study(summary_from)": lambda v: pa.Study(generations=10, summary_from=v),
    "Study(group_size)": lambda v: pa.Study(generations=2, parameters={"group_size": [v, 5]}),
    "Study(sampling points)": lambda v: pa.Study(generations=2, parameters={"migration": {"from": 0, "to": 1}},
                                                 sampling={"method": "latin-hypercube", "points": v}),
}


@pytest.mark.parametrize("where", INTEGER_ARGUMENTS)
def test_one_integer_rule_for_every_argument(where):
    """Python's and numpy's integers, 0-d arrays and anything with
    __index__ are integers; a whole float is refused as the batch command
    refuses 26.0, and so are bools and text."""
    call = INTEGER_ARGUMENTS[where]
    for value in (4, np.int64(4), np.uint8(4), np.array(4), Index()):
        call(value)
    for value in (4.0, np.float64(4.0), np.array(4.0), True, np.bool_(True), "4", np.array([4])):
        with pytest.raises(TypeError, match="must be an int, not"):
            call(value)


# Arguments of every kind for every entry point: each call returns or
# raises an ordinary exception; none may end the interpreter.
NASTY = [None, True, -1, 0, 1, 2**31, 2**63, 10**400, -0.0, 1e308, math.nan, math.inf, "", "x", b"\x00", [],
         {}, (1, 2), object(), np.float64("nan"), np.int64(-1), np.array([1, 2]), 0.1, 26, 3]


def calls(value):
    yield lambda: pa.run(generations=2, record_every=value)
    yield lambda: pa.run(generations=2, seed=value)
    yield lambda: pa.run(generations=2, log=value)
    yield lambda: pa.run(generations=2, errors=value)
    yield lambda: pa.Simulation(seed=1).advance(value)
    yield lambda: pa.Run.summary(pa.run(generations=4), from_generation=value)
    yield lambda: pa.run_many(value, generations=2)
    yield lambda: pa.run_many([{}], generations=2, replicates=value)
    yield lambda: pa.run_many([{}], generations=2, jobs=value)
    yield lambda: pa.replicate_seeds(value if not isinstance(value, int) or value < 10**6 else -1)
    yield lambda: pa.Study(parameters={"migration": value}, generations=2)
    yield lambda: pa.Study(replicates=value, generations=2)
    yield lambda: pa.Study(sampling=value, generations=2)
    yield lambda: pa.Study.from_toml(value)
    yield lambda: pa.open_study(value)


@pytest.mark.parametrize("value", NASTY, ids=[repr(v)[:20] for v in NASTY])
def test_no_argument_ends_the_interpreter(value, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for call in calls(value):
        try:
            call()
        except (TypeError, ValueError, OSError, ArithmeticError):
            pass


def test_random_parameters_run_or_are_refused():
    rng = random.Random(20240607)
    values = [0, 1, -1, 2, 0.5, 1e-300, 1e300, -1e300, 50, 51, 20, 21, 1e308, 3.5, 2**31 - 1]
    integers = [v for v in values if isinstance(v, int)]
    for _ in range(300):
        given = {name: rng.choice(integers if isinstance(pa.DEFAULTS[name], int) else values)
                 for name in rng.sample(list(pa.DEFAULTS), rng.randint(1, 5))}
        given["generations"] = rng.choice([0, 1, 2, -3])
        try:
            run = pa.run(seed=rng.randint(1, 2**31 - 2), **given)
        except pa.ParameterError as e:
            assert e.key in given and str(e).startswith("--" + e.key.replace("_", "-") + ": ")
        else:
            assert run.generations_run <= max(given["generations"], 0)
            assert len(run.series) == run.generations_run


def test_damaged_pickles_are_refused():
    simulation = pa.Simulation(seed=8, group_size=5).advance(20)
    state = simulation._core.__getstate__()
    for broken in (state[:-1], state + b"0", state[:40], b"", "text", None, (1, 2), state.replace(b"Simulation", b"Simulatiom")):
        core = type(simulation._core).__new__(type(simulation._core))
        with pytest.raises(ValueError, match="not a pickled simulation"):
            core.__setstate__(broken)
    good = pickle.dumps(simulation)
    for cut in (10, len(good) // 2, len(good) - 1):
        with pytest.raises(Exception):
            pickle.loads(good[:cut])
    assert copy.deepcopy(simulation).series.equals(simulation.series)



# Every call that takes a path: (the name it writes or reads in a folder,
# what it does given the way to that name). Each returns what it read, or
# None.
def _study_into(out):
    pa.Study(name="named", generations=20, parameters={"migration": [0.1, 0.2]}).run(out, progress=False)
    return out


def _netcdf(path):
    pa.run_many([{}], generations=5, progress=False).to_netcdf(path)


def _toml(path):
    with open(path, "w") as file:
        file.write("name = \"s\"\ngenerations = 3\n")


PATH_CALLS = {
    "run(log=)": ("log.txt", lambda at: pa.run(seed=1, generations=5, log=at("log.txt")) and None),
    "Runs.to_netcdf": ("s.nc", lambda at: _netcdf(at("s.nc"))),
    "open_series": ("s.nc", lambda at: _netcdf(at("s.nc")) or pa.open_series(at("s.nc")).A.values.tolist()),
    "Study.from_toml": ("s.toml", lambda at: _toml(at("s.toml")) or pa.Study.from_toml(at("s.toml")).generations),
    "Study.run": ("out", lambda at: _study_into(at("out")) and None),
    "open_study": ("out", lambda at: pa.open_study(_study_into(at("out"))).runs.migration.tolist()),
    "write_tables": ("out", lambda at: pa.write_tables(_study_into(at("out"))).points.migration.tolist()),
}

# A folder's name that is no UTF-8, spelled as bytes, as the surrogate-
# escaped str that os.listdir gives, and as a pathlib.Path of that str.
SPELLINGS = {
    "bytes": lambda folder, name: os.path.join(folder, name.encode()),
    "str": lambda folder, name: os.path.join(os.fsdecode(folder), name),
    "Path": lambda folder, name: Path(os.fsdecode(folder)) / name,
}


@pytest.mark.parametrize("call", PATH_CALLS, ids=list(PATH_CALLS))
def test_any_name_that_open_takes_works_and_a_nul_byte_is_refused_as_open_refuses_it(tmp_path, call):
    name, act = PATH_CALLS[call]
    read = {}
    for spelling, join in SPELLINGS.items():
        folder = os.path.join(os.fsencode(tmp_path), b"caf\xe9-\xff-" + spelling.encode())
        os.mkdir(folder)
        read[spelling] = act(lambda n: join(folder, n))
        # Written (or read) under the name given, byte for byte.
        assert os.listdir(folder) == [name.encode()], spelling
    assert read["bytes"] == read["str"] == read["Path"]
    os.mkdir(tmp_path / "a")
    with pytest.raises(ValueError, match="null byte"):
        open(str(tmp_path / "a" / "x\0y"), "w")
    with pytest.raises(ValueError, match="null byte"):
        act(lambda n: str(tmp_path / "a" / (n[:1] + "\0" + n[1:])))
    assert os.listdir(tmp_path / "a") == []
