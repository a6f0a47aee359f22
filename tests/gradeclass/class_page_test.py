#!/usr/bin/env python3
"""Opens the class grader's page in a real browser: Debian's chromium,
headless, driven over its DevTools pipe. Checks that the page loads with no
console error and no network request, that the histogram's bars match
grades.csv, that clicking the score header sorts the rows, that a report link
opens that report, and that a hostile name and hostile output show as text
and run nothing. Leaves a screenshot of the page in SCREENSHOT_DIR.

    class_page_test.py SCREENSHOT_DIR
"""

import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from classlib import (POPS_SMALLEST, QUEUE, copy_files, expect, finish, fixture,  # noqa: E402
                      read_rows, run_grade_class)

HOSTILE_NAME = '<img src=x onerror="window.pwned=3">'
PATIENCE = 120  # seconds for any one answer of the browser


class Browser:
    """Chromium over --remote-debugging-pipe: requests on its fd 3, answers
    and events from its fd 4, each a JSON text ended by a NUL."""

    def __init__(self, profile):
        chromium = os.environ.get("CHROMIUM") or shutil.which("chromium")
        if chromium is None:
            raise SystemExit("chromium not found: run scripts/install-deps.sh")
        to_browser, self.requests = os.pipe()
        self.answers, from_browser = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--remote-debugging-pipe", f"--user-data-dir={profile}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # chromium will not start as root without it
        self.process = subprocess.Popen(
            ["sh", "-c", 'exec 3<&"$0" 4>&"$1"; shift; exec "$@"', str(to_browser),
             str(from_browser), chromium] + flags + ["about:blank"],
            pass_fds=(to_browser, from_browser), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b""
        self.events = []
        self.next_id = 0
        self.session = None
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Network", "Log"):
            self.call(f"{domain}.enable")

    def message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.answers], [], [], max(left, 0))
            if not ready:
                raise TimeoutError("the browser did not answer")
            chunk = os.read(self.answers, 1 << 16)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buffer += chunk
        text, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(text)

    def call(self, method, **params):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params}
        if self.session is not None and not method.startswith("Target."):
            request["sessionId"] = self.session
        os.write(self.requests, json.dumps(request).encode() + b"\0")
        deadline = time.monotonic() + PATIENCE
        while True:
            message = self.message(deadline)
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method):
        deadline = time.monotonic() + PATIENCE
        for i, event in enumerate(self.events):
            if event.get("method") == method:
                return self.events.pop(i)
        while True:
            message = self.message(deadline)
            if message.get("method") == method:
                return message
            self.events.append(message)

    def open(self, url):
        self.events.clear()
        self.call("Page.navigate", url=url)
        self.wait_for("Page.loadEventFired")

    def value(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def click(self, selector):
        """A real click, by the mouse, in the middle of what selector names."""
        box = self.value(f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                         " e.scrollIntoView(); const r = e.getBoundingClientRect();"
                         " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left",
                      clickCount=1)

    def problems(self, page_url):
        """Console errors, exceptions, and requests for anything but the page."""
        found = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(f"exception: {params['exceptionDetails'].get('text')}")
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error",
                                                                                  "warning"):
                found.append(f"console: {params.get('args')}")
            elif method == "Log.entryAdded" and params["entry"]["level"] in ("error", "warning"):
                found.append(f"log: {params['entry'].get('text')}")
            elif method == "Network.requestWillBeSent" and \
                    params["request"]["url"] != page_url:
                found.append(f"request: {params['request']['url']}")
        return found

    def close(self):
        try:
            self.call("Browser.close")
        except (OSError, EOFError, TimeoutError, RuntimeError):
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.requests)
        os.close(self.answers)


def make_class(root):
    klass = root / "class"
    copy_files(QUEUE, klass / "correct")
    copy_files(QUEUE, klass / "correct2")
    copy_files(POPS_SMALLEST, klass / "popsSmallest")
    copy_files(POPS_SMALLEST, klass / HOSTILE_NAME)
    fixture("printsMarkup", klass / "printsMarkup")
    copy_files(POPS_SMALLEST, klass / "broken")
    with open(klass / "broken" / "MaxPriorityQueueLinkedList.cpp", "a") as file:
        file.write("int broken = ;\n")
    return klass


