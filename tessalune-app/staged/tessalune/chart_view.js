// The chart editor: the chart drawn as knitters read it (the right side, an empty cell a knit, a
// dot a purl, courses numbered from the bottom, right-side rows numbered at the right and
// wrong-side rows at the left, wales numbered from the right), painted by clicking and dragging
// with the chosen stitch. A click on a course's number fills the course, on a wale's number the
// wale, and on the colour strip sets the course's yarn colour.

import { KNIT, PURL, courseColour, stitchAt } from "./lib/chart.js";

const MARGIN = 22; // room for the numbers, in CSS pixels
const STRIP = 8; // the colour strip's width
// Cells in CSS pixels: as large as the room allows up to the largest, and never smaller than the
// smallest a click can aim at for fitting the height (the panel scrolls instead).
const CELL = Object.freeze({ largest: 32, smallestForHeight: 12, smallest: 4 });

export class ChartView {
  /**
   * `edit(kind, wale, course, stroke)` is called with "cell", "course", "wale" or "colour";
   * the cells of one drag share their `stroke` number. `ended()` is called when a drag ends, for
   * the chart to fit the room again.
   */
  constructor(canvas, edit, ended = () => {}) {
    this.canvas = canvas;
    this.edit = edit;
    this.chart = null;
    this.painting = null; // the last cell painted while the button is down
    this.stroke = 0;
    this.pin = null; // where the chart stood when the drag began, and how far it is moved back
    canvas.addEventListener("pointerdown", (e) => this.#down(e));
    canvas.addEventListener("pointermove", (e) => this.#move(e));
    for (const end of ["pointerup", "pointercancel", "pointerleave"])
      canvas.addEventListener(end, () => this.#end(ended));
  }

  /** Whether a drag is painting: the chart keeps its place and its cells' size until it ends. */
  get dragging() {
    return this.painting !== null;
  }

  /** Draws `chart`, sized to fit `width` CSS pixels, and `height` too where its cells stay large enough to aim at. */
  show(chart, width, height = Infinity) {
    this.chart = chart;
    const across = Math.floor((width - 2 * MARGIN - STRIP - 4) / chart.wales),
      up = Math.max(CELL.smallestForHeight, Math.floor((height - MARGIN) / chart.courses));
    const cell = this.dragging
      ? this.cell
      : Math.max(CELL.smallest, Math.min(CELL.largest, across, up));
    this.cell = cell;
    this.left = MARGIN + STRIP + 4;
    const w = this.left + chart.wales * cell + MARGIN,
      h = chart.courses * cell + MARGIN;
    const ratio = window.devicePixelRatio || 1;
    Object.assign(this.canvas, { width: Math.round(w * ratio), height: Math.round(h * ratio) });
    Object.assign(this.canvas.style, { width: `${w}px`, height: `${h}px` });
    const g = this.canvas.getContext("2d");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    this.#draw(g, chart, cell);
    this.#holdPlace();
  }

  // Lines that come or go above the chart during a drag (the edit clears the run lines, a run
  // ends) must not move the cells under the pointer: the chart's box is moved back to where the
  // drag began, until it ends.
  #holdPlace() {
    if (!this.pin) return;
    const drift = this.canvas.getBoundingClientRect().top - this.pin.top;
    if (Math.abs(drift) < 0.5) return;
    this.pin.shift -= drift;
    Object.assign(this.canvas.parentElement.style, {
      position: "relative",
      top: `${this.pin.shift}px`,
    });
  }

  #end(ended) {
    if (!this.painting) return;
    this.painting = null;
    if (this.pin?.shift) Object.assign(this.canvas.parentElement.style, { position: "", top: "" });
    this.pin = null;
    ended();
  }

  // Course j (from 0 at the bottom) is drawn in row courses − 1 − j from the top.
  #cellRect(i, j) {
    return [
      this.left + i * this.cell,
      (this.chart.courses - 1 - j) * this.cell,
      this.cell,
      this.cell,
    ];
  }

