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


CHECKS_HERE = [check_escaped, check_build_log_escaped]
