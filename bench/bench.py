"""Side-by-side benchmark of the proxy on the reference host.

Plays the same clip, with the host doing work of its own on every frame, through
a heavy and a lighter stand-in filter, each plain and asking for its neighbours,
alone and through each worker count, in each scheduling mode and three ways of
playing; then the cache check's cost. Every figure is a ratio of runs made in
this one invocation, interleaved round by round, so that a busy machine affects
all of them alike.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
from statistics import median

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chain_bench  # noqa: E402
import editor_plays  # noqa: E402
import pictures  # noqa: E402
import refhost_driver as host  # noqa: E402
import run_trace  # noqa: E402

TARGET = "kelvra"
WORKERS = (2, 3, 4)
MODES = ("ahead", "batch")
SIZE = (640, 360)
HOST_WORK_US = 2500
RANDOM_SEED = 7
# The lighter filter's share of the heavy one's rounds: about 15 ms against 35.
LIGHT_SHARE = 0.41
# The frames before and after its own that the neighbour-asking filter fetches.
NEIGHBOURS = "-1,1"
# With four filters a default run stays near 8 minutes on an idle 15-core machine.
ROUNDS = 4
FRAMES = 40
# The reference host's own options for every run of one plug-in or filter:
# the pixel's size and whether the host copies a frame it holds (set from the
# command line).
HOST_OPTIONS = []


def plugin(workers):
    return f"tandrel-{TARGET}-x{workers}.auf"


def ways(frames):
    return (("forward", "play=all"), ("backward", "play=reverse"),
            ("random", f"random={RANDOM_SEED}:{frames}"))


def settings_text(mode, verify):
    # The batch keeps the plug-in's own default for the check unless one is given.
    if verify is None:
        verify = 1 if mode == "ahead" else None
    return f"[schedule]\nmode={mode}\n" + ("" if verify is None else f"[cache]\nverify={verify}\n")


# The session report's line of the host thread's time a frame, and the copies' waits.
PARTS = re.compile(r"host thread a frame, ms: (.*)")
COPIES_WAITING = re.compile(r"copies waiting for the host thread a frame: ([0-9.]+) ms")
SERVED = re.compile(r"a frame served from work done ahead: ([0-9.]+) ms")


def breakdown(log_path):
    """{part: ms a frame} from the last block of the plug-in's session report, or None."""
    try:
        with open(log_path, encoding="latin-1") as log:
            text = log.read()
    except OSError:
        return None
    parts = PARTS.findall(text)
    waiting = COPIES_WAITING.findall(text)
    if not parts or not waiting:
        return None
    found = {}
    for item in parts[-1].split(", "):
        name, _, value = item.rpartition(" ")
        found[name] = float(value) if value != "-" else 0.0
    found["copies waiting"] = float(waiting[-1])
    served = SERVED.findall(text)
    if served:
        found["served"] = float(served[-1])
    return found


def proxied(folder, workers, frames, commands, mode="ahead", verify=None, host_work=HOST_WORK_US,
            render_cost=0, trace=False):
    """A run through the plug-in with its settings file beside it, removed afterwards, and the
    session report it wrote; with trace, also the spans of its trace."""
    stem = os.path.join(folder, f"tandrel-{TARGET}-x{workers}")
    with open(stem + ".ini", "w") as out:
        out.write(settings_text(mode, verify) + "[report]\nfile=1\n" + ("trace=1\n" if trace else ""))
    try:
        run = host.play(folder, plugin(workers), frames, SIZE, commands, host_work=host_work,
                        render_cost=render_cost, host_options=HOST_OPTIONS)
        run.breakdown = breakdown(stem + ".log")
        run.spans = run_trace.read(stem + ".trace") if trace and os.path.exists(stem + ".trace") else None
        return run
    finally:
        for extension in (".ini", ".log", ".trace"):
            if os.path.exists(stem + extension):
                os.remove(stem + extension)


