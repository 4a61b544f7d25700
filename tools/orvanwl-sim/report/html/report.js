// The orvanwl-sim report page: draws one run's summary (the --json summary
// with a "page" member: the network and the ladder windows) with Chart.js.
// Each piece takes the part of the data it shows and an element to draw in,
// so that a page of several runs can use them as they are.
"use strict";

const OrvanwlReport = (() => {
  const SVG = "http://www.w3.org/2000/svg";
  const COLOURS = ["#2563eb", "#d97706", "#16a34a", "#9333ea", "#dc2626", "#0891b2", "#65a30d",
                   "#db2777", "#475569", "#ca8a04"];
  const AIR_KINDS = [["data", "data", "#2563eb"], ["ack", "ACK", "#16a34a"],
                     ["rtsCts", "RTS/CTS", "#9333ea"], ["management", "management", "#d97706"],
                     ["beacon", "beacons", "#0891b2"], ["damaged", "damaged / collided", "#dc2626"]];
  // The timeline's kinds of event, by what its words say.
  const EVENT_KINDS = [
    ["fault", (e) => /^fault\b/.test(e.event)],
    ["reset", (e) => /reset|hang/.test(e.event)],
    ["utility", (e) => /^(query|set) OID/.test(e.event)],
    ["connection", (e) => /connected|associat|authenticat|joining|scan|start(ed)? |merg|BSS/.test(e.event)],
    ["adapter", (e) => /^(initializ|adapter up|halted|firmware)/.test(e.event)],
    ["air", (e) => e.adapter === "air"],
    ["run", (e) => e.adapter === "run"],
  ];
  const SIFS = 10, SLOT = 20, DIFS = SIFS + 2 * SLOT;

  const charts = {};  // by name; "air" is one chart per radio
  let marker = null;  // world time in seconds the time charts mark

  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes || {})) {
      if (k === "class") node.className = v;
      else if (k.startsWith("on")) node.addEventListener(k.slice(2), v);
      else node.setAttribute(k, v);
    }
    for (const c of children) node.append(c);
    return node;
  }
  function svg(tag, attributes, text) {
    const node = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attributes || {})) node.setAttribute(k, v);
    if (text !== undefined) node.textContent = text;
    return node;
  }
  const seconds = (us) => (us / 1e6).toFixed(6);
  function eventKind(e) {
    for (const [kind, test] of EVENT_KINDS) if (test(e)) return kind;
    return "other";
  }

  // A vertical line at the marked time on every chart whose x axis is world time.
  const markerPlugin = {
    id: "orvanwlMarker",
    afterDatasetsDraw(chart) {
      if (marker === null || !chart.options.plugins.orvanwlMarker?.time) return;
      const x = chart.scales.x.getPixelForValue(marker);
      const { top, bottom } = chart.chartArea;
      if (x < chart.chartArea.left || x > chart.chartArea.right) return;
      const ctx = chart.ctx;
      ctx.save();
      ctx.strokeStyle = "#d4551a";
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, bottom);
      ctx.stroke();
      ctx.restore();
    },
  };

  function timeChart(canvas, title, yTitle, datasets, { stacked = false, max, scales = {} } = {}) {
    return new Chart(canvas, {
      type: "line",
      data: { datasets },
      options: {
        animation: false,
        parsing: false,
        normalized: true,
        responsive: true,
        maintainAspectRatio: false,
        elements: { point: { radius: 0 }, line: { borderWidth: 1.5 } },
        interaction: { mode: "nearest", axis: "x", intersect: false },
        scales: {
          x: { type: "linear", title: { display: true, text: "world time (s)" } },
          y: { stacked, beginAtZero: true, max, title: { display: true, text: yTitle } },
          ...scales,
        },
        plugins: { title: { display: true, text: title }, orvanwlMarker: { time: true },
                   legend: { labels: { boxWidth: 12 } } },
      },
    });
  }

  const points = (series, values, scale = 1) =>
    values.map((v, i) => ({ x: (i * series.intervalUs) / 1e6, y: v === null ? null : v * scale }));
  const total = (values) => values.reduce((a, b) => a + b, 0);

  // Throughput per flow, kbit/s per interval; each dataset also carries its frames.
  function throughputChart(canvas, series) {
    const kbps = 8 * 1000 / series.intervalUs;
    const datasets = series.flows.map((f, i) => ({
      label: `${f.name} (${total(f.frames)} frames)`,
      data: points(series, f.bytes, kbps),
      frames: f.frames,
      bytes: f.bytes,
      borderColor: COLOURS[i % COLOURS.length],
      backgroundColor: COLOURS[i % COLOURS.length],
      stepped: "before",
    }));
    return timeChart(canvas, `throughput per flow (kbit/s over ${series.intervalUs / 1000} ms)`,
                     "kbit/s", datasets);
  }

  // The share of each interval's air time a radio took, by kind of frame (stacked).
  function airChart(canvas, series, radio) {
    const share = 100 / series.intervalUs;
    const datasets = AIR_KINDS.map(([key, label, colour]) => ({
      label,
      kind: key,
      airUs: radio.airUs[key],
      data: points(series, radio.airUs[key], share),
      borderColor: colour,
      backgroundColor: colour + "99",
      fill: true,
      stepped: "before",
    }));
    return timeChart(canvas, `${radio.adapter}: air time (% of each interval)`, "%", datasets,
                     { stacked: true });
  }

  function retriesChart(canvas, series) {
    const datasets = [];
    series.radios.forEach((r, i) => {
      if (total(r.retries) + total(r.damagedFrames) === 0 && r.adapter === "other") return;
      const colour = COLOURS[i % COLOURS.length];
      datasets.push({ label: `${r.adapter} retries`, radio: r.adapter, field: "retries",
                      data: points(series, r.retries), borderColor: colour,
                      backgroundColor: colour, stepped: "before" });
      datasets.push({ label: `${r.adapter} damaged`, radio: r.adapter, field: "damagedFrames",
                      data: points(series, r.damagedFrames), borderColor: colour,
                      backgroundColor: colour, borderDash: [5, 3], stepped: "before" });
    });
    return timeChart(canvas, "retries and damaged (collided) frames per interval", "frames",
                     datasets);
  }

  function queueChart(canvas, series) {
    const datasets = [];
    series.adapters.forEach((a, i) => {
      const colour = COLOURS[i % COLOURS.length];
      datasets.push({ label: `${a.name} send queue (most)`, adapter: a.name,
                      data: points(series, a.sendQueueMax), borderColor: colour,
                      backgroundColor: colour, stepped: "before" });
      if (total(a.resets) > 0)
        datasets.push({ label: `${a.name} resets`, adapter: a.name, type: "scatter",
                        data: a.resets.flatMap((n, j) => n ? [{ x: (j * series.intervalUs) / 1e6, y: n }] : []),
                        yAxisID: "resets", borderColor: "#cf222e", backgroundColor: "#cf222e",
                        pointRadius: 5, pointStyle: "triangle" });
    });
    const resets = { axis: "y", position: "right", beginAtZero: true, title: { display: true, text: "resets" },
                     grid: { drawOnChartArea: false }, ticks: { precision: 0 } };
    return timeChart(canvas, "the driver's send queue (packets it holds) and resets", "packets",
                     datasets, { scales: { resets } });
  }

  // The delay distribution per flow: the share of frames delivered within each delay.
  function delayChart(canvas, series) {
    const datasets = series.flows.filter((f) => f.delayHistogram.length).map((f, i) => {
      const count = total(f.delayHistogram.map(([, n]) => n));
      let seen = 0;
      // From 0 at the first bin, so that the first step is drawn.
      const data = [{ x: f.delayHistogram[0][0] / 1000, y: 0 }, ...f.delayHistogram.map(([upper, n]) => {
        seen += n;
        return { x: upper / 1000, y: seen / count };
      })];
      return { label: `${f.name} (${count} frames)`, data, count,
               borderColor: COLOURS[i % COLOURS.length],
               backgroundColor: COLOURS[i % COLOURS.length], stepped: "before" };
    });
    return new Chart(canvas, {
      type: "line",
      data: { datasets },
      options: {
        animation: false, parsing: false, responsive: true, maintainAspectRatio: false,
        elements: { point: { radius: 0 } },
        scales: { x: { type: "logarithmic", title: { display: true, text: "delay (ms; round trip for echoes)" } },
                  y: { min: 0, max: 1, title: { display: true, text: "share of frames" } } },
        plugins: { title: { display: true, text: "delay distribution per flow (CDF)" },
                   legend: { labels: { boxWidth: 12 } } },
      },
    });
  }

  function runPanel(data) {
    const result = data.passed ? "pass" : data.interrupted ? `interrupted (${data.interrupted})`
                 : data.aborted ? `stopped: ${data.aborted}` : "FAIL";
    const rows = [["scenario", data.scenario], ["file", data.file], ["seed", String(data.seed)],
                  ["build", `${data.build} driver`],
                  ["world time", `${data.worldSeconds.toFixed(6)} s`],
                  ["wall time", `${data.wall.seconds.toFixed(3)} s (${data.wall.worldPerWall.toFixed(1)} times real time)`],
                  ["result", result]];
    const table = el("table", { class: "figures", id: "run" });
    for (const [k, v] of rows) table.append(el("tr", {}, el("td", {}, k), el("td", {}, v)));
    const exp = el("table", { id: "expectations" },
                   el("tr", {}, el("th", {}, "verdict"), el("th", {}, "expectation"), el("th", {}, "found")));
    for (const e of data.expectations) {
      const [cls, word] = !e.reached ? ["unreached", "not reached"] : e.passed ? ["pass", "pass"] : ["fail", "FAIL"];
      exp.append(el("tr", {}, el("td", {}, el("span", { class: `verdict ${cls}` }, word)),
                    el("td", {}, e.expectation), el("td", {}, e.found)));
    }
    return el("section", {}, table, el("h3", {}, "expectations"),
              data.expectations.length ? exp : el("p", { class: "note" }, "none"));
  }

  // The adapters as a drawing: access points in the middle, stations around,
  // a line from each station to the BSS it ended associated with, hidden pairs dashed.
  function networkDrawing(network, adapters) {
    const width = 520, height = 280, cx = width / 2, cy = height / 2;
    const drawing = svg("svg", { viewBox: `0 0 ${width} ${height}`, id: "network-drawing" });
    const byAddress = new Map(network.adapters.map((a) => [a.address, a]));
    const summary = new Map(adapters.map((a) => [a.name, a]));
    const role = (a) => a.networkType === 10 ? "access point" : a.networkType === 1 ? "independent"
                      : a.networkType === undefined || a.networkType === null ? "not up" : "station";
    const aps = network.adapters.filter((a) => role(a) === "access point");
    const others = network.adapters.filter((a) => role(a) !== "access point");
    const at = new Map();
    aps.forEach((a, i) => at.set(a.name, [cx + (i - (aps.length - 1) / 2) * 140, cy]));
    others.forEach((a, i) => {
      const angle = (2 * Math.PI * i) / Math.max(1, others.length) - Math.PI / 2;
      at.set(a.name, [cx + Math.cos(angle) * (aps.length ? 200 : 150), cy + Math.sin(angle) * 100]);
    });
    const lines = svg("g");
    for (const a of network.adapters) {
      const s = summary.get(a.name);
      if (!s || !s.bssid || s.state !== "connected" || role(a) === "independent") continue;
      const ap = byAddress.get(s.bssid);
      const [x1, y1] = at.get(a.name);
      if (ap && ap.name !== a.name) {
        const [x2, y2] = at.get(ap.name);
        lines.append(svg("line", { x1, y1, x2, y2, stroke: "#2563eb", "stroke-width": 2, class: "association",
                                   "data-from": a.name, "data-to": ap.name }));
        lines.append(svg("text", { x: (x1 + x2) / 2 + 4, y: (y1 + y2) / 2 - 4, fill: "#5b6673",
                                   "font-size": 11 }, `ch ${s.channel}`));
      }
    }
    for (const [a, b] of network.hidden) {
      if (!at.has(a) || !at.has(b)) continue;
      const [x1, y1] = at.get(a), [x2, y2] = at.get(b);
      lines.append(svg("line", { x1, y1, x2, y2, stroke: "#cf222e", "stroke-width": 2,
                                 "stroke-dasharray": "6 4", class: "hidden-pair" }));
      lines.append(svg("text", { x: (x1 + x2) / 2, y: (y1 + y2) / 2 + 14, fill: "#cf222e",
                                 "font-size": 11, "text-anchor": "middle" }, "hidden"));
    }
    // Members of one independent network: a ring through them, with the channel.
    const ibss = new Map();
    for (const a of network.adapters) {
      const s = summary.get(a.name);
      if (role(a) === "independent" && s && s.bssid && s.state === "connected")
        ibss.set(s.bssid, [...(ibss.get(s.bssid) || []), a.name]);
    }
    for (const [bssid, members] of ibss) {
      for (let i = 0; i + 1 < members.length || (members.length > 2 && i < members.length); ++i) {
        const a = members[i], b = members[(i + 1) % members.length];
        if (a === b) continue;
        const [x1, y1] = at.get(a), [x2, y2] = at.get(b);
        lines.append(svg("line", { x1, y1, x2, y2, stroke: "#16a34a", "stroke-width": 2, class: "association",
                                   "data-from": a, "data-to": b }));
        lines.append(svg("text", { x: (x1 + x2) / 2 + 4, y: (y1 + y2) / 2 - 4, fill: "#5b6673", "font-size": 11 },
                         `IBSS ${bssid}, ch ${summary.get(a).channel}`));
      }
    }
    drawing.append(lines);
    for (const a of network.adapters) {
      const [x, y] = at.get(a.name);
      const s = summary.get(a.name) || {};
      const r = role(a);
      const g = svg("g", { class: "adapter", "data-name": a.name });
      g.append(svg(r === "access point" ? "rect" : "circle",
                   r === "access point" ? { x: x - 22, y: y - 16, width: 44, height: 32, rx: 5, fill: "#fde9dc", stroke: "#d4551a" }
                                        : { cx: x, cy: y, r: 18, fill: s.state === "connected" ? "#dbeafe" : "#eee", stroke: "#2563eb" }));
      g.append(svg("text", { x, y: y + 4, "text-anchor": "middle", "font-size": 12, "font-weight": 600 }, a.name));
      g.append(svg("text", { x, y: y + 32, "text-anchor": "middle", "font-size": 10, fill: "#5b6673" },
                   `${r}${s.ssid ? ` "${s.ssid}"` : ""}`));
      g.append(svg("title", {}, `${a.name}: ${r}, ${a.address}, host ${a.host}, ${s.state || ""}`));
      drawing.append(g);
    }
    return drawing;
  }

  // The timeline as a table, filtered by adapter and kind; a row marks its time on the charts.
  function timelineTable(timeline, onChoose) {
    const adapters = [...new Set(timeline.map((e) => e.adapter))];
    const kinds = [...new Set(timeline.map(eventKind))];
    const adapterSelect = el("select", { id: "timeline-adapter" }, el("option", { value: "" }, "all adapters"),
                             ...adapters.map((a) => el("option", { value: a }, a)));
    const kindSelect = el("select", { id: "timeline-kind" }, el("option", { value: "" }, "all kinds"),
                          ...kinds.map((k) => el("option", { value: k }, k)));
    const body = el("tbody");
    timeline.forEach((e, i) => {
      const text = e.detail ? [e.event, ...e.detail].join("\n") : e.event;
      const row = el("tr", { "data-adapter": e.adapter, "data-kind": eventKind(e), "data-time-us": e.time_us,
                             "data-index": i },
                     el("td", { class: "time" }, seconds(e.time_us)), el("td", {}, e.adapter), el("td", {}, text));
      row.addEventListener("click", () => {
        for (const r of body.querySelectorAll("tr.chosen")) r.classList.remove("chosen");
        row.classList.add("chosen");
        onChoose(e);
      });
      body.append(row);
    });
    const filter = () => {
      for (const row of body.rows) {
        const show = (!adapterSelect.value || row.dataset.adapter === adapterSelect.value) &&
                     (!kindSelect.value || row.dataset.kind === kindSelect.value);
        row.hidden = !show;
      }
    };
    adapterSelect.addEventListener("change", filter);
    kindSelect.addEventListener("change", filter);
    return el("div", {}, el("div", { class: "controls" }, el("label", {}, "adapter ", adapterSelect),
                           el("label", {}, "kind ", kindSelect),
                           el("span", { class: "note" }, "click a row to mark its time on the charts")),
              el("div", { class: "timeline" }, el("table", { id: "timeline" }, body)));
  }

  // What the air was doing between two frames, in the DCF's terms.
  function gapText(gap, next) {
    if (gap < 0) return `overlaps the frame before by ${-gap} µs`;
    if (gap === SIFS) return "SIFS 10 µs";
    if (gap === DIFS) return "DIFS 50 µs";
    if (gap > DIFS && (gap - DIFS) % SLOT === 0) return `DIFS + back-off ${(gap - DIFS) / SLOT} slots (${gap} µs)`;
    if (gap < DIFS && (next.kind === "ACK" || next.kind === "CTS")) return `SIFS ${gap} µs`;
    return `idle ${gap} µs`;
  }

  // One window of frames as a ladder: a lane per adapter, an arrow per frame
  // from its sender to whom it was for, the gaps between frames written
  // between them, and the driver's events beside them.
  function ladderDrawing(window, lanes, timeline) {
    const names = [...lanes];
    for (const f of window.frames) for (const n of [f.from, f.to]) if (n && n !== "broadcast" && !names.includes(n)) names.push(n);
    const laneX = (n) => 90 + names.indexOf(n) * 150;
    const side = 90 + names.length * 150;  // where the times, gaps and the driver's events go
    const width = side + 1000;
    const events = timeline.filter((e) => e.time_us >= window.fromUs && e.time_us <= window.toUs);
    const rows = [...window.frames.map((f) => ({ t: f.startUs, frame: f })),
                  ...events.map((e) => ({ t: e.time_us, event: e }))].sort((a, b) => a.t - b.t);
    const rowHeight = 34;
    const height = 40 + rows.length * rowHeight + 20;
    const drawing = svg("svg", { width, height, id: "ladder-drawing", "data-from-us": window.fromUs, "data-to-us": window.toUs });
    const defs = svg("defs");
    const head = svg("marker", { id: "arrow", viewBox: "0 0 10 10", refX: 10, refY: 5, markerWidth: 7, markerHeight: 7, orient: "auto-start-reverse" });
    head.append(svg("path", { d: "M0,0 L10,5 L0,10 z", fill: "#2563eb" }));
    defs.append(head);
    drawing.append(defs);
    for (const n of names) {
      drawing.append(svg("text", { x: laneX(n), y: 16, "text-anchor": "middle", "font-weight": 700 }, n));
      drawing.append(svg("line", { x1: laneX(n), y1: 24, x2: laneX(n), y2: height - 10, class: "lane" }));
    }
    let previous = null;
    let y = 40;
    for (const row of rows) {
      if (row.event) {
        const e = row.event;
        const x = names.includes(e.adapter) ? laneX(e.adapter) : 20;
        drawing.append(svg("circle", { cx: x, cy: y, r: 4, class: "event" }));
        drawing.append(svg("text", { x: side, y: y + 4, class: "event driver-event",
                                     "data-time-us": e.time_us },
                           `${seconds(e.time_us)} ${e.adapter}: ${e.event}`));
        y += rowHeight;
        continue;
      }
      const f = row.frame;
      if (previous && previous.channel === f.channel)
        drawing.append(svg("text", { x: side, y: y - 12, class: "gap" }, gapText(f.startUs - previous.endUs, f)));
      previous = f;
      const x1 = laneX(f.from);
      const targets = f.to === "broadcast" ? names.filter((n) => n !== f.from) : names.includes(f.to) ? [f.to] : [];
      const cls = `frame${f.kind === "ACK" ? " ack" : ""}${f.damaged ? " damaged" : ""}`;
      const g = svg("g", { class: "ladder-frame", "data-end-us": f.endUs, "data-start-us": f.startUs,
                           "data-from": f.from, "data-to": f.to, "data-kind": f.kind });
      const far = targets.length ? targets.reduce((a, b) => Math.abs(laneX(b) - x1) > Math.abs(laneX(a) - x1) ? b : a) : null;
      const x2 = far ? laneX(far) : x1 + 40;
      g.append(svg("line", { x1, y1: y, x2, y2: y + 8, class: cls, "marker-end": "url(#arrow)" }));
      for (const t of targets) if (t !== far) g.append(svg("circle", { cx: laneX(t), cy: y + 8 * (laneX(t) - x1) / (x2 - x1), r: 2.5, fill: "#2563eb" }));
      const label = `${f.kind}${f.sequence !== undefined ? ` #${f.sequence}` : ""}${f.retry ? " retry" : ""}${f.damaged ? " DAMAGED" : ""} ${f.bytes} B, ${f.endUs - f.startUs} µs`;
      g.append(svg("text", { x: Math.min(x1, x2) + 6, y: y - 3 }, label));
      g.append(svg("text", { x: side, y: y + 4, fill: "#5b6673" },
                   `${seconds(f.startUs)} → ${seconds(f.endUs)}, channel ${f.channel}`));
      g.append(svg("title", {}, `heard by ${f.heardBy.join(", ") || "nobody"}; channel ${f.channel}`));
      drawing.append(g);
      y += rowHeight;
    }
    return drawing;
  }

  function ladderPanel(page, data) {
    const lanes = page.network.adapters.map((a) => a.name);
    const holder = el("div", { class: "ladder", id: "ladder" });
    const select = el("select", { id: "ladder-window" },
                      ...page.ladders.map((w, i) => el("option", { value: i },
                        `${seconds(w.fromUs)} – ${seconds(w.toUs)} s: ${w.frames.length} frames${w.cut ? " (cut)" : ""}, ${w.why}`)));
    const show = (i) => {
      holder.replaceChildren();
      const w = page.ladders[i];
      if (!w) return;
      select.value = String(i);
      holder.append(ladderDrawing(w, lanes, data.timeline));
    };
    select.addEventListener("change", () => show(Number(select.value)));
    show(Math.max(0, page.ladders.findIndex((w) => w.frames.length > 0)));
    return { element: el("div", {}, el("div", { class: "controls" }, el("label", {}, "window ", select)),
                         page.ladders.length ? holder : el("p", { class: "note" }, "no window holds frames")),
             show };
  }

  // The summary leaves out columns that are zero throughout: here they are zeros again.
  function fullSeries(series) {
    const zeros = () => new Array(series.count).fill(0);
    const nulls = () => new Array(series.count).fill(null);
    const filled = (o, names, make) => {
      for (const n of names) if (!o[n]) o[n] = make();
    };
    const s = structuredClone(series);
    for (const f of s.flows) {
      filled(f, ["frames", "bytes"], zeros);
      filled(f, ["delayMinUs", "delayMedianUs", "delayMaxUs"], nulls);
    }
    for (const r of s.radios) {
      filled(r.airUs, AIR_KINDS.map(([k]) => k), zeros);
      filled(r, ["retries", "damagedFrames"], zeros);
    }
    for (const a of s.adapters) filled(a, ["sendQueueMax", "sendQueueEnd", "resets"], zeros);
    return s;
  }

  function setMarker(timeSeconds) {
    marker = timeSeconds;
    for (const chart of Object.values(charts).flat()) chart.draw();
  }

  function render(root, data) {
    Chart.register(markerPlugin);
    const series = fullSeries(data.series);
    const page = data.page;
    root.append(el("h1", {}, `orvanwl-sim: ${data.scenario}`));
    const networkBox = el("section", { class: "network" }, networkDrawing(page.network, data.adapters));
    root.append(el("div", { class: "top" }, el("div", {}, el("h2", {}, "the run"), runPanel(data)),
                   el("div", {}, el("h2", {}, "the network"), networkBox)));

    root.append(el("h2", {}, "over time"));
    const grid = el("div", { class: "charts" });
    root.append(grid);
    const canvas = (id) => {
      const c = el("canvas", { id });
      grid.append(el("div", { class: "chart" }, c));
      return c;
    };
    charts.throughput = throughputChart(canvas("chart-throughput"), series);
    charts.delay = delayChart(canvas("chart-delay"), series);
    charts.retries = retriesChart(canvas("chart-retries"), series);
    charts.queue = queueChart(canvas("chart-queue"), series);
    root.append(el("h3", {}, "air time per radio, by kind of frame"));
    const airs = el("div", { class: "airs" });
    root.append(airs);
    charts.air = series.radios.filter((r) => r.adapter !== "other" || AIR_KINDS.some(([k]) => total(r.airUs[k]) > 0))
      .map((r) => {
        const c = el("canvas", { id: `chart-air-${r.adapter}`, "data-radio": r.adapter });
        airs.append(el("div", { class: "chart" }, c));
        return airChart(c, series, r);
      });
    root.append(el("p", { class: "note" },
      `intervals of ${series.intervalUs / 1000} ms` +
      (series.intervalUs !== series.requestedIntervalUs ? ` (${series.requestedIntervalUs / 1000} ms asked, merged to stay within ${series.cap} intervals)` : "")));

    const ladder = ladderPanel(page, data);
    root.append(el("h2", {}, "timeline"));
    root.append(timelineTable(data.timeline, (e) => {
      setMarker(e.time_us / 1e6);
      const w = page.ladders.findIndex((l) => e.time_us >= l.fromUs && e.time_us <= l.toUs);
      if (w >= 0) ladder.show(w);
    }));
    root.append(el("h2", {}, "frame exchanges"));
    root.append(el("p", { class: "note" },
      "the frames on the air in a window, as a capture has them: an arrow from the sender to the adapter it was for (dots: others that a broadcast reached), the gap before each frame in DCF terms, the driver's events beside them"));
    root.append(ladder.element);
    root.dataset.ready = "true";
  }

  return { render, charts, setMarker, marked: () => marker, eventKind, fullSeries, throughputChart, delayChart, airChart, retriesChart,
           queueChart, networkDrawing, timelineTable, ladderDrawing, runPanel };
})();
