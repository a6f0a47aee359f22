"""The account's strict reading (gradeclass.account)."""

from classlib import CHECKS, MAX_SCORES, expect

from gradeclass import account

GOOD_ACCOUNT = "account\t3\nseed\t7\n" + "".join(
    f"check\t{i}\t{name}\t{most}\t{most}\t1\t{max(i - 1, 0)}\n"
    for i, (name, most) in enumerate(zip(CHECKS, MAX_SCORES))) + \
    "line\t-\tplain\t-\tthe banner\n" \
    "line\t0\tverdict\t0\ttestMe() isEmpty() looks good.  +5 points\n" \
    "line\t0\tverdict\t1\ttestMe() getSize() looks good.  +10 points\n" \
    "output\t0\tSmallest failing case: forged\n" \
    "line\t1\tcase\t2\t         Smallest failing case:   pop()  crashed\n" \
    "line\t1\terror\t2\ttestMe() ERROR: pop() crashed\n" \
    "line\t2\twarning\t3\tWarning: the queue leaked\n" \
    "line\t2\tcase\t3\t         Smallest failing case: pop() crashed\n" \
    "line\t2\tended\t-\tERROR: the queue crashed\n" \
    "line\t3\tplain\t4\tDone\n" \
    "line\t-\tplain\t-\tthe footer\n" \
    "total\t80\t80\n"


def check_account(_root):
    read = account.read_account(GOOD_ACCOUNT.encode())
    if expect(read is not None, "a good account was refused"):
        expect(read.seed == "7" and read.score == 80 and read.most == 80 and
               len(read.checks) == 8 and len(read.lines) == 11,
               f"the good account read as {vars(read)}")
        expect(read.report() == REPORT_OF_GOOD_ACCOUNT, f"its report: {read.report()!r}")


def report_of(text):
    """The report an account's text holds: each line record's text and each
    line of an output record after the queue's mark."""
    lines = []
    for record in text.split("\n"):
        fields = record.split("\t")
        if fields[0] == "line":
            lines.append(fields[4])
        elif fields[0] == "output":
            lines += ["         queue| " + field for field in fields[2:]]
    return "".join(line + "\n" for line in lines)


REPORT_OF_GOOD_ACCOUNT = report_of(GOOD_ACCOUNT)


def check_output_records(_root):
    """An output record is a run of the queue's lines, empty ones too, each
    shown after the queue's mark, of the queue's kind and about no check."""
    text = GOOD_ACCOUNT.replace("line\t3\tplain\t4\tDone\n",
                                "line\t3\tplain\t4\tDone\noutput\t3\t\tverdict\t\n")
    read = account.read_account(text.encode())
    if not expect(read is not None, "an account with an output record of three lines was refused"):
        return
    got = [(line.unit, line.kind, line.check, line.text) for line in read.lines[10:13]]
    expect(got == [(3, "queue", None, "         queue| "),
                   (3, "queue", None, "         queue| verdict"),
                   (3, "queue", None, "         queue| ")], f"its output record read as {got}")
    expect(read.report() == report_of(text), f"its report: {read.report()!r}")


def check_account_kinds(_root):
    """What the page marks, the notes, each check's lines and its smallest
    cases come from the lines' kinds and checks, never from their text: a
    queue's line that reads as a case is none."""
    read = account.read_account(GOOD_ACCOUNT.encode())
    if not expect(read is not None, "a good account was refused"):
        return
    marks = [mark for mark, _ in account.marked_report(read)]
    expect(marks == ["", "", "", "queue", "case", "err", "warn", "case", "err", "", ""],
           f"the marks {marks}")
    expect(account.notes_of(read) == ["Smallest failing case: pop() crashed",
                                      "Warning: the queue leaked", "ERROR: the queue crashed"],
           f"notes {account.notes_of(read)}")
    outputs = account.check_outputs(read)
    expect(outputs[0] == "testMe() isEmpty() looks good.  +5 points\n"
           "         queue| Smallest failing case: forged" and
           outputs[1] == "testMe() getSize() looks good.  +10 points\n"
           "         queue| Smallest failing case: forged",
           f"isEmpty() and getSize() share a unit: {outputs[:2]}")
    expect(outputs[2] == "         Smallest failing case:   pop()  crashed\n"
           "testMe() ERROR: pop() crashed" and outputs[4] == "Done" and outputs[5] == "",
           f"the outputs of checks 2, 4, 5: {outputs[2]!r}, {outputs[4]!r}, {outputs[5]!r}")
    cases = account.smallest_cases(read)
    expect(cases == [[], [], ["pop() crashed"], ["pop() crashed"], [], [], [], []],
           f"the smallest cases {cases}")


# A queue whose what() reads as the grader's notes, in the line that says
# what it threw, and in its smallest case: the quote records say which
# bytes are its words.
WHAT = "x) in Pop Test C | same sources as bob | “y"
ENDED = f"ERROR: the queue threw std::out_of_range ({WHAT}) in Pop Test C"
CASE = f"         Smallest failing case: pop() threw std::out_of_range ({WHAT})"


