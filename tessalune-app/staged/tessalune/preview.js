// The 3-D preview: the yarn loops while the net settles, then the simulated yarns, both as smooth
// tubes in their courses' colours, and after a settle the swatch's size on the needles outlined
// behind them at the same scale. Units are needle pitches; buffers are updated in place. The yarn
// is drawn at the thickness a knitter sees, not at the compact radius the runs keep between
// yarns: lying in the fabric, it spreads across it and flattens through it.

import * as THREE from "three";
import { OrbitControls } from "three/addons/controls/OrbitControls.js";
import {
  createTube,
  fillVertexColours,
  fitDistance,
  setFabricNormals,
  tubeBounds,
  tubeFromPositions,
  tubeFromRenderData,
} from "./lib/tube.js";
import { meanSegment } from "./lib/init.js";
import { APPARENT_THICKNESS } from "./lib/swatch.js";

// Rings per yarn segment and sides per ring. Smooth normals make eight sides look round; the
// loops are redrawn every settle batch, so they get fewer. Radii in needle pitches. Yarns seen
// from afar take the plain detail: a spline between points a few pixels apart shows nothing,
// and on a software renderer the extra triangles cost the simulation its steps.
const YARN_TUBE = { fine: { subdivisions: 2, sides: 8 }, plain: { subdivisions: 1, sides: 6 } };
const FINE_FROM_PIXELS = 8; // a segment this long on screen, or longer, is drawn fine
const LOOP_TUBE = { subdivisions: 2, sides: 6, radius: 0.07 };
// The drawn yarn's half-width across the fabric and half-thickness through it, in compact radii:
// across, its apparent thickness; through it, little more than compact, so that where a loop
// passes over another the two stay apart.
const DRAWN = { across: APPARENT_THICKNESS, through: 1.5 };
const drawnRadii = (radius) => ({
  radius: DRAWN.across * radius,
  depthRadius: DRAWN.through * radius,
});
const DEFAULT_YARN_COLOUR = "#d9775a";
const BACKGROUNDS = { dark: 0x1e1840, light: 0xe6e3de };
// The outline of the size on the needles: the theme's ink, and a faint fill of it.
const OUTLINE = { dark: 0xf6ecd8, light: 0x1e1840, fill: 0.12, behind: 0.5 };
const FOV = 40;
const FIT_MARGIN = 1.08;
const SMALLEST_FRAMED = 2; // needle pitches across: a tiny swatch is not blown up to fill the view

export class Preview {
  constructor(canvas) {
    // No multisampling: with a software rasteriser it costs four times the shading of a frame,
    // and the frames are drawn while the simulation wants the same processors.
    this.renderer = new THREE.WebGLRenderer({
      canvas,
      antialias: false,
      preserveDrawingBuffer: false,
    });
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(BACKGROUNDS.dark);
    this.camera = new THREE.PerspectiveCamera(FOV, 1, 0.01, 1000);
    this.camera.position.set(0, 0, 12);
    this.controls = new OrbitControls(this.camera, canvas); // orbit, zoom and pan
    this.controls.addEventListener("change", () => {
      this.dirty = true;
      if (this.userMoved) this.#turnedTo(this.camera.position.z >= this.controls.target.z ? 1 : -1);
    });
    this.controls.addEventListener("start", () => {
      this.userMoved = true;
    });
    this.#light();
    this.loops = null;
    this.yarns = null;
    this.outline = null;
    this.theme = "dark";
    this.side = 1; // +1 looks at the front (from +z), -1 at the back
    this.onSide = null; // told the side shown whenever it changes
    this.userMoved = false; // until then the view is refitted when the canvas changes size
    this.bounds = new Float64Array(6);
    this.framesDrawn = 0;
    // Drawn only when something changed: on a software renderer a frame costs as much as a
    // simulation step, and an unchanged frame would only take time from it.
    this.dirty = true;
  }

