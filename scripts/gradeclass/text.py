"""Names and notes as text."""

import os

from .limits import NOTE_CHARS


def shown(name):
    """A name as text: bytes that are not UTF-8 are shown escaped."""
    return os.fsencode(name).decode("utf-8", "backslashreplace")


def clipped(text, limit=NOTE_CHARS):
    return text if len(text) <= limit else text[:limit - 1] + "…"


def by_name(results):
    """Results in the order of their names' bytes, as every listing is."""
    return sorted(results, key=lambda r: os.fsencode(r.name))
