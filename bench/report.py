"""The benchmark's results: medians, ratios within a round, the machine's CPU
ceiling and the targets (summarise), and the table, README block and chart
written from them (publish). Works on results.json files of earlier runs too."""

import json
import os
import statistics

JOBS2 = "migrate_jobs2"
COPIES = ["migrate_jobs2", "migrate", "baseline", "reindex2", "reindex", "elasticdump2", "elasticdump", "python_copy"]
LIMITS = ["read_limit", "read_limit2", "write_limit", "write_limit2"]
COMPETITORS = ["reindex", "reindex2", "elasticdump", "elasticdump2"]
TABLE_ORDER = COPIES + LIMITS + ["sequential_limit", "cpu_ceiling"]
LABELS = {
    "migrate": "morvane_tool migrate (defaults)",
    "migrate_jobs2": "morvane_tool migrate --jobs 2 --batch_size 5000",
    "baseline": "sequential baseline: migrate of %s (defaults)",
    "elasticdump": "elasticdump, index by index",
    "elasticdump2": "elasticdump, two processes at once",
    "reindex": "Elasticsearch 7 _reindex from remote",
    "reindex2": "Elasticsearch 7 _reindex from remote, two indices at once",
    "python_copy": "reference: plain sequential Python copy",
    "read_limit": "limit: 2.4 scroll read, 1 stream",
    "read_limit2": "limit: 2.4 scroll read, 2 streams",
    "write_limit": "limit: 7 bulk write, 1 stream",
    "write_limit2": "limit: 7 bulk write, 2 streams",
    "sequential_limit": "limit: best sequential copy",
    "cpu_ceiling": "ceiling: both cores busy (CPU of the servers and %s per document)",
    "read_test": "morvane_tool read_test",
    "scroll_loop": "raw scroll loop (pages not parsed), 1 stream",
}
DEFAULT_HEAVY_LOAD = 0.25


def others_indexed(record):
    return (record.get("others_indexed_es2") or 0) + (record.get("others_indexed_es7") or 0)


def heavy(record, threshold):
    """Whether other work disturbed a measurement: it took more than `threshold` of the machine's CPU, or
    other sessions indexed more than that share of the measurement's documents into the servers meanwhile."""
    return record.get("others_cpu_share", 0) > threshold or others_indexed(record) > threshold * record["docs"]


def rate(record):
    return record["docs"] / record["seconds"]


def copy_cpu_seconds(record):
    """CPU the copy cost the machine: both servers and the client."""
    return record["es2_cpu_seconds"] + record["es7_cpu_seconds"] + (record.get("client_cpu_seconds") or 0.0)


def ceiling(record):
    """The rate at which the copy's CPU per document would keep every core busy."""
    return record.get("cores", 2) * record["docs"] / copy_cpu_seconds(record)


def ceiling_left(record):
    """The same, with the cores that other work took during the round taken out."""
    cores = record.get("cores", 2)
    left = cores - record.get("others_cpu_share", 0.0) * cores
    return left * record["docs"] / copy_cpu_seconds(record)


def median_or_none(values):
    values = [v for v in values if v is not None and v == v]
    return statistics.median(values) if values else None


def is_heavy(record, threshold=DEFAULT_HEAVY_LOAD):
    return record.get("heavy_load", heavy(record, threshold))


def by_round(records, threshold=None):
    """Valid records by round; with a threshold, only those of rounds that other work did not disturb."""
    return {r["round"]: r for r in records if r.get("ok") and (threshold is None or not is_heavy(r, threshold))}


def round_ratios(records, reference, threshold=None):
    """Rate over the reference's rate in the same round, for every round where both are valid (and quiet)."""
    mine, theirs = by_round(records, threshold), by_round(reference, threshold)
    return {n: rate(mine[n]) / rate(theirs[n]) for n in sorted(mine) if n in theirs}


def quiet_first(records, threshold):
    """The valid records of quiet rounds, or all valid records when no round was quiet."""
    quiet = list(by_round(records, threshold).values())
    return quiet or [r for r in records if r.get("ok")]


# ---- summary -----------------------------------------------------------------

