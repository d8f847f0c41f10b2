/*
 * Draws the artwork as signed distance fields over the unit square, measured in units of the side.
 * Each output pixel samples its centre. The tile, the crescent and the twelve stitches are then
 * composited in order with straight alpha. Each shape is covered by its distance against one
 * pixel's width.
 */
#include "icon_art.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace icon_art {
namespace {

struct Vec {
  double x, y;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double length(Vec a) { return std::sqrt(dot(a, a)); }

struct Colour {
  double r, g, b;
};
Colour mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
constexpr Colour rgb(int hex) {
  return {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0};
}

// Signed distances in units of the icon's side; negative inside.
double rounded_square(Vec p, double inset, double radius) {
  // A box distance, centred at 0.5, whose straight half-extent is 0.5 - inset - radius. With inset
  // 0.04 and radius 0.2, the centre gives q = (-0.26, -0.26) and a distance of -0.26 - 0.2 =
  // -0.46, that is 0.46 inside the 0.5 - 0.04 edge.
  const Vec q{std::abs(p.x - 0.5) - (0.5 - inset - radius),
              std::abs(p.y - 0.5) - (0.5 - inset - radius)};
  const Vec outside{std::max(q.x, 0.0), std::max(q.y, 0.0)};
  return length(outside) + std::min(std::max(q.x, q.y), 0.0) - radius;
}
double capsule(Vec p, Vec a, Vec b, double radius) {
  const Vec pa = p - a, ba = b - a;
  // The projection of p onto the segment a to b is clamped, so points beyond either end measure to
  // that end.
  const double h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
  return length({pa.x - ba.x * h, pa.y - ba.y * h}) - radius;
}
double circle(Vec p, Vec c, double radius) { return length(p - c) - radius; }
double crescent(Vec p) {
  // One disc minus a second, offset disc: max(d1, -d2) is inside only where p is inside the first
  // disc and outside the second.
  return std::max(circle(p, {0.66, 0.29}, 0.13), -circle(p, {0.725, 0.245}, 0.112));
}

// Coverage of a shape at distance d for pixels of size `pixel`.
double coverage(double d, double pixel) { return std::clamp(0.5 - d / pixel, 0.0, 1.0); }

struct Pixel {
  Colour c{0, 0, 0};
  double a = 0;
  void over(Colour top, double alpha) {
    // Standard "over" with straight alpha. When both alphas are 0 the result stays transparent,
    // which also avoids dividing by zero.
    const double out = alpha + a * (1 - alpha);
    if (out <= 0) return;
    c = {(top.r * alpha + c.r * a * (1 - alpha)) / out,
         (top.g * alpha + c.g * a * (1 - alpha)) / out,
         (top.b * alpha + c.b * a * (1 - alpha)) / out};
    a = out;
  }
};

// One knit stitch: a V of two yarn legs meeting below its centre.
void stitch(Pixel& px, Vec p, Vec centre, double pixel, Colour light, Colour dark) {
  constexpr double half_w = 0.046, half_h = 0.047, thick = 0.027;
  const Vec bottom{centre.x, centre.y + half_h};
  px.over(dark, coverage(capsule(p, {centre.x + half_w, centre.y - half_h}, bottom, thick), pixel));
  px.over(light,
          coverage(capsule(p, {centre.x - half_w, centre.y - half_h}, bottom, thick), pixel));
}

Pixel shade(Vec p, double pixel) {
  Pixel px;
  const double tile = rounded_square(p, 0.04, 0.2);
  // The fill runs from the first colour at the top (p.y = 0) to the second at the bottom.
  px.over(mix(rgb(0x4a3c8c), rgb(0x1e1840), p.y), coverage(tile, pixel));
  // max with the tile keeps the crescent only inside the tile.
  px.over(rgb(0xf5d98c), coverage(std::max(crescent(p), tile), pixel));
  const std::array<Colour, 3> light{rgb(0xf6ecd8), rgb(0xf0b6a8), rgb(0xf6ecd8)};
  const std::array<Colour, 3> dark{rgb(0xd9c9aa), rgb(0xd08e80), rgb(0xd9c9aa)};
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 4; ++row)
      stitch(px, p, {0.35 + 0.15 * col, 0.5 + 0.092 * row}, pixel, light[col], dark[col]);
  return px;
}

std::uint8_t byte(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

}  // namespace

std::vector<std::uint8_t> render(std::uint32_t side) {
  std::vector<std::uint8_t> out(std::size_t{side} * side * 4);
  const double pixel = 1.0 / side;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      // Pixel x samples its centre at (x + 0.5) / side. With side 16, x = 0 is sampled at 0.03125.
      const Pixel px = shade({(x + 0.5) * pixel, (y + 0.5) * pixel}, pixel);
      auto* o = &out[(std::size_t{y} * side + x) * 4];
      o[0] = byte(px.c.r), o[1] = byte(px.c.g), o[2] = byte(px.c.b), o[3] = byte(px.a);
    }
  return out;
}

}  // namespace icon_art
