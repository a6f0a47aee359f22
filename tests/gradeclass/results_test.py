"""grades.csv (gradeclass.results): a cell that a spreadsheet would take
for a formula is written as text."""

from classlib import CHECKS, MAX_SCORES, expect, read_rows

from gradeclass.results import Result, write_grades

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
    _, rows, _ = read_rows(out)
    for name, note in notes.items():
        wanted = note if name in "ghi" else "'" + note
        got = rows[name][-2]
        expect(got == wanted, f"the note {note!r} written as {got!r}, not {wanted!r}")
    expect("'=1+2" in rows and rows["'=1+2"][1] == "0",
           f"a name that reads as a formula: {sorted(rows)}")


CHECKS_HERE = [check_formulas_kept_text]
