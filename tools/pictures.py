"""Speedup against worker count as SVG pictures, drawn without a display."""
import os

import refhost_driver as host

FOLDER = os.path.join(host.DIST, "pictures")

# How each kind of line looks: measured runs solid with marks, bounds dashed.
STYLES = {
    "ahead": dict(color="tab:blue", marker="o", linestyle="-"),
    "batch": dict(color="tab:orange", marker="s", linestyle="-"),
    "forward": dict(color="tab:blue", marker="o", linestyle="-"),
    "backward": dict(color="tab:green", marker="s", linestyle="-"),
    "limit": dict(color="tab:gray", marker="^", linestyle="--"),
    "perfect": dict(color="tab:gray", linestyle=":"),
    "alone": dict(color="black", linestyle="--", linewidth=1),
}


def draw(name, title, panels):
    """Writes FOLDER/name.svg, one panel per (panel title, [(label, style, worker counts, speedups)]),
    with the filter alone as the line at 1; returns its path, or None without the plotting library."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return None
    # The same figures give the same file, run after run.
    matplotlib.rcParams["svg.hashsalt"] = "tandrel"
    figure, axes = plt.subplots(1, len(panels), figsize=(max(4.2 * len(panels), 6.4), 3.8), sharey=True, squeeze=False)
    top = 1.0
    counts = set()
    for axis, (panel_title, lines) in zip(axes[0], panels):
        for label, style, workers, speedups in lines:
            axis.plot(workers, speedups, label=label, **STYLES[style])
            top = max([top] + list(speedups))
            counts.update(workers)
        axis.axhline(1.0, label="the filter alone", **STYLES["alone"])
        axis.set_title(panel_title)
        axis.set_xlabel("workers (1 = the filter alone)")
        axis.grid(True, alpha=0.3)
    for axis in axes[0]:
        axis.set_xticks(sorted(counts))
        axis.set_ylim(0, top * 1.1)
    axes[0][0].set_ylabel("speedup (alone's time a frame / this one's)")
    axes[0][-1].legend(loc="upper left", fontsize="small")
    figure.suptitle(title)
    figure.tight_layout()
    os.makedirs(FOLDER, exist_ok=True)
    path = os.path.join(FOLDER, f"{name}.svg")
    figure.savefig(path, format="svg", metadata={"Date": None})
    plt.close(figure)
    return path


def report(path):
    """The line that tells where a picture went."""
    if path is None:
        return ("no picture: the plotting library is missing for this python "
                "(scripts/setup.sh installs python3-matplotlib; the scripts run /usr/bin/python3)")
    return f"picture: {path}"
