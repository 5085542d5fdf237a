"""tools/queue_stress.py, whose kill soak gives the README its figures: it must count every push
its child reported done, or it reports a sound queue as losing items."""
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
import queue_stress  # noqa: E402


def test_kill_soak_reads_acknowledgements_that_came_with_the_first_line():
    # On a busy machine the child's first acknowledgements reach the pipe before the parent
    # reads its "pushing" line, and one read takes them all.
    child = subprocess.Popen(
        [sys.executable, "-c",
         "import os, time; os.write(1, b'pushing\\nrep0 0-0\\nnew-0-1 0-1\\n'); time.sleep(60)"],
        stdout=subprocess.PIPE, text=True)
    try:
        assert queue_stress.kill_and_read(child, 0.0) == ["rep0 0-0", "new-0-1 0-1"]
    finally:
        child.kill()
        child.wait(timeout=60)