def check_index(browser, out_dir, screenshot_dir):
    url = (out_dir / "index.html").as_uri()
    browser.open(url)
    problems = browser.problems(url)
    expect(problems == [], f"the page: {problems}")
    # The histogram's bars against grades.csv.
    _, rows, _ = read_rows(out_dir)
    counts = [0] * 17
    for row in rows.values():
        if row[10] == "graded":
            counts[int(row[1]) // 5] += 1
    bars = browser.value("Array.from(document.querySelectorAll('svg rect.bin'))"
                         ".map(r => [Number(r.dataset.count), r.getAttribute('height')])")
    expect([b[0] for b in bars] == counts, f"the bars {bars}, the CSV {counts}")
    tallest = max(counts)
    expect(all((float(h) > 0) == (c > 0) for c, h in bars) and
           all(float(h) == 200 for c, h in bars if c == tallest), f"bar heights {bars}")
    # Clicking the score header sorts the rows, then the other way.
    scores = "Array.from(document.querySelectorAll('#grades tbody tr')).map(r => r.cells[1]" \
             ".textContent).map(Number)"
    names = "Array.from(document.querySelectorAll('#grades tbody tr')).map(r => r.cells[0]" \
            ".textContent)"
    expect(browser.value(names) == sorted(browser.value(names), key=lambda n: n.encode()),
           f"the rows at first: {browser.value(names)}")
    browser.click("#grades thead th:nth-child(2)")
    up = browser.value(scores)
    browser.click("#grades thead th:nth-child(2)")
    down = browser.value(scores)
    expect(up == sorted(up) and down == sorted(up, reverse=True) and up != down,
           f"sorted by score: {up}, then {down}")
    # A hostile name is text, and ran nothing.
    expect(HOSTILE_NAME in browser.value(names), f"the hostile name: {browser.value(names)}")
    expect(browser.value("window.pwned === undefined && "
                         "document.querySelectorAll('img').length === 0"), "the name ran")
    shot = browser.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
    screenshot_dir.mkdir(parents=True, exist_ok=True)
    (screenshot_dir / "class-page.png").write_bytes(base64.b64decode(shot["data"]))
    # A report link opens that report.
    browser.click("#grades a[href*='popsSmallest']")
    browser.wait_for("Page.loadEventFired")
    where = browser.value("location.href")
    expect(where == (out_dir / "submissions" / "popsSmallest" / "report.html").as_uri(),
           f"the link opened {where}")
    expect("Smallest failing case: push(0), push(1), pop() returned 0, expected 1" in
           browser.value("document.body.textContent"), "the report's text")
    expect(browser.value("document.querySelectorAll('span.case').length") >= 1,
           "no smallest case marked")


def check_reports(browser, out_dir):
    report = out_dir / "submissions" / "printsMarkup" / "report.html"
    browser.open(report.as_uri())
    expect(browser.problems(report.as_uri()) == [], f"its report: {browser.problems(report)}")
    expect(browser.value("document.title") == "printsMarkup" and
           browser.value("window.pwned === undefined && "
                         "document.querySelectorAll('img, pre script').length === 0"),
           "the queue's output ran in its report")
    expect("</pre></span><script>document.title = 'pwned'" in
           browser.value("document.body.textContent"), "the queue's output is not shown")
    broken = out_dir / "submissions" / "broken" / "report.html"
    browser.open(broken.as_uri())
    marked = browser.value("Array.from(document.querySelectorAll('span.first'))"
                           ".map(s => s.textContent)")
    expect(len(marked) == 1 and "error: expected primary-expression" in marked[0],
           f"the first error marked: {marked}")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    screenshot_dir = Path(sys.argv[1]).resolve()
    with tempfile.TemporaryDirectory(prefix="maxpq-page-") as folder:
        root = Path(folder)
        os.chmod(root, 0o711)
        klass = make_class(root)
        out_dir = root / "grades"
        run = run_grade_class(klass, out_dir, "-j", "4")
        expect(run.returncode == 0, f"grade-class exited {run.returncode}: {run.stderr[-2000:]}")
        browser = Browser(root / "profile")
        try:
            check_index(browser, out_dir, screenshot_dir)
            check_reports(browser, out_dir)
        finally:
            browser.close()
    return finish("the class page in chromium")


if __name__ == "__main__":
    sys.exit(main())
