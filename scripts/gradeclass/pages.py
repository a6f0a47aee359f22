"""The pages: each submission's report.html and the class's index.html,
written from the templates beside this file, with everything that comes from
a submission escaped by the templates' own autoescape."""

import collections
import functools
import os
import re
import urllib.parse
from pathlib import Path

from .limits import CASES_SHOWN, SORT_KEY_CHARS
from .processes import read_capped
from .results import STATUSES
from .stats import bin_label, histogram_counts, same_sources, score_stats
from .text import by_name, clipped, lines_of, shown



@functools.lru_cache(maxsize=None)
def templates():
    """The templates' environment, made when the first page is written.
    Jinja2 is imported here, not at start: its import takes a tenth of a
    second that the judge's build, the first thing a run starts, would
    otherwise wait for."""
    import jinja2

    return jinja2.Environment(
        loader=jinja2.FileSystemLoader(Path(__file__).resolve().parent / "templates"),
        autoescape=True, undefined=jinja2.StrictUndefined, keep_trailing_newline=True)

# The histogram's drawing, in pixels: a bin's step and bar, the bars' height.
BIN_STEP, BAR_WIDTH, BARS_HEIGHT, LEFT_MARGIN = 34, 30, 200, 20
# A check's pass rate bar, in pixels for all passed.
RATE_BAR = 100


def link_to(name):
    return "submissions/" + urllib.parse.quote(os.fsencode(name), safe="") + "/report.html"


def log_lines(text, first_error):
    """A build log's lines, each (mark, text): with first_error, the first
    line that reads as the compiler's or the linker's error is marked."""
    lines, marked = [], not first_error
    for line in lines_of(text):
        mark = ""
        if not marked and re.search(r"\berror\b|undefined reference", line):
            mark, marked = "first", True
        lines.append((mark, line))
    return lines


def write_page(path, template, atomic=False, **values):
    """Renders template into path; atomic, through a file beside it that
    replaces it whole, for a page that a reader may have open meanwhile."""
    temporary = path.with_name(f".{path.name}.new") if atomic else path
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(templates().get_template(template).render(**values))
    if atomic:
        os.replace(temporary, path)


def write_report_html(result, out):
    """out/report.html: result's notes, its report (result.report) and, when
    it was not graded or has no report, its build log."""
    report = result.report
    if not any("".join(text).strip() for _, text in report):
        report = []
    log = []
    if not result.graded or not report:
        log = log_lines(read_capped(out / "build.log"), result.status == "did not compile")
        if not any(text.strip() for _, text in log):
            log = []
    write_page(out / "report.html", "report.html", title=shown(result.name),
               name=shown(result.name), status=result.status,
               score=result.score if result.points else 0, most=result.most,
               seed=result.seed or "-", seconds=f"{result.seconds:.1f}", notes=result.notes,
               report=report, log=log)


def histogram(scores, most):
    bins = histogram_counts(scores, most)
    top = max(bins + [1])
    drawn = []
    for i, count in enumerate(bins):
        x = LEFT_MARGIN + i * BIN_STEP
        drawn.append({"label": bin_label(i, most), "count": count, "x": x,
                      "middle": x + BAR_WIDTH / 2, "h": round(count / top * BARS_HEIGHT)})
    return {"width": len(bins) * BIN_STEP + 2 * LEFT_MARGIN, "height": BARS_HEIGHT,
            "bar": BAR_WIDTH, "bins": drawn}


def check_rows(graded, checks):
    rows = []
    for i, (name, most) in enumerate(checks):
        passed = sum(1 for r in graded if r.points[i] == most)
        rate = passed / len(graded) if graded else 0
        cases = collections.Counter()
        for r in graded:
            if r.cases and r.points[i] < most:
                cases.update(set(r.cases[i]))
        rows.append({"name": name, "passed": passed, "width": round(rate * RATE_BAR),
                     "cases": cases.most_common(CASES_SHOWN)})
    return rows


def submission_row(result, checks):
    ok = result.graded
    cells = []
    for i, (_name, most) in enumerate(checks):
        if not ok:
            cells.append(None)
            continue
        points = result.points[i]
        cells.append({"points": points,
                      "mark": "full" if points == most else "none" if points == 0 else "part"})
    note = " | ".join(result.notes)
    return {"name": shown(result.name), "link": link_to(result.name),
            "score": result.score if ok else 0, "model": result.model if ok else "",
            "cells": cells, "status": result.status,
            "note_key": clipped(note, SORT_KEY_CHARS), "note": clipped(note)}


def write_index(results, checks, out_dir, interrupted, seconds, most):
    graded = [r for r in results if r.graded]
    scores = [r.score for r in graded]
    counts = collections.Counter(r.status for r in results)
    write_page(out_dir / "index.html", "index.html", atomic=True, title="Grades of the class",
               graded=len(graded), total=len(results), interrupted=interrupted,
               seconds=f"{seconds:.0f}",
               counts=", ".join(f"{counts[s]} {s}" for s in STATUSES if counts[s]),
               stats=score_stats(scores, most), svg=histogram(scores, most),
               checks=check_rows(graded, checks),
               copies=[[shown(n) for n in group] for group in same_sources(results)],
               head=["submission", "score"] + [n for n, _ in checks] + ["status", "notes"],
               rows=[submission_row(r, checks) for r in by_name(results)])
