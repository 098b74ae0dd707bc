// The user's folders.
#pragma once

#include <string>

namespace kestrix {

// The user's home folder ($HOME, else the password database).
std::string user_home_folder();
// The user's Documents folder: $XDG_DOCUMENTS_DIR, else the one named in
// user-dirs.dirs, else ~/Documents when it exists, else the home folder.
std::string user_documents_folder();
// $XDG_CONFIG_HOME, else ~/.config.
std::string user_config_folder();

}  // namespace kestrix
