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


def check_build_log_escaped(root):
    """A build that failed: the markup in its notes and in its build log's
    lines, the marked first error and the plain lines alike, shows as text."""
    result = Result("broken")
    result.status, result.notes = "did not compile", ["Q.cpp:1: '<b>x</b>' was not declared"]
    result.seed, result.most = "", 80
    out = root / "brokenPage"
    out.mkdir()
    (out / "build.log").write_text(
        '<i>configured</i> & "built"\n'
        "/submission/Q.cpp:1:1: error: '<b>x</b>' was not declared\n"
        f"    1 | {HOSTILE}\n")
    pages.write_report_html(result, out)
    page = (out / "report.html").read_text()
    expect("<i>" not in page and "<b>x" not in page and HOSTILE not in page and
           "<li>Q.cpp:1: &#39;&lt;b&gt;x&lt;/b&gt;&#39; was not declared</li>" in page and
           "&lt;i&gt;configured&lt;/i&gt; &amp; &#34;built&#34;\n" in page and
           '<span class="first">/submission/Q.cpp:1:1: error: &#39;&lt;b&gt;x&lt;/b&gt;&#39; '
           "was not declared</span>" in page and
           "    1 | &lt;img src=x onerror=&#34;window.pwned=1&#34;&gt;</pre>" in page,
           f"a failed build's page: {page}")


def check_lines_end_at_line_feeds(root):
    """A line holding what some readers take for a line end (a carriage
    return, U+0085, U+2028, U+2029) stays one line on the page: a build
    log's, and a queue's line, marked as the queue's whole; the queue's words
    within a line of the judge's are quoted as the queue's."""
    forged = "         Pop Test B looks good.  +10 of 10 possible points"
    ends = ("\r", "\x85", "\u2028", "\u2029", "\x1c", "\x0b")
    log = "".join(f"In file x{end}{forged}\n" for end in ends)
    lines = pages.log_lines(log + "a.cpp:1: error: real\n", True)
    expect(lines == [("", f"In file x{end}{forged}") for end in ends] +
           [("first", "a.cpp:1: error: real")], f"a build log's lines: {lines}")
    result = Result("q")
    result.points, result.score, result.notes, result.seed = [0] * 8, 0, [], "3"
    result.outputs, result.cases, result.most = [""] * 8, [[]] * 8, 80
    result.report = [("err", ("ERROR: the queue threw ", HOSTILE, " in Pop Test C")),
                     ("queue", "         queue| x\u2028" + forged), ("", "plain")]
    out = root / "lines"
    out.mkdir()
    (out / "build.log").write_text("")
    pages.write_report_html(result, out)
    page = (out / "report.html").read_text()
    expect(f'<span class="queue">         queue| x\u2028{forged}</span>\nplain</pre>' in page,
           f"a queue's line with U+2028 on its page: {page[-600:]!r}")
    expect('<span class="err">ERROR: the queue threw <q class="queue">&lt;img src=x onerror='
           '&#34;window.pwned=1&#34;&gt;</q> in Pop Test C</span>' in page,
           f"the queue's words within the judge's line, on its page: {page[-600:]!r}")


CHECKS_HERE = [check_escaped, check_build_log_escaped, check_lines_end_at_line_feeds]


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