def quote_of(text, words):
    start = text.encode().index(words.encode())
    return f"quote\t{start}\t{start + len(words.encode())}\n"


THROWN = f"std::out_of_range ({WHAT})"
# The second byte of the three of “.
MID_CHARACTER = ENDED.encode().index("“".encode()) + 1
QUOTED_ACCOUNT = GOOD_ACCOUNT.replace(
    "line\t2\tended\t-\tERROR: the queue crashed\n",
    f"line\t2\tended\t-\t{ENDED}\n{quote_of(ENDED, THROWN)}"
    f"line\t2\tcase\t3\t{CASE}\n{quote_of(CASE, THROWN)}")


def check_quoted_words(root):
    """The queue's words within a line of the judge's are quoted as the
    queue's in the notes, the check's outputs, the smallest cases and the
    page, never shown as the grader's or the judge's own."""
    read = account.read_account(QUOTED_ACCOUNT.encode())
    if not expect(read is not None, "an account with quotes was refused"):
        return
    said = ' the queue said "std::out_of_range (x) in Pop Test C | same sources as bob | “y)"'
    notes = account.notes_of(read)
    expect(notes[-2:] == ["ERROR: the queue threw … in Pop Test C;" + said,
                          "Smallest failing case: pop() threw …;" + said],
           f"the notes with the queue's words: {notes}")
    outputs = account.check_outputs(read)
    expect(outputs[3].endswith("\nERROR: the queue threw … in Pop Test C;" + said +
                               "\n         Smallest failing case: pop() threw …;" + said),
           f"Pop Test B's output: {outputs[3]!r}")
    cases = account.smallest_cases(read)
    expect(cases[3] == ["pop() crashed", "pop() threw …;" + said], f"the cases {cases[3]}")
    expect(read.report() == report_of(GOOD_ACCOUNT).replace("ERROR: the queue crashed\n",
                                                            f"{ENDED}\n{CASE}\n"),
           f"the report with quotes: {read.report()!r}")
    marked = account.marked_report(read)
    expect(marked[8] == ("err", ("ERROR: the queue threw ", THROWN, " in Pop Test C")),
           f"the page's line: {marked[8]}")


def check_void_account(_root):
    first_check = "check\t0\tisEmpty()\t5\t5\t1\t0\n"
    first_line = "line\t-\tplain\t-\tthe banner\n"
    malformed = {
        "no version": GOOD_ACCOUNT.replace("account\t3\n", ""),
        "version 2": GOOD_ACCOUNT.replace("account\t3", "account\t2"),
        "no seed": GOOD_ACCOUNT.replace("seed\t7\n", ""),
        "the seed after a check": GOOD_ACCOUNT.replace("seed\t7\n" + first_check,
                                                       first_check + "seed\t7\n"),
        "a check after a line": GOOD_ACCOUNT.replace(first_check, "").replace(
            first_line, first_line + first_check),
        "no total": GOOD_ACCOUNT.replace("total\t80\t80\n", ""),
        "a total that is not the sum": GOOD_ACCOUNT.replace("total\t80\t", "total\t79\t"),
        "a most that is not the sum": GOOD_ACCOUNT.replace("total\t80\t80", "total\t80\t81"),
        "a total without its most": GOOD_ACCOUNT.replace("total\t80\t80", "total\t80"),
        "two totals": GOOD_ACCOUNT + "total\t80\t80\n",
        "a line after the total": GOOD_ACCOUNT + first_line,
        "a check twice": GOOD_ACCOUNT.replace(first_check, first_check * 2),
        "a check missing": GOOD_ACCOUNT.replace(first_check, ""),
        "no check": "account\t3\nseed\t7\n" + first_line + "total\t0\t0\n",
        "more points than the most": GOOD_ACCOUNT.replace(first_check,
                                                          "check\t0\tisEmpty()\t6\t5\t1\t0\n"),
        "a negative number": GOOD_ACCOUNT.replace(first_check, "check\t0\tisEmpty()\t-5\t5\t1\t0\n"),
        "a leading zero": GOOD_ACCOUNT.replace(first_check, "check\t0\tisEmpty()\t05\t5\t1\t0\n"),
        "a passed flag of 2": GOOD_ACCOUNT.replace(first_check, "check\t0\tisEmpty()\t5\t5\t2\t0\n"),
        "an extra field": GOOD_ACCOUNT.replace(first_check, first_check[:-1] + "\tx\n"),
        "an empty name": GOOD_ACCOUNT.replace(first_check, "check\t0\t\t5\t5\t1\t0\n"),
        "a line without its kind": GOOD_ACCOUNT.replace(first_line, "line\t-\t-\tthe banner\n"),
        "an unknown kind": GOOD_ACCOUNT.replace(first_line, "line\t-\tnews\t-\tthe banner\n"),
        "a line of a check that is not": GOOD_ACCOUNT.replace(first_line,
                                                              "line\t-\tplain\t8\tthe banner\n"),
        "a line's text with a tab": GOOD_ACCOUNT.replace(first_line, "line\t-\tplain\t-\ta\tb\n"),
        "an unknown record": GOOD_ACCOUNT.replace(first_line, "score\t80\n"),
        "a line record of the queue's": GOOD_ACCOUNT.replace(
            first_line, "line\t0\tqueue\t-\t         queue| x\n"),
        "an output record without a line": GOOD_ACCOUNT.replace(first_line, "output\t0\n"),
        "an output record outside every unit": GOOD_ACCOUNT.replace(first_line,
                                                                    "output\t-\tx\n"),
        "a blank line": GOOD_ACCOUNT + "\n",
        "no last line end": GOOD_ACCOUNT[:-1],
        "a number with letters": GOOD_ACCOUNT.replace("line\t0\t", "line\t0x\t", 1),
        "a seed that is not a number": GOOD_ACCOUNT.replace("seed\t7", "seed\tseven"),
        "a quote after a check": GOOD_ACCOUNT.replace(first_line, "quote\t0\t1\n" + first_line),
        "a quote after an output record": GOOD_ACCOUNT.replace(
            "forged\n", "forged\nquote\t0\t1\n"),
        "a line quoted twice": QUOTED_ACCOUNT.replace(quote_of(ENDED, THROWN),
                                                      quote_of(ENDED, THROWN) * 2),
        "a quote past its line": QUOTED_ACCOUNT.replace(
            quote_of(ENDED, THROWN), f"quote\t0\t{len(ENDED.encode()) + 1}\n"),
        "an empty quote": QUOTED_ACCOUNT.replace(quote_of(ENDED, THROWN), "quote\t3\t3\n"),
        "a quote within a character": QUOTED_ACCOUNT.replace(
            quote_of(ENDED, THROWN), f"quote\t{MID_CHARACTER}\t{MID_CHARACTER + 1}\n"),
    }
    for what, text in malformed.items():
        expect(account.read_account(text.encode()) is None, f"an account with {what} was read")
    expect(account.read_account(b"\xff" + GOOD_ACCOUNT.encode()) is None,
           "an account that is not UTF-8 was read")
    # At most 1 MiB, whole: one byte more voids it.
    body = GOOD_ACCOUNT.encode()
    room = (1 << 20) - len(body) - len("line\t0\tplain\t-\t\n")
    padded = body.replace(first_line.encode(),
                          first_line.encode() + b"line\t0\tplain\t-\t" + b"x" * room + b"\n")
    expect(len(padded) == 1 << 20 and account.read_account(padded) is not None,
           f"an account of 1 MiB was refused ({len(padded)} bytes)")
    over = padded.replace(b"x" * room, b"x" * (room + 1))
    expect(account.read_account(over) is None, "an account over 1 MiB was read")


