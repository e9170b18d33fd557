"""A chain of two heavy filters, each behind a plug-in of its own, on the reference host.

The upstream filter (U, dunmoss) renders the downstream one's (D, kelvra) source: for D's fill
before every frame on a host that fills every work image, and nested inside D's call for every
frame D asks for that the host does not hold (it holds as many as D reserved). The chain of the
two filters alone is the reference; each plug-in alone, on the same filter, is timed in the same
rounds, so that the chain's speedup is read against the lower of theirs.
"""
import os
import re
from statistics import median

import refhost_driver as host

UPSTREAM, DOWNSTREAM = "dunmoss", "kelvra"
WORKERS = 4
WAYS = (("forward", "play=all"), ("backward", "play=reverse"))
# A host that renders U's output into D's work image before every frame, as an editor renders a
# chain, and one that skips it for a table marked as filling its own, as Tandrel's is.
HOSTS = (("fills", ["--always-fill"]), ("skips", []))

COMPUTED = re.compile(r"computed by \S+: (\d+)")
PARTS = re.compile(r"host thread a frame, ms: (.*)")
BLOCK = "== session report "


def last_block(path):
    try:
        with open(path, encoding="latin-1") as log:
            text = log.read()
    except OSError:
        return None
    return text[text.rfind(BLOCK):] if BLOCK in text else None


def filter_runs(block):
    """Frames the plug-in's modules computed, from its session report."""
    return sum(int(n) for n in COMPUTED.findall(block)) if block else None


def parts(block):
    found = PARTS.search(block or "")
    if not found:
        return {}
    return {name: float(value) for name, _, value in (item.rpartition(" ") for item in found.group(1).split(", "))
            if value != "-"}


class Chain:
    """Every run of one kind of chain, round after round."""

    def __init__(self, label, config, frames, size, host_work, render_cost):
        self.label, self.frames, self.size = label, frames, size
        self.host_work, self.render_cost = host_work, render_cost
        self.folder = os.path.join(host.BUILD, f"bench-chain-{label}")
        host.prepare_chain(self.folder, (UPSTREAM, DOWNSTREAM), WORKERS, config)
        for target in (UPSTREAM, DOWNSTREAM):
            with open(self.stem(target) + ".ini", "w") as out:
                out.write("[schedule]\nmode=ahead\n[report]\nfile=1\n")
        self.alone = {way: [] for way, _ in WAYS}
        self.chained = {(way, kind): [] for way, _ in WAYS for kind, _ in HOSTS}
        self.single = {(way, t): [] for way, _ in WAYS for t in (UPSTREAM, DOWNSTREAM)}
        self.single_alone = {(way, t): [] for way, _ in WAYS for t in (UPSTREAM, DOWNSTREAM)}

    def stem(self, target):
        return os.path.join(self.folder, f"tandrel-{target}-x{WORKERS}")

    def play(self, module, command, upstream=None, options=()):
        """A run; the plug-ins' session reports of it, by target, read and removed."""
        run = host.play(self.folder, module, self.frames, self.size, [command], host_work=self.host_work,
                        render_cost=self.render_cost, upstream=upstream, host_options=options)
        run.reports = {}
        for target in (UPSTREAM, DOWNSTREAM):
            log = self.stem(target) + ".log"
            run.reports[target] = last_block(log)
            if os.path.exists(log):
                os.remove(log)
        return run

    def round(self):
        for way, command in WAYS:
            self.alone[way].append(self.play(f"{DOWNSTREAM}.dll", command, upstream=f"{UPSTREAM}.dll"))
            for kind, options in HOSTS:
                self.chained[way, kind].append(self.play(f"tandrel-{DOWNSTREAM}-x{WORKERS}.auf", command,
                                                         upstream=f"tandrel-{UPSTREAM}-x{WORKERS}.auf",
                                                         options=options))
            for target in (UPSTREAM, DOWNSTREAM):
                self.single_alone[way, target].append(self.play(f"{target}.dll", command))
                self.single[way, target].append(self.play(f"tandrel-{target}-x{WORKERS}.auf", command))

    @staticmethod
    def speedup(alone, runs):
        return median(a.wall_us() / p.wall_us() for a, p in zip(alone, runs))

    def runs_a_frame(self, runs, target):
        found = [filter_runs(run.reports[target]) / len(run.frames) for run in runs
                 if filter_runs(run.reports[target]) is not None and run.frames]
        return median(found) if found else float("nan")

    def rows(self):
        for way, _ in WAYS:
            alone = self.alone[way]
            single = {t: self.speedup(self.single_alone[way, t], self.single[way, t]) for t in (UPSTREAM, DOWNSTREAM)}
            lower = min(single.values())
            for kind, _ in HOSTS:
                runs = self.chained[way, kind]
                chain = self.speedup(alone, runs)
                differs = any(run.outputs() != alone[0].outputs() for run in runs + alone)
                yield (way, kind, median(run.wall_us() for run in alone) / 1000, chain, single[UPSTREAM],
                       single[DOWNSTREAM], chain / lower, self.runs_a_frame(runs, UPSTREAM),
                       self.runs_a_frame(runs, DOWNSTREAM), differs)

    def breakdown(self):
        """Where each plug-in's host thread went a frame in the chain, median over the rounds."""
        for way, _ in WAYS:
            for kind, _ in HOSTS:
                for target in (UPSTREAM, DOWNSTREAM):
                    found = [parts(run.reports[target]) for run in self.chained[way, kind]]
                    found = [f for f in found if f]
                    if found:
                        names = found[0].keys()
                        yield way, kind, target, {name: median(f.get(name, 0.0) for f in found) for name in names}


