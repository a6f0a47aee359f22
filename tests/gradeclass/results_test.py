"""A submission's row and results.json (gradeclass.results): the model's
column right after the seed, and the same text in results.json, kept by a
regrade of another submission."""

from classlib import CHECKS, MAX_SCORES, expect

from gradeclass.results import Result, csv_header, result_from_json, row_of, write_results_json

CHECK_LIST = list(zip(CHECKS, MAX_SCORES))
MODEL = "Sort Test: pop() returned 1000, expected 997"


def graded(name, model):
    result = Result(name)
    result.points, result.score, result.most = list(MAX_SCORES), 80, 80
    result.outputs, result.cases = [""] * len(CHECKS), [[] for _ in CHECKS]
    result.seed, result.model = "7", model
    return result


def check_model_column(root):
    header = csv_header(CHECK_LIST)
    expect(header[header.index("seed") + 1:] == ["model"], f"the header {header}")
    for model in (MODEL, ""):
        result = graded("alice", model)
        row = row_of(result, CHECK_LIST)
        expect(len(row) == len(header) and row[header.index("model")] == model and
               row[header.index("seed")] == "7", f"the row {row}")
        path = root / f"results{len(model)}.json"
        write_results_json(result, path, CHECK_LIST)
        kept = result_from_json(path, CHECK_LIST)
        expect(kept is not None and kept.model == model, f"results.json kept {kept and vars(kept)}")
    ungraded = Result("bob")
    ungraded.fail("did not compile", "a note")
    expect(row_of(ungraded, CHECK_LIST)[-1] == "", "an ungraded row names a disagreement")


CHECKS_HERE = [check_model_column]
