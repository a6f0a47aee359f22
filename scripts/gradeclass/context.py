"""What every part of one run shares, handed down to each: nothing of it is
global."""


class Context:
    def __init__(self, processes, sandbox, watcher, scratch, flags):
        self.processes = processes  # runs every command; its cancel stops the run
        self.sandbox = sandbox
        self.watcher = watcher      # watches every slot's processes
        self.scratch = scratch      # the run's own folder, removed at its end
        self.flags = flags          # a class's compile flags (build.class_flags)