def contender_row(label, records, threshold):
    good = [r for r in records if r["ok"]]
    row = {"label": label, "runs": len(records), "valid_runs": len(good), "docs": records[0]["docs"]}
    if not good:
        return row
    row["docs_per_second"] = statistics.median(rate(r) for r in good)
    row["quiet_docs_per_second"] = statistics.median(rate(r) for r in quiet_first(records, threshold))
    row["seconds"] = statistics.median(r["seconds"] for r in good)
    for key in ("client_cpu_seconds", "es2_cpu_seconds", "es7_cpu_seconds", "machine_cpu_seconds"):
        row[key.replace("_seconds", "_s_per_million")] = median_or_none(
            [r[key] * 1e6 / r["docs"] if r.get(key) is not None else None for r in good])
    row["others_cpu_share"] = statistics.median(r["others_cpu_share"] for r in good)
    row["heavy_load_rounds"] = sum(1 for r in good if r.get("heavy_load"))
    row["others_indexed"] = statistics.median(others_indexed(r) for r in good)
    rss = [r["client_max_rss_mb"] for r in good if r.get("client_max_rss_mb") is not None]
    row["client_max_rss_mb"] = max(rss) if rss else None
    row["docs_per_second_all"] = [rate(r) for r in good]
    return row


def ceiling_row(name, records, threshold):
    """The machine's CPU ceiling from the CPU that the servers and one migrate form spent per document.

    Other sessions' requests to the servers count in the JVMs' CPU, so quiet rounds are taken when there are any.
    """
    good = quiet_first(records, threshold)
    if not good:
        return None
    return {"label": LABELS["cpu_ceiling"] % ("migrate --jobs 2" if name == JOBS2 else "migrate"), "from": name,
            "docs_per_second": statistics.median(ceiling(r) for r in good),
            "cpu_s_per_million": statistics.median(copy_cpu_seconds(r) * 1e6 / r["docs"] for r in good),
            "busy_share_of_left": statistics.median(rate(r) / ceiling_left(r) for r in good)}


def summarise_rows(measurements, baseline_sha=None, threshold=DEFAULT_HEAVY_LOAD):
    rows = {}
    for name, records in measurements.items():
        if records:
            label = LABELS[name] % baseline_sha if name == "baseline" else LABELS[name]
            rows[name] = contender_row(label, records, threshold)
    for reference in ("migrate", "baseline"):
        if not rows.get(reference, {}).get("docs_per_second"):
            continue
        for name, records in measurements.items():
            # A ratio is only as good as the rounds behind it: quiet ones when both had any.
            ratios = round_ratios(records, measurements[reference], threshold)
            scope = "quiet rounds"
            if not ratios:
                ratios, scope = round_ratios(records, measurements[reference]), "all rounds"
            if name in rows and ratios:
                rows[name]["vs_%s" % reference] = statistics.median(ratios.values())
                rows[name]["vs_%s_over" % reference] = scope
    read, write = rows.get("read_limit", {}).get("docs_per_second"), rows.get("write_limit", {}).get("docs_per_second")
    if read and write:
        rows["sequential_limit"] = {"label": LABELS["sequential_limit"], "docs_per_second": 1 / (1 / read + 1 / write)}
        bulk_only = [r["docs"] / r["bulk_seconds"] for r in measurements["write_limit"] if r["ok"]]
        rows["write_limit"]["bulk_only_docs_per_second"] = statistics.median(bulk_only)
    source = JOBS2 if rows.get(JOBS2, {}).get("docs_per_second") else "migrate"
    if rows.get(source, {}).get("docs_per_second"):
        rows["cpu_ceiling"] = ceiling_row(source, measurements[source], threshold)
    return rows


# ---- targets -----------------------------------------------------------------

def target(text, measured, holds):
    return {"target": text, "measured": measured, "holds": bool(holds)}


def ratio_target(rows, name, reference, at_least):
    mine, theirs = rows.get(name, {}), rows.get(reference, {})
    ratio = mine.get("vs_" + reference)
    if ratio is None or not theirs.get("docs_per_second"):
        return []
    return [target("%s >= %.1fx the %s" % (short(rows, name), at_least, short(rows, reference)),
                   "%.2fx (median of the ratios within a round, %s; medians %.0f vs %.0f docs/s)" %
                   (ratio, mine.get("vs_%s_over" % reference, "all rounds"), mine["docs_per_second"],
                    theirs["docs_per_second"]), ratio >= at_least)]


