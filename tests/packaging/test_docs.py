"""Every relative link of the documents resolves: the file or folder it names exists, and a
#fragment names a heading of that page, by the anchors that GitHub makes of headings."""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCUMENTS = (["README.md"] + sorted(f"docs/{p.name}" for p in (ROOT / "docs").glob("*.md"))
             + ["bench/README.md", "tools/README.md", "tests/fuzz/README.md"])

FENCE = re.compile(r"^(```|~~~)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"`[^`]*`")


def prose_lines(text):
    """The lines outside fenced code blocks (a `# comment` in a python block is no heading)."""
    fenced = False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced:
            yield line


def anchors(path):
    """The anchors of a page's headings: lowercase, punctuation dropped, spaces as hyphens, a
    repeated one numbered -1, -2, ..."""
    seen, found = {}, set()
    for line in prose_lines(path.read_text(encoding="utf-8")):
        heading = HEADING.match(line)
        if not heading:
            continue
        text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1))  # a link's text
        slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def broken_links(document, root=ROOT):
    """(link, why) of each relative link of `document` (a path under `root`) that does not
    resolve."""
    source = root / document
    broken = []
    for line in prose_lines(source.read_text(encoding="utf-8")):
        for target in LINK.findall(CODE_SPAN.sub("", line)):
            if re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # not relative
            path, _, fragment = target.partition("#")
            resolved = (source.parent / path).resolve() if path else source
            if not resolved.exists():
                broken.append((target, "no such file"))
            elif fragment and (resolved.is_dir() or resolved.suffix != ".md"):
                broken.append((target, "a fragment of a page that is not markdown"))
            elif fragment and fragment not in anchors(resolved):
                broken.append((target, f"no heading with the anchor #{fragment}"))
    return broken


@pytest.mark.parametrize("document", DOCUMENTS)
def test_every_relative_link_resolves(document):
    broken = broken_links(document)
    assert not broken, "\n".join(f"{document}: ({target}) {why}" for target, why in broken)


def test_broken_links_are_found(tmp_path):
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "page.md").write_text(
        "# A page\n\n## Forks, threads and exit\n\n## Notes\n\n## Notes\n", encoding="utf-8")
    (tmp_path / "README.md").write_text(
        "## Install `it`\n\n"
        "[ok](docs/page.md) [ok](docs/page.md#forks-threads-and-exit) [ok](docs/page.md#notes-1)\n"
        "[ok](#install-it) [ok](docs/) [absolute](file:///nowhere.md#y)\n"
        "`[in code](missing.md)`\n\n"
        "```python\n# [a comment](missing.md)\n```\n\n"
        "[gone](docs/gone.md) [bad anchor](docs/page.md#forked-processes)\n"
        "[bad local](#using-it) [not markdown](docs/#x)\n", encoding="utf-8")
    assert broken_links("README.md", tmp_path) == [
        ("docs/gone.md", "no such file"),
        ("docs/page.md#forked-processes", "no heading with the anchor #forked-processes"),
        ("#using-it", "no heading with the anchor #using-it"),
        ("docs/#x", "a fragment of a page that is not markdown"),
    ]
