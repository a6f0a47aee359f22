"""The class's figures: the scores' statistics and histogram, the same
sources, and the summary printed at the end."""

import collections
import math
import statistics

from .limits import SCORE_BIN, TEXT_BAR
from .results import STATUSES
from .text import shown


def histogram_counts(scores, most):
    """Scores in bins of SCORE_BIN from 0, the last bin most alone."""
    bins = [0] * (most // SCORE_BIN + 1)
    for score in scores:
        bins[min(max(score, 0), most) // SCORE_BIN] += 1
    return bins


def bin_label(i, most):
    low = i * SCORE_BIN
    return str(most) if low == most else f"{low}-{low + SCORE_BIN - 1}"


def score_stats(scores, most):
    if not scores:
        return "no submission was graded"
    deviation = statistics.pstdev(scores) if len(scores) > 1 else 0.0
    return (f"mean {statistics.mean(scores):.1f}, median {statistics.median(scores):g}, "
            f"standard deviation {deviation:.1f}, lowest {min(scores)}, highest {max(scores)} "
            f"(out of {most}, over the {len(scores)} graded)")


def same_sources(results):
    groups = collections.defaultdict(list)
    for result in results:
        if result.fingerprint:
            groups[result.fingerprint].append(result.name)
    return [sorted(names) for names in groups.values() if len(names) > 1]


def text_histogram(scores, most):
    bins = histogram_counts(scores, most)
    top = max(bins + [1])
    return "\n".join(f"  {bin_label(i, most):>5} | {'#' * math.ceil(n / top * TEXT_BAR)} "
                     f"{n if n else ''}".rstrip() for i, n in enumerate(bins))


def summary(results, seconds, interrupted, most):
    """Prints the run's summary; results in name order."""
    counts = collections.Counter(r.status for r in results)
    print(("interrupted: " if interrupted else "") +
          f"{len(results)} submissions in {seconds:.1f} s: " +
          ", ".join(f"{counts[s]} {s}" for s in STATUSES if counts[s]))
    scores = [r.score for r in results if r.graded]
    print(f"scores: {score_stats(scores, most)}")
    if scores:
        print(text_histogram(scores, most))
    for group in same_sources(results):
        print("same sources: " + ", ".join(shown(n) for n in group))
    if results:
        slowest = max(results, key=lambda r: r.seconds)
        print(f"slowest: {shown(slowest.name)}, {slowest.seconds:.1f} s ({slowest.status})")
