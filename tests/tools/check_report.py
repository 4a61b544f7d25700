#!/usr/bin/python3
"""Opens orvanwl-sim's HTML report of each scenario in headless Chromium and
checks what a reader sees against the run's JSON summary and its capture.

    check_report.py PROGRAM SCENARIO... [--keep DIR]

For each scenario (one browser for all of them): the page loads with no
console error and asks for nothing over the network; each chart holds the
series the summary holds, with the same totals (delivered frames per flow);
the timeline's adapter filter shows only that adapter's lines, and a row
clicked marks its time on the charts and opens its ladder window; the ladder of
a window shows the frames the capture has in it (read with tshark); a
screenshot is written and is not blank. Everything it makes (the runs'
files, the browser's profile) is in a temporary directory removed at the
end, and the browser is always ended; --keep DIR copies the screenshots there.

Exits 77 (skipped) when Chromium, chromedriver, Selenium (Debian: chromium,
chromium-driver, python3-selenium) or tshark is missing."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    skip("the Python module selenium is missing (apt-get install python3-selenium; "
         "run with /usr/bin/python3)")
for tool, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
    if not os.access(tool, os.X_OK):
        skip(f"{tool} is missing (apt-get install {package})")
if not shutil.which("tshark"):
    skip("tshark is missing (apt-get install tshark)")

args = sys.argv[1:]
keep = None
if "--keep" in args:
    at = args.index("--keep")
    keep = args[at + 1]
    del args[at:at + 2]
program, *scenarios = args

failures = []


def check(what, ok, detail=""):
    print(f"{'ok  ' if ok else 'FAIL'}  {what}" + ("" if ok or not detail else f": {detail}"))
    if not ok:
        failures.append(what)


def png_is_blank(data):
    """Whether a PNG holds one colour only: its rows, unfiltered, all alike."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return True
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width = struct.unpack(">I", body[:4])[0]
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    # Distinct byte values past the filter bytes: a blank page has a handful.
    return len(set(raw[1:1 + width * 4 * 200])) < 16 and len(set(raw[::97])) < 16


def column(holder, name, count):
    values = holder.get(name)
    return values if values is not None else [0] * count


def tshark_frames(pcap, start_us, end_us):
    """The capture's frames that ended in [start_us, end_us]: end time and subtype."""
    out = subprocess.run(["tshark", "-r", pcap, "-T", "fields", "-e", "frame.time_epoch",
                          "-e", "wlan.fc.type_subtype"],
                         capture_output=True, text=True, check=True).stdout
    frames = []
    for line in out.splitlines():
        epoch, subtype = (line.split("\t") + [""])[:2]
        t = round(float(epoch) * 1e6)
        if start_us <= t <= end_us:
            frames.append((t, int(subtype, 0) if subtype else None))
    return frames


# The capture's type/subtype numbers (type << 4 | subtype) of the ladder's kinds.
SUBTYPES = {"Association Request": 0x00, "Association Response": 0x01,
            "Reassociation Request": 0x02, "Reassociation Response": 0x03,
            "Probe Request": 0x04, "Probe Response": 0x05, "Beacon": 0x08, "ATIM": 0x09,
            "Disassociation": 0x0a, "Authentication": 0x0b, "Deauthentication": 0x0c,
            "PS-Poll": 0x1a, "RTS": 0x1b, "CTS": 0x1c, "ACK": 0x1d, "CF-End": 0x1e,
            "Data": 0x20, "Null": 0x24}

CHART_DATA = """
const r = OrvanwlReport.charts;
const sets = (c) => c.data.datasets.map((d) => ({label: d.label, frames: d.frames, bytes: d.bytes,
  y: d.data.map((p) => p.y), kind: d.kind, airUs: d.airUs, radio: d.radio, field: d.field,
  count: d.count, adapter: d.adapter}));
return {throughput: sets(r.throughput), delay: sets(r.delay), retries: sets(r.retries),
        queue: sets(r.queue), air: r.air.map((c) => ({radio: c.canvas.dataset.radio, sets: sets(c)}))};
"""


