"""The pickled form of the package's objects that Python itself describes
(a study, a study's folder): a tag naming the kind, the payload, and the
SHA-256 digest of both, so that a damaged or altered pickle is refused
(ValueError) before anything is restored. The engine's results (runs,
simulations) pack themselves the same way, in C++."""

import hashlib

_TAG = b"parochial_altruism."
_DIGEST = 64  # hexadecimal digits


def pack(kind, payload):
    body = _TAG + kind.encode() + b"\n" + payload
    return body + hashlib.sha256(body).hexdigest().encode()


def unpack(kind, state, what):
    """The payload of a pickled `kind`; ValueError naming `what` otherwise."""
    if not isinstance(state, bytes) or len(state) < _DIGEST:
        raise ValueError(f"not a pickled {what}: its state is no such bytes")
    body, digest = state[:-_DIGEST], state[-_DIGEST:]
    head = _TAG + kind.encode() + b"\n"
    if not body.startswith(head):
        raise ValueError(f"not a pickled {what}: it does not begin as one")
    if hashlib.sha256(body).hexdigest().encode() != digest:
        raise ValueError(f"not a pickled {what}: it is damaged (its digest does not match)")
    return body[len(head):]
