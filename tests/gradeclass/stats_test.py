"""The histogram's bins (gradeclass.stats), for what the class is scored
out of."""

from classlib import expect

from gradeclass import stats


def check_histogram(_root):
    bins = stats.histogram_counts([0, 4, 5, 79, 80, 80], 80)
    expect(len(bins) == 17 and bins[0] == 2 and bins[1] == 1 and bins[15] == 1 and bins[16] == 2,
           f"bins {bins}")
    expect([stats.bin_label(i, 80) for i in (0, 15, 16)] == ["0-4", "75-79", "80"], "labels")
    bins = stats.histogram_counts([0, 39, 40], 40)
    expect(len(bins) == 9 and bins[7] == 1 and bins[8] == 1 and
           stats.bin_label(8, 40) == "40", f"bins out of 40: {bins}")
    expect("(out of 40, over the 2 graded)" in stats.score_stats([10, 40], 40),
           stats.score_stats([10, 40], 40))


CHECKS_HERE = [check_histogram]
