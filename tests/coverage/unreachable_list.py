"""The list of code that can never run (tests/coverage/unreachable.json), each entry with
its reason."""
import json

from pe32_code import Untrustworthy

KINDS = ("instructions", "directions")


def counted(counts):
    """"2 instructions and 1 direction"."""
    return " and ".join(f"{counts[kind]} {kind if counts[kind] != 1 else kind[:-1]}"
                        for kind in KINDS)


class Entry:
    """One entry of the list: a source line that is never to run, named by its file, its
    function and its text. It covers what never ran of that line and of all the code
    inlined into it; with "branch_to", only the directions of its branches that go to a
    line of that text; with "instructions": false, no instructions. Its "covers" says how
    many instructions and branch directions that is, so that a change in what the
    compiler made of the line shows as a count that no longer holds."""

    def __init__(self, fields, source, names):
        self.fields = fields
        self.reason = fields.get("reason", "").strip()
        if not self.reason:
            raise Untrustworthy(f"unreachable list: an entry without a reason: {fields}")
        covers = fields.get("covers")
        if (not isinstance(covers, dict) or set(covers) != set(KINDS)
                or not all(type(covers[kind]) is int and covers[kind] >= 0 for kind in KINDS)):
            raise Untrustworthy("unreachable list: an entry without the count of what it covers "
                                f'("covers": {{"instructions": n, "directions": n}}): {fields}')
        self.covers = dict(covers)
        self.found = dict.fromkeys(KINDS, 0)  # what it covered in this run
        self.padding = fields.get("padding", False)
        if self.padding:
            return
        for key in ("file", "function", "code"):
            if not fields.get(key):
                raise Untrustworthy(f"unreachable list: an entry without {key}: {fields}")
        self.file = fields["file"]
        self.function = fields["function"]
        self.code = fields["code"].strip()
        self.branch_to = fields.get("branch_to")
        self.instructions = fields.get("instructions", True)
        lines = source.lines(self.file)
        if lines is None:
            raise Untrustworthy(f"unreachable list: {self.file}: no such file")
        same_text = [n for n, text in enumerate(lines, 1) if text.strip() == self.code]
        self.lines = {n for n in same_text if names.of(self.file, n) == self.function}
        if not self.lines:
            raise Untrustworthy(f"unreachable list: {self.file} has no line `{self.code}` "
                                f"in {self.function}")

    def matches(self, item):
        if self.padding:
            return item["kind"] == "instructions" and item["padding"]
        places = [(item["file"], item["line"])]
        places += [(outer["file"], outer["line"]) for outer in item["inlined_at"]]
        if not any(file == self.file and line in self.lines for file, line in places):
            return False
        if item["kind"] == "instructions":
            return self.instructions
        return self.branch_to is None or item["to_code"] == self.branch_to.strip()

    def take(self, item):
        """Counts what never ran of `item` as covered by this entry."""
        if item["kind"] == "instructions":
            self.found["instructions"] += item["count"]
        else:
            self.found["directions"] += 1

    @property
    def matched(self):
        return any(self.found.values())

    def describe(self):
        if self.padding:
            return "padding: fillers between functions and at the end of the .text"
        what = f"{self.file}, {self.function}: `{self.code}`"
        if self.branch_to is not None:
            what += f": the branch to `{self.branch_to.strip()}`"
        elif not self.instructions:
            what += ": its branches"
        return what


def load_entries(path, source, names):
    with open(path, encoding="utf-8") as stream:
        document = json.load(stream)
    return [Entry(fields, source, names) for fields in document["entries"]]
