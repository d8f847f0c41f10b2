// The 3-D preview: the settled net as points and springs, then the yarns as tubes shaded from
// the render vertex data. Units are needle pitches; buffers are updated in place.

import * as THREE from "three";
import { OrbitControls } from "three/addons/controls/OrbitControls.js";

const TUBE_SIDES = 6;

export class Preview {
  constructor(canvas) {
    // No multisampling: with a software rasteriser it costs four times the shading of a frame,
    // and the frames are drawn while the simulation wants the same processors.
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0x1e1840);
    this.camera = new THREE.PerspectiveCamera(40, 1, 0.01, 1000);
    this.camera.position.set(0, 0, 12);
    this.controls = new OrbitControls(this.camera, canvas);  // orbit, zoom and pan
    this.controls.addEventListener("change", () => { this.dirty = true; });
    this.scene.add(new THREE.HemisphereLight(0xfff4e0, 0x302850, 1.2));
    const sun = new THREE.DirectionalLight(0xffffff, 1.5);
    sun.position.set(3, 5, 8);
    this.scene.add(sun);
    this.net = null;
    this.yarns = null;
    this.framesDrawn = 0;
    // Drawn only when something changed: on a software renderer a frame costs as much as a
    // simulation step, and an unchanged frame would only take time from it.
    this.dirty = true;
  }

  #fit(box) {
    const centre = box.getCenter(new THREE.Vector3()), size = box.getSize(new THREE.Vector3());
    this.controls.target.copy(centre);
    this.camera.position.set(centre.x, centre.y, centre.z + 1.6 * Math.max(size.x, size.y, 2));
    this.controls.update();
    this.dirty = true;
  }

  #drop(name) {
    if (!this[name]) return;
    this.scene.remove(this[name].object);
    this[name].object.traverse((o) => { o.geometry?.dispose(); o.material?.dispose(); });
    this[name] = null;
    this.dirty = true;
  }

  /** Shows the net's nodes (4 floats each) joined by its springs, scaled by `scale`. */
  showNet(nodes, springs, scale) {
    const count = nodes.length / 4;
    if (!this.net || this.net.count !== count) {
      this.#drop("net");
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(3 * count), 3));
      geometry.setIndex(Array.from(springs));
      const object = new THREE.Group();
      object.add(new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color: 0xf5d98c })));
      object.add(new THREE.Points(geometry, new THREE.PointsMaterial({ color: 0xf6ecd8, size: 0.15 })));
      this.scene.add(object);
      this.net = { object, geometry, count, fitted: false };
    }
    const position = this.net.geometry.getAttribute("position");
    for (let i = 0; i < count; ++i) position.setXYZ(i, nodes[4 * i] * scale, nodes[4 * i + 1] * scale, nodes[4 * i + 2] * scale);
    position.needsUpdate = true;
    this.net.geometry.computeBoundingBox();
    this.dirty = true;
    if (!this.net.fitted) {
      this.#fit(this.net.geometry.boundingBox);
      this.net.fitted = true;
    }
  }

  hideNet() {
    this.#drop("net");
  }

  /** Builds the tube mesh for yarns of `curveLengths` points, `radius` in needle pitches. */
  startYarns(curveLengths, radius) {
    this.#drop("yarns");
    const verts = curveLengths.reduce((a, b) => a + b, 0);
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(3 * TUBE_SIDES * verts), 3));
    geometry.setAttribute("normal", new THREE.BufferAttribute(new Float32Array(3 * TUBE_SIDES * verts), 3));
    const index = [];
    let start = 0;
    for (const n of curveLengths) {
      for (let k = 0; k + 1 < n; ++k)
        for (let s = 0; s < TUBE_SIDES; ++s) {
          const a = (start + k) * TUBE_SIDES, b = a + TUBE_SIDES, s1 = (s + 1) % TUBE_SIDES;
          index.push(a + s, b + s, a + s1, a + s1, b + s, b + s1);
        }
      start += n;
    }
    geometry.setIndex(index);
    // Matte yarn: Lambert shading looks alike on a rough surface at a fraction of the cost.
    const object = new THREE.Mesh(geometry, new THREE.MeshLambertMaterial({ color: 0xd9775a }));
    object.frustumCulled = false;
    this.scene.add(object);
    this.yarns = { object, geometry, verts, radius, fitted: false };
  }

  /** Updates the tubes from render vertex data: per vertex position, normal, binormal, twist. */
  updateYarns(renderData) {
    if (!this.yarns || renderData.length !== 10 * this.yarns.verts) return;
    const pos = this.yarns.geometry.getAttribute("position"), nor = this.yarns.geometry.getAttribute("normal");
    const r = this.yarns.radius;
    for (let v = 0; v < this.yarns.verts; ++v) {
      const d = 10 * v;
      for (let s = 0; s < TUBE_SIDES; ++s) {
        const a = (2 * Math.PI * s) / TUBE_SIDES + renderData[d + 9], c = Math.cos(a), sn = Math.sin(a);
        const nx = c * renderData[d + 3] + sn * renderData[d + 6];
        const ny = c * renderData[d + 4] + sn * renderData[d + 7];
        const nz = c * renderData[d + 5] + sn * renderData[d + 8];
        const i = v * TUBE_SIDES + s;
        nor.setXYZ(i, nx, ny, nz);
        pos.setXYZ(i, renderData[d] + r * nx, renderData[d + 1] + r * ny, renderData[d + 2] + r * nz);
      }
    }
    pos.needsUpdate = true;
    nor.needsUpdate = true;
    this.dirty = true;
    if (!this.yarns.fitted) {
      this.yarns.geometry.computeBoundingBox();
      this.#fit(this.yarns.geometry.boundingBox);
      this.yarns.fitted = true;
    }
  }

  #resized() {
    const canvas = this.renderer.domElement;
    const w = canvas.clientWidth, h = canvas.clientHeight;
    return w > 0 && h > 0 && (canvas.width !== Math.floor(w * this.renderer.getPixelRatio()) || this.camera.aspect !== w / h);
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
    }
    this.dirty = false;
    this.renderer.render(this.scene, this.camera);
    ++this.framesDrawn;
  }
}
