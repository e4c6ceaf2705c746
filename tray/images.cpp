/*
 * Draws the pictures pixel by pixel from circles. inside gives a circle's coverage of one pixel,
 * sums and products of such coverages make rings, holes and marks, and put stores the result as
 * straight, not premultiplied, RGBA. menu_icon_svg repeats menu_icon's shape as paths, so a radius
 * changed in one must be changed in the other. composite joins two finished pictures of equal
 * size.
 */
#include "tray/images.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kestu::tray {

namespace {

struct Colour {
  std::uint8_t r, g, b;
};

// How much of the pixel at (x, y) lies inside a circle, with one pixel of
// soft edge.
double inside(int x, int y, double cx, double cy, double radius) {
  // Measured from the pixel's centre, hence the 0.5. With radius 8, a distance of 7.5 or less
  // gives 1, 8 gives 0.5, and 8.5 or more gives 0.
  const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
  return std::clamp(radius - d + 0.5, 0.0, 1.0);
}

// All zero is transparent black. The size is widened before multiplying so that the product is not
// computed in int.
RgbaImage blank(int size) { return RgbaImage{size, size, std::vector<std::uint8_t>(std::size_t(size) * size * 4, 0)}; }

// Overwrites the pixel without blending. x and y must lie inside the image, as nothing checks them
// here.
void put(RgbaImage& image, int x, int y, Colour c, double alpha) {
  std::uint8_t* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
}

// The dot's circle, shared by the notch and the dot itself.
constexpr double kDotX = 44, kDotY = 10, kDotRadius = 8;

}  // namespace

RgbaImage menu_icon(bool notched) {
  RgbaImage image = blank(kIconSize);
  const double c = kIconSize / 2.0;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // A ring with a filled centre: a disk seen from above.
      double a = inside(x, y, c, c, 22) - inside(x, y, c, c, 17) + inside(x, y, c, c, 7);
      // The notch is 3 pixels wider than the dot, which leaves a clear gap around it. Multiplying
      // keeps the notch's edge soft.
      if (notched) a *= 1.0 - inside(x, y, kDotX, kDotY, kDotRadius + 3);
      put(image, x, y, {0, 0, 0}, a);
    }
  }
  return image;
}

std::string menu_icon_svg(bool notched) {
  // The shapes of menu_icon: a ring from radius 17 to 22 and a disk of radius
  // 7 around the centre, and, notched, a circle of radius 11 at the dot's place
  // left clear. Circles are two arcs each so that "evenodd" cuts the holes.
  auto circle = [](double cx, double cy, double r) {
    char text[160];
    // circle(27, 27, 22) gives "M5 27A22 22 0 1 0 49 27A22 22 0 1 0 5 27Z". The numbers are whole
    // for each circle drawn here; %g would write a fraction with the locale's decimal sign.
    std::snprintf(text, sizeof text, "M%g %gA%g %g 0 1 0 %g %gA%g %g 0 1 0 %g %gZ", cx - r, cy, r, r, cx + r, cy, r, r,
                  cx - r, cy);
    return std::string(text);
  };
  const double c = kIconSize / 2.0;
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"54\" height=\"54\" viewBox=\"0 0 54 54\">\n"
      "<style id=\"current-color-scheme\" type=\"text/css\">.ColorScheme-Text { color:#000000; }</style>\n";
  std::string clip;
  if (notched) {
    // The full square with the circle inside it: by "evenodd" the circle counts as outside, so the
    // clip keeps everything but the notch.
    svg += "<clipPath id=\"notch\"><path clip-rule=\"evenodd\" d=\"M0 0H54V54H0Z" +
           circle(kDotX, kDotY, kDotRadius + 3) + "\"/></clipPath>\n";
    clip = " clip-path=\"url(#notch)\"";
  }
  // Between radius 17 and 22 a point is in one circle and filled, between 7 and 17 in two and
  // empty, within 7 in three and filled again.
  svg += "<path class=\"ColorScheme-Text\" style=\"fill:currentColor\" fill-rule=\"evenodd\"" + clip + " d=\"" +
         circle(c, c, 22) + circle(c, c, 17) + circle(c, c, 7) + "\"/>\n</svg>\n";
  return svg;
}

RgbaImage dot_image() {
  RgbaImage image = blank(kIconSize);
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const double all = inside(x, y, kDotX, kDotY, kDotRadius);
      if (all <= 0) continue;
      // The inner circle has radius 6.5, which leaves a rim 1.5 wide. At distance 6.5 core is 0.5
      // and the green channel is 150 + 90 * 0.5 = 195.
      const double core = inside(x, y, kDotX, kDotY, kDotRadius - 1.5);
      const Colour rim{86, 150, 40}, fill{166, 240, 90};
      const Colour mixed{static_cast<std::uint8_t>(rim.r + (fill.r - rim.r) * core),
                         static_cast<std::uint8_t>(rim.g + (fill.g - rim.g) * core),
                         static_cast<std::uint8_t>(rim.b + (fill.b - rim.b) * core)};
      put(image, x, y, mixed, all);
    }
  }
  return image;
}

RgbaImage composite(const RgbaImage& base, const RgbaImage& over) {
  if (base.width != over.width || base.height != over.height || base.rgba.size() != over.rgba.size()) return base;
  RgbaImage out = base;
  for (std::size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
    const double sa = over.rgba[i + 3] / 255.0, da = base.rgba[i + 3] / 255.0;
    // The usual "over" rule for straight alpha: colours are weighted by their alpha and divided by
    // the joint one. A half opaque 200 over an opaque 100 gives about 150. Where both are clear,
    // the colour is 0 to avoid dividing by zero.
    const double oa = sa + da * (1 - sa);
    for (int k = 0; k < 3; ++k) {
      const double v = oa > 0 ? (over.rgba[i + k] * sa + base.rgba[i + k] * da * (1 - sa)) / oa : 0;
      out.rgba[i + k] = static_cast<std::uint8_t>(std::lround(v));
    }
    out.rgba[i + 3] = static_cast<std::uint8_t>(std::lround(oa * 255));
  }
  return out;
}

RgbaImage risk_icon(rules::Risk risk) {
  // A value other than Safe and YourCall gets the orange.
  const Colour colour = risk == rules::Risk::Safe       ? Colour{166, 240, 90}
                        : risk == rules::Risk::YourCall ? Colour{243, 228, 92}
                                                        : Colour{252, 106, 56};
  RgbaImage image = blank(kRiskIconSize);
  const double c = kRiskIconSize / 2.0;
  for (int y = 0; y < kRiskIconSize; ++y) {
    for (int x = 0; x < kRiskIconSize; ++x) {
      const double disc = inside(x, y, c, c, 14);
      const double mark = inside(x, y, c, c, 4.5);
      // The mark changes the colour alone, towards 10 in each channel; the alpha comes from the
      // disc.
      const Colour pixel{static_cast<std::uint8_t>(colour.r * (1 - mark) + 10 * mark),
                         static_cast<std::uint8_t>(colour.g * (1 - mark) + 10 * mark),
                         static_cast<std::uint8_t>(colour.b * (1 - mark) + 10 * mark)};
      put(image, x, y, pixel, disc);
    }
  }
  return image;
}

}  // namespace kestu::tray