def short(rows, name):
    return "sequential baseline" if name == "baseline" else rows[name]["label"].replace("morvane_tool ", "")


def ahead_target(rows, name):
    theirs = [(rows[c]["docs_per_second"], c) for c in COMPETITORS if rows.get(c, {}).get("docs_per_second")]
    mine = rows.get(name, {}).get("docs_per_second")
    if not mine or not theirs:
        return []
    best, which = max(theirs)
    return [target("%s ahead of every _reindex and elasticdump row" % short(rows, name),
                   "%.2fx the fastest of them (%s: %.0f docs/s)" % (mine / best, rows[which]["label"], best),
                   mine > best)]


def ceiling_target(rows):
    c = rows.get("cpu_ceiling")
    if not c or c["from"] != JOBS2:
        return []
    share = rows[JOBS2]["quiet_docs_per_second"] / c["docs_per_second"]
    return [target("%s >= 90%% of the machine's CPU ceiling" % short(rows, JOBS2),
                   "%.0f%% (%.0f of %.0f docs/s, medians of the quiet rounds; %.0f%% of the cores "
                   "that other work left)" % (100 * share, rows[JOBS2]["quiet_docs_per_second"],
                                              c["docs_per_second"], 100 * c["busy_share_of_left"]), share >= 0.9)]


def resource_targets(rows, name):
    row, out = rows.get(name, {}), []
    if row.get("client_cpu_s_per_million") is not None:
        cpu = row["client_cpu_s_per_million"]
        out.append(target("%s CPU < 3 s per million documents" % short(rows, name), "%.2f s" % cpu, cpu < 3))
    if row.get("client_max_rss_mb") is not None:
        rss = row["client_max_rss_mb"]
        out.append(target("%s peak memory < 50 MB" % short(rows, name), "%.1f MB" % rss, rss < 50))
    return out


def flat_targets(flat):
    out = []
    for form in dict.fromkeys(r.get("form", "defaults") for r in flat):
        pair = [r for r in flat if r.get("form", "defaults") == form]
        if len(pair) != 2 or not all(r["ok"] for r in pair):
            continue
        small, large = pair
        grows = large["client_max_rss_mb"] - small["client_max_rss_mb"]
        out.append(target("migrate %speak memory flat from %s to %s documents" %
                          ("" if form == "defaults" else form + " ", f"{small['docs']:,}", f"{large['docs']:,}"),
                          "%.1f MB -> %.1f MB" % (small["client_max_rss_mb"], large["client_max_rss_mb"]),
                          grows < 5 and large["client_max_rss_mb"] < 50))
    return out


def targets(rows, flat):
    """Each target of the tool with its measured figure and whether it holds."""
    out = ratio_target(rows, "migrate", "baseline", 1.5) + ratio_target(rows, JOBS2, "baseline", 1.9)
    out += ceiling_target(rows)
    for name in (JOBS2, "migrate"):
        out += ahead_target(rows, name) + resource_targets(rows, name)
    sequential, base = rows.get("sequential_limit"), rows.get("baseline", {}).get("docs_per_second")
    if sequential and base:
        limit = sequential["docs_per_second"]
        out.append(target("sequential baseline >= 90% of the best sequential copy (it is a fair baseline)",
                          "%.0f%% (%.0f of %.0f docs/s)" % (100 * base / limit, base, limit), base >= 0.9 * limit))
    out += flat_targets(flat)
    rt, loop = rows.get("read_test", {}).get("docs_per_second"), rows.get("read_limit", {}).get("docs_per_second")
    if rt and loop:
        out.append(target("read_test within 10% of the raw scroll loop",
                          "%.0f%% (%.0f vs %.0f docs/s)" % (100 * rt / loop, rt, loop), rt >= 0.9 * loop))
    return out


# ---- table -------------------------------------------------------------------

def fmt(value, pattern="%.0f"):
    return "-" if value is None else pattern % value


def ratio_cell(value, scope="quiet rounds"):
    return "-" if value is None else "%.2fx%s" % (value, "" if scope == "quiet rounds" else " (all rounds)")


