/*
 * Turns login item states and backend errors into the fixed words and sentences shown for them,
 * without keeping any state.
 */
#include "service/login_item.h"

namespace kestu::service {

std::string_view login_item_state_word(LoginItemState state) {
  // The words stand in the order of the enum's numbers, which index them directly: `needs_move` is
  // 2 and picks the third. A new state needs its word at the same position.
  static constexpr std::string_view kWords[] = {"on",       "off",         "needs_move", "removed_outside",
                                                "stand_in", "unavailable", "error"};
  return kWords[static_cast<std::size_t>(state)];
}

std::string login_item_foreign_message(const LoginItemPlaces& places) {
  return "Couldn't change the login item: something that is not Kestu's is in its place in " + places.folder + ".";
}

// The error text goes in mid-sentence and the full stop is added here, so "disk full" reads as
// "…login item: disk full. Kestu won't…".
std::string login_item_add_message(std::string_view error) {
  return "Couldn't add the login item: " + std::string(error) + ". Kestu won't open at login until this works.";
}

std::string login_item_remove_message(const LoginItemPlaces& places, std::string_view error) {
  return "Couldn't remove the login item: " + std::string(error) + ". Remove it in " + places.settings + ".";
}

}  // namespace kestu::service
