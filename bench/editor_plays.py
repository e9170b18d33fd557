"""Plays as an editor makes them, on the reference host: short plays, each after a seek, beside one long play.

The user seeks, plays half a second, seeks again. Each short play is a seek and 12 frames, 8 of them at
frames far apart, in either direction; the long play is 96 frames. The heavy filter alone and through
each plug-in take turns in the same rounds (with --before, another build's too, the two taking turns at
going first). The speedups are sums of the host's in-call times, alone's over the plug-in's.
"""
import os
import shutil
from statistics import median

import pictures
import refhost_driver as host
import run_trace

TARGET = "kelvra"
CLIP = 400
SHORT = 12
STARTS = (10, 200, 60, 330, 120, 260, 30, 170)
LONG = (20, 115)


def short_plays(direction):
    return [f"play={s}-{s + SHORT - 1}" if direction == "forward" else f"play={s + SHORT - 1}-{s}" for s in STARTS]


def long_play(direction):
    a, b = LONG if direction == "forward" else reversed(LONG)
    return [f"play={a}-{b}"]


WAYS = {("long", d): long_play(d) for d in ("forward", "backward")}
WAYS.update({("short", d): short_plays(d) for d in ("forward", "backward")})


def plugin(workers):
    return f"tandrel-{TARGET}-x{workers}.auf"


def in_call_us(run):
    return sum(run.microseconds())


class EditorPlays:
    def __init__(self, work, size, host_work, render_cost, workers, before=None, host_options=()):
        self.size, self.host_work, self.render_cost, self.workers = size, host_work, render_cost, workers
        self.host_options = list(host_options)
        self.folder = os.path.join(host.BUILD, "bench-editor-plays")
        host.prepare(self.folder, TARGET, workers, f"work={work}\n")
        self.builds = ["this"]
        self.folders = {"this": self.folder}
        if before:
            self.builds.append("before")
            self.folders["before"] = self.folder + "-before"
            host.prepare(self.folders["before"], TARGET, workers, f"work={work}\n")
            for n in workers:
                shutil.copy(os.path.join(before, plugin(n)), self.folders["before"])
        self.alone = {way: [] for way in WAYS}
        self.through = {(way, n, b): [] for way in WAYS for n in workers for b in self.builds}

    def play(self, folder, module, commands, trace=False):
        stem = os.path.join(folder, module[:module.rfind(".")])
        if module.endswith(".auf"):
            with open(stem + ".ini", "w") as out:
                out.write("[schedule]\nmode=ahead\n[cache]\nverify=1\n" + ("[report]\ntrace=1\n" if trace else ""))
        try:
            run = host.play(folder, module, CLIP, self.size, commands, host_work=self.host_work,
                            render_cost=self.render_cost, host_options=self.host_options)
            run.spans = run_trace.read(stem + ".trace") if trace and os.path.exists(stem + ".trace") else None
            return run
        finally:
            for extension in (".ini", ".log", ".trace"):
                if os.path.exists(stem + extension):
                    os.remove(stem + extension)

    def round(self, index):
        for way, commands in WAYS.items():
            self.alone[way].append(self.play(self.folder, f"{TARGET}.dll", commands))
            for n in self.workers:
                order = self.builds if index % 2 == 0 else list(reversed(self.builds))
                for b in order:
                    self.through[way, n, b].append(self.play(self.folders[b], plugin(n), commands))

    def speedup(self, way, n, build):
        return median(in_call_us(a) / in_call_us(p) for a, p in zip(self.alone[way], self.through[way, n, build]))

    def differs(self, way, n, build):
        reference = self.alone[way][0].outputs()
        return any(run.outputs() != reference for run in self.through[way, n, build] + self.alone[way])

    def report(self, rounds):
        print()
        print(f"### Short plays, as an editor plays (heavy filter, {self.size[0]}x{self.size[1]})")
        print()
        print(f"{len(STARTS)} plays of {SHORT} frames, each after a seek (frames "
              + ", ".join(str(s) for s in STARTS) + f" on), against one play of {LONG[1] - LONG[0] + 1} frames, "
              f"in the same rounds, median of {rounds}: speedup = the filter alone's sum of the host's in-call "
              "times over the plug-in's" + ("; before: the build given with --before, played in turns" if
                                             "before" in self.builds else ""))
        print()
        head = "| workers | way | long | short | short / long |"
        rule = "|---|---|---|---|---|"
        if "before" in self.builds:
            head += " before: long | before: short | before: short / long |"
            rule += "---|---|---|"
        print(head)
        print(rule)
        for n in self.workers:
            for direction in ("forward", "backward"):
                cells, differs = [], False
                for b in self.builds:
                    long_s = self.speedup(("long", direction), n, b)
                    short_s = self.speedup(("short", direction), n, b)
                    cells += [f"{long_s:.2f}", f"{short_s:.2f}", f"{short_s / long_s:.2f}"]
                    differs = differs or any(self.differs((kind, direction), n, b) for kind in ("long", "short"))
                print(f"| {n} | {direction} | " + " | ".join(cells) + " |" + (" OUTPUT DIFFERS" if differs else ""))

    def draw_traces(self, n):
        """One traced session of the first three short plays forward, for each build."""
        commands = short_plays("forward")[:3]
        panels = []
        for b in self.builds:
            run = self.play(self.folders[b], plugin(n), commands, trace=True)
            if run.spans:
                panels.append((f"x{n}, {'this build' if b == 'this' else 'the build before'}", run.spans, n))
        if not panels:
            return None
        title = (f"Heavy filter: the trace of three short plays forward ({', '.join(commands)}), "
                 f"{self.size[0]}x{self.size[1]}")
        caption = ("Each short play begins with a seek: the host thread's call for that frame (outlined) holds "
                   "worker 0's compute of it; the copies' frames are marked where the host thread handed them "
                   "out (a small triangle above the lane).")
        return run_trace.draw("trace-short-plays", title, panels, caption)


def run(work, size, host_work, render_cost, workers, rounds, before, progress, host_options=()):
    plays = EditorPlays(work, size, host_work, render_cost, workers, before, host_options)
    for r in range(rounds):
        progress(f"editor plays round {r + 1} of {rounds}")
        plays.round(r)
    plays.report(rounds)
    print()
    print(pictures.report(plays.draw_traces(max(workers))))
