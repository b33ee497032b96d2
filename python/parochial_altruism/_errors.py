"""The package's exceptions."""


class ParameterError(ValueError):
    """A parameter's value refused.

    The message is the batch command's for that option, as in
    ``--migration: Migration must be from 0 to 1!``; ``key`` is the keyword
    refused (``"migration"``, or ``"seed"``).
    """

    def __init__(self, message, key=None):
        super().__init__(message)
        self.key = key

    def __reduce__(self):
        return type(self), (str(self), self.key)


class StudyError(ValueError):
    """A study refused: its message names the file (or ``Study``) and what
    is wrong, as the study command's does."""


class RunError(ArithmeticError):
    """A run ended with an arithmetic error (the model divided by zero, or a
    payoff overflowed).

    ``run`` is the :class:`Run` (or the :class:`Simulation`) with what ran
    up to the error: its ``status`` holds the error, its ``series`` the
    generations completed.
    """

    def __init__(self, message, run=None):
        super().__init__(message)
        self.run = run

    def __reduce__(self):
        return type(self), (str(self),)
