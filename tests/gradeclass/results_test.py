"""A submission's row and results.json (gradeclass.results): a cell that
a spreadsheet would take for a formula is written as text; the model's
column right after the seed, and the same text in results.json, kept by a
regrade of another submission."""

from classlib import CHECKS, MAX_SCORES, expect, read_rows

from gradeclass.results import (Result, csv_header, result_from_json, row_of, write_grades,
                                write_results_json)

# A .cpp named so that a build's note, which starts with the file's name,
# reads as a live formula.
FORMULA_FILE = '=HYPERLINK("http://example.com/x")&".cpp'


def check_formulas_kept_text(root):
    """Each formula start, in a name and in a note, gets a leading '; a
    number, negative too, and a text with a formula start inside do not."""
    checks = list(zip(CHECKS, MAX_SCORES))
    notes = {
        "a": f"{FORMULA_FILE}:3: 'x' was not declared",
        "b": "+1 and more", "c": "-rf", "d": "@SUM(A1)", "e": "\ttabbed", "f": "\rreturned",
        "g": "-12", "h": "3.5", "i": "x=1+2",
    }
    results = []
    for name, note in notes.items():
        result = Result(name)
        result.fail("did not compile", note)
        results.append(result)
    named = Result("=1+2")
    named.fail("files missing", "no header")
    results.append(named)
    out = root / "csv"
    out.mkdir()
    write_grades(results, checks, out)
    header, rows, _ = read_rows(out)
    for name, note in notes.items():
        wanted = note if name in "ghi" else "'" + note
        got = rows[name][header.index("notes")]
        expect(got == wanted, f"the note {note!r} written as {got!r}, not {wanted!r}")
    expect("'=1+2" in rows and rows["'=1+2"][1] == "0",
           f"a name that reads as a formula: {sorted(rows)}")


CHECK_LIST = list(zip(CHECKS, MAX_SCORES))
MODEL = "Sort Test: pop() returned 1000, expected 997"


def graded(name, model):
    result = Result(name)
    result.points, result.score, result.most = list(MAX_SCORES), 80, 80
    result.outputs, result.cases = [""] * len(CHECKS), [[] for _ in CHECKS]
    result.seed, result.model = "7", model
    return result


def check_model_column(root):
    header = csv_header(CHECK_LIST)
    expect(header[header.index("seed") + 1:] == ["model"], f"the header {header}")
    for model in (MODEL, ""):
        result = graded("alice", model)
        row = row_of(result, CHECK_LIST)
        expect(len(row) == len(header) and row[header.index("model")] == model and
               row[header.index("seed")] == "7", f"the row {row}")
        path = root / f"results{len(model)}.json"
        write_results_json(result, path, CHECK_LIST)
        kept = result_from_json(path, CHECK_LIST)
        expect(kept is not None and kept.model == model, f"results.json kept {kept and vars(kept)}")
    ungraded = Result("bob")
    ungraded.fail("did not compile", "a note")
    expect(row_of(ungraded, CHECK_LIST)[-1] == "", "an ungraded row names a disagreement")


CHECKS_HERE = [check_formulas_kept_text, check_model_column]
