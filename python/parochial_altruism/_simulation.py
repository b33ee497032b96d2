"""The stepwise simulation of a notebook."""

import pandas as pd

from . import _core, _parameters
from ._errors import RunError
from ._runs import series_frame


class Simulation:
    """A run's population, advanced a few generations at a time.

    ``Simulation(seed=None, **parameters)`` draws the initial population as
    a run with these parameters does. Advancing k generations twice gives
    the same series as one run of 2k generations. ``generations`` is kept
    among the parameters but does not limit how far a simulation advances.

    A copy (``copy.copy``, ``copy.deepcopy``) or a pickled and restored
    simulation goes on exactly as the original would, in another process
    too: it carries the generator's state, the population and the series
    so far, under one digest; a damaged or altered pickle, or one whose
    parameters a new simulation would refuse, raises ValueError.

    Parameters
    ----------
    seed : int or None, default None
        The generator's state before the first draw, from 1 to 2^31 - 2;
        1 is the desktop program's first run. None draws a state from the
        operating system's entropy, kept in ``seed``.
    **parameters
        The model's parameters by keyword (listed below); the others take
        their defaults.

    Raises
    ------
    ParameterError
        For a value the batch command refuses, with its message.
    TypeError
        For a keyword that is no parameter, or a value of the wrong type.
    """

    def __init__(self, seed=None, **parameters):
        given = _parameters.values(parameters, "Simulation")
        self._core = _core.Stepper(given, *_parameters.seed(seed))

    def advance(self, generations):
        """Runs the next generations.

        Parameters
        ----------
        generations : int
            How many, at least 0.

        Returns
        -------
        Simulation
            The simulation itself, so that calls chain.

        Raises
        ------
        RunError
            When an arithmetic error ends the simulation: ``.run`` is the
            simulation, whose ``status`` holds the error and ``series`` the
            generations completed; advancing it again raises the same error.
        KeyboardInterrupt
            On Ctrl-C, at the end of a generation: the simulation keeps the
            generations completed.
        """
        try:
            self._core.advance(_parameters.integer("generations", generations))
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
        """The generations so far, as :attr:`Run.series`: a new DataFrame at
        each access, indexed by ``generation``, with the fractions fA, fP
        and fPA (each count over the members), wars, and the counts A, P,
        PA and members, over the engine's read-only arrays."""
        return series_frame(self._core.arrays())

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

    @property
    def provenance(self):
        """The program's version and build, and the seed with where it came
        from (``"given"``, or ``"entropy"``: drawn from the operating
        system)."""
        return dict(_core.provenance(), package="parochial_altruism", seed=self.seed,
                    seed_origin=self._core.seed_origin)

    def set(self, **parameters):
        """New parameters for the generations that follow; the others stay
        as they are.

        Parameters
        ----------
        **parameters
            The model's parameters by keyword, checked as at a start. The
            number of groups cannot change.

        Returns
        -------
        Simulation
            The simulation itself.

        Raises
        ------
        ParameterError
            For a value refused, or another number of groups; the
            simulation stays as it was.
        """
        self._core.set(_parameters.values(parameters, "set"))
        return self

    def frequencies(self):
        """The population now.

        Returns
        -------
        dict
            ``{"fA": ..., "fP": ..., "fPA": ...}``: the fractions of the
            members that carry A, P and both, each count over the members,
            as ``series`` has them.
        """
        return self._core.frequencies()

    def groups(self):
        """The groups now.

        Returns
        -------
        pandas.DataFrame
            One row per group, indexed by ``group``: its ``size`` and the
            members that carry A, P and both (``A``, ``P``, ``PA``).
        """
        frame = pd.DataFrame(self._core.groups(), columns=["size", "A", "P", "PA"])
        frame.index.name = "group"
        return frame

    # A shallow copy must not share the engine either: both would advance it.
    def __copy__(self):
        twin = object.__new__(type(self))
        twin._core = self._core.copy()
        return twin

    def __deepcopy__(self, memo):
        return self.__copy__()

    def __reduce__(self):
        return _restored_simulation, (self._core.__getstate__(),)

    def __repr__(self):
        return f"<Simulation seed={self.seed}: generation {self.generation}, {self.status}>"


def _restored_simulation(state):
    simulation = object.__new__(Simulation)
    core = _core.Stepper.__new__(_core.Stepper)
    core.__setstate__(state)
    simulation._core = core
    return simulation