def check_charts(name, summary, charts):
    series = summary["series"]
    n = series["count"]
    interval = series["intervalUs"]
    flows = {f["name"]: f for f in summary["traffic"]}
    for f, shown in zip(series["flows"], charts["throughput"]):
        frames = column(f, "frames", n)
        bytes_ = column(f, "bytes", n)
        check(f"{name}: throughput of {f['name']}: the summary's frames per interval",
              shown["frames"] == frames)
        check(f"{name}: throughput of {f['name']}: its frames add up to the flow's delivered "
              f"({flows[f['name']]['delivered']})",
              sum(shown["frames"]) == flows[f["name"]]["delivered"] and
              f"({flows[f['name']]['delivered']} frames)" in shown["label"], shown["label"])
        expected = [b * 8 * 1000 / interval for b in bytes_]
        check(f"{name}: throughput of {f['name']}: kbit/s from the bytes",
              all(abs(a - b) < 1e-6 for a, b in zip(shown["y"], expected)) and
              len(shown["y"]) == n)
    check(f"{name}: one throughput line per flow",
          len(charts["throughput"]) == len(series["flows"]))
    with_delays = [f for f in series["flows"] if f["delayHistogram"]]
    check(f"{name}: one delay distribution per flow that delivered",
          len(charts["delay"]) == len(with_delays))
    for f, shown in zip(with_delays, charts["delay"]):
        check(f"{name}: delay distribution of {f['name']}: all its delivered frames, ending at 1",
              shown["count"] == flows[f["name"]]["delivered"] and abs(shown["y"][-1] - 1) < 1e-9,
              f"{shown['count']} of {flows[f['name']]['delivered']}")
    radios = {r["adapter"]: r for r in series["radios"]}
    for chart in charts["air"]:
        radio = radios[chart["radio"]]
        for shown in chart["sets"]:
            want = column(radio["airUs"], shown["kind"], n)
            check(f"{name}: air time of {chart['radio']} ({shown['kind']})", shown["airUs"] == want)
    check(f"{name}: an air-time chart for every radio of the summary",
          sorted(c["radio"] for c in charts["air"]) == sorted(radios))
    for shown in charts["retries"]:
        want = column(radios[shown["radio"]], shown["field"], n)
        check(f"{name}: {shown['label']}", shown["y"] == want)
    adapters = {a["name"]: a for a in series["adapters"]}
    for shown in charts["queue"]:
        if "send queue" in shown["label"]:
            check(f"{name}: {shown['label']}",
                  shown["y"] == column(adapters[shown["adapter"]], "sendQueueMax", n))
        else:
            resets = column(adapters[shown["adapter"]], "resets", n)
            check(f"{name}: {shown['label']}: as many as the summary's",
                  sum(shown["y"]) == sum(resets) ==
                  next(a["resets"] for a in summary["adapters"] if a["name"] == shown["adapter"]))


def check_timeline(name, driver, summary):
    lines = summary["timeline"]
    adapters = sorted({e["adapter"] for e in lines})
    if len(adapters) < 2:
        return
    # The adapter with the most lines that does not have all of them.
    chosen = max(adapters, key=lambda a: sum(e["adapter"] == a for e in lines))
    Select(driver.find_element(By.ID, "timeline-adapter")).select_by_value(chosen)
    shown = driver.execute_script(
        "return [...document.querySelectorAll('#timeline tr')].filter((r) => !r.hidden)"
        ".map((r) => [r.cells[1].textContent, Number(r.dataset.timeUs)]);")
    want = [[e["adapter"], e["time_us"]] for e in lines if e["adapter"] == chosen]
    check(f"{name}: the timeline filtered to {chosen} shows its {len(want)} lines only",
          shown == want, f"{len(shown)} shown")
    Select(driver.find_element(By.ID, "timeline-adapter")).select_by_value("")
    visible = driver.execute_script(
        "return [...document.querySelectorAll('#timeline tr')].filter((r) => !r.hidden).length;")
    check(f"{name}: all {len(lines)} lines again without the filter", visible == len(lines))


def check_marker(name, driver, summary, page):
    """A timeline row, clicked, marks its time on the charts and opens its ladder window."""
    lines = summary["timeline"]
    if not lines:
        return
    index = len(lines) // 2
    driver.find_element(By.CSS_SELECTOR, f"#timeline tr[data-index='{index}']").click()
    marked = driver.execute_script("return OrvanwlReport.marked();")
    t = lines[index]["time_us"]
    check(f"{name}: a timeline row clicked marks its time ({t} us) on the charts",
          marked is not None and abs(marked * 1e6 - t) < 0.5, str(marked))
    holding = [i for i, w in enumerate(page["ladders"]) if w["fromUs"] <= t <= w["toUs"]]
    if holding:
        shown = driver.find_element(By.ID, "ladder-window").get_attribute("value")
        check(f"{name}: and opens the ladder window around it", int(shown) == holding[0], shown)