  #draw(g, chart, cell) {
    const style = getComputedStyle(this.canvas);
    const ink = style.getPropertyValue("--chart-ink").trim() || "#222";
    const paper = style.getPropertyValue("--chart-paper").trim() || "#fff";
    const label = style.color; // numbers stand on the page, not on the chart's paper
    g.clearRect(0, 0, this.canvas.width, this.canvas.height);
    g.font = `${Math.min(11, Math.max(8, cell - 4))}px system-ui, sans-serif`;
    g.textBaseline = "middle";
    for (let j = 0; j < chart.courses; ++j) {
      const [, y] = this.#cellRect(0, j);
      g.fillStyle = courseColour(chart, j);
      g.fillRect(MARGIN, y, STRIP, cell);
      for (let i = 0; i < chart.wales; ++i) this.#drawCell(g, chart, i, j, ink, paper);
      this.#courseNumber(g, j, label);
    }
    g.fillStyle = label;
    g.textAlign = "center";
    // Numbers of two digits need about 18 pixels each; in narrower cells every other one shows.
    const step = cell >= 18 || chart.wales < 10 ? 1 : cell >= 8 ? 2 : cell >= 5 ? 5 : 10;
    for (let i = 0; i < chart.wales; ++i) {
      const n = chart.wales - i; // wales are numbered from the right, as the first row is worked
      if (n % step && n !== 1) continue;
      const [x] = this.#cellRect(i, 0);
      g.fillText(String(n), x + cell / 2, chart.courses * cell + MARGIN / 2);
    }
  }

  #drawCell(g, chart, i, j, ink, paper) {
    const [x, y, w, h] = this.#cellRect(i, j);
    g.fillStyle = paper;
    g.fillRect(x, y, w, h);
    g.strokeStyle = ink;
    g.globalAlpha = 0.35;
    g.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
    g.globalAlpha = 1;
    if (stitchAt(chart, i, j) === PURL) {
      g.fillStyle = ink;
      g.beginPath();
      g.arc(x + w / 2, y + h / 2, Math.max(1.2, w / 6), 0, 2 * Math.PI);
      g.fill();
    }
  }

  // Right-side (odd) rows at the right, where they start; wrong-side rows at the left.
  #courseNumber(g, j, ink) {
    const n = j + 1,
      step = this.cell >= 10 ? 1 : 5;
    if (n % step && n !== 1) return;
    const [, y] = this.#cellRect(0, j);
    g.fillStyle = ink;
    const rightSide = n % 2 === 1;
    g.textAlign = rightSide ? "left" : "right";
    g.fillText(
      String(n),
      rightSide ? this.left + this.chart.wales * this.cell + 3 : MARGIN - 3,
      y + this.cell / 2,
    );
  }

  // What is under a pointer: a cell, a course number, a wale number or the colour strip.
  #hit(event) {
    const box = this.canvas.getBoundingClientRect();
    const x = event.clientX - box.left,
      y = event.clientY - box.top;
    const { wales, courses } = this.chart,
      cell = this.cell;
    const i = Math.floor((x - this.left) / cell),
      row = Math.floor(y / cell),
      j = courses - 1 - row;
    const inRows = row >= 0 && row < courses,
      inWales = i >= 0 && i < wales;
    if (inRows && inWales) return { kind: "cell", i, j };
    if (inRows && x >= MARGIN && x < MARGIN + STRIP) return { kind: "colour", j };
    if (inRows && (x < MARGIN || x >= this.left + wales * cell)) return { kind: "course", j };
    if (inWales && y >= courses * cell) return { kind: "wale", i };
    return null;
  }

  #down(event) {
    if (!this.chart || event.button !== 0) return;
    const hit = this.#hit(event);
    if (!hit) return;
    ++this.stroke;
    if (hit.kind === "cell") {
      this.painting = { i: hit.i, j: hit.j };
      this.pin = { top: this.canvas.getBoundingClientRect().top, shift: 0 };
      this.canvas.setPointerCapture?.(event.pointerId);
    }
    this.edit(hit.kind, hit.i, hit.j, this.stroke);
  }

  // A quick drag skips cells between two pointer events: every cell on the line between them
  // is painted.
  #move(event) {
    if (!this.painting) return;
    this.#holdPlace();
    const hit = this.#hit(event);
    if (hit?.kind !== "cell") return;
    const { i, j } = this.painting,
      steps = Math.max(Math.abs(hit.i - i), Math.abs(hit.j - j));
    for (let k = 1; k <= steps; ++k)
      this.edit(
        "cell",
        Math.round(i + ((hit.i - i) * k) / steps),
        Math.round(j + ((hit.j - j) * k) / steps),
        this.stroke,
      );
    this.painting = { i: hit.i, j: hit.j };
  }
}

export { KNIT, PURL };
