// Who this program is: the names and the version other parts write down.
#pragma once

#include <string_view>

namespace kestu::core {

// The application identifier: names the data folder and the login item.
inline constexpr std::string_view kAppIdentifier = "app.kestu.desktop";

// The version text of this release, as the scan history, the index hash and the
// reports carry it.
inline constexpr std::string_view kAppVersion = "0.3.3";

// The base URL of the maker's server ("https://" and the host); requests go to
// paths under "/api/v1/". Set at build time with the CMake cache setting
// KESTU_SERVER_BASE; the default names a host that can never resolve, so a
// build made without it sends nothing anywhere.
#ifndef KESTU_SERVER_BASE
#define KESTU_SERVER_BASE "https://kestu.invalid"
#endif
inline constexpr std::string_view kDefaultServerBaseUrl = KESTU_SERVER_BASE;

}  // namespace kestu::core
