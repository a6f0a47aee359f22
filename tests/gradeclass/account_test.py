"""The account's strict reading (gradeclass.account)."""

from classlib import CHECKS, MAX_SCORES, expect

from gradeclass import account

GOOD_ACCOUNT = "account\t2\nseed\t7\n" + "".join(
    f"check\t{i}\t{name}\t{most}\t{most}\t1\t{max(i - 1, 0)}\n"
    for i, (name, most) in enumerate(zip(CHECKS, MAX_SCORES))) + \
    "line\t-\tplain\t-\tthe banner\n" \
    "line\t0\tverdict\t0\ttestMe() isEmpty() looks good.  +5 points\n" \
    "line\t0\tverdict\t1\ttestMe() getSize() looks good.  +10 points\n" \
    "line\t0\tqueue\t-\t         queue| Smallest failing case: forged\n" \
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
        expect(read.report() == "".join(line.split("\t", 4)[4] + "\n"
                                        for line in GOOD_ACCOUNT.splitlines()
                                        if line.startswith("line\t")),
               f"its report: {read.report()!r}")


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


def check_void_account(_root):
    first_check = "check\t0\tisEmpty()\t5\t5\t1\t0\n"
    first_line = "line\t-\tplain\t-\tthe banner\n"
    malformed = {
        "no version": GOOD_ACCOUNT.replace("account\t2\n", ""),
        "version 1": GOOD_ACCOUNT.replace("account\t2", "account\t1"),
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
        "no check": "account\t2\nseed\t7\n" + first_line + "total\t0\t0\n",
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
        "a blank line": GOOD_ACCOUNT + "\n",
        "no last line end": GOOD_ACCOUNT[:-1],
        "a number with letters": GOOD_ACCOUNT.replace("line\t0\t", "line\t0x\t", 1),
        "a seed that is not a number": GOOD_ACCOUNT.replace("seed\t7", "seed\tseven"),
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


CHECKS_HERE = [check_account, check_account_kinds, check_void_account]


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
