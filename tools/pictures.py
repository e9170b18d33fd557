"""Speedup against worker count as pictures, SVG and PNG side by side, drawn without a display."""
import os
import textwrap

import refhost_driver as host

FOLDER = os.path.join(host.DIST, "pictures")

# How each kind of line looks: measured runs solid with marks, bounds dashed.
STYLES = {
    "ahead": dict(color="tab:blue", marker="o", linestyle="-"),
    "batch": dict(color="tab:orange", marker="s", linestyle="-"),
    # Forward and backward often measure alike: the one drawn last (backward)
    # is dashed with open marks over a thicker line, so that both show.
    "forward": dict(color="tab:blue", marker="o", markersize=9, linestyle="-", linewidth=3.5, alpha=0.8),
    "backward": dict(color="tab:green", marker="s", markersize=5, markerfacecolor="white", linestyle="--",
                     linewidth=1.5),
    "limit": dict(color="tab:gray", marker="^", linestyle="--"),
    "in-call limit": dict(color="tab:red", marker="v", linestyle="--", alpha=0.8),
    "perfect": dict(color="tab:gray", linestyle=":"),
    "alone": dict(color="black", linestyle="--", linewidth=1),
}

# A PNG any viewer shows, at a size that reads on a screen.
PNG_DPI = 110


def draw(name, title, panels, caption=None):
    """Writes FOLDER/name.svg and FOLDER/name.png, one panel per (panel title, [(label, style, worker counts,
    speedups)]), with the filter alone as the line at 1 and the legend below the panels, clear of every line;
    caption, if given, under it. Returns the paths, or None without the plotting library."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return None
    # The same figures give the same file, run after run.
    matplotlib.rcParams["svg.hashsalt"] = "tandrel"
    width = max(4.2 * len(panels), 6.4)
    # Wrapped here, so that the room left for it is known.
    caption = "\n".join(textwrap.fill(paragraph, int(width * 19)) for paragraph in caption.split("\n")) if caption else ""
    caption_lines = caption.count("\n") + 1 if caption else 0
    title_lines = title.count("\n") + 1
    height = 4.0 + 0.2 * title_lines + 0.12 * caption_lines
    figure, axes = plt.subplots(1, len(panels), figsize=(width, height), sharey=True, squeeze=False)
    top = 1.0
    counts = set()
    entries = {}
    for axis, (panel_title, lines) in zip(axes[0], panels):
        for label, style, workers, speedups in lines:
            drawn, = axis.plot(workers, speedups, label=label, **STYLES[style])
            entries.setdefault(label, drawn)
            top = max([top] + list(speedups))
            counts.update(workers)
        drawn = axis.axhline(1.0, **STYLES["alone"])
        entries.setdefault("the filter alone", drawn)
        axis.set_title(panel_title)
        axis.set_xlabel("workers (1 = the filter alone)")
        axis.grid(True, alpha=0.3)
    for axis in axes[0]:
        axis.set_xticks(sorted(counts))
        axis.set_ylim(0, top * 1.1)
    axes[0][0].set_ylabel("speedup (alone's time a frame / this one's)")
    figure.suptitle(title)
    # Below the panels, where no line runs; every line of every panel once.
    legend = figure.legend(list(entries.values()), list(entries.keys()), loc="lower center",
                           ncol=min(len(entries), 4), fontsize="small", frameon=False)
    caption_inches = 0.12 * caption_lines + (0.1 if caption else 0)
    legend_inches = 0.25 * ((len(entries) + 3) // 4) + 0.1
    if caption:
        figure.text(0.01, 0.05 / height, caption, fontsize="x-small", ha="left", va="bottom")
    legend.set_bbox_to_anchor((0.5, caption_inches / height))
    figure.tight_layout(rect=(0, (caption_inches + legend_inches) / height, 1, 1 - (0.2 * title_lines + 0.02) / height))
    os.makedirs(FOLDER, exist_ok=True)
    paths = []
    for kind in ("svg", "png"):
        path = os.path.join(FOLDER, f"{name}.{kind}")
        options = {"metadata": {"Date": None}} if kind == "svg" else {"dpi": PNG_DPI}
        figure.savefig(path, format=kind, **options)
        paths.append(path)
    plt.close(figure)
    return paths


def report(paths):
    """The line that tells where a picture went."""
    if paths is None:
        return ("no picture: the plotting library is missing for this python "
                "(scripts/setup.sh installs python3-matplotlib; the scripts run /usr/bin/python3)")
    return "picture: " + ", ".join(paths)