def run(frames, rounds, size, work, host_work, render_cost, neighbours, progress):
    chains = [Chain("plain", f"work={work}\n", frames, size, host_work, render_cost),
              Chain("neighbours", f"work={work}\nneighbors={neighbours}\n", frames, size, host_work, render_cost)]
    for r in range(rounds):
        progress(f"chain round {r + 1} of {rounds}")
        for chain in chains:
            chain.round()
    print()
    print(f"### A chain of two heavy filters (work={work}), x{WORKERS} + x{WORKERS}")
    print()
    print(f"U ({UPSTREAM}) renders D's ({DOWNSTREAM}) source; {frames} frames, median of {rounds} rounds. "
          "Host: fills = renders U's output into D's work image before every frame, as an editor renders a "
          "chain; skips = leaves it to a table marked as filling its own. Chain speedup: the chain of the "
          "filters alone against the plug-ins'; U alone, D alone: each plug-in on its own filter against "
          "the filter alone, in the same rounds; U runs a frame: U's filter runs (every module's) a frame "
          "served by the chain, from U's session report.")
    print()
    print("| filters | host | way | chain alone ms | chain speedup | U alone | D alone | chain / lower "
          "| U runs a frame | D runs a frame |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for chain in chains:
        for way, kind, alone_ms, speedup, up, down, ratio, up_runs, down_runs, differs in chain.rows():
            print(f"| {chain.label} | {kind} | {way} | {alone_ms:.1f} | {speedup:.2f} | {up:.2f} | {down:.2f} | "
                  f"{ratio:.2f} | {up_runs:.2f} | {down_runs:.2f} |" + (" OUTPUT DIFFERS" if differs else ""))
    print()
    print("Each plug-in's host thread a frame inside its calls in the chain, ms (its session report):")
    print()
    names = ["fetch", "check", "copy", "hand-over", "waiting", "filter"]
    print("| filters | host | way | plug-in | " + " | ".join(names) + " |")
    print("|---|---|---|---|" + "---|" * len(names))
    for chain in chains:
        for way, kind, target, found in chain.breakdown():
            print(f"| {chain.label} | {kind} | {way} | {'U' if target == UPSTREAM else 'D'} | "
                  + " | ".join(f"{found.get(name, 0.0):.2f}" for name in names) + " |")
