"""The pages (gradeclass.pages): what comes from a submission is text, and
the marks are the report's own."""

from classlib import CHECKS, MAX_SCORES, expect

from gradeclass import pages
from gradeclass.results import Result

HOSTILE = '<img src=x onerror="window.pwned=1">'


def check_escaped(root):
    """A hostile name, note and report line show as text on both pages."""
    result = Result(HOSTILE)
    result.points, result.score, result.notes = [0] * 8, 0, [HOSTILE]
    result.seed = "3"
    result.outputs = [""] * 8
    result.cases = [[HOSTILE]] + [[]] * 7
    out = root / "page"
    out.mkdir()
    (out / "build.log").write_text("")
    result.most = 40
    result.report = [("err", HOSTILE), ("", "plain & simple")]
    pages.write_report_html(result, out)
    page = (out / "report.html").read_text()
    escaped = "&lt;img src=x onerror=&#34;window.pwned=1&#34;&gt;"
    expect(HOSTILE not in page and page.count(escaped) == 4 and
           f'<span class="err">{escaped}</span>\nplain &amp; simple</pre>' in page and
           "score 0 out of 40;" in page, f"a hostile report page: {page}")
    pages.write_index([result], list(zip(CHECKS, MAX_SCORES)), root, False, 1.0, 80)
    index = (root / "index.html").read_text()
    expect(HOSTILE not in index and index.count(escaped) == 5 and "<script>" in index,
           f"a hostile index: {index[-3000:]}")


CHECKS_HERE = [check_escaped]


def check_model_flagged(root):
    """A row whose answers disagreed with the model is flagged on the class
    page, with the answer; a row whose answers all agreed is not."""
    results = []
    for name, model in (("agreed", ""), ("disagreed", "Sort Test: pop() returned 1000, expected 997")):
        result = Result(name)
        result.points, result.score, result.most = list(MAX_SCORES), 80, 80
        result.outputs, result.cases, result.model = [""] * 8, [[]] * 8, model
        results.append(result)
    out = root / "flagged"
    out.mkdir()
    pages.write_index(results, list(zip(CHECKS, MAX_SCORES)), out, False, 1.0, 80)
    index = (out / "index.html").read_text()
    rows = [line for line in index.splitlines() if line.startswith("<tr")]
    flagged = [row for row in rows if 'class="model"' in row]
    expect(len(flagged) == 1 and ">disagreed<" in flagged[0] and
           'title="answered unlike a max priority queue: Sort Test: pop() returned 1000, expected 997"'
           in flagged[0],
           f"the flagged rows: {flagged}")


CHECKS_HERE.append(check_model_flagged)
