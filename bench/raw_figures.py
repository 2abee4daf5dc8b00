"""Reading the raw figures the bench scripts write: one line a figure, tab-separated
scenario, size, server, round, key and value. Lines of another shape, and values that
are not numbers, are passed over."""


def figures(path):
    """(scenario, size, server, round, key, value) of every figure in the file at path."""
    with open(path) as lines:
        for line in lines:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 6:
                continue
            scenario, size, server, rnd, key, value = parts
            try:
                v = float(value)
            except ValueError:
                continue
            yield scenario, int(size), server, rnd, key, v
