"""The --play page's size and its time to first paint in a headless
Chromium, for pooled_ledger on 4, 6 and 8 transactions and branch_ledger
on 10: a Markdown table. Needs the release build and chromium.

    python3 bench/play_page.py [--runs 3]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
import chromium  # noqa: E402

EXPLORER = os.path.join(ROOT, "build", "release", "explore", "ledger_explore")
CASES = [
    ("pooled-4", "pooled_ledger", "10 20 30 40 0"),
    ("pooled-6", "pooled_ledger", "1 2 4 8 16 32 0"),
    ("pooled-8", "pooled_ledger", "1 2 4 8 16 32 64 128 0"),
    ("branch-10", "branch_ledger",
     "2 1 100 2 100 " + " ".join("%d %d" % (i % 2 + 1, 2 ** i) for i in range(10)) + " 1 0"),
]


def first_paint(browser, path):
    """Milliseconds from navigation to the first contentful paint, and to the
    play area drawn, as the page's own performance timeline gives them."""
    tab = browser.open(path, timeout=120)
    paint = tab.eval("new Promise(r => { new PerformanceObserver(l => { for (const e of l.getEntries())"
                     " if (e.name === 'first-contentful-paint') r(e.startTime); })"
                     ".observe({type: 'paint', buffered: true}); setTimeout(() => r(-1), 5000); })",
                     timeout=120)
    ready = tab.eval("new Promise(r => { const t = () => document.querySelector('#choices button')"
                     " ? r(performance.now()) : requestAnimationFrame(t); t(); })", timeout=120)
    tab.close()
    return paint, ready


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if chromium.find_chromium() is None:
        print("no chromium: nothing measured")
        return 77
    print("| case | states | page size | write (s) | first paint (ms) | play drawn (ms) |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp, chromium.Browser(timeout=120) as browser:
        for name, program, data in CASES:
            path = os.path.join(tmp, name + ".html")
            start = time.monotonic()
            p = subprocess.run([EXPLORER, "--play", path, program], input=data.encode(),
                               capture_output=True, timeout=600)
            wrote = time.monotonic() - start
            if p.returncode != 0:
                print("| %s | failed: %s |" % (name, p.stderr.decode().strip()))
                continue
            states = p.stdout.decode().split("\n")[0].rsplit(": ", 1)[-1].rstrip(")")
            runs = [first_paint(browser, path) for _ in range(args.runs)]
            size = os.path.getsize(path)
            shown = "%.1f MB" % (size / 1e6) if size >= 1e6 else "%.0f kB" % (size / 1e3)
            print("| %s | %s | %s | %.1f | %.0f | %.0f |" % (
                name, states, shown, wrote,
                statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
