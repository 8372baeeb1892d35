#!/usr/bin/python3
"""Runs the benchmark pairs (see run_bench.sh) and prints the table.

Every run of every tool is timed as a whole process (wall time) under /usr/bin/time, which gives
its peak resident memory. Each round runs every pair once; within a pair the order of the tools
alternates from round to round. Outputs are removed between runs outside the timed part. The page
cache is warm: every tool reads the same corpus, which is read once before the first round.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS_VERSION = "1"

JOB_COPY, JOB_ZIP_NORMAL, JOB_ZIP_FAST, JOB_SYNC, JOB_RESTORE, JOB_SELECT, JOB_ZIP_AES = 1, 2, 3, 4, 5, 6, 7
JOB_ZIP_KEPT = 21  # the Normal backup with the right-disk check and retention
# The password of the AES job and of 7-Zip beside it: a throw-away one for the benchmark's archives.
AES_PASSWORD = "ostrana-bench"
# The same backups with their archives and copies read back from the disk and checked.
JOB_COPY_VERIFIED, JOB_ZIP_NORMAL_VERIFIED = 11, 12
# Per size of the small-file trees: the Normal backup, the restore of every file, of one file.
JOB_SMALL_ZIP, JOB_SMALL_RESTORE_ALL, JOB_SMALL_RESTORE_ONE = 40, 41, 42


def sh(command, **kw):
    return subprocess.run(command, shell=isinstance(command, str), check=True, **kw)


def tree_bytes(path):
    total = 0
    for folder, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(folder, name)).st_size
            except OSError:
                pass
    return total


def clear(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


class Tool:
    def __init__(self, label, command, prepare=None, output=None, cwd=None, ours=False):
        self.label, self.command, self.prepare, self.output, self.cwd, self.ours = label, command, prepare, output, cwd, ours
        self.times, self.peaks, self.size, self.failed = [], [], None, None


PIN = []  # taskset prefix of every timed command (--cores)


def timed(tool, memfile):
    if tool.prepare:
        tool.prepare()
    command = PIN + ["/usr/bin/time", "-f", "%M", "-o", memfile] + tool.command
    start = time.perf_counter()
    done = subprocess.run(command, cwd=tool.cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        tool.failed = "exit %d: %s" % (done.returncode, done.stderr.strip().splitlines()[-1:] or "")
        return
    tool.times.append(elapsed)
    with open(memfile) as f:
        tool.peaks.append(int(f.read().split()[-1]) / 1024.0)
    if tool.output:
        path = tool.output() if callable(tool.output) else tool.output
        tool.size = tree_bytes(path) if os.path.isdir(path) else os.path.getsize(path)


def find_zip(folder):
    for name in sorted(os.listdir(folder)):
        if name.endswith(".zip"):
            return os.path.join(folder, name)
    raise FileNotFoundError("no archive in " + folder)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--bin", required=True)
    p.add_argument("--quick", action="store_true")
    p.add_argument("--runs", type=int)
    p.add_argument("--no-real-trees", action="store_true")
    p.add_argument("--no-selection", action="store_true")
    p.add_argument("--no-small", action="store_true", help="leave out the trees of many small files")
    p.add_argument("--only", help="comma-separated pair names to run")
    p.add_argument("--cores", type=int, help="run every tool on the first N cores only (taskset)")
    a = p.parse_args()
    if a.cores:
        PIN[:] = ["taskset", "-c", "0-%d" % (a.cores - 1)]
    runs = a.runs or (3 if a.quick else 5)
    out, bindir = os.path.abspath(a.out), a.bin
    cli, jobs, zip_bench = [os.path.join(bindir, n) for n in ("ostrana-cli", "bench_jobs", "zip_bench")]
    scale = 0.1 if a.quick else 1.0
    real_trees = not a.quick and not a.no_real_trees
    select_count = 100000 if a.quick else 1000000
    small_counts = [] if a.no_small else ([10000, 100000] if a.quick else [100000, 1000000])

    # The corpora, made once and kept.
    corpus = os.path.join(out, "corpus-%s-%s%s" % (CORPUS_VERSION, scale, "-real" if real_trees else ""))
    if not os.path.exists(corpus + ".done"):
        clear(corpus)
        print("building the corpus in", corpus, flush=True)
        sh(["/usr/bin/python3", os.path.join(HERE, "make_corpus.py"), "mixed", os.path.join(corpus, "generated"),
            "--scale", str(scale)])
        if real_trees:
            for tree in ("/usr/include", "/usr/share/doc"):
                if os.path.isdir(tree):
                    target = os.path.join(corpus, tree.strip("/").replace("/", "-"))
                    sh(["rsync", "-a", "--no-links", tree + "/", target + "/"], stdout=subprocess.DEVNULL)
        open(corpus + ".done", "w").close()
    select_tree = os.path.join(out, "select-%d" % select_count)
    if not a.no_selection and not os.path.exists(select_tree + ".done"):
        clear(select_tree)
        print("building the selection tree of %d empty files" % select_count, flush=True)
        sh(["/usr/bin/python3", os.path.join(HERE, "make_corpus.py"), "empty", select_tree, str(select_count)])
        sh([jobs, "clear-archive", select_tree], stdout=subprocess.DEVNULL)
        open(select_tree + ".done", "w").close()

    small_trees = {}
    for count in small_counts:
        tree = os.path.join(out, "small-%d" % count)
        if not os.path.exists(tree + ".done"):
            clear(tree)
            print("building the tree of %d small files" % count, flush=True)
            sh(["/usr/bin/python3", os.path.join(HERE, "make_corpus.py"), "small", tree, str(count)])
            open(tree + ".done", "w").close()
        small_trees[count] = tree
        sh("find %s -type f -exec cat {} + >/dev/null" % tree)

    corpus = os.path.realpath(corpus)  # a corpus linked from another out folder is copied, not its link
    files = sum(len(f) for _, _, f in os.walk(corpus))
    data = tree_bytes(corpus)
    sh("find %s -type f -exec cat {} + >/dev/null" % corpus)  # into the page cache

    # Ostrana's program folder and its jobs.
    home = os.path.join(out, "home")
    clear(home)
    sh([jobs, home, "init"])
    w = os.path.join(out, "work")
    clear(w)
    os.makedirs(w)
    dest = {k: os.path.join(w, k) for k in ("copy", "cp", "rsync", "zipn", "zip6", "7z", "zipf", "zip1", "sync",
                                            "rsync-sync", "restore", "unzip", "select", "zipkept", "zipaes", "7zaes")}
    sh([jobs, home, "backup", str(JOB_COPY), "0", "3", "0", corpus, dest["copy"], "copy"])
    sh([jobs, home, "backup", str(JOB_ZIP_NORMAL), "1", "1", "0", corpus, dest["zipn"], "normal"])
    sh([jobs, home, "backup", str(JOB_ZIP_FAST), "1", "2", "0", corpus, dest["zipf"], "fast"])
    # The job's password goes to the credential store: without one (outside a desktop session or
    # scripts/with-test-services.sh) the AES row is reported as failed.
    sh([jobs, home, "backup", str(JOB_ZIP_AES), "1", "1", "0", corpus, dest["zipaes"], "aes", "0", "aes256"],
       input=AES_PASSWORD + "\n", text=True)
    sh([jobs, home, "sync", str(JOB_SYNC), corpus, dest["sync"]])
    # Named with the time to the second, its destination never cleared: from the third run on, each
    # run also deletes the oldest archive and its index.
    sh([jobs, home, "backup", str(JOB_ZIP_KEPT), "1", "1", "0", corpus, dest["zipkept"], "kept", "1"])
    sh([jobs, home, "extras", str(JOB_ZIP_KEPT), "disk.check=true", "retention.keep=2"])
    sh([jobs, home, "backup", str(JOB_SELECT), "0", "3", "1", select_tree, dest["select"], "select"])
    for job, mode, slider, folder in ((JOB_COPY_VERIFIED, "0", "3", "copy-verified"),
                                      (JOB_ZIP_NORMAL_VERIFIED, "1", "1", "zipn-verified")):
        dest[folder] = os.path.join(w, folder)
        sh([jobs, home, "backup", str(job), mode, slider, "0", corpus, dest[folder], folder])
        sh([jobs, home, "extras", str(job), "verify.enabled=true"])

    # The restore reads an archive made by the ZIP component at the Normal level, with its items.
    restore_zip = os.path.join(w, "restore-src", "backup.zip")
    os.makedirs(os.path.dirname(restore_zip))
    sh([zip_bench, restore_zip, "-1", corpus], stdout=subprocess.DEVNULL)
    with open(restore_zip[:-3] + "oix", "w") as index:
        index.write("1|%d|1||0\n" % JOB_RESTORE)
    items = os.path.join(w, "restore-src", "items.txt")
    with open(items, "w") as f:
        for folder, _, names in os.walk(corpus):
            for name in names:
                rel = os.path.relpath(os.path.join(folder, name), corpus)
                f.write("%s/%s|%s\n" % (dest["restore"], rel, rel))
    sh([jobs, home, "restore", str(JOB_RESTORE), restore_zip[:-3] + "oix", items])

    # The trees of small files: a Normal backup, and restores from an archive of the ZIP component.
    small = {}
    for n, (count, tree) in enumerate(sorted(small_trees.items())):
        d = {k: os.path.join(w, "small%d-%s" % (count, k)) for k in ("zipn", "zip6", "7z", "restore", "unzip", "one",
                                                                      "unzip-one", "src")}
        jobs_of = (JOB_SMALL_ZIP + 10 * n, JOB_SMALL_RESTORE_ALL + 10 * n, JOB_SMALL_RESTORE_ONE + 10 * n)
        sh([jobs, home, "backup", str(jobs_of[0]), "1", "1", "0", tree, d["zipn"], "small%d" % count])
        archive = os.path.join(d["src"], "backup.zip")
        os.makedirs(d["src"])
        sh([zip_bench, archive, "-1", tree], stdout=subprocess.DEVNULL)
        with open(archive[:-3] + "oix", "w") as index:
            index.write("1|%d|1||0\n" % jobs_of[1])
        names = sorted(os.path.relpath(os.path.join(folder, name), tree)
                       for folder, _, files in os.walk(tree) for name in files)
        all_items = os.path.join(d["src"], "all.txt")
        with open(all_items, "w") as f:
            for rel in names:
                f.write("%s/%s|%s\n" % (d["restore"], rel, rel))
        one = names[len(names) // 2]
        one_items = os.path.join(d["src"], "one.txt")
        with open(one_items, "w") as f:
            f.write("%s/%s|%s\n" % (d["one"], one, one))
        sh([jobs, home, "restore", str(jobs_of[1]), archive[:-3] + "oix", all_items])
        sh([jobs, home, "restore", str(jobs_of[2]), archive[:-3] + "oix", one_items])
        small[count] = (tree, d, jobs_of, archive, one)

    def run(job):
        return [cli, "--home", home, "run", str(job)]

    def fresh(*paths, make=True):
        def prepare():
            for path in paths:
                clear(path)
                if make:
                    os.makedirs(path)
        return prepare

    def synced(path, command):
        def prepare():
            if not os.path.isdir(path):
                sh(command, stdout=subprocess.DEVNULL)
        return prepare

    pairs = [
        ("No Compression backup", [
            Tool("ostrana (mode 0)", run(JOB_COPY), fresh(dest["copy"]), dest["copy"], ours=True),
            Tool("ostrana (mode 0, verified)", run(JOB_COPY_VERIFIED), fresh(dest["copy-verified"]),
                 dest["copy-verified"]),
            Tool("cp -a", ["cp", "-a", corpus, dest["cp"] + "/"], fresh(dest["cp"]), dest["cp"]),
            Tool("rsync -a", ["rsync", "-a", corpus + "/", dest["rsync"] + "/"], fresh(dest["rsync"]), dest["rsync"]),
            # The same copy made durable, as every copy of ours is before the run reports success.
            Tool("cp -a; sync", ["sh", "-c", 'cp -a "$1" "$2/" && sync', "sh", corpus, dest["cp"]], fresh(dest["cp"]),
                 dest["cp"]),
        ]),
        ("Single File Compress, Normal", [
            Tool("ostrana (mode 1, -1)", run(JOB_ZIP_NORMAL), fresh(dest["zipn"]), lambda: find_zip(dest["zipn"]), ours=True),
            Tool("ostrana (mode 1, verified)", run(JOB_ZIP_NORMAL_VERIFIED), fresh(dest["zipn-verified"]),
                 lambda: find_zip(dest["zipn-verified"])),
            Tool("zip -r -q -6", ["zip", "-r", "-q", "-6", os.path.join(dest["zip6"], "a.zip"), "."],
                 fresh(dest["zip6"]), os.path.join(dest["zip6"], "a.zip"), cwd=corpus),
            Tool("7z a -tzip -mx=5 -mmt=on", ["7z", "a", "-tzip", "-mx=5", "-mmt=on", os.path.join(dest["7z"], "a.zip"), "."],
                 fresh(dest["7z"]), os.path.join(dest["7z"], "a.zip"), cwd=corpus),
        ]),
        # The cost of AES-256 (AE-2) encryption: the same job with a password and zip.encryption aes256.
        ("Single File Compress, Normal, AES", [
            Tool("ostrana (mode 1, AES-256)", run(JOB_ZIP_AES), fresh(dest["zipaes"]),
                 lambda: find_zip(dest["zipaes"]), ours=True),
            Tool("ostrana (mode 1, -1)", run(JOB_ZIP_NORMAL), fresh(dest["zipn"]), lambda: find_zip(dest["zipn"])),
            Tool("7z -mx=5 -mmt=on AES256", ["7z", "a", "-tzip", "-mx=5", "-mmt=on", "-mem=AES256", "-p" + AES_PASSWORD,
                                             os.path.join(dest["7zaes"], "a.zip"), "."],
                 fresh(dest["7zaes"]), os.path.join(dest["7zaes"], "a.zip"), cwd=corpus),
        ]),
        # The archive writer of the backup alone, as zip_bench drives it, on every core.
        ("ZIP component alone, Normal", [
            Tool("zip_bench (-1, all cores)", [zip_bench, os.path.join(dest["zipn"] + "-c", "a.zip"), "-1", corpus, "0"],
                 fresh(dest["zipn"] + "-c"), os.path.join(dest["zipn"] + "-c", "a.zip"), ours=True),
            Tool("zip -r -q -6", ["zip", "-r", "-q", "-6", os.path.join(dest["zip6"], "a.zip"), "."],
                 fresh(dest["zip6"]), os.path.join(dest["zip6"], "a.zip"), cwd=corpus),
        ]),
        ("Single File Compress, disk, keep 2", [
            Tool("ostrana (check, retention)", run(JOB_ZIP_KEPT), None, lambda: find_zip(dest["zipkept"]), ours=True),
            Tool("ostrana (mode 1, -1)", run(JOB_ZIP_NORMAL), fresh(dest["zipn"]), lambda: find_zip(dest["zipn"])),
        ]),
        ("Single File Compress, Fast", [
            Tool("ostrana (mode 1, 1)", run(JOB_ZIP_FAST), fresh(dest["zipf"]), lambda: find_zip(dest["zipf"]), ours=True),
            Tool("zip -r -q -1", ["zip", "-r", "-q", "-1", os.path.join(dest["zip1"], "a.zip"), "."],
                 fresh(dest["zip1"]), os.path.join(dest["zip1"], "a.zip"), cwd=corpus),
        ]),
        ("Restore of the whole backup", [
            Tool("ostrana (restore)", run(JOB_RESTORE), fresh(dest["restore"], make=False), dest["restore"], ours=True),
            Tool("unzip -q", ["unzip", "-q", restore_zip, "-d", dest["unzip"]], fresh(dest["unzip"]), dest["unzip"]),
            Tool("unzip -q; sync", ["sh", "-c", 'unzip -q "$1" -d "$2" && sync', "sh", restore_zip, dest["unzip"]],
                 fresh(dest["unzip"]), dest["unzip"]),
        ]),
        ("Synchronize into an empty folder", [
            Tool("ostrana (sync 0)", run(JOB_SYNC), fresh(dest["sync"], make=False), dest["sync"], ours=True),
            Tool("rsync -a", ["rsync", "-a", corpus + "/", dest["rsync-sync"] + "/"], fresh(dest["rsync-sync"]),
                 dest["rsync-sync"]),
            Tool("rsync -a; sync", ["sh", "-c", 'rsync -a "$1/" "$2/" && sync', "sh", corpus, dest["rsync-sync"]],
                 fresh(dest["rsync-sync"]), dest["rsync-sync"]),
        ]),
        ("Synchronize, nothing changed", [
            Tool("ostrana (sync 0)", run(JOB_SYNC), synced(dest["sync"], run(JOB_SYNC)), ours=True),
            Tool("rsync -a", ["rsync", "-a", corpus + "/", dest["rsync-sync"] + "/"],
                 synced(dest["rsync-sync"], ["rsync", "-a", corpus + "/", dest["rsync-sync"] + "/"])),
        ]),
    ]
    for count, (tree, d, jobs_of, archive, one) in sorted(small.items()):
        pairs += [
            ("Compress %d small files" % count, [
                Tool("ostrana (mode 1, -1)", run(jobs_of[0]), fresh(d["zipn"]), lambda d=d: find_zip(d["zipn"]), ours=True),
                Tool("zip -r -q -6", ["zip", "-r", "-q", "-6", os.path.join(d["zip6"], "a.zip"), "."],
                     fresh(d["zip6"]), os.path.join(d["zip6"], "a.zip"), cwd=tree),
                Tool("7z a -tzip -mx=5 -mmt=on", ["7z", "a", "-tzip", "-mx=5", "-mmt=on", os.path.join(d["7z"], "a.zip"),
                                                 "."], fresh(d["7z"]), os.path.join(d["7z"], "a.zip"), cwd=tree),
            ]),
            ("Restore all of %d entries" % count, [
                Tool("ostrana (restore)", run(jobs_of[1]), fresh(d["restore"], make=False), d["restore"], ours=True),
                Tool("unzip -q", ["unzip", "-q", archive, "-d", d["unzip"]], fresh(d["unzip"]), d["unzip"]),
                Tool("unzip -q; sync", ["sh", "-c", 'unzip -q "$1" -d "$2" && sync', "sh", archive, d["unzip"]],
                     fresh(d["unzip"]), d["unzip"]),
            ]),
            ("Restore one of %d entries" % count, [
                Tool("ostrana (restore)", run(jobs_of[2]), fresh(d["one"], make=False), ours=True),
                Tool("unzip -q ARCHIVE FILE", ["unzip", "-q", archive, one, "-d", d["unzip-one"]],
                     fresh(d["unzip-one"])),
            ]),
        ]
    if not a.no_selection:
        pairs.append(("Selection of %d files" % select_count, [
            Tool("ostrana (differential)", run(JOB_SELECT), fresh(dest["select"]), ours=True),
            Tool("find -type f | wc -l", ["sh", "-c", "find \"$1\" -type f | wc -l", "sh", select_tree]),
        ]))
    if a.only:
        wanted = [s.strip().lower() for s in a.only.split(",")]
        pairs = [pair for pair in pairs if any(s in pair[0].lower() for s in wanted)]

    memfile = os.path.join(out, "time.txt")
    for round_ in range(runs):
        print("round %d of %d" % (round_ + 1, runs), flush=True)
        for _, tools in pairs:
            order = tools if round_ % 2 == 0 else list(reversed(tools))
            for tool in order:
                if not tool.failed:
                    timed(tool, memfile)

    print()
    print("machine: %d hardware threads (nproc)%s; corpus: %d files, %.0f MB; %d rounds, warm cache" % (
        os.cpu_count(), ", every tool pinned to %d of them" % a.cores if a.cores else "", files, data / 1e6, runs))
    print()
    header = "| %-34s | %-26s | %9s | %16s | %9s | %11s |" % ("pair", "tool", "median s", "ostrana / this", "peak MB", "output MB")
    print(header)
    print("|" + "|".join("-" * (len(c) ) for c in header.split("|")[1:-1]) + "|")
    for name, tools in pairs:
        ours = next(t for t in tools if t.ours)
        ours_median = statistics.median(ours.times) if ours.times else None
        for tool in tools:
            if tool.failed:
                print("| %-34s | %-26s | %9s | %16s | %9s | %11s |" % (name, tool.label, "failed", "", "", ""))
                print("    %s" % tool.failed, file=sys.stderr)
                continue
            median = statistics.median(tool.times)
            ratio = "" if tool.ours or ours_median is None else "%.2f" % (ours_median / median)
            size = "" if tool.size is None else "%.1f" % (tool.size / 1e6)
            print("| %-34s | %-26s | %9.2f | %16s | %9.0f | %11s |" % (name, tool.label, median, ratio,
                                                                       max(tool.peaks), size))


if __name__ == "__main__":
    main()
