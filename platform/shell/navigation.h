// Where the pages of a window may go. The program's bundle is served under
// "kestu://localhost/"; every other address is either handed to the user's
// default application or refused. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestu::platform::shell {

// The scheme of the program's own pages, and the start of every bundle address.
inline constexpr std::string_view bundle_scheme = "kestu";
inline constexpr std::string_view bundle_root = "kestu://localhost/";

// True when `uri` is a page of the bundle: it begins with "kestu://localhost/"
// exactly (another host, a port or user information is not the bundle).
bool is_bundle_uri(std::string_view uri);

// The bundle address of a page given relative to the bundle's root
// ("index.html" gives "kestu://localhost/index.html"; a leading "/" is allowed).
std::string bundle_url(std::string_view page);

// What a window does with a request to show an address.
enum class Navigation {
  Stay,         // a page of the bundle: shown in the window
  OpenOutside,  // http, https, mailto or tel: refused here, opened by the default application
  Refuse,       // anything else (file, data, about, javascript, other schemes): refused
};
Navigation navigation_for(std::string_view uri);

// Whether a request to show an address comes from the user (a click on a link)
// or from the page's script by itself.
enum class Gesture : std::uint8_t { Script, User };

// What a window does with a navigation request: as navigation_for, but an
// address outside is handed to the default application only when the user
// clicked it; a script that goes there by itself is refused.
Navigation navigation_for_request(std::string_view uri, Gesture gesture);

}  // namespace kestu::platform::shell