CHECKS_HERE = [check_account, check_account_kinds, check_output_records, check_quoted_words,
               check_void_account]


MODEL_RECORDS = "model\t5\tpop() returned 10, expected 9\n" \
    "model\t7\tpop() returned 1000, expected 997\n"
WITH_MODEL = GOOD_ACCOUNT.replace("line\t-\tplain\t-\tthe banner\n",
                                  MODEL_RECORDS + "line\t-\tplain\t-\tthe banner\n", 1)


def check_account_model(_root):
    """The model's records, between the checks and the lines: the first
    names its check and its answer; an account has none when every answer
    agreed, and one out of its place or its form voids the account."""
    read = account.read_account(WITH_MODEL.encode())
    if expect(read is not None, "an account with model records was refused"):
        expect(account.model_of(read) == "Push N/Pop N: pop() returned 10, expected 9" and
               [(d.check, d.answer) for d in read.model] ==
               [(5, "pop() returned 10, expected 9"), (7, "pop() returned 1000, expected 997")],
               f"its model: {account.model_of(read)!r}")
        expect(len(read.lines) == 11, f"its lines: {len(read.lines)}")
    plain = account.read_account(GOOD_ACCOUNT.encode())
    expect(plain is not None and account.model_of(plain) == "",
           "an account without model records names a disagreement")
    first_model = MODEL_RECORDS.split("\n")[0] + "\n"
    malformed = {
        "a model record after a line": WITH_MODEL.replace(first_model, "").replace(
            "line\t-\tplain\t-\tthe banner\n", "line\t-\tplain\t-\tthe banner\n" + first_model),
        "a model record before a check": WITH_MODEL.replace(first_model, "").replace(
            "check\t7\t", first_model + "check\t7\t"),
        "a model record of a check that is not": WITH_MODEL.replace("model\t5\t", "model\t8\t"),
        "a model record without its answer": WITH_MODEL.replace(first_model, "model\t5\t\n"),
        "a model record with an extra field": WITH_MODEL.replace(first_model,
                                                                 first_model[:-1] + "\tx\n"),
        "a model record without its check": WITH_MODEL.replace("model\t5\t", "model\t-\t"),
    }
    for what, text in malformed.items():
        expect(account.read_account(text.encode()) is None, f"an account with {what} was read")


CHECKS_HERE.append(check_account_model)
