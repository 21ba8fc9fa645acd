#!/usr/bin/python3
"""Firmware catalogue build time through the real bridge.

Copies the executable into a temporary folder with 23 firmware files of 8 MB each (one per
software id) in resources/firmware beside it, starts it under its own Xvfb through
WebKitWebDriver and reads the page's "firmware-catalogue" measure from its performance
timeline. Each file has a version of its own; once the measure is there the bench reads the
catalogue out of the page's store and fails unless it holds all 23 software ids, each with
its file's version and length (the catalogue skips a file it cannot read, so reads that
failed fast would otherwise pass as a fast build). References in the same run: the same
start with 23 files of one byte (what the bridge calls cost without the bytes) and reading
the 23 files from this process (warm cache), which the row is judged against.

    bench/catalogue/run.sh [BUILD_DIR] [RUNS]
    VE_LUNA_EXE=build/ve-luna /usr/bin/python3 bench/catalogue/run.py [--runs N] [--mb 8]

Target: at most RATIO_TARGET times the time this process takes to read the same files.

Where the time goes (23 x 8 MB): the page asks for up to 8 files at once; WebKit's web
process makes each array on its main thread and reads the file into it on a worker. What
remains is mostly memory: faulting 184 MB of fresh pages in (on a virtual machine about
1-2 us a page) and the collector freeing the arrays again, on the main thread. The 1-byte
reference is the same walk without that.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "lib"))
import veluna_e2e as e2e  # noqa: E402

# One file name per row of the firmware prefix table.
PREFIXES = [
    "KestrelConnect-", "TessalySolConnect-", "MarlowQX-", "Quorra", "Lumen Audio", "HarrowRTA-",
    "OxaleVN-", "NullaZP-", "VeranoxZP-", "DeepKeelMaxis-", "CorvoSpectre-", "MakerlyAuria-",
    "GTR-QNA-", "OrbiT-StageAudio-", "OrbiT-AudioNet-", "VantorB-", "VoltaryxLNK-", "NimbroRZA-",
    "TorvicPA-", "SelA-", "HalcyonPro-", "KestrelWX2-", "VantorWX2-",
]

MEASURE = """
const e = performance.getEntriesByName('firmware-catalogue');
return e.length ? e[0].duration : null;
"""

# What the catalogue holds: software id -> [version, length, file name].
CATALOGUE = """
const store = document.querySelector('#q-app').__vue_app__.config.globalProperties.$pinia._s.get('app');
const c = store.firmwareHelper;
if (!c) return null;
return [...c.firmwareEntries].map(([id, e]) => [id, e.version, e.file_size, e.file.name]);
"""

# Software ids in the order of PREFIXES (the page's table).
SOFTWARE_IDS = [1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 40, 10001, 10023]

# Reading a file here copies its bytes once (page cache to this process). The page's way
# copies them four times: the host reads the file, writes it to the web process, which
# reads it, and the bytes land in a fresh array of the page. At most one native read's
# time for each copy.
RATIO_TARGET = 4.0


def version(i):
    return f"{i + 1}.{i % 7}.{2 * i}"


def expected(size):
    return {sid: [version(i), size, f"{PREFIXES[i]}{version(i)}.bin"] for i, sid in enumerate(SOFTWARE_IDS)}


def make_tree(root, size):
    exe = os.path.join(root, "ve-luna")
    shutil.copy2(e2e.default_exe(), exe)
    folder = os.path.join(root, "resources", "firmware")
    os.makedirs(folder)
    block = os.urandom(1 << 20)
    paths = []
    for i, prefix in enumerate(PREFIXES):
        p = os.path.join(folder, f"{prefix}{version(i)}.bin")
        with open(p, "wb") as f:
            left = size
            while left > 0:
                n = min(left, len(block))
                f.write(block[:n])
                left -= n
        paths.append(p)
    return exe, paths


def catalogue_ms(exe, size, timeout=120):
    with e2e.VeLuna(exe=exe, automation=True) as app:
        app.wait_for_log(e2e.APP_STARTED, timeout=60)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ms = app.driver.execute_script(MEASURE)
            if ms is not None:
                check(app.driver.execute_script(CATALOGUE), size)
                return float(ms)
            time.sleep(0.05)
    raise e2e.HarnessError("the page never finished its firmware catalogue")


def check(entries, size):
    got = {int(sid): list(rest) for sid, *rest in (entries or [])}
    want = expected(size)
    if got != want:
        wrong = sorted(f"{sid}: {got.get(sid)} instead of {want.get(sid)}" for sid in set(got) | set(want)
                       if got.get(sid) != want.get(sid))
        raise SystemExit(f"the catalogue holds {len(got)} of {len(want)} entries as they should be; wrong: "
                         + "; ".join(wrong))


def read_ms(paths):
    start = time.perf_counter()
    total = 0
    for p in paths:
        with open(p, "rb") as f:
            total += len(f.read())
    return (time.perf_counter() - start) * 1000, total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--mb", type=int, default=8)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="veluna-bench-cat-") as big, \
            tempfile.TemporaryDirectory(prefix="veluna-bench-cat0-") as small:
        big_exe, paths = make_tree(big, args.mb << 20)
        small_exe, _ = make_tree(small, 1)
        read_ms(paths)  # warm the page cache for both sides alike

        big_runs, small_runs, read_runs = [], [], []
        for _ in range(args.runs):
            big_runs.append(catalogue_ms(big_exe, args.mb << 20))
            small_runs.append(catalogue_ms(small_exe, 1))
            read_runs.append(read_ms(paths)[0])

    b, s, r = (statistics.median(x) for x in (big_runs, small_runs, read_runs))
    print(f"catalogue, 23 x {args.mb} MB through the bridge: {b:.1f} ms (median of {args.runs}; "
          f"runs {', '.join(f'{x:.1f}' for x in big_runs)}); all 23 entries with their versions and lengths")
    print(f"reference, 23 x 1 byte through the bridge:   {s:.1f} ms  -> ratio {b / s:.1f}" if s > 0 else
          "reference, 23 x 1 byte: 0 ms")
    print(f"reference, reading the same files here:      {r:.1f} ms  -> ratio catalogue/read {b / r:.2f} "
          f"(target <= {RATIO_TARGET:g})")


if __name__ == "__main__":
    main()
