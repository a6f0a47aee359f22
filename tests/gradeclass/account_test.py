"""The account's strict reading (gradeclass.account)."""

from classlib import CHECKS, MAX_SCORES, expect

from gradeclass import account

GOOD_ACCOUNT = "seed\t7\n" + "".join(
    f"check\t{i}\t{name}\t{most}\t{most}\t1\t{max(i - 1, 0)}\n"
    for i, (name, most) in enumerate(zip(CHECKS, MAX_SCORES))) + \
    "line\t0\ttestMe() isEmpty() looks good.  +5 points\n" \
    "line\t0\ttestMe() getSize() looks good.  +10 points\n" \
    "line\t1\t         Smallest failing case:   pop()  crashed\n" \
    "line\t2\t         Smallest failing case: pop() crashed\n" \
    "total\t80\n"


def check_account(_root):
    read = account.read_account(GOOD_ACCOUNT.encode())
    if expect(read is not None, "a good account was refused"):
        expect(read.seed == "7" and read.total == 80 and len(read.checks) == 8,
               f"the good account read as {vars(read)}")
        expect(account.notes_of(read) == ["Smallest failing case: pop() crashed"],
               f"notes {account.notes_of(read)}")
        outputs = account.check_outputs(read)
        expect(outputs[0] == "testMe() isEmpty() looks good.  +5 points" and
               outputs[1] == "testMe() getSize() looks good.  +10 points",
               f"isEmpty() and getSize() share a unit: {outputs[:2]}")
    first_check = "check\t0\tisEmpty()\t5\t5\t1\t0\n"
    malformed = {
        "no total": GOOD_ACCOUNT.replace("total\t80\n", ""),
        "a total that is not the sum": GOOD_ACCOUNT.replace("total\t80", "total\t79"),
        "two totals": GOOD_ACCOUNT + "total\t80\n",
        "a check twice": GOOD_ACCOUNT.replace(first_check, first_check * 2),
        "a check missing": GOOD_ACCOUNT.replace(first_check, ""),
        "more points than the most": GOOD_ACCOUNT.replace(first_check,
                                                          "check\t0\tisEmpty()\t6\t5\t1\t0\n"),
        "a negative number": GOOD_ACCOUNT.replace(first_check, "check\t0\tisEmpty()\t-5\t5\t1\t0\n"),
        "a passed flag of 2": GOOD_ACCOUNT.replace(first_check, "check\t0\tisEmpty()\t5\t5\t2\t0\n"),
        "an extra field": GOOD_ACCOUNT.replace(first_check, first_check[:-1] + "\tx\n"),
        "an empty name": GOOD_ACCOUNT.replace(first_check, "check\t0\t\t5\t5\t1\t0\n"),
        "an unknown record": GOOD_ACCOUNT + "score\t80\n",
        "a blank line": GOOD_ACCOUNT + "\n",
        "no last line end": GOOD_ACCOUNT[:-1],
        "a number with letters": GOOD_ACCOUNT.replace("line\t0\t", "line\t0x\t", 1),
        "a seed that is not a number": GOOD_ACCOUNT.replace("seed\t7", "seed\tseven"),
    }
    for what, text in malformed.items():
        expect(account.read_account(text.encode()) is None, f"an account with {what} was read")
    expect(account.read_account(b"\xff" + GOOD_ACCOUNT.encode()) is None,
           "an account that is not UTF-8 was read")
    padding = "line\t0\t" + "x" * 1000 + "\n"
    expect(account.read_account((padding * 1100 + GOOD_ACCOUNT).encode()) is None,
           "an account over 1 MiB was read")


CHECKS_HERE = [check_account]