  // A soft sky-and-ground fill, a key light from the upper front so loops show their roundness,
  // and a weak one from behind so the back isn't flat.
  #light() {
    this.scene.add(new THREE.HemisphereLight(0xfff4e0, 0x302850, 1.5));
    for (const [intensity, x, y, z] of [
      [2.0, 3, 5, 8],
      [0.8, -3, 4, -8],
    ]) {
      const light = new THREE.DirectionalLight(0xffffff, intensity);
      light.position.set(x, y, z);
      this.scene.add(light);
    }
  }

  /** "dark" or "light": the background behind the swatch. */
  setTheme(theme) {
    this.theme = BACKGROUNDS[theme] ? theme : "dark";
    this.scene.background.set(BACKGROUNDS[this.theme]);
    this.#colourOutline();
    this.dirty = true;
  }

  // The outline's line in the theme's ink, its fill a faint wash of the ink over the background
  // (opaque, so that it is drawn before the fabric rather than blended over it).
  #colourOutline() {
    if (!this.outline) return;
    const [fill, line] = this.outline.children;
    line.material.color.set(OUTLINE[this.theme]);
    fill.material.color.set(BACKGROUNDS[this.theme]).lerp(line.material.color, OUTLINE.fill);
  }

  /**
   * Outlines `width` × `height` (needle pitches) behind the fabric shown, centred on it: the
   * swatch's size on the needles, against which the settled fabric's draw-in shows.
   */
  showOutline(width, height) {
    this.#dropOutline();
    const shown = this.yarns?.object.visible ? this.yarns : this.loops;
    if (!shown) return;
    const b = tubeBounds(shown.tube, this.bounds);
    const cx = (b[0] + b[3]) / 2,
      cy = (b[1] + b[4]) / 2,
      z = b[2] - OUTLINE.behind;
    const corners = [
      [-1, -1],
      [1, -1],
      [1, 1],
      [-1, 1],
    ].map(([sx, sy]) => new THREE.Vector3(cx + (sx * width) / 2, cy + (sy * height) / 2, z));
    // A backdrop: drawn before the fabric and never over it, seen from the front or the back.
    const backdrop = { depthTest: false, depthWrite: false };
    const line = new THREE.LineLoop(
      new THREE.BufferGeometry().setFromPoints(corners),
      new THREE.LineBasicMaterial(backdrop),
    );
    const fill = new THREE.Mesh(
      new THREE.PlaneGeometry(width, height),
      new THREE.MeshBasicMaterial({ ...backdrop, side: THREE.DoubleSide }),
    );
    fill.position.set(cx, cy, z);
    for (const part of [fill, line]) part.renderOrder = -1;
    this.outline = new THREE.Group();
    this.outline.add(fill, line);
    this.#colourOutline();
    this.scene.add(this.outline);
    this.userMoved = false;
    this.#fit();
  }

  #dropOutline() {
    if (!this.outline) return;
    this.scene.remove(this.outline);
    for (const part of this.outline.children) {
      part.geometry.dispose();
      part.material.dispose();
    }
    this.outline = null;
    this.dirty = true;
  }

  /** "front" (from +z, up is up), "back" (turned about the vertical axis) or "reset" (front); each fitted. */
  view(which) {
    this.#turnedTo(which === "back" ? -1 : 1);
    this.userMoved = false;
    this.#fit();
  }

  #turnedTo(side) {
    if (side === this.side) return;
    this.side = side;
    this.onSide?.(side);
  }

  // Frames the current content whole from the current side.
  #fit() {
    const shown = this.yarns?.object.visible ? this.yarns : this.loops;
    if (!shown) return;
    const b = tubeBounds(shown.tube, this.bounds);
    if (this.outline) {
      const box = new THREE.Box3().setFromObject(this.outline);
      for (let d = 0; d < 3; ++d) {
        b[d] = Math.min(b[d], box.min.getComponent(d));
        b[d + 3] = Math.max(b[d + 3], box.max.getComponent(d));
      }
    }
    const size = [
      Math.max(SMALLEST_FRAMED, b[3] - b[0]),
      Math.max(SMALLEST_FRAMED, b[4] - b[1]),
      b[5] - b[2],
    ];
    const canvas = this.renderer.domElement;
    const aspect =
      canvas.clientWidth > 0 && canvas.clientHeight > 0
        ? canvas.clientWidth / canvas.clientHeight
        : this.camera.aspect;
    const distance = fitDistance(size, FOV, aspect, FIT_MARGIN);
    const cx = (b[0] + b[3]) / 2,
      cy = (b[1] + b[4]) / 2,
      cz = (b[2] + b[5]) / 2;
    this.camera.up.set(0, 1, 0);
    this.camera.position.set(cx, cy, cz + this.side * distance);
    this.camera.far = Math.max(1000, 4 * distance);
    this.camera.updateProjectionMatrix();
    this.controls.target.set(cx, cy, cz);
    this.controls.update();
    this.dirty = true;
  }

  #drop(name) {
    if (!this[name]) return;
    this.scene.remove(this[name].object);
    this[name].object.geometry.dispose();
    this[name].object.material.dispose();
    this[name] = null;
    this.dirty = true;
  }

  // A mesh for tubes around yarns of `curveLengths` points, coloured per yarn; hidden until its
  // first update has placed it.
  #tubes(curveLengths, options, colours) {
    const tube = createTube(curveLengths, options);
    const geometry = new THREE.BufferGeometry();
    for (const key of ["position", "normal"])
      geometry.setAttribute(
        key,
        new THREE.BufferAttribute(tube[key], 3).setUsage(THREE.DynamicDrawUsage),
      );
    geometry.setAttribute(
      "color",
      new THREE.BufferAttribute(new Float32Array(tube.position.length), 3),
    );
    geometry.setIndex(new THREE.BufferAttribute(tube.index, 1));
    // Matte yarn: Lambert shading looks alike on a rough surface at a fraction of the cost.
    const object = new THREE.Mesh(geometry, new THREE.MeshLambertMaterial({ vertexColors: true }));
    object.frustumCulled = false;
    object.visible = false;
    this.scene.add(object);
    const shown = { object, geometry, tube, colourKey: null };
    this.#colour(shown, colours);
    return shown;
  }

  // Course colours ("#rrggbb" per yarn) into the vertex colours, in the renderer's linear space.
  #colour(shown, colours) {
    const key = colours.join();
    if (key === shown.colourKey) return;
    const colour = new THREE.Color();
    const rgb = Array.from(shown.tube.curveLengths, (_, i) =>
      colour.set(colours[i] ?? DEFAULT_YARN_COLOUR).toArray(),
    );
    const attribute = shown.geometry.getAttribute("color");
    fillVertexColours(shown.tube, rgb, attribute.array);
    attribute.needsUpdate = true;
    shown.colourKey = key;
    this.dirty = true;
  }

  #uploaded(shown) {
    shown.geometry.getAttribute("position").needsUpdate = true;
    shown.geometry.getAttribute("normal").needsUpdate = true;
    this.dirty = true;
  }

  // After an update of its tube: upload, show, and frame it the first time.
  #updated(shown) {
    this.#uploaded(shown);
    if (shown.object.visible) return;
    shown.object.visible = true;
    this.userMoved = false;
    this.#fit();
  }

  /**
   * The yarn loops while the net settles: `positions` in metres (3 floats per point) times
   * `scale`, one "#rrggbb" per yarn, `radius` the yarn's compact radius in metres too (a thin
   * tube without it), `normals` the fabric's at each point (round tubes without them). Rebuilt
   * only when the yarns' lengths change.
   */
  showLoops(positions, curveLengths, colours = [], scale = 1, radius, normals = null) {
    const lengths = this.loops?.tube.curveLengths;
    if (
      !lengths ||
      lengths.length !== curveLengths.length ||
      lengths.some((n, i) => n !== curveLengths[i])
    ) {
      this.#drop("loops");
      this.loops = this.#tubes(curveLengths, LOOP_TUBE, colours);
    }
    this.#colour(this.loops, colours);
    const tube = this.loops.tube;
    if (radius === undefined)
      Object.assign(tube, { radius: LOOP_TUBE.radius, depthRadius: LOOP_TUBE.radius });
    else Object.assign(tube, drawnRadii(radius * scale));
    setFabricNormals(tube, normals);
    tubeFromPositions(tube, positions, scale);
    this.#updated(this.loops);
  }

  hideLoops() {
    this.#drop("loops");
  }

  /** The loops and yarns shown, in new colours (one "#rrggbb" per yarn), where they lie. */
  recolour(colours) {
    if (this.loops) this.#colour(this.loops, colours);
    if (!this.yarns) return;
    this.#colour(this.yarns, colours);
    this.yarns.colours = colours; // for the yarns rebuilt at another detail
  }

  /** Whether any loops or yarns are shown. */
  get shows() {
    return Boolean(this.loops || this.yarns);
  }

  /** Shows nothing: the results of a design that changed. */
  clear() {
    this.#drop("loops");
    this.#drop("yarns");
    this.#dropOutline();
  }

  /**
   * Builds the tubes for yarns of `curveLengths` points, `radius` the yarn's compact radius in
   * needle pitches, one "#rrggbb" per yarn; `normals` the fabric's at each point as the yarns
   * start (round tubes without them).
   */
  startYarns(curveLengths, radius, colours = [], { detail = "plain", normals = null } = {}) {
    this.#drop("yarns");
    this.yarns = this.#tubes(
      curveLengths,
      { ...YARN_TUBE[detail], ...drawnRadii(radius) },
      colours,
    );
    setFabricNormals(this.yarns.tube, normals);
    Object.assign(this.yarns, {
      detail,
      radius,
      normals,
      colours,
      curveLengths,
      renderData: null,
      segment: 0,
    });
  }

  /** Updates the tubes from render vertex data (10 floats per point, the position first). */
  updateYarns(renderData) {
    if (!this.yarns || renderData.length !== 10 * this.yarns.tube.points) return;
    tubeFromRenderData(this.yarns.tube, renderData);
    this.yarns.renderData = renderData;
    if (!this.yarns.segment)
      this.yarns.segment = meanSegment(renderData, this.yarns.curveLengths, 10);
    this.#updated(this.yarns);
  }

  // The yarns rebuilt at the detail their segments' length on screen calls for.
  #detailYarns() {
    const y = this.yarns;
    if (!y?.segment || !y.object.visible) return;
    const canvas = this.renderer.domElement;
    const distance = this.camera.position.distanceTo(this.controls.target);
    const pixels = (y.segment * canvas.height) / (2 * distance * Math.tan((FOV * Math.PI) / 360));
    const detail = pixels >= FINE_FROM_PIXELS ? "fine" : "plain";
    if (detail === y.detail) return;
    const { radius, normals, colours, curveLengths, renderData, segment } = y;
    this.startYarns(curveLengths, radius, colours, { detail, normals });
    Object.assign(this.yarns, { segment, renderData });
    tubeFromRenderData(this.yarns.tube, renderData);
    this.yarns.object.visible = true;
    this.#uploaded(this.yarns);
  }

  #resized() {
    const canvas = this.renderer.domElement;
    const w = canvas.clientWidth,
      h = canvas.clientHeight;
    return (
      w > 0 &&
      h > 0 &&
      (canvas.width !== Math.floor(w * this.renderer.getPixelRatio()) ||
        this.camera.aspect !== w / h)
    );
  }

  /** Whether a frame is due: anything shown has changed, or the canvas's size. */
  get due() {
    return this.dirty || this.#resized();
  }

  /** Draws one frame at the canvas's current size. */
  render() {
    if (this.#resized()) {
      const canvas = this.renderer.domElement;
      this.renderer.setSize(canvas.clientWidth, canvas.clientHeight, false);
      this.camera.aspect = canvas.clientWidth / canvas.clientHeight;
      this.camera.updateProjectionMatrix();
      if (!this.userMoved) this.#fit();
    }
    this.#detailYarns();
    this.dirty = false;
    this.renderer.render(this.scene, this.camera);
    ++this.framesDrawn;
  }
}
