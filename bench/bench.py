"""Side-by-side benchmark of the proxy on the reference host.

Plays the same clip with a CPU-heavy stand-in filter alone and through each
worker count, then the proxy's own cost with a trivial filter. Every figure is
a ratio of runs made in this one invocation, interleaved round by round, so
that a busy machine affects all of them alike.
"""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import refhost_driver as host  # noqa: E402

TARGET = "kelvra"
WORKERS = (2, 3, 4)
SIZE = (1280, 720)


def median_fps(runs):
    return statistics.median(run.fps() for run in runs)


def heavy(folder, frames, rounds):
    """fps of the heavy filter alone, through each build, and as N independent processes."""
    samples = {key: [] for key in ["alone"] + list(WORKERS)}
    machine = {workers: [] for workers in WORKERS}
    for _ in range(rounds):
        samples["alone"].append(host.play(folder, f"{TARGET}.dll", frames, SIZE))
        for workers in WORKERS:
            samples[workers].append(host.play(folder, f"tandrel-{TARGET}-x{workers}.auf", frames, SIZE))
            # What this machine gives N copies of the filter that share nothing.
            processes = [host.start(folder, f"{TARGET}.dll", frames // workers or 1, SIZE, ["play=all"])
                         for _ in range(workers)]
            runs = [host.finish(p) for p in processes]
            machine[workers].append(sum(run.fps() for run in runs))
    return samples, machine


def trivial(folder, frames, rounds):
    """fps of a filter that costs nothing, and a cache hit against a plain copy."""
    alone, proxied, hits, warm, cold = [], [], [], [], []
    workers = max(WORKERS)
    for _ in range(rounds):
        alone.append(host.play(folder, f"{TARGET}.dll", frames, SIZE))
        run = host.play(folder, f"tandrel-{TARGET}-x{workers}.auf", frames, SIZE, ["play=all", "copy-cost"])
        proxied.append(run)
        last_batch = frames - workers
        times = run.microseconds()
        hits += [times[f] for f in range(frames) if f % workers and f <= last_batch + workers - 1
                 and f - f % workers <= last_batch]
        for line in run.lines:
            if line.startswith("copy-cost"):
                fields = dict(field.split("=") for field in line.split()[1:])
                warm.append(float(fields["warm_us"]))
                cold.append(float(fields["cold_us"]))
    return (median_fps(alone), median_fps(proxied), statistics.median(hits), statistics.median(warm),
            statistics.median(cold))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=48)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--work", type=int, default=20, help="rounds of arithmetic per byte of the heavy filter")
    args = parser.parse_args()
    cores = os.cpu_count() or 1

    heavy_folder = os.path.join(host.BUILD, "bench-heavy")
    host.prepare(heavy_folder, TARGET, WORKERS, f"work={args.work}\n")
    samples, machine = heavy(heavy_folder, args.frames, args.rounds)
    alone = median_fps(samples["alone"])
    print(f"Heavy filter, {SIZE[0]}x{SIZE[1]}, {args.frames} frames, median of {args.rounds} rounds; "
          f"{cores} logical processors")
    print(f"alone: {alone:.2f} fps ({1000 / alone:.1f} ms per frame)")
    print("| workers | fps | speedup | efficiency | machine's own speedup for N processes | efficiency against it |")
    print("|---|---|---|---|---|---|")
    for workers in WORKERS:
        identical = all(run.outputs() == samples["alone"][0].outputs() for run in samples[workers])
        fps = median_fps(samples[workers])
        speedup = fps / alone
        ideal = min(workers, cores)
        own = statistics.median(machine[workers]) / alone
        print(f"| {workers} | {fps:.2f} | {speedup:.2f} | {speedup / ideal:.2f} | {own:.2f} | "
              f"{speedup / own:.2f} |{'' if identical else ' OUTPUT DIFFERS'}")

    trivial_folder = os.path.join(host.BUILD, "bench-trivial")
    host.prepare(trivial_folder, TARGET, WORKERS, "work=0\n")
    fps_alone, fps_proxied, hit, warm, cold = trivial(trivial_folder, args.frames * 2, args.rounds)
    print()
    print(f"Trivial filter, {SIZE[0]}x{SIZE[1]}, through x{max(WORKERS)}")
    print(f"fps alone {fps_alone:.1f}, through the proxy {fps_proxied:.1f} (ratio {fps_proxied / fps_alone:.2f})")
    print(f"cache hit {hit:.0f} us; a plain copy of the same bytes from a source this thread "
          f"has not touched lately {cold:.0f} us ({hit / cold:.2f} times), from one it has just read "
          f"{warm:.0f} us ({hit / warm:.2f} times)")


if __name__ == "__main__":
    main()
