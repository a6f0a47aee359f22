"""Names and notes as text."""

import os

from .limits import NOTE_CHARS


def shown(name):
    """A name as text: bytes that are not UTF-8 are shown escaped."""
    return os.fsencode(name).decode("utf-8", "backslashreplace")


def lines_of(text):
    """text's lines, split at each line feed alone: never at the other
    characters that some readers take for line ends (a carriage return,
    U+0085, U+2028, U+2029, ...), which a line of a submission's may hold."""
    lines = text.split("\n")
    return lines[:-1] if lines[-1] == "" else lines


def clipped(text, limit=NOTE_CHARS):
    return text if len(text) <= limit else text[:limit - 1] + "…"


def by_name(results):
    """Results in the order of their names' bytes, as every listing is."""
    return sorted(results, key=lambda r: os.fsencode(r.name))
