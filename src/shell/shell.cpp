/*
 * Defines the shell's destructor and the helper that makes the private storage folder.
 */
#include "shell/shell.h"

namespace nuvek::shell {

Shell::~Shell() = default;

Status make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("failed to create " + folder.string() + ": " + error.message());
  // replace sets the rights to exactly owner read, write and search, which also narrows a folder
  // that already existed.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  if (error) return fail("failed to protect " + folder.string() + ": " + error.message());
  return {};
}

}  // namespace nuvek::shell
