#include "tray/images.h"

#include <gtest/gtest.h>

namespace kestu::tray {
namespace {

std::uint8_t alpha_at(const RgbaImage& image, int x, int y) { return image.rgba[(y * image.width + x) * 4 + 3]; }

TEST(Images, SizesAndTheNotchWhereTheDotSits) {
  const RgbaImage plain = menu_icon(false), notched = menu_icon(true), dot = dot_image();
  for (const RgbaImage* image : {&plain, &notched, &dot}) {
    EXPECT_EQ(image->width, 54);
    EXPECT_EQ(image->rgba.size(), 54u * 54 * 4);  // 11,664 bytes
  }
  EXPECT_EQ(risk_icon(rules::Risk::Safe).rgba.size(), 36u * 36 * 4);  // 5,184 bytes
  // The ring passes under the dot's place in the plain icon only.
  EXPECT_GT(alpha_at(plain, 41, 13), 0);
  EXPECT_EQ(alpha_at(notched, 41, 13), 0);
  EXPECT_EQ(alpha_at(dot, 5, 5), 0);
  // The dot's centre is its green, opaque.
  const std::uint8_t* centre = &dot.rgba[(10 * 54 + 44) * 4];
  EXPECT_EQ(centre[0], 166);
  EXPECT_EQ(centre[1], 240);
  EXPECT_EQ(centre[2], 90);
  EXPECT_EQ(centre[3], 255);
}

TEST(Images, CompositePutsTheDotOverTheIcon) {
  const RgbaImage icon = composite(menu_icon(true), dot_image());
  EXPECT_EQ(std::vector<std::uint8_t>(&icon.rgba[(10 * 54 + 44) * 4], &icon.rgba[(10 * 54 + 44) * 4 + 4]),
            (std::vector<std::uint8_t>{166, 240, 90, 255}));
  // The icon's own pixels stay where the dot is clear.
  EXPECT_EQ(alpha_at(icon, 27, 27), alpha_at(menu_icon(true), 27, 27));
  // Images of another size are left as they are.
  EXPECT_EQ(composite(menu_icon(false), risk_icon(rules::Risk::Careful)).rgba, menu_icon(false).rgba);
}

TEST(Images, TheSymbolicIconIsTheSameShapeInTheTextColour) {
  const std::string plain = menu_icon_svg(false), notched = menu_icon_svg(true);
  for (const std::string* svg : {&plain, &notched}) {
    EXPECT_TRUE(svg->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"54\" height=\"54\""));
    EXPECT_NE(svg->find("class=\"ColorScheme-Text\" style=\"fill:currentColor\""), std::string::npos);
    // The ring's two edges and the centre disk.
    for (const char* arc : {"M5 27A22 22", "M10 27A17 17", "M20 27A7 7"})
      EXPECT_NE(svg->find(arc), std::string::npos) << arc;
  }
  EXPECT_EQ(plain.find("clip-path"), std::string::npos);
  EXPECT_NE(notched.find("clip-path=\"url(#notch)\""), std::string::npos);
  EXPECT_NE(notched.find("M33 10A11 11"), std::string::npos) << "the notch where the dot sits";
  EXPECT_TRUE(kSymbolicIcon.ends_with("-symbolic") && kSymbolicIconNotched.ends_with("-symbolic"));
}

}  // namespace
}  // namespace kestu::tray
