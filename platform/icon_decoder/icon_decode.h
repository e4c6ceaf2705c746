// Decoding an application icon: what an image must be to be decoded at all,
// its decoding into the pixels of a small icon, the check of what a decoder
// answered and the PNG the program makes of it.
// The decoding runs only in the helper program kestu-icon, a short-lived
// process with bounded memory and time that the program starts for each icon
// (platform/app_icons.h); the program itself only runs the cheap checks and
// reads the answer.
//
// The checks narrow what reaches the renderer: they turn away the images
// known to make it load more than the image (a data: URL, a style sheet from
// elsewhere) or to read the text otherwise than they do. They are not what
// keeps a hostile image harmless: the helper's confinement is (its memory,
// time and file limits, the system calls it refuses; kestu_icon.cpp), and it
// holds whatever the renderer does with an image the checks let through.
//   icon_decode.cpp  formats, checks, the decoding, the check of an answer
//   confinement.cpp  the helper's confinement, before it reads a byte
//   kestu_icon.cpp   the helper: confines itself, reads the image from its
//                    standard input, writes its pixels to its standard output
// Linked only against GdkPixbuf and GLib (the helper also against libseccomp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestu::platform {

enum class IconFormat { png, svg };

// The format of an image worth decoding, told from its bytes alone: at most
// max_icon_image_bytes; the PNG signature and a header chunk declaring sides
// of 1 to max_icon_image_side; or text that opens with markup (after a UTF-8
// byte-order mark and blanks), holds an "<svg" element and nothing that could
// spell data from elsewhere for the parser (a "data:" URL, character
// references, entity declarations, style-sheet escapes; in ASCII lower case).
// None for anything else (TIFF, ICO, XPM, ...). Cheap: reads the bytes once.
// Pure; any thread.
std::optional<IconFormat> icon_format(std::string_view image);

// True when an SVG's text is read by the XML parser exactly as these checks
// read it and names no other data: valid UTF-8 without NUL, no UTF-16 or
// UTF-32 byte-order mark, no XML declaration naming an encoding other than
// UTF-8 or ASCII (in any case), every href (xlink:href, a processing
// instruction's href, ...) naming a #fragment of the same document, and
// nothing the renderer reads as CSS (a style element's text, joined from its
// character data and CDATA sections; any attribute's value) holding @import,
// an escape, or url( naming anything but a #fragment once TAB, CR and LF are
// dropped (as the URL parser drops them). Also false when a style element
// holds other markup (a comment, an element, ...), when the document type
// declares anything, and for markup the check cannot follow. Runs in the
// helper, before decoding. Pure; any thread.
bool svg_is_plain(std::string_view text);

// The pixels of an image that icon_format accepts (and, for an SVG,
// svg_is_plain), its longer side `size` pixels (aspect kept), as a decoder
// answers them: the width and the height, each as 4 bytes (big-endian), then
// the rows from the top, each `width` pixels of 4 bytes (red, green, blue and
// alpha, not premultiplied), nothing else. An SVG is drawn straight at that
// size, a PNG decoded whole and scaled. None for any other image or one that
// does not decode. Decodes in the calling process, whose memory and time it
// may take without bound: only the helper program calls it on images from
// elsewhere (and the benchmark, to compare). Any thread.
std::optional<std::string> decode_icon(std::string_view image, int size);

// The most a decoder's answer for `size` can be: the sides and a square of
// `size` pixels.
std::size_t max_icon_answer_bytes(int size);

// True when `answer` is what a decoder may answer for `size`: sides of 1 to
// `size`, the longer of them `size`, and exactly their pixels after them (no
// byte more or less). Pure; any thread.
bool is_icon_answer(std::string_view answer, int size);

// The PNG this program makes of a decoder's answer that is_icon_answer
// accepts for `size` (8-bit RGBA): the only image files the page is given.
// None for any other answer, or when the encoder fails. Encodes, decodes
// nothing; any thread.
std::optional<std::string> icon_png(std::string_view answer, int size);

}  // namespace kestu::platform
