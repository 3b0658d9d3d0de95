"""Whether docs/COVERAGE.md shows a run's result: the page's tables, read back, against
those the run gives, cell by cell, and then its words. The line that names the build the
page was written from (its SHA-256 and .text) is left out: a build with other bytes and
the same figures keeps its page."""
from collections import Counter

from coverage_page import read_page, render_page


def table_differences(heading, page, run):
    """How one section's table on the page differs from the run's, one line each. Rows are
    matched by their first cell where that names each row once on both sides, otherwise
    as whole rows."""
    page_columns, page_rows = page or (None, [])
    run_columns, run_rows = run or (None, [])
    if page_rows and run_rows and page_columns != run_columns:
        return [f"{heading}: the columns are {' | '.join(page_columns)} on the page, "
                f"{' | '.join(run_columns)} in this run"]
    columns = run_columns or page_columns
    page_keys, run_keys = [r[0] for r in page_rows], [r[0] for r in run_rows]
    out = []
    if len(set(page_keys)) < len(page_keys) or len(set(run_keys)) < len(run_keys):
        page_count = Counter(tuple(r) for r in page_rows)
        run_count = Counter(tuple(r) for r in run_rows)
        out += [f"{heading}: {' | '.join(r)}: on the page, not in this run"
                for r in page_count - run_count]
        out += [f"{heading}: {' | '.join(r)}: in this run, not on the page"
                for r in run_count - page_count]
        return out
    on_page, in_run = dict(zip(page_keys, page_rows)), dict(zip(run_keys, run_rows))
    for key in run_keys + [k for k in page_keys if k not in in_run]:
        if key not in on_page:
            out.append(f"{heading}: {key}: in this run, not on the page")
        elif key not in in_run:
            out.append(f"{heading}: {key}: on the page, not in this run")
        elif len(on_page[key]) != len(in_run[key]):
            out.append(f"{heading}: {key}: {len(on_page[key])} cells on the page, "
                       f"{len(in_run[key])} in this run")
        else:
            out += [f"{heading}: {key}, {column}: {shown} on the page, {wanted} in this run"
                    for column, shown, wanted in zip(columns[1:], on_page[key][1:],
                                                     in_run[key][1:])
                    if shown != wanted]
    return out


def differences(current, doc):
    """What the page `current` shows otherwise than the result `doc`, one line each, each
    naming the figure with the page's value and the run's; [] when it shows this result."""
    information, shown = read_page(current)
    _, wanted = read_page(render_page(doc))
    out = []
    for heading in list(wanted) + [h for h in shown if h not in wanted]:
        out += table_differences(heading, shown.get(heading), wanted.get(heading))
    if out:
        return out
    # The same tables: the rest of the page is the tool's own words, but for its build.
    expected = render_page(doc, information)
    if current != expected:
        page_lines = current.splitlines(keepends=True)
        tool_lines = expected.splitlines(keepends=True)
        n = next((n for n, (a, b) in enumerate(zip(page_lines, tool_lines)) if a != b),
                 min(len(page_lines), len(tool_lines)))
        page_line = page_lines[n] if n < len(page_lines) else ""
        tool_line = tool_lines[n] if n < len(tool_lines) else ""
        column = next((c for c, (a, b) in enumerate(zip(page_line, tool_line)) if a != b),
                      min(len(page_line), len(tool_line)))
        out.append(f"the page's words, line {n + 1}, from character {column + 1}: "
                   f"{excerpt(page_line, column)} on the page, "
                   f"{excerpt(tool_line, column)} as the tool writes it")
    return out


def excerpt(line, column):
    """A line's text around `column`, where it first differs."""
    start = max(0, column - 30)
    part = repr(line[start:column + 50])
    return ("..." if start else "") + part + ("..." if column + 50 < len(line) else "")