def check_ladder(name, driver, page, pcap):
    windows = page["ladders"]
    usable = [i for i, w in enumerate(windows) if len(w["frames"]) >= 2 and not w["cut"]]
    check(f"{name}: the report holds a ladder window with frames", bool(usable),
          f"{len(windows)} windows")
    if not usable:
        return
    # The busiest window that was not cut.
    index = max(usable, key=lambda i: len(windows[i]["frames"]))
    Select(driver.find_element(By.ID, "ladder-window")).select_by_value(str(index))
    drawn = driver.execute_script(
        "return [...document.querySelectorAll('#ladder-drawing .ladder-frame')]"
        ".map((g) => [Number(g.dataset.endUs), g.dataset.kind]);")
    w = windows[index]
    captured = tshark_frames(pcap, w["fromUs"], w["toUs"])
    drawn_sorted = sorted((t, SUBTYPES.get(kind, kind)) for t, kind in drawn)
    check(f"{name}: the ladder {w['fromUs']}-{w['toUs']} us draws the {len(captured)} frames "
          f"the capture has in it", drawn_sorted == sorted(captured),
          f"drawn {drawn_sorted[:6]}..., captured {sorted(captured)[:6]}...")


def main():
    work = tempfile.mkdtemp(prefix="orvanwl-report-test-")
    driver = None
    service = None
    try:
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,2000", f"--user-data-dir={work}/profile",
                     "--no-first-run", "--disable-extensions", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync"):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        service = Service(CHROMEDRIVER, log_output=os.devnull)
        driver = webdriver.Chrome(service=service, options=options)
        driver.set_page_load_timeout(60)
        for scenario in scenarios:
            name = os.path.splitext(os.path.basename(scenario))[0]
            base = os.path.join(work, name)
            run = subprocess.run([program, "--quiet", "--scenario", scenario, "--json",
                                  base + ".json", "--pcap", base + ".pcap", "--report",
                                  base + ".html"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
            if run.returncode not in (0, 1):
                check(f"{name}: the run writes its report", False,
                      f"exit {run.returncode}: {run.stderr}")
                continue
            with open(base + ".json") as f:
                summary = json.load(f)
            driver.get_log("performance")  # what came before this page
            driver.get_log("browser")
            url = "file://" + base + ".html"
            driver.get(url)
            WebDriverWait(driver, 30).until(lambda d: d.execute_script(
                "return document.getElementById('report').dataset.ready === 'true'"))
            errors = [e["message"] for e in driver.get_log("browser")
                      if e["level"] in ("SEVERE", "WARNING")]
            check(f"{name}: the page loads with no console error", not errors, "; ".join(errors))
            requests = []
            for entry in driver.get_log("performance"):
                message = json.loads(entry["message"])["message"]
                if message["method"] == "Network.requestWillBeSent":
                    params = message["params"]
                    asked = params["request"]["url"]
                    # What the page asked for, and anything at all that went out
                    # of the machine (the browser's own pages ask for chrome://).
                    # A data: URL is the page's own bytes, not a request.
                    if asked.startswith("data:"):
                        continue
                    if params.get("documentURL") == url or not asked.startswith("chrome://"):
                        requests.append(asked)
            check(f"{name}: the page asks for nothing but itself",
                  bool(requests) and set(requests) <= {url},
                  ", ".join(u for u in requests if u != url)[:300] or "no request seen")
            page = driver.execute_script(
                "return JSON.parse(document.getElementById('run-data').textContent).page;")
            check_charts(name, summary, driver.execute_script(CHART_DATA))
            check_timeline(name, driver, summary)
            check_marker(name, driver, summary, page)
            check_ladder(name, driver, page, base + ".pcap")
            shot = base + ".png"
            driver.execute_script("window.scrollTo(0, 0)")
            driver.save_screenshot(shot)
            with open(shot, "rb") as f:
                data = f.read()
            check(f"{name}: a screenshot is written and is not blank",
                  len(data) > 10000 and not png_is_blank(data), f"{len(data)} bytes")
            if keep:
                os.makedirs(keep, exist_ok=True)
                shutil.copy(shot, keep)
    finally:
        if driver is not None:
            driver.quit()
        if service is not None and service.process and service.process.poll() is None:
            service.process.kill()
        shutil.rmtree(work, ignore_errors=True)
    failed = {what.split(":")[0] for what in failures}
    print(f"{len(scenarios) - len(failed)} passed, {len(failed)} failed")
    return 1 if failures else 0


sys.exit(main())
