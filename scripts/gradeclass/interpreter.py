"""The interpreter the grader runs under: one with Jinja2, for the pages.
Debian's python3-jinja2 gives it to /usr/bin/python3 alone, so another
interpreter (a python3 of one's own first on PATH, say) without it hands
the program to that one. Imports nothing of the grader's."""

import importlib.util
import os
import sys

DEBIAN_PYTHON = "/usr/bin/python3"


def has_jinja2():
    """Whether this interpreter can import Jinja2: found, not imported, so
    that a run that writes its pages late pays for the import late."""
    return importlib.util.find_spec("jinja2") is not None


def with_jinja2(script, program):
    """Returns when this interpreter has Jinja2; else runs script (a path)
    with this process's arguments under Debian's python3, or exits saying
    what to install. program: the name said."""
    if has_jinja2():
        return
    if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) and \
            os.access(DEBIAN_PYTHON, os.X_OK):
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, os.path.abspath(script)] + sys.argv[1:])
    sys.exit(f"{program}: Jinja2 not found: install Debian's python3-jinja2 package "
             "(scripts/install-deps.sh does)")
