#include "platform/git_path.h"

namespace kestu::platform {

std::vector<std::filesystem::path> git_program_candidates() {
  return {
      "/opt/homebrew/bin/git",
      "/usr/local/bin/git",
      "/Library/Developer/CommandLineTools/usr/bin/git",
      "/Applications/Xcode.app/Contents/Developer/usr/bin/git",
      // The distribution's git.
      "/usr/bin/git",
  };
}

}  // namespace kestu::platform