def main_table(summary):
    rows = summary["rows"]
    with_baseline = "baseline" in rows
    ceiling_rate = (rows.get("cpu_ceiling") or {}).get("docs_per_second")
    head = ["Contender", "docs/s (median)", "vs migrate, same round"] + (["vs baseline, same round"] if with_baseline
                                                                          else [])
    head += ["vs CPU ceiling", "client CPU s / M docs", "client peak RSS MB", "ES 2.4 CPU s / M", "ES 7 CPU s / M",
             "machine CPU s / M", "other work", "heavy-load rounds", "valid runs"]
    lines = ["| " + " | ".join(head) + " |", "|---|" + "---:|" * (len(head) - 1)]
    for name in TABLE_ORDER:
        row = rows.get(name)
        if not row:
            continue
        r = row.get("docs_per_second")
        copy = name in COPIES
        cells = [row["label"], fmt(r), ratio_cell(row.get("vs_migrate") if copy else None, row.get("vs_migrate_over"))]
        if with_baseline:
            cells.append(ratio_cell(row.get("vs_baseline") if copy else None, row.get("vs_baseline_over")))
        quiet_rate = row.get("quiet_docs_per_second", r)
        cells.append("%.0f%%" % (100 * quiet_rate / ceiling_rate) if r and ceiling_rate and copy else "-")
        if name == "cpu_ceiling":
            cells += ["(servers + client: %.1f)" % row["cpu_s_per_million"]] + ["-"] * 6
        else:
            others = row.get("others_cpu_share")
            cells += ["(in ES 7)" if name.startswith("reindex") else fmt(row.get("client_cpu_s_per_million"), "%.2f"),
                      fmt(row.get("client_max_rss_mb"), "%.1f"), fmt(row.get("es2_cpu_s_per_million"), "%.1f"),
                      fmt(row.get("es7_cpu_s_per_million"), "%.1f"), fmt(row.get("machine_cpu_s_per_million"), "%.1f"),
                      "-" if others is None else "%.0f%%%s" % (100 * others, ", +%s docs" % f"{row['others_indexed']:,.0f}"
                                                                 if row.get("others_indexed") else ""),
                      fmt(row.get("heavy_load_rounds"), "%d"),
                      "%d/%d" % (row["valid_runs"], row["runs"]) if "runs" in row else "-"]
        lines.append("| " + " | ".join(cells) + " |")
    return lines




def rounds_tables(summary):
    """Every round of every contender: its rate and the other work beside it, then its ratios within the round."""
    measurements, rows = summary.get("measurements", {}), summary["rows"]
    threshold = summary["settings"].get("heavy_load", DEFAULT_HEAVY_LOAD)
    rounds = sorted({r["round"] for records in measurements.values() for r in records})
    names = [n for n in TABLE_ORDER + ["read_test"] if measurements.get(n)]
    if not rounds or not names:
        return []
    head = "| Contender | " + " | ".join("round %d" % n for n in rounds) + " |"
    rule = "|---|" + "---:|" * len(rounds)
    lines = ["Every round: documents per second (other work's share of the machine meanwhile; documents that other "
             "sessions indexed into the two servers meanwhile; **heavy** when either is above %.0f%% of the machine "
             "or of the round's documents)." % (100 * threshold), "", head, rule]
    for name in names:
        mine = {r["round"]: r for r in measurements[name]}
        cells = []
        for n in rounds:
            r = mine.get(n)
            if r is None:
                cells.append("")
            elif not r["ok"]:
                cells.append("failed")
            else:
                foreign = others_indexed(r)
                cells.append("%s (%.0f%%%s%s)" % (f"{rate(r):,.0f}", 100 * r["others_cpu_share"],
                                                   ", +%s docs" % f"{foreign:,}" if foreign else "",
                                                   ", **heavy**" if is_heavy(r, threshold) else ""))
        lines.append("| %s | %s |" % (rows.get(name, {}).get("label", name), " | ".join(cells)))
    references = [ref for ref in ("migrate", "baseline") if by_round(measurements.get(ref, []))]
    if references:
        lines += ["", "Every round: rate over that of %s in the same round." %
                  " / ".join("the default migrate" if ref == "migrate" else "the sequential baseline"
                             for ref in references), "", head, rule]
        for name in [n for n in names if n in COPIES]:
            cells = [" / ".join(round_ratio_cell(measurements, name, ref, n, threshold) for ref in references)
                     for n in rounds]
            lines.append("| %s | %s |" % (rows.get(name, {}).get("label", name), " | ".join(cells)))
    return lines + [""]


