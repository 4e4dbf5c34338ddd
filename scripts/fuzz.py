#!/usr/bin/env python3
"""Runs libFuzzer targets for a while over a copy of their seed corpora.

    fuzz.py [--seconds N] [--seed N] [--work DIR] TARGET CORPUS
    fuzz.py [--seconds N] [--seed N] [--work DIR] [--jobs N] --list FILE

FILE (written by the fuzz build: build/fuzz/Fuzz/targets.txt) names one
target and its corpus a line; the targets sit beside it.

DIR is where a run keeps its work: the target's own folder for one
target, the parent of one folder a target with --list. By default that is
work/ beside the targets' Fuzz/ folder: build/fuzz/work/<target>.

The seed corpus in the tree is only read: new inputs go to DIR/corpus (a
fresh copy each run), crashes to DIR/. Exit status 0 when the target ran
its time without a finding (--seed fixes libFuzzer's random choices, so
a short run explores the same inputs each time), 1 otherwise (the crashing input is named, with
the command that replays it). Every seed is run first, so a fixed crash
kept in the corpus stays fixed.
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys


def run_one(target, seeds, seconds, work, seed=None):
    name = os.path.basename(target)
    work = os.path.abspath(work)
    corpus = os.path.join(work, "corpus")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(corpus)
    if os.path.isdir(seeds):
        for entry in sorted(os.listdir(seeds)):
            source = os.path.join(seeds, entry)
            if os.path.isfile(source):
                shutil.copy(source, corpus)
    if not os.access(target, os.X_OK):
        print(f"{target}: no fuzz target (is the fuzz build built?)", file=sys.stderr)
        return 1

    command = [
        os.path.abspath(target),
        f"-max_total_time={seconds}",
        "-timeout=10",
        "-rss_limit_mb=4096",
        "-print_final_stats=1",
        *([f"-seed={seed}"] if seed is not None else []),
        f"-artifact_prefix={os.path.abspath(work)}/",
        corpus,
    ]
    print(" ".join(command), flush=True)
    with open(os.path.join(work, "fuzz.log"), "w") as log:
        result = subprocess.run(command, cwd=work, stdout=log, stderr=subprocess.STDOUT)
    with open(os.path.join(work, "fuzz.log")) as log:
        lines = log.read().splitlines()
    stats = [l for l in lines if l.startswith("stat::number_of_executed_units")]
    if result.returncode != 0:
        print("\n".join(lines[-60:]))
        found = [f for f in os.listdir(work) if f.split("-")[0] in ("crash", "leak", "timeout", "oom")]
        for f in found:
            path = os.path.abspath(os.path.join(work, f))
            print(f"{name}: finding {path}\n  replay: {os.path.abspath(target)} {path}")
        print(f"{name}: failed (exit {result.returncode}); fix it and add the input to {seeds}")
        return 1
    print(f"{name}: {seconds} s, no finding ({stats[0].split(':')[-1].strip() if stats else '?'} runs)")
    return 0


def default_work(beside):
    """build/fuzz/work for a target or list in build/fuzz/Fuzz/."""
    return os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(beside))), "work")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--work", default=None)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--list", default=None)
    parser.add_argument("target", nargs="?")
    parser.add_argument("corpus", nargs="?")
    args = parser.parse_args()

    if args.list is None:
        if args.target is None or args.corpus is None:
            parser.error("name a TARGET and its CORPUS, or --list FILE")
        work = args.work or os.path.join(default_work(args.target), os.path.basename(args.target))
        return run_one(args.target, args.corpus, args.seconds, work, args.seed)

    folder = os.path.dirname(os.path.abspath(args.list))
    jobs = []
    with open(args.list) as listing:
        for line in listing:
            if line.strip():
                name, seeds = line.split(None, 1)
                work = os.path.join(args.work or default_work(args.list), name)
                jobs.append((os.path.join(folder, name), seeds.strip(), args.seconds, work, args.seed))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(lambda job: run_one(*job), jobs))
    return 1 if any(results) else 0


if __name__ == "__main__":
    sys.exit(main())
