"""index.html: one self-contained page, Chart.js and the data inline."""

import html
import json
import os

PAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "page")
# The look the run report has: its page's shared part.
BASE_CSS = os.path.join(os.path.dirname(os.path.dirname(PAGE)), "orvanwl-sim", "report", "html", "base.css")
CHART_JS = os.environ.get("ORVANWL_CHART_JS", "/usr/share/javascript/chart.js/chart.min.js")


def _read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def _script(text):
    # A script element ends at the first "</script": none may be inside.
    return text.replace("</", "<\\/")


def render(doc):
    try:
        chart = _read(CHART_JS)
    except OSError:
        chart = None
    css = _read(BASE_CSS) + _read(os.path.join(PAGE, "sweep.css"))
    js = _read(os.path.join(PAGE, "sweep.js"))
    title = html.escape(doc["sweep"])
    missing = "" if chart else (
        '<p class="warning">The charts need Chart.js, not found at ' + html.escape(CHART_JS)
        + ": apt-get install libjs-chart.js and run the sweep again (the tables below hold every figure).</p>")
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}: orvanwl sweep</title>
<style>
{css}</style>
</head>
<body>
<main>
<h1>{title}</h1>
<p class="description">{html.escape(doc["description"])}</p>
<div id="figures"></div>
{missing}
<h2>Charts</h2>
<p class="muted">Each metric against each parameter: the mean of the seeds' runs, and its 95 % confidence interval (Student's t) drawn as a bar; one line per value of the other parameters.</p>
<div class="charts" id="charts"></div>
<h2>Points</h2>
<div id="points"></div>
<div id="unfinished"></div>
</main>
<script type="application/json" id="sweep-data">{_script(json.dumps(doc, ensure_ascii=False))}</script>
{"<script>" + _script(chart) + "</script>" if chart else ""}
<script>
{_script(js)}</script>
</body>
</html>
"""