def round_ratio_cell(measurements, name, reference, round_no, threshold):
    """One contender's rate over the reference's in one round, marked when either run was heavy."""
    pair = [by_round(measurements[key]).get(round_no) for key in (name, reference)]
    if None in pair:
        return "-"
    return ratio_cell(rate(pair[0]) / rate(pair[1])) + (" (heavy)" if any(is_heavy(r, threshold) for r in pair)
                                                         else "")


def markdown(summary):
    rows = summary["rows"]
    s, d, mach = summary["settings"], summary["data"], summary["machine"]
    lines = ["Measured %s, %d round(s), %s documents in %d indices (%s samples in %d daily data indices), "
             "batch %d, scroll page %d." % (summary["finished"][:16].replace("T", " ") + " UTC", s["rounds"],
                                            f"{d['documents']:,}", d["indices"], f"{d['samples']:,}",
                                            d["data_indices"], s["batch_size"], s["scroll_page"])]
    if s.get("baseline"):
        lines[0] += " Sequential baseline: commit %s (`--baseline %s`)." % (s["baseline"]["sha"], s["baseline"]["ref"])
    lines += [""] + main_table(summary) + [""]
    if rows.get("read_test") or rows.get("read_limit"):
        lines.append("| Reading the data indices | docs/s (median) | client CPU s / M docs | client peak RSS MB | valid runs |")
        lines.append("|---|---:|---:|---:|---:|")
        # Runs before the raw loop parsed every page.
        loop = LABELS["scroll_loop"] if "limit_batch" in s else "plain Python scroll loop"
        for name, label in (("read_test", LABELS["read_test"]), ("read_limit", loop)):
            row = rows.get(name)
            if row:
                lines.append("| %s | %s | %s | %s | %d/%d |" % (label, fmt(row.get("docs_per_second")),
                             fmt(row.get("client_cpu_s_per_million"), "%.2f"), fmt(row.get("client_max_rss_mb"), "%.1f"),
                             row["valid_runs"], row["runs"]))
        lines.append("")
    if summary["flat"]:
        lines.append("| Memory check: migrate of one index | options | documents | seconds | client CPU s / M docs "
                     "| peak RSS MB |")
        lines.append("|---|---|---:|---:|---:|---:|")
        for r in summary["flat"]:
            lines.append("| `%s` | %s | %s | %.1f | %s | %.1f |" % (
                r["index"], r.get("form", "defaults"), f"{r['docs']:,}", r["seconds"],
                fmt(r["client_cpu_seconds"] * 1e6 / r["docs"] if r.get("client_cpu_seconds") is not None else None,
                    "%.2f"), r["client_max_rss_mb"]))
        lines.append("")
    if summary["targets"]:
        lines.append("| Target | Measured | Holds |")
        lines.append("|---|---|---|")
        for t in summary["targets"]:
            lines.append("| %s | %s | %s |" % (t["target"], t["measured"], "yes" if t["holds"] else "**no**"))
        lines.append("")
    lines += rounds_tables(summary)
    lines += notes(summary)
    return "\n".join(lines) + "\n"


