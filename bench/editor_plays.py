"""Plays as an editor makes them, on the reference host: short plays, each after a seek, beside one long play;
plays that skip frames beside one of every frame; a real-time preview.

The user seeks, plays half a second, seeks again. Each short play is a seek and 12 frames, 8 of them at
frames far apart, in either direction; the long play is 96 frames. A host that plays fast, or steps
through the clip, asks for every second or third frame. The heavy filter alone and through each plug-in
take turns in the same rounds (with --before, another build's too, the two taking turns at going first).
The speedups are sums of the host's in-call times, alone's over the plug-in's. The preview plays a range
at 30 frames a second with a filter of about 60 ms a frame, asking each time for the frame due, dropping
those it is late for.
"""
import os
import re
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


SKIPPED = 60
STEPS = (("every", 1), ("2nd", 2), ("3rd", 3))


def skipping_play(step, direction):
    first = 10 if direction == "forward" else CLIP - 10
    sign = 1 if direction == "forward" else -1
    return [f"proc={first + sign * step * i}" for i in range(SKIPPED)]


WAYS = {("long", d): long_play(d) for d in ("forward", "backward")}
WAYS.update({("short", d): short_plays(d) for d in ("forward", "backward")})
WAYS.update({(name, d): skipping_play(step, d) for name, step in STEPS for d in ("forward", "backward")})
# The preview: about 60 ms a frame against the heavy filter's 25 to 35, at 30 frames a second.
PREVIEW_WORK_SHARE = 2.4
PREVIEW = "play-realtime=20-109@30"
SHOWN = re.compile(r"play-realtime shown=(\d+) of (\d+)")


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
        self.preview_work = max(round(work * PREVIEW_WORK_SHARE), 1)
        self.preview_folders = {}
        for b in self.builds:
            self.preview_folders[b] = self.folders[b] + "-preview"
            host.prepare(self.preview_folders[b], TARGET, workers, f"work={self.preview_work}\n")
            if b == "before":
                for n in workers:
                    shutil.copy(os.path.join(before, plugin(n)), self.preview_folders[b])
        self.preview_alone = []
        self.preview = {(n, b): [] for n in workers for b in self.builds}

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
        order = self.builds if index % 2 == 0 else list(reversed(self.builds))
        for way, commands in WAYS.items():
            self.alone[way].append(self.play(self.folder, f"{TARGET}.dll", commands))
            for n in self.workers:
                for b in order:
                    self.through[way, n, b].append(self.play(self.folders[b], plugin(n), commands))
        if index == 0:
            # Every frame of the range, to check whichever frames a preview shows.
            first, last = PREVIEW[len("play-realtime="):PREVIEW.index("@")].split("-")
            self.preview_reference = self.play(self.preview_folders["this"], f"{TARGET}.dll",
                                               [f"play={first}-{last}"])
        self.preview_alone.append(self.play(self.preview_folders["this"], f"{TARGET}.dll", [PREVIEW]))
        for n in self.workers:
            for b in order:
                self.preview[n, b].append(self.play(self.preview_folders[b], plugin(n), [PREVIEW]))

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

    def report_skipping(self, rounds):
        print()
        print(f"### Plays that skip frames (heavy filter, {self.size[0]}x{self.size[1]})")
        print()
        print(f"{SKIPPED} frames asked with proc=N, every frame, every 2nd and every 3rd, in the same rounds, median "
              f"of {rounds}: speedup = the filter alone's sum of the host's in-call times over the plug-in's; "
              "2nd / every: the speedup of every 2nd frame over that of every frame")
        print()
        head = "| workers | way | every | 2nd | 3rd | 2nd / every | 3rd / every |"
        rule = "|---|---|---|---|---|---|---|"
        if "before" in self.builds:
            head += " before: every | before: 2nd | before: 3rd |"
            rule += "---|---|---|"
        print(head)
        print(rule)
        for n in self.workers:
            for direction in ("forward", "backward"):
                differs = False
                found = {}
                for b in self.builds:
                    for name, _ in STEPS:
                        found[name, b] = self.speedup((name, direction), n, b)
                        differs = differs or self.differs((name, direction), n, b)
                cells = [f"{found[name, 'this']:.2f}" for name, _ in STEPS]
                cells += [f"{found[name, 'this'] / found['every', 'this']:.2f}" for name in ("2nd", "3rd")]
                if "before" in self.builds:
                    cells += [f"{found[name, 'before']:.2f}" for name, _ in STEPS]
                print(f"| {n} | {direction} | " + " | ".join(cells) + " |" + (" OUTPUT DIFFERS" if differs else ""))

    def report_preview(self, rounds):
        def shown(run):
            found = SHOWN.search("\n".join(run.lines))
            return (int(found.group(1)), int(found.group(2))) if found else (0, 1)

        alone_ms = median(median(run.microseconds()) for run in self.preview_alone) / 1000
        print()
        print(f"### A real-time preview ({PREVIEW}, the filter with work={self.preview_work}: {alone_ms:.1f} ms a frame "
              f"alone, median of {rounds})")
        print()
        print("Frames shown of those in the range, each the one due when the host asked, those it was late for "
              "dropped; each frame shown is checked against the filter alone's")
        print()
        alone_k, total = median(shown(run)[0] for run in self.preview_alone), shown(self.preview_alone[0])[1]
        print("| plays | shown | share |" + (" before: shown | before: share |" if "before" in self.builds else ""))
        print("|---|---|---|" + ("---|---|" if "before" in self.builds else ""))
        print(f"| the filter alone | {alone_k:g} of {total} | {alone_k / total:.2f} |"
              + (" | |" if "before" in self.builds else ""))
        reference = {frame[0]: frame[:5] for frame in self.preview_reference.frames}
        for n in self.workers:
            cells = []
            differs = False
            for b in self.builds:
                k = median(shown(run)[0] for run in self.preview[n, b])
                cells += [f"{k:g} of {total}", f"{k / total:.2f}"]
                differs = differs or any(reference.get(f[0]) != f[:5] for run in self.preview[n, b] + self.preview_alone
                                         for f in run.frames)
            print(f"| x{n} | " + " | ".join(cells) + " |" + (" OUTPUT DIFFERS" if differs else ""))

    def draw_trace(self, n, name, commands, title, caption, folders=None):
        """One traced session of commands through x n, for each build."""
        panels = []
        for b in self.builds:
            run = self.play((folders or self.folders)[b], plugin(n), commands, trace=True)
            if run.spans:
                panels.append((f"x{n}, {'this build' if b == 'this' else 'the build before'}", run.spans, n))
        if not panels:
            return None
        return run_trace.draw(name, f"Heavy filter: {title}, {self.size[0]}x{self.size[1]}", panels, caption)