def capacity_round(folder, frames):
    """What this machine gives N copies of the filter that share nothing, against one, each
    without the host's work."""
    alone_fps = host.play(folder, f"{TARGET}.dll", max(frames // 2, 1), SIZE, host_options=HOST_OPTIONS).fps()
    found = {}
    for workers in WORKERS:
        processes = [host.start(folder, f"{TARGET}.dll", max(frames // workers, 1), SIZE, ["play=all"],
                                host_options=HOST_OPTIONS)
                     for _ in range(workers)]
        found[workers] = sum(host.finish(p).fps() for p in processes) / alone_fps
    return found


class Filter:
    """Every run of one filter, round after round."""

    def __init__(self, weight, work, frames, neighbours, render_cost, before=None):
        self.weight, self.work, self.frames, self.neighbours = weight, work, frames, neighbours
        self.render_cost = render_cost
        self.label = weight + (", neighbours" if neighbours else "")
        self.name = weight + ("-neighbours" if neighbours else "")
        self.folder = os.path.join(host.BUILD, f"bench-{self.name}")
        host.prepare(self.folder, TARGET, WORKERS,
                     f"work={work}\n" + (f"neighbors={NEIGHBOURS}\n" if neighbours else ""))
        self.alone = {way: [] for way, _ in ways(frames)}
        self.through = {(way, n, mode): [] for way, _ in ways(frames) for n in WORKERS for mode in MODES}
        # The check's cost is measured on the plain filters only, to keep the whole run short.
        self.unchecked = {n: [] for n in WORKERS} if not neighbours else None  # forward, ahead, verify=0
        self.capacity = {n: [] for n in WORKERS}
        # Another build's plug-ins, played under mode=ahead in the same rounds.
        self.before_folder = None
        self.before = {(way, n): [] for way, _ in ways(frames) for n in WORKERS}
        if before:
            self.before_folder = self.folder + "-before"
            host.prepare(self.before_folder, TARGET, WORKERS,
                         f"work={work}\n" + (f"neighbors={NEIGHBOURS}\n" if neighbours else ""))
            for n in WORKERS:
                shutil.copy(os.path.join(before, plugin(n)), self.before_folder)

    def round(self, index=0):
        for way, command in ways(self.frames):
            self.alone[way].append(host.play(self.folder, f"{TARGET}.dll", self.frames, SIZE, [command],
                                             host_work=HOST_WORK_US, render_cost=self.render_cost,
                                             host_options=HOST_OPTIONS))
            for n in WORKERS:
                # The build before and this one take turns at going first.
                if self.before_folder and index % 2 == 1:
                    self.play_before(way, n, command)
                for mode in MODES:
                    self.through[way, n, mode].append(proxied(self.folder, n, self.frames, [command], mode,
                                                              render_cost=self.render_cost))
                if self.before_folder and index % 2 == 0:
                    self.play_before(way, n, command)
        if self.unchecked is not None:
            for n in WORKERS:
                self.unchecked[n].append(proxied(self.folder, n, self.frames, ["play=all"], "ahead", verify=0,
                                                 render_cost=self.render_cost))
        for n, found in capacity_round(self.folder, self.frames).items():
            self.capacity[n].append(found)

    def play_before(self, way, n, command):
        self.before[way, n].append(proxied(self.before_folder, n, self.frames, [command], "ahead",
                                           render_cost=self.render_cost))

    def differs(self, way, runs):
        return any(run.outputs() != self.alone[way][0].outputs() for run in runs + self.alone[way])

    def speedup(self, way, runs, skip=0):
        """Median over the rounds of alone's time a frame over the proxied run's, in the same round;
        with skip, of the frames after the first skip only."""
        return median(a.wall_us(skip) / p.wall_us(skip) for a, p in zip(self.alone[way], runs))

    def renders_us(self, way):
        """The host's renders a frame played alone: inside the filter's proc, on the host's thread."""
        found = counts(self.alone[way])
        return self.render_cost * found[1] / self.frames if found else 0.0

    def limit(self, way, n, host_serial):
        alone_wall = median(run.wall_us() for run in self.alone[way])
        alone_proc = median(median(run.microseconds()) for run in self.alone[way])
        # The host renders on its own thread whoever asks: serial work, not the filter's.
        renders = self.renders_us(way)
        return alone_wall / max(host_serial + renders, (alone_proc - renders) / median(self.capacity[n]))

    def in_call_limit(self, way, n, host_serial):
        """The limit for a proxy whose worker 0 computes only while the host waits in its call: a share p
        of the frames costs the host their whole time, the copies compute the rest, and the best p
        balances the two."""
        alone_wall = median(run.wall_us() for run in self.alone[way])
        renders = self.renders_us(way)
        serial = host_serial + renders
        # One instance's time a frame while N compute at once.
        own = (median(median(run.microseconds()) for run in self.alone[way]) - renders) * n / median(self.capacity[n])
        share = min(max((own - (n - 1) * serial) / (n * own), 0.0), 1.0)
        return alone_wall / max(share * own + serial, (1 - share) * own / (n - 1))


def machine_load():
    """The system's load over the last minute, or None where there is none to read."""
    try:
        return os.getloadavg()[0]
    except (AttributeError, OSError):
        return None


def start_frames(workers):
    """The frames of a run before its look-ahead is full: the first, computed alone since it may be a
    seek, the second, computed by worker 0 while the copies take their first frames, and the copies'
    first two rounds, which fill the frames queued behind them."""
    return 2 + 2 * (workers - 1)


# The figures after a run's start need frames past it in the widest build.
MIN_FRAMES = start_frames(max(WORKERS)) + 1


def print_breakdown(f):
    """Where the host thread's time went a frame under mode=ahead, from the plug-in's own report."""
    found = {(way, n): [run.breakdown for run in f.through[way, n, "ahead"] if getattr(run, "breakdown", None)]
             for way in ("forward", "backward") for n in WORKERS}
    if not any(found.values()):
        print("(the plug-in wrote no session report)")
        return
    names = ["fetch", "check", "copy", "hand-over", "waiting", "filter", "copies waiting"]
    print("The host thread's time a frame inside its calls, ms, mode=ahead (median over the rounds; "
          "copies waiting: how long the copies' replies waited for the host thread, between them):")
    print()
    print("| workers | way | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for (way, n), runs in found.items():
        if runs:
            print(f"| {n} | {way} | " + " | ".join(f"{median(r.get(name, 0.0) for r in runs):.2f}" for name in names) + " |")
    print()


def print_before(f, frames, host_serial):
    """This build against the one before, played in turns in the same rounds under mode=ahead."""
    if not f.before_folder:
        return
    print("This build against the build before (--before), mode=ahead, played in turns in the same rounds: "
          "each build's speedup over the in-call limit, whole run / after the start; this / before: the "
          "median over the rounds of the ratio of their times a frame, whole run / after the start:")
    print()
    print("| workers | way | before | this | this / before |")
    print("|---|---|---|---|---|")
    for n in WORKERS:
        for way, _ in ways(frames):
            in_call = f.in_call_limit(way, n, host_serial)
            mine, theirs = f.through[way, n, "ahead"], f.before[way, n]
            skip = start_frames(n)
            cells = []
            for runs in (theirs, mine):
                whole = f.speedup(way, runs) / in_call
                cells.append(f"{whole:.2f}" if way == "random" else
                             f"{whole:.2f} / {f.speedup(way, runs, skip) / in_call:.2f}")
            ratio = median(b.wall_us() / p.wall_us() for b, p in zip(theirs, mine))
            cells.append(f"{ratio:.2f}" if way == "random" else
                         f"{ratio:.2f} / {median(b.wall_us(skip) / p.wall_us(skip) for b, p in zip(theirs, mine)):.2f}")
            print(f"| {n} | {way} | " + " | ".join(cells) + " |" + (" OUTPUT DIFFERS" if f.differs(way, theirs) else ""))
    print()


def counts(runs):
    """A run's fetches and renders by the host, median over the rounds; None from a host that gives none."""
    found = [run.fetches_renders() for run in runs]
    if not found or None in found:
        return None
    return median(f for f, _ in found), median(r for _, r in found)


def physical_cores():
    cores = set()
    try:
        with open("/proc/cpuinfo") as info:
            package = core = None
            for line in info:
                key, _, value = line.partition(":")
                key, value = key.strip(), value.strip()
                if key == "physical id":
                    package = value
                elif key == "core id":
                    core = value
                elif not key and core is not None:
                    cores.add((package, core))
                    package = core = None
    except OSError:
        pass
    return len(cores)


def fastest_half_median(times):
    times = sorted(times)
    return median(times[:max(len(times) // 2, 1)])


def main():
    global SIZE
    parser = argparse.ArgumentParser(prog="scripts/bench.sh", description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=FRAMES)
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    parser.add_argument("--work", type=int, default=34,
                        help="rounds of arithmetic per byte of the heavy filter (about 35 ms a frame here)")
    parser.add_argument("--render-cost", type=int, default=2500, metavar="US",
                        help="what the host spends rendering an image it does not hold, as decoding or "
                             "filters upstream would (0: nothing)")
    parser.add_argument("--pixel-bytes", type=int, default=4, metavar="N",
                        help="bytes a pixel of the host's images (a row is width x N bytes)")
    parser.add_argument("--copying-host", action="store_true",
                        help="the host copies a frame it holds into an image of its own, one for each frame "
                             "reserved, where it otherwise hands out the frame itself")
    parser.add_argument("--fresh-images", action="store_true",
                        help="the copying host writes each image it hands out into pages new to it, as one that "
                             "makes every image in new memory")
    parser.add_argument("--before", metavar="DIR",
                        help="a folder holding another build's plug-ins (tandrel-kelvra-xN.auf), played under "
                             "mode=ahead in the same rounds as this build's, each filter, worker count and way, "
                             "the two taking turns at going first")
    parser.add_argument("--size", default=f"{SIZE[0]}x{SIZE[1]}", metavar="WxH",
                        help="the picture of every run (640x360 by default)")
    parser.add_argument("--chain", choices=("with", "only", "without"), default="with",
                        help="the chain of two plug-ins after the rest (with), alone (only) or not at all")
    parser.add_argument("--plays", choices=("with", "only", "without"), default="with",
                        help="the plays an editor makes (short plays after seeks) after the single plug-ins "
                             "(with), alone (only) or not at all")
    args = parser.parse_args()
    try:
        SIZE = tuple(int(v) for v in args.size.lower().split("x"))
    except ValueError:
        SIZE = ()
    if len(SIZE) != 2 or min(SIZE) < 1:
        parser.error(f"--size {args.size}: a width and a height, such as 1920x1080")
    # A run the figures cannot be had from is refused before anything is played.
    if args.rounds < 1:
        parser.error(f"--rounds {args.rounds}: at least 1 round is needed for any figure")
    if args.frames < MIN_FRAMES:
        parser.error(f"--frames {args.frames}: at least {MIN_FRAMES} frames are needed, so that a run of the widest "
                     f"build (x{max(WORKERS)}) has frames after its start ({start_frames(max(WORKERS))} frames)")
    if args.work < 1:
        parser.error(f"--work {args.work}: at least 1, or the filter has nothing to compute")
    if args.render_cost < 0:
        parser.error(f"--render-cost {args.render_cost}: 0 or more microseconds")
    if args.pixel_bytes < 1:
        parser.error(f"--pixel-bytes {args.pixel_bytes}: at least 1")
    if args.before is not None:
        missing = [plugin(n) for n in WORKERS if not os.path.isfile(os.path.join(args.before, plugin(n)))]
        if missing:
            parser.error(f"--before {args.before}: no " + ", ".join(missing) + " there")
    frames, rounds, render_cost = args.frames, args.rounds, args.render_cost
    HOST_OPTIONS[:] = (["--row-bytes", str(SIZE[0] * args.pixel_bytes)] if args.pixel_bytes != 4 else []) + \
        (["--reserved-cache"] if args.copying_host or args.fresh_images else []) + \
        (["--fresh-images"] if args.fresh_images else [])
    if args.chain != "only" and args.plays != "only":
        single_plugins(args, frames, rounds, render_cost)
    if args.chain != "only" and args.plays != "without":
        editor_plays.run(args.work, SIZE, HOST_WORK_US, render_cost, WORKERS, rounds, args.before,
                         lambda text: print(text, file=sys.stderr, flush=True), HOST_OPTIONS)
    if args.chain != "without" and args.plays != "only":
        chain_bench.run(frames, rounds, SIZE, args.work, HOST_WORK_US, render_cost, NEIGHBOURS,
                        lambda text: print(text, file=sys.stderr, flush=True))


def single_plugins(args, frames, rounds, render_cost):
    """One plug-in at a time: every filter, worker count, schedule and way of playing."""

    light_work = max(round(args.work * LIGHT_SHARE), 1)
    filters = [Filter(weight, work, frames, neighbours, render_cost, args.before)
               for neighbours in (False, True) for weight, work in (("heavy", args.work), ("light", light_work))]
    plain = {f.weight: f for f in filters if not f.neighbours}
    trivial_folder = os.path.join(host.BUILD, "bench-trivial")
    host.prepare(trivial_folder, TARGET, WORKERS, "work=0\n")
    trivial_alone, trivial_through = [], {1: [], 0: []}
    widest = max(WORKERS)
    loads = [machine_load()]
    for r in range(rounds):
        print(f"round {r + 1} of {rounds}", file=sys.stderr, flush=True)
        trivial_alone.append(host.play(trivial_folder, f"{TARGET}.dll", frames, SIZE, ["play=all"],
                                       host_work=HOST_WORK_US, render_cost=render_cost,
                                       host_options=HOST_OPTIONS))
        for verify in trivial_through:
            trivial_through[verify].append(proxied(trivial_folder, widest, frames, ["play=all", "copy-cost"],
                                                   "ahead", verify, render_cost=render_cost))
        for f in filters:
            f.round(r)
        loads.append(machine_load())
    loads = [load for load in loads if load is not None]

    # What the host thread does a frame outside the filter: a floor no worker count lowers.
    host_serial = median(run.wall_us() - median(run.microseconds()) for run in trivial_alone)
    logical = os.cpu_count() or 1
    cores = physical_cores()
    print(f"{SIZE[0]}x{SIZE[1]}, {frames} frames, the host's own work {HOST_WORK_US} us a frame, "
          + (f"an image the host does not hold costs it {render_cost} us, " if render_cost > 0 else "")
          + f"median of {rounds} rounds; this machine: {logical} logical processors"
          + (f", {cores} cores" if cores else "")
          + (f", load {min(loads):.1f} to {max(loads):.1f} during the run" if loads else ""))
    print(f"the host's images: {SIZE[0] * args.pixel_bytes} bytes a row; a frame it "
          "holds is " + ("copied into an image of its own, one a frame reserved" if args.copying_host or
                         args.fresh_images else "handed out as it is")
          + (", each written into pages new to it" if args.fresh_images else ""))
    print(f"the neighbour-asking filters fetch frames {NEIGHBOURS} around their own (neighbors={NEIGHBOURS})")
    print(f"host's serial time {host_serial / 1000:.2f} ms a frame (the trivial filter alone: "
          "time a frame outside its proc)")
    print("the settings file beside the plug-in: mode=ahead runs say verify=1 (but in the verify=0 "
          "column), mode=batch runs leave the check to the plug-in's default")
    print("speedup = alone's time a frame / the proxy's; limit = alone / max(host's serial time + its "
          "renders, filter's own time / capacity(N)), where the renders are the host's a frame played "
          "alone (renders x render cost / frames: they run on the host's thread, inside the filter's proc "
          "alone), the filter's own time is alone's time a frame in its proc less those renders, and "
          "capacity(N) this machine's speedup for N independent processes of the filter alone; "
          "efficiency = speedup / limit")
    print("in-call limit: the same for a proxy whose worker 0 (the filter's own module, which the host may "
          "call whenever its thread is outside proc) computes only while the host waits in its call: "
          "a share p of the frames costs the host their whole time, the copies compute the rest; "
          "alone / min over p of max(p x filter + serial, (1 - p) x filter / (N - 1)), the filter's time "
          "that of one of N at once (N / capacity(N) times its own)")
    print("after the start: the same speedup over a run's frames after its first 2N (the first, computed "
          "alone as a seek would be, the second, while the copies take their first frames, and the "
          "copies' first two rounds), alone's over the same frames")

    for f in filters:
        proc_ms = median(median(run.microseconds()) for run in f.alone["forward"]) / 1000
        played_ms = median(run.wall_us() for run in f.alone["forward"]) / 1000
        print()
        print(f"### {f.label.capitalize()} filter (work={f.work}"
              + (f", neighbors={NEIGHBOURS}" if f.neighbours else "")
              + f"): {proc_ms:.1f} ms a frame in its proc, {played_ms:.1f} ms a frame played alone")
        print()
        print("| workers | capacity | way | alone ms | limit | in-call limit | ahead speedup | ahead efficiency "
              "| ahead / in-call limit | after the start / in-call limit | batch speedup | batch efficiency |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for n in WORKERS:
            capacity = median(f.capacity[n])
            for way, _ in ways(frames):
                alone_wall = median(run.wall_us() for run in f.alone[way])
                limit = f.limit(way, n, host_serial)
                in_call = f.in_call_limit(way, n, host_serial)
                cells, runs = [], []
                for mode in MODES:
                    speedup = f.speedup(way, f.through[way, n, mode])
                    cells += [f"{speedup:.2f}", f"{speedup / limit:.2f}"]
                    if mode == "ahead":
                        cells.append(f"{speedup / in_call:.2f}")
                        # A seek's frame and play's first rounds run at the filter's own pace
                        # however fast the rest goes; random seeks have no start to leave out.
                        cells.append(f"{f.speedup(way, f.through[way, n, mode], start_frames(n)) / in_call:.2f}"
                                     if way != "random" else "-")
                    runs += f.through[way, n, mode]
                print(f"| {n} | {capacity:.2f} | {way} | {alone_wall / 1000:.1f} | {limit:.2f} | {in_call:.2f} | "
                      + " | ".join(cells) + " |" + (" OUTPUT DIFFERS" if f.differs(way, runs) else ""))
        print_counts(f)
        print_breakdown(f)
        print_before(f, frames, host_serial)

    print()
    print(f"### Asking for neighbours against not (neighbors={NEIGHBOURS} against none, the same work)")
    print()
    print("| filter | workers | way | plain ahead | neighbours ahead | neighbours / plain "
          "| plain batch | neighbours batch | neighbours / plain |")
    print("|---|---|---|---|---|---|---|---|---|")
    for f in filters:
        if not f.neighbours:
            continue
        p = plain[f.weight]
        for n in WORKERS:
            for way, _ in ways(frames):
                cells = []
                for mode in MODES:
                    mine = f.speedup(way, f.through[way, n, mode])
                    theirs = p.speedup(way, p.through[way, n, mode])
                    cells += [f"{theirs:.2f}", f"{mine:.2f}", f"{mine / theirs:.2f}"]
                print(f"| {f.weight} | {n} | {way} | " + " | ".join(cells) + " |")

    print()
    machine = Machine(rounds, logical, cores, loads)
    for f in filters:
        print(pictures.report(draw(f, frames, host_serial, machine)))
    for f in plain.values():
        runs = traced(f, frames)
        print_trace(f, runs)
        print()
        print(pictures.report(draw_trace(f, runs, frames)))

    print()
    print("### The cache check's cost (forward, mode=ahead)")
    print()
    print("| filter | workers | speedup verify=1 | speedup verify=0 | verify=1 / verify=0 |")
    print("|---|---|---|---|---|")
    for f in filters:
        if f.unchecked is None:
            continue
        for n in WORKERS:
            checked = f.speedup("forward", f.through["forward", n, "ahead"])
            unchecked = f.speedup("forward", f.unchecked[n])
            print(f"| {f.label} | {n} | {checked:.2f} | {unchecked:.2f} | {checked / unchecked:.2f} |"
                  + (" OUTPUT DIFFERS" if f.differs("forward", f.unchecked[n]) else ""))

    copy = {"warm_us": [], "cold_us": []}
    for run in trivial_through[1]:
        for line in run.lines:
            if line.startswith("copy-cost"):
                fields = dict(field.split("=") for field in line.split()[1:])
                for key in copy:
                    copy[key].append(float(fields[key]))
    hit = {verify: median(fastest_half_median(run.microseconds()) for run in runs)
           for verify, runs in trivial_through.items()}
    # The plug-in's own measure of a hit: its check and its copy, without the
    # fetches for the frames handed out in the same call.
    served = {verify: [run.breakdown["served"] * 1000 for run in runs
                       if getattr(run, "breakdown", None) and "served" in run.breakdown]
              for verify, runs in trivial_through.items()}
    reference = trivial_alone[0].outputs()
    differs = any(run.outputs() != reference for runs in trivial_through.values() for run in runs)
    cold, warm = median(copy["cold_us"]), median(copy["warm_us"])
    print()
    print(f"A cache hit, trivial filter through x{widest}, mode=ahead. The session's own measure is the "
          "plug-in's report: a frame served from work done ahead, its check and its copy into the host's "
          "image. The host's measure is the median of the fastest half of a forward run's per-frame times; "
          "that call also fetches the source of the frame it hands to a copy, which costs the host a render.")
    print()
    print("| | us | against a plain copy from memory not touched lately | against one just read |")
    print("|---|---|---|---|")
    rows = []
    for verify in (1, 0):
        if served[verify]:
            rows.append((f"hit, verify={verify}, in the session (check and copy)", median(served[verify])))
    rows += [("hit, verify=1, the host's whole call", hit[1]), ("hit, verify=0, the host's whole call", hit[0]),
             ("plain copy of the frame, not touched lately", cold), ("plain copy of the frame, just read", warm)]
    for label, value in rows:
        print(f"| {label} | {value:.0f} | {value / cold:.2f} | {value / warm:.2f} |")
    trivial_speedup = median(a.wall_us() / p.wall_us() for a, p in zip(trivial_alone, trivial_through[1]))
    print()
    print(f"The trivial filter through x{widest} against alone, with the host's work: {trivial_speedup:.2f} "
          "times as fast" + (" OUTPUT DIFFERS" if differs else ""))
    check_cost()


def print_counts(f):
    """The host's fetches and renders for every kind of run, when the host reports them."""
    kinds = [("alone", lambda way: f.alone[way])] + [
        (f"x{n} {mode}", lambda way, n=n, mode=mode: f.through[way, n, mode]) for n in WORKERS for mode in MODES]
    rows = [(way, [counts(runs(way)) for _, runs in kinds]) for way, _ in ways(f.frames)]
    print()
    if any(None in found for _, found in rows):
        print("(the host reports no fetches and renders)")
        return
    print("Images the host handed out / rendered anew, a run (median over the rounds):")
    print()
    print("| way | " + " | ".join(label for label, _ in kinds) + " |")
    print("|---|" + "---|" * len(kinds))
    for way, found in rows:
        print(f"| {way} | " + " | ".join(f"{fetches:g} / {renders:g}" for fetches, renders in found) + " |")


class Machine:
    """What a picture's title says of the run: rounds, the machine and its load."""

    def __init__(self, rounds, logical, cores, loads):
        self.rounds, self.logical, self.cores, self.loads = rounds, logical, cores, loads

    def __str__(self):
        text = f"median of {self.rounds} round{'s' if self.rounds != 1 else ''}, {self.logical} logical processors"
        if self.cores:
            text += f" ({self.cores} cores)"
        if self.loads:
            low, high = min(self.loads), max(self.loads)
            text += f", load {low:.1f}" + (f" to {high:.1f}" if f"{high:.1f}" != f"{low:.1f}" else "")
        return text


LIMITS_CAPTION = (
    "limit: what a perfect overlap would give on this machine in this run: the filter alone's time a frame over "
    "the larger of the host's own time a frame (its work and its renders) and the filter's own time divided by "
    "what this machine gave N copies of the filter side by side. "
    "in-call limit: the same for a proxy whose first worker computes only while the host waits in its call, as "
    "Tandrel's must (the host may call the filter's own module whenever it is outside that call): the ceiling "
    "Tandrel can reach. "
    "random seeks have nothing to gain (the frame after a seek is never the one computed ahead): no limit drawn "
    "there; about 1, the filter alone's pace, is what to expect.")


def draw(f, frames, host_serial, machine):
    """Speedup against worker count, a panel for each way of playing; the limits where play goes one way."""
    workers = (1,) + WORKERS
    panels = []
    for way, _ in ways(frames):
        lines = [(f"mode={mode}", mode, workers, [1.0] + [f.speedup(way, f.through[way, n, mode]) for n in WORKERS])
                 for mode in MODES]
        if way != "random":
            lines.append(("limit", "limit", workers, [1.0] + [f.limit(way, n, host_serial) for n in WORKERS]))
            lines.append(("in-call limit", "in-call limit", workers,
                          [1.0] + [f.in_call_limit(way, n, host_serial) for n in WORKERS]))
        panels.append((way, lines))
    proc_ms = median(median(run.microseconds()) for run in f.alone["forward"]) / 1000
    title = (f"{f.label.capitalize()} filter, {proc_ms:.1f} ms a frame alone"
             + (f" (asking for frames {NEIGHBOURS})" if f.neighbours else "")
             + f": {frames} frames of {SIZE[0]}x{SIZE[1]}\n{machine}")
    return pictures.draw(f"bench-{f.name}", title, panels, LIMITS_CAPTION)


TRACED_WORKERS = (2, 4)

TRACE_CAPTION = (
    "One run played forward, traced by the plug-in itself ([report] trace=1). The host thread's lane: each of its "
    "calls for a frame (outlined) and within it what the session report sums: fetching (the host's renders of frames "
    "it does not hold), the check's second fetch and hash, copies, hand-overs, waiting for a worker; outside the "
    "outlines the host does its own work. Each worker's lane: the frames it computed, numbered; worker 0 is the "
    "filter's own module, which computes only while the host waits in its call.")


def traced(f, frames):
    """One traced run a traced worker count, forward, after the rounds."""
    return {n: proxied(f.folder, n, frames, ["play=all"], "ahead", render_cost=f.render_cost, trace=True)
            for n in TRACED_WORKERS}


def print_trace(f, runs):
    """From the traces: each worker's share of the time computing after the run's start, and the host thread's
    time a frame, by part."""
    print()
    print(f"{f.label.capitalize()} filter, from the trace of one run forward, after its first 2N frames (each "
          "worker's share of the time computing; the host thread's ms a frame):")
    print()
    names = ["fetch", "check", "copy", "hand-over", "wait", "outside its calls"]
    print("| workers | ms a frame | " + " | ".join(f"w{k}" for k in range(max(TRACED_WORKERS))) + " | "
          + " | ".join(names) + " |")
    print("|---|---|" + "---|" * (max(TRACED_WORKERS) + len(names)))
    for n, run in runs.items():
        found = run_trace.summary(run.spans, n, start_frames(n)) if run.spans else None
        if found is None:
            print(f"| {n} | (no trace) |")
            continue
        shares = [f"{found[f'w{k} computing']:.2f}" if k < n else "-" for k in range(max(TRACED_WORKERS))]
        print(f"| {n} | {found['ms a frame']:.2f} | " + " | ".join(shares) + " | "
              + " | ".join(f"{found[name]:.2f}" for name in names) + " |")


def draw_trace(f, runs, frames):
    panels = [(f"x{n} forward", run.spans, n) for n, run in runs.items() if run.spans]
    if not panels:
        return None
    proc_ms = median(median(run.microseconds()) for run in f.alone["forward"]) / 1000
    title = (f"{f.label.capitalize()} filter, {proc_ms:.1f} ms a frame alone: the trace of one run of {frames} "
             f"frames of {SIZE[0]}x{SIZE[1]}")
    return run_trace.draw(f"trace-{f.name}", title, panels, TRACE_CAPTION)


def check_cost():
    """The check alone, in-process: a hit's fetch and hash of its source, then its copy, against the copy."""
    print()
    print("The check's own cost, measured in one process (dist/tandrel-check-cost.exe): fetching the frame's "
          "source again and hashing it, then copying the result, against the copy alone; 8 frames in turn, "
          "median of 200")
    print()
    print("| frame | bytes | hit with the check us | plain copy us | ratio |")
    print("|---|---|---|---|---|")
    for width, height in ((640, 360), (1280, 720), (1920, 1080)):
        out = subprocess.run(["wine", os.path.join(host.DIST, "tandrel-check-cost.exe"), str(width), str(height), "4"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True).stdout
        fields = dict(f.split("=") for f in out.split()[1:] if "=" in f)
        print(f"| {width}x{height} | {fields.get('bytes', '?')} | {float(fields.get('hit_with_check_us', 0)):.0f} | "
              f"{float(fields.get('plain_copy_us', 0)):.0f} | {fields.get('ratio', '?')} |")


if __name__ == "__main__":
    main()
