// The orvanwl-sweep page: reads the sweep's summary from #sweep-data and draws
// a chart per metric against each parameter, the 95 % intervals as bars.
(function () {
  "use strict";
  const doc = JSON.parse(document.getElementById("sweep-data").textContent);
  const colors = ["#0969da", "#d4551a", "#1a7f37", "#8250df", "#cf222e", "#9a6700", "#1b7c83", "#bf3989"];

  function el(tag, attrs, text) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function label(v) { return typeof v === "string" ? v : JSON.stringify(v); }
  function num(v, half) {
    if (v === null || v === undefined) return "-";
    if (half) {
      const d = Math.min(6, Math.max(0, 1 - Math.floor(Math.log10(half))));
      return v.toFixed(d) + " ± " + half.toFixed(d);
    }
    return Number(v.toPrecision(6)).toString();
  }
  function metricTitle(m) { return m.name + (m.unit ? " (" + m.unit + ")" : ""); }

  // The figures: runs, runner, seeds.
  const figures = el("table", {class: "figures"});
  const r = doc.runs;
  for (const [k, v] of [
    ["runs", r.total + ": " + r.passed + " passed, " + r.failed + " failed an expectation, " +
             r.notFinished + " not finished, " + r.missing + " not run"],
    ["points", doc.points.length + " (" + doc.combine + " of " + doc.parameters.map(p => p.name).join(", ") + ")"],
    ["seeds", doc.seeds.length + " per point"],
    ["runner", doc.runner]]) {
    const tr = el("tr");
    tr.append(el("td", {}, k), el("td", {}, v));
    figures.append(tr);
  }
  document.getElementById("figures").append(figures);

  // Error bars: a vertical line from each point's interval low to its high.
  const intervals = {
    id: "intervals",
    afterDatasetsDraw(chart) {
      const ctx = chart.ctx;
      chart.data.datasets.forEach((ds, i) => {
        const meta = chart.getDatasetMeta(i);
        if (meta.hidden) return;
        ctx.save();
        ctx.strokeStyle = ds.borderColor;
        ctx.lineWidth = 1.5;
        meta.data.forEach((pt, j) => {
          const ci = ds.intervals[j];
          if (!ci) return;
          const y0 = chart.scales.y.getPixelForValue(ci[0]);
          const y1 = chart.scales.y.getPixelForValue(ci[1]);
          ctx.beginPath();
          ctx.moveTo(pt.x, y0); ctx.lineTo(pt.x, y1);
          ctx.moveTo(pt.x - 4, y0); ctx.lineTo(pt.x + 4, y0);
          ctx.moveTo(pt.x - 4, y1); ctx.lineTo(pt.x + 4, y1);
          ctx.stroke();
        });
        ctx.restore();
      });
    }
  };

  function chartOf(metric, param) {
    const others = doc.parameters.filter(p => p.name !== param.name);
    const numeric = param.values.every(v => typeof v === "number");
    const groups = new Map();
    for (const pt of doc.points) {
      const key = others.map(o => o.name + "=" + label(pt.parameters[o.name])).join(", ");
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(pt);
    }
    let lo = Infinity, hi = -Infinity;
    const datasets = [...groups.entries()].map(([key, pts], i) => {
      const color = colors[i % colors.length];
      const data = [], ints = [];
      for (const pt of pts) {
        const s = pt.metrics[metric.name];
        if (s.mean === null) continue;
        const x = numeric ? pt.parameters[param.name] : label(pt.parameters[param.name]);
        data.push({x: x, y: s.mean});
        ints.push(s.ci95);
        for (const y of s.ci95 || [s.mean]) { lo = Math.min(lo, y); hi = Math.max(hi, y); }
      }
      return {label: key || metric.name, data: data, intervals: ints, borderColor: color,
              backgroundColor: color, showLine: true, pointRadius: 3, tension: 0};
    });
    const box = el("div", {class: "chart"});
    box.append(el("h3", {}, metricTitle(metric) + " against " + param.name));
    const canvas = el("canvas");
    box.append(canvas);
    document.getElementById("charts").append(box);
    if (typeof Chart === "undefined") return;
    new Chart(canvas, {
      type: "scatter",
      data: {datasets: datasets, labels: numeric ? undefined : param.values.map(label)},
      options: {
        animation: false, responsive: true, maintainAspectRatio: false,
        plugins: {legend: {display: groups.size > 1}},
        scales: {
          x: numeric ? {type: "linear", title: {display: true, text: param.name}}
                     : {type: "category", labels: param.values.map(label), title: {display: true, text: param.name}},
          y: {suggestedMin: lo, suggestedMax: hi, grace: "5%", title: {display: true, text: metricTitle(metric)}}
        }
      },
      plugins: [intervals]
    });
  }
  for (const m of doc.metrics) for (const p of doc.parameters) chartOf(m, p);

  // Every point's figures.
  const table = el("table");
  const head = el("tr");
  head.append(el("th", {}, "#"));
  for (const p of doc.parameters) head.append(el("th", {}, p.name));
  for (const m of doc.metrics) head.append(el("th", {}, metricTitle(m)));
  for (const m of doc.metrics) head.append(el("th", {}, m.name + " min / median / max"));
  head.append(el("th", {}, "runs"));
  table.append(head);
  for (const pt of doc.points) {
    const tr = el("tr");
    tr.append(el("td", {}, String(pt.index + 1)));
    for (const p of doc.parameters) tr.append(el("td", {}, label(pt.parameters[p.name])));
    for (const m of doc.metrics) {
      const s = pt.metrics[m.name];
      tr.append(el("td", {}, num(s.mean, s.ci95 ? (s.ci95[1] - s.ci95[0]) / 2 : null)));
    }
    for (const m of doc.metrics) {
      const s = pt.metrics[m.name];
      tr.append(el("td", {}, [s.min, s.median, s.max].map(v => num(v)).join(" / ")));
    }
    const bad = pt.runs.notFinished + pt.runs.missing;
    tr.append(el("td", bad ? {class: "bad"} : {}, pt.runs.finished + (bad ? " (+" + bad + " not done)" : "")));
    table.append(tr);
  }
  const wrap = el("div", {class: "points"});
  wrap.append(table);
  document.getElementById("points").append(wrap);

  if (doc.unfinished.length) {
    const u = document.getElementById("unfinished");
    u.append(el("h2", {}, "Runs that did not finish"));
    const list = el("ul");
    for (const f of doc.unfinished) {
      const li = el("li");
      li.append(document.createTextNode("point " + (f.point + 1) + ", seed " + f.seed + ": " + f.status + " "));
      li.append(el("a", {href: f.output}, f.output));
      list.append(li);
    }
    u.append(list);
  }
})();