TRACE_CAPTIONS = {
    "short": ("Each short play begins with a seek: the host thread's call for that frame (outlined) holds worker "
              "0's compute of it; a small triangle above a copy's lane marks a frame the host thread handed it."),
    "skipping": ("Every second frame asked for: each call (outlined) either serves a frame a copy computed ahead or "
                 "waits for worker 0's compute of it; a small triangle above a copy's lane marks a frame the host "
                 "thread handed it."),
    "preview": ("A preview at 30 frames a second of a filter of about 60 ms a frame: each call (outlined) is for the "
                "frame due as the host asks, those it was late for dropped; a call that waits for worker 0's compute "
                "of its frame drops the frames due meanwhile."),
}


def run(work, size, host_work, render_cost, workers, rounds, before, progress, host_options=()):
    plays = EditorPlays(work, size, host_work, render_cost, workers, before, host_options)
    for r in range(rounds):
        progress(f"editor plays round {r + 1} of {rounds}")
        plays.round(r)
    plays.report(rounds)
    plays.report_skipping(rounds)
    plays.report_preview(rounds)
    n = max(workers)
    short = short_plays("forward")[:3]
    print()
    print(pictures.report(plays.draw_trace(n, "trace-short-plays", short, "three short plays forward ("
                                           + ", ".join(short) + ")", TRACE_CAPTIONS["short"])))
    print(pictures.report(plays.draw_trace(n, "trace-skipping-play", skipping_play(2, "forward")[:24],
                                           "every second frame, 24 asked", TRACE_CAPTIONS["skipping"])))
    print(pictures.report(plays.draw_trace(n, "trace-preview", [PREVIEW], f"a real-time preview ({PREVIEW})",
                                           TRACE_CAPTIONS["preview"], plays.preview_folders)))
