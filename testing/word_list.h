// WordList: a short list of words inside a constant table of expected rows.
//
// Tables of std::string and std::vector rows are built by one start-up function
// that grows with every row, and under the sanitizers such a function takes
// long to compile. A row that holds string_views and WordLists is constant
// data instead: the table costs nothing at start-up and little to compile.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::testing {

// Up to N words. A longer list in a constexpr table does not compile.
template <std::size_t N>
class WordList {
 public:
  constexpr WordList() = default;
  constexpr WordList(std::initializer_list<std::string_view> words) : size_(words.size()) {
    if (words.size() > N) throw std::length_error("more words than the list holds");
    std::copy(words.begin(), words.end(), items_.begin());
  }

  constexpr const std::string_view* begin() const { return items_.data(); }
  constexpr const std::string_view* end() const { return items_.data() + size_; }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }

  // The words as the program's own records hold them.
  std::vector<std::string> texts() const { return {begin(), end()}; }

 private:
  std::array<std::string_view, N> items_{};
  std::size_t size_ = 0;
};

}  // namespace kestu::testing
