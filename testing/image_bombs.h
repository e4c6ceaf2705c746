// Images that cost a decoder far more than their size says, for the tests and
// the benchmark of the icon conversion: a tiny PNG whose header claims a huge
// size (with valid checksums, so a decoder believes it), an SVG that carries
// such a PNG behind a UTF-7 declaration, SVGs whose drawing has no end in
// sight (a turbulence of a million octaves, a tree of nested uses) and a big
// sparse file that starts like an SVG. Header only; pure except for the file
// writer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestu::testing {

inline std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void append_big_endian(std::string& bytes, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>((value >> (24 - 8 * k)) & 0xff));
}

inline void append_png_chunk(std::string& png, std::string_view type, std::string_view data) {
  append_big_endian(png, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body += data;
  png += body;
  append_big_endian(png, crc32_of(body));
}

// A PNG of about 70 bytes whose header says `width` x `height` RGBA pixels;
// its image data holds one blank row.
inline std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  append_big_endian(header, width);
  append_big_endian(header, height);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  append_png_chunk(png, "IHDR", header);
  // zlib: one stored block of a filter byte and four blank bytes.
  const std::string row(5, '\0');
  std::string deflated("\x78\x01\x01", 3);
  deflated += std::string("\x05\x00\xfa\xff", 4);
  deflated += row;
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : row) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  append_big_endian(deflated, (b << 16) | a);
  append_png_chunk(png, "IDAT", deflated);
  append_png_chunk(png, "IEND", "");
  return png;
}

// Standard base64 of the bytes.
inline std::string base64_of(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(alphabet[(bits >> count) & 63]);
    }
  }
  if (count > 0) out.push_back(alphabet[(bits << (6 - count)) & 63]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

// An SVG declared as UTF-7 whose image element names, in that encoding, a
// data: URL of png_claiming(side, side): the raw text holds no "data:" (it is
// written "+AGQ-ata:", and each "+" of the base64 text "+-"), the XML parser
// reads one.
inline std::string utf7_svg_carrying_png_claiming(std::uint32_t side) {
  std::string base64;
  for (char c : base64_of(png_claiming(side, side))) base64 += c == '+' ? std::string("+-") : std::string(1, c);
  return "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" "
         "height=\"64\"><image width=\"64\" height=\"64\" xlink:href=\"+AGQ-ata:image/png;base64," +
         base64 + "\"/></svg>\n";
}

// An SVG filled through a turbulence filter of `octaves` octaves: each octave
// costs the renderer a pass over every pixel.
inline std::string svg_turbulence(std::uint64_t octaves) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"><filter id=\"f\"><feTurbulence "
         "baseFrequency=\"0.9\" numOctaves=\"" +
         std::to_string(octaves) + "\"/></filter><rect width=\"64\" height=\"64\" filter=\"url(#f)\"/></svg>\n";
}

// An SVG of `levels` groups, each using the one below it `fan` times: a few
// kilobytes that stand for fan^levels rectangles.
inline std::string svg_nested_uses(int levels, int fan) {
  std::string text =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" "
      "height=\"64\"><defs><g id=\"l0\"><rect width=\"1\" height=\"1\"/></g>";
  for (int level = 1; level <= levels; ++level) {
    text += "<g id=\"l" + std::to_string(level) + "\">";
    for (int k = 0; k < fan; ++k) text += "<use xlink:href=\"#l" + std::to_string(level - 1) + "\"/>";
    text += "</g>";
  }
  return text + "</defs><use xlink:href=\"#l" + std::to_string(levels) + "\"/></svg>\n";
}

// Writes a file of `size` bytes that opens like an SVG and is blank after
// that; sparse, so it costs no disk. False when it cannot be made.
inline bool write_svg_like_file(const std::filesystem::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  constexpr std::string_view head = "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>";
  const bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                  ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace kestu::testing
