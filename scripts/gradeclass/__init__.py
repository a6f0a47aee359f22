"""The class grader: grades every submission in a class folder with the
self-test. docs/class-grader.md is the whole account of what it does."""