def notes(summary):
    rows, mach, s = summary["rows"], summary["machine"], summary["settings"]
    lines = []
    c = rows.get("cpu_ceiling")
    lines.append("\"vs migrate\" and \"vs baseline\" are medians of the ratios of two runs in the same round, over "
                 "the rounds where neither was heavy (over all rounds, and marked so, when there is no such round).")
    if c:
        lines.append("The CPU ceiling is %d cores over the CPU seconds that both servers and the tool spent per "
                     "document in the %s copy (%.1f s per million): the rate at which that copy would keep every "
                     "core busy. \"vs CPU ceiling\" is each copy's median rate over the quiet rounds over it." %
                     (mach.get("cores") or 2, "migrate --jobs 2" if c["from"] == JOBS2 else "default migrate",
                      c["cpu_s_per_million"]))
    lines.append("\"Other work\" is the median share of the machine's CPU capacity that processes other than the "
                 "client and the two servers used during the measurement (other sessions' builds and tests).")
    wl = rows.get("write_limit", {})
    if wl.get("bulk_only_docs_per_second"):
        lines.append("The write limits send stored bulk requests of %s documents and include creating the destination "
                     "indices, as every contender does; one stream's bulk requests alone ran at %.0f docs/s." %
                     (s.get("limit_batch", s["batch_size"]), wl["bulk_only_docs_per_second"]))
    lines.append("Machine: %s cores (%s), %s GB; load average %s at the start, %s at the end (other work shares "
                 "the machine)." % (mach.get("cores"), mach.get("cpu", "?"), mach.get("memory_gb", "?"),
                                    " / ".join("%.1f" % x for x in mach["load_average_start"]),
                                    " / ".join("%.1f" % x for x in mach["load_average_end"])))
    if summary["failures"]:
        lines += ["", "**Failures** (their runs do not count):"]
        lines += ["- " + failure.splitlines()[0] for failure in summary["failures"]]
    return lines


# ---- chart -------------------------------------------------------------------

COLORS = {"migrate_jobs2": "#1a5a8f", "migrate": "#2b7bba", "baseline": "#8fb8dc", "elasticdump": "#e08a2c",
          "elasticdump2": "#f0b070", "reindex": "#7a5195", "reindex2": "#a889bd", "python_copy": "#a0a0a0",
          "sequential_limit": "#3a9d5d", "cpu_ceiling": "#c0392b"}
# The read limits are left out: several times any copy's rate, they would squash the bars that matter.
CHART_ORDER = COPIES + ["cpu_ceiling", "sequential_limit", "write_limit", "write_limit2"]


def chart(summary, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = summary["rows"]
    names = [n for n in CHART_ORDER if (rows.get(n) or {}).get("docs_per_second")]
    values = [rows[n]["docs_per_second"] for n in names]
    fig, ax = plt.subplots(figsize=(10, 0.42 * len(names) + 1.6), dpi=110)
    bars = ax.barh(range(len(names)), values, color=[COLORS.get(n, "#9ccfa9") for n in names])
    label_at = []
    for n, bar in zip(names, bars):
        runs = rows[n].get("docs_per_second_all") or []
        for v in runs:
            ax.plot([v], [bar.get_y() + bar.get_height() / 2], marker="|", color="black", markersize=12)
        label_at.append(max([bar.get_width()] + runs))
    for name, style in (("sequential_limit", "--"), ("cpu_ceiling", ":")):
        if (rows.get(name) or {}).get("docs_per_second"):
            ax.axvline(rows[name]["docs_per_second"], color=COLORS[name], linestyle=style, linewidth=1)
    ax.set_yticks(range(len(names)))
    ax.set_yticklabels([rows[n]["label"] for n in names], fontsize=8)
    ax.invert_yaxis()
    for bar, value, x in zip(bars, values, label_at):
        ax.text(x, bar.get_y() + bar.get_height() / 2, "  %s" % f"{value:,.0f}", va="center", fontsize=8)
    ax.set_xlabel("documents per second (bars: median; ticks: rounds; dashed: sequential limit; dotted: CPU ceiling)")
    d = summary["data"]
    ax.set_title("Elasticsearch 2.4 -> 7 copy of %s documents (%d indices), %d round(s)" %
                 (f"{d['documents']:,}", d["indices"], summary["settings"]["rounds"]), fontsize=10)
    ax.set_xlim(0, max(label_at) * 1.18 if values else 1)
    ax.grid(axis="x", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def publish(summary, out_dir, readme_path):
    table = markdown(summary)
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump(summary, f, indent=1)
        f.write("\n")
    chart(summary, os.path.join(out_dir, "throughput.png"))
    if readme_path and os.path.exists(readme_path):
        text = open(readme_path).read()
        begin, end = "<!-- results:begin -->", "<!-- results:end -->"
        if begin in text and end in text:
            head, rest = text.split(begin, 1)
            _, tail_text = rest.split(end, 1)
            text = head + begin + "\n" + table + "\n![throughput](throughput.png)\n" + end + tail_text
            with open(readme_path, "w") as f:
                f.write(text)
    return table
