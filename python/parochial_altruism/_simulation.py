"""The stepwise simulation of a notebook."""

import pandas as pd

from . import _core, _parameters
from ._errors import RunError
from ._runs import series_frame


class Simulation:
    """A run's population, advanced a few generations at a time.

    ``Simulation(seed=None, **parameters)`` draws the initial population as
    a run with these parameters does (the batch command's options, with
    ``_`` for ``-``); ``seed`` is the generator's state before the first
    draw (None: 1, the desktop program's first run). Advancing k
    generations twice gives the same series as one run of 2k generations.
    ``generations`` is kept among the parameters but does not limit how far
    a simulation advances.

    A copy (``copy.copy``, ``copy.deepcopy``) or a pickled and restored
    simulation goes on exactly as the original would: it carries the
    generator's state, the population and the series so far.
    """

    def __init__(self, seed=None, **parameters):
        given = _parameters.values(parameters, "Simulation")
        self._core = _core.Stepper(given, _parameters.seed(seed))
        self._series = None

    def advance(self, generations):
        """Runs the next ``generations`` generations and returns the
        simulation. Ctrl-C stops it at the end of a generation (the
        simulation keeps the generations completed) and raises
        KeyboardInterrupt. An arithmetic error ends the simulation: it
        raises RunError (``.run`` is the simulation), ``status`` holds the
        error and ``series`` the generations completed; advancing it again
        raises the same error."""
        self._series = None
        try:
            self._core.advance(_parameters.count("generations", generations))
        except RunError as e:
            e.run = self
            raise
        return self

    @property
    def generation(self):
        """Generations completed: the number of the next one."""
        return self._core.generation

    @property
    def series(self):
        """The generations so far, as :attr:`Run.series`: a DataFrame
        indexed by ``generation`` with the columns fA, fP, fPA and wars,
        over the engine's read-only arrays."""
        if self._series is None or len(self._series) != self._core.generation:
            self._series = series_frame(self._core.arrays())
        return self._series

    @property
    def seed(self):
        """The generator's state before the first draw."""
        return self._core.seed

    @property
    def draws(self):
        """Draws taken since the start."""
        return self._core.draws

    @property
    def state(self):
        """The generator's state after the last draw: ``run(seed=s.state)``
        goes on with the stream."""
        return self._core.state

    @property
    def status(self):
        """``"running"``, or the arithmetic error that ended the simulation."""
        return self._core.status

    @property
    def parameters(self):
        """The parameters, by keyword, as they are now."""
        return self._core.parameters()

    def set(self, **parameters):
        """New parameters for the generations that follow, checked as at a
        start (ParameterError); the others stay as they are. The number of
        groups cannot change. Returns the simulation."""
        self._core.set(_parameters.values(parameters, "set"))
        return self

    def frequencies(self):
        """The population-wide fractions of altruists, parochial agents and
        parochial altruists now: ``{"fA": ..., "fP": ..., "fPA": ...}``, as
        the log would give them."""
        return self._core.frequencies()

    def groups(self):
        """One row per group, indexed by ``group``: its ``size`` and the
        members that carry A, P and both (``A``, ``P``, ``PA``)."""
        frame = pd.DataFrame(self._core.groups(), columns=["size", "A", "P", "PA"])
        frame.index.name = "group"
        return frame

    # A shallow copy must not share the engine either: both would advance it.
    def __copy__(self):
        twin = object.__new__(type(self))
        twin._core = self._core.copy()
        twin._series = None
        return twin

    def __deepcopy__(self, memo):
        return self.__copy__()

    def __getstate__(self):
        return {"core": self._core}

    def __setstate__(self, state):
        if not isinstance(state, dict) or not isinstance(state.get("core"), _core.Stepper):
            raise ValueError("not a pickled simulation")
        self._core = state["core"]
        self._series = None

    def __repr__(self):
        return f"<Simulation seed={self.seed}: generation {self.generation}, {self.status}>"

