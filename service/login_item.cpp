#include "service/login_item.h"

namespace kestu::service {

std::string_view login_item_state_word(LoginItemState state) {
  static constexpr std::string_view kWords[] = {"on",       "off",         "needs_move", "removed_outside",
                                                "stand_in", "unavailable", "error"};
  return kWords[static_cast<std::size_t>(state)];
}

}  // namespace kestu::service
