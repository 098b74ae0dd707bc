#include "core/file_dialogs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>
#include <random>

#include "core/encoding.h"
#include "core/program_state.h"
#include "core/ui_bridge.h"
#include "core/whole_file.h"

namespace kestrix {

namespace {

std::string folder_of(const std::string& path) {
  std::string folder;
  split_path(&folder, nullptr, path);
  if (folder.empty()) return path.size() > 0 && path[0] == '/' ? "/" : ".";
  return folder;
}

// A name beside target that nobody else uses: ".<name>.<random>.tmp".
std::string temp_name_for(const std::string& target) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string name;
  split_path(nullptr, &name, target);
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 10; ++i) suffix += kChars[generator() % (sizeof kChars - 1)];
  // Keep the name within the system's limit for one name.
  if (name.size() > 200) name.resize(200);
  return folder_of(target) + "/." + name + "." + suffix + ".tmp";
}

// Gives the complete temporary file the target's name unless that name is
// taken by now; 0 or the errno (EEXIST when taken). A hard link is the one
// step; where the file system has none, a rename that refuses to replace.
int place_new_file(const std::string& temp, const std::string& target) {
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return errno;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) return EEXIST;
  return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// A temporary file left by a save that was killed before its rename:
// ".<name>.<ten letters or digits>.tmp", ours, and untouched for a while (a
// save under way elsewhere keeps writing its own).
bool is_stale_temporary(const std::string& folder, std::string_view name) {
  constexpr size_t kSuffix = 1 + 10 + 4;  // ".xxxxxxxxxx.tmp"
  if (name.size() < 1 + 1 + kSuffix || name.front() != '.' || !name.ends_with(".tmp")) {
    return false;
  }
  const std::string_view suffix = name.substr(name.size() - kSuffix);
  if (suffix.front() != '.') return false;
  for (char c : suffix.substr(1, 10)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  struct stat st {};
  const std::string path = folder + "/" + std::string(name);
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  return std::time(nullptr) - st.st_mtime > kStaleTemporarySeconds;
}

void remove_stale_temporaries(const std::string& folder) {
  const int saved = errno;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (is_stale_temporary(folder, entry->d_name)) {
        ::unlink((folder + "/" + entry->d_name).c_str());
      }
    }
    ::closedir(dir);
  }
  errno = saved;
}

int close_keep_errno(int fd) {
  int saved = errno;
  int result = ::close(fd);
  errno = saved;
  return result;
}

}  // namespace

// ---- InputFile ----

InputFile::~InputFile() {
  close();
}

InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

bool InputFile::open(const std::string& path) {
  close();
  // Non-blocking, so that a FIFO in a file's place cannot hold the open for
  // ever; it is refused below like every other file that is not regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  path_ = path;
  return true;
}

bool InputFile::read_all(std::string& out) {
  out.clear();
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && st.st_size > static_cast<off_t>(kInputFileMaxBytes)) {
    errno = EFBIG;
    return false;
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (out.size() + static_cast<size_t>(n) > kInputFileMaxBytes) {
      out.clear();
      errno = EFBIG;
      return false;
    }
    out.append(chunk, static_cast<size_t>(n));
  }
}

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- OutputFile ----

OutputFile::~OutputFile() {
  abandon();
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_),
      failed_(other.failed_),
      saved_errno_(other.saved_errno_),
      exclusive_(other.exclusive_),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)) {
  other.fd_ = -1;
  other.exclusive_ = false;
  other.temp_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    abandon();
    fd_ = other.fd_;
    failed_ = other.failed_;
    saved_errno_ = other.saved_errno_;
    exclusive_ = other.exclusive_;
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    other.fd_ = -1;
    other.exclusive_ = false;
    other.temp_.clear();
  }
  return *this;
}

bool OutputFile::begin(const std::string& path, bool replacing, unsigned mode, bool force_mode) {
  abandon();
  failed_ = false;
  saved_errno_ = 0;
  target_ = path;
  const unsigned temp_mode = mode & 07777;
  bool keep_mode = false;  // the replaced file's own bits
  unsigned kept_mode = 0;
  remove_stale_temporaries(folder_of(path));
  if (replacing) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // A link is followed only when it and the file it names are ours, as
      // the kernel protects links in shared sticky folders: a link planted
      // by someone else never turns our save into a write over their file.
      struct stat named {};
      if (link.st_uid != ::geteuid() || ::stat(path.c_str(), &named) != 0 ||
          named.st_uid != ::geteuid()) {
        errno = EACCES;
        return false;
      }
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved)) target_ = resolved;
    }
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
      }
      // Only a regular file is replaced: a FIFO or a device in its place
      // must never become an ordinary file.
      if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
      }
      if (!force_mode) {
        keep_mode = true;
        kept_mode = st.st_mode & 07777;
      }
    }
  } else {
    // The name is not held by an empty file: a write that is killed would
    // leave one under the target's name. The commit places the file only if
    // the name is still free.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      errno = EEXIST;
      return false;
    }
    if (errno != ENOENT) return false;
    exclusive_ = true;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temp_name_for(target_);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, temp_mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      int error = errno;
      abandon();
      errno = error;
      return false;
    }
    // A new file honours the umask; a replaced one keeps its own bits.
    if (keep_mode) {
      ::fchmod(fd, kept_mode);
    } else if (force_mode) {
      ::fchmod(fd, temp_mode);
    }
    fd_ = fd;
    temp_ = temp;
    return true;
  }
  abandon();
  errno = EEXIST;
  return false;
}

bool OutputFile::write(const void* bytes, size_t count) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (failed_) {
    errno = saved_errno_;
    return false;
  }
  const char* data = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t n = ::write(fd_, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      saved_errno_ = n < 0 ? errno : ENOSPC;
      errno = saved_errno_;
      return false;
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  int error = 0;
  if (failed_) {
    error = saved_errno_;
  } else if (::fsync(fd_) != 0) {
    error = errno;
  }
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error == 0) {
    if (exclusive_) {
      error = place_new_file(temp_, target_);
    } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    abandon();
    errno = error;
    return false;
  }
  temp_.clear();
  exclusive_ = false;
  // Make the rename itself durable (best effort).
  int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void OutputFile::abandon() {
  int saved = errno;
  if (fd_ >= 0) close_keep_errno(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  exclusive_ = false;
  errno = saved;
}

// ---- whole files ----

int write_file_replacing(const std::string& path, std::string_view text, unsigned mode,
                         bool force_mode) {
  OutputFile file;
  bool started = file.begin(path, false, mode, force_mode);
  if (!started && errno == EEXIST) started = file.begin(path, true, mode, force_mode);
  if (!started) return -1;
  if (!file.write(text) || !file.commit()) return -1;
  return 0;
}

void split_path(std::string* folder, std::string* name, const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    if (folder) folder->clear();
    if (name) *name = path;
    return;
  }
  if (folder) *folder = path.substr(0, slash);
  if (name) *name = path.substr(slash + 1);
}

int create_output_file(WindowHandle owner, const std::string& path, OutputFile& file) {
  if (file.begin(path, false)) return 0;
  int error = errno;
  if (error == EEXIST) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      msg_system_error(owner, "Error opening file", EISDIR);
      return -1;
    }
    bool replace;
    if (command_line_hidden()) {
      // Nobody can be asked: the existing file stays unless OVERWRITE was given.
      replace = CommandLine->overwrite != 0;
    } else {
      replace = msg_ok_cancel(owner, "File already exists, overwrite ?", "File creation") == MSG_OK;
    }
    if (!replace) return -1;
    if (file.begin(path, true)) return 0;
    error = errno;
  }
  msg_system_error(owner, "Error opening file", error);
  return -1;
}

// ---- dialogs ----

std::vector<FileDialogFilter> file_dialog_filters(const FileDialogRequest& request) {
  if (!request.filters.empty()) return request.filters;
  std::string lower = request.extension, upper = request.extension;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string patterns = "*" + lower;
  if (upper != lower) patterns += " *" + upper;
  return {
      FileDialogFilter{request.type_description + " (*" + request.extension + ")", patterns},
      FileDialogFilter{"All Files", "*"},
  };
}

std::string file_name_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '.' && i + 1 < text.size() && text[i + 1] == '.') {
      out.push_back('_');
      ++i;
      continue;
    }
    const bool forbidden = c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '<' || c == '>' ||
                           c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
    out.push_back(forbidden ? '_' : static_cast<char>(c));
  }
  return out;
}

bool file_name_too_long(std::string_view name) {
  return utf8_character_count(name) > kFileNameMaxCharacters;
}

bool read_whole_file(WindowHandle owner, InputFile& file, const WholeFileTexts& texts,
                     std::string& bytes) {
  int error = 0;
  switch (whole_file_read(file, bytes, error)) {
    case WholeFileFailure::kNone:
      return true;
    case WholeFileFailure::kEmpty:
      msg_error(owner, texts.empty, texts.empty_caption);
      return false;
    case WholeFileFailure::kMemory:
      msg_system_error(owner, texts.memory, error);
      return false;
    case WholeFileFailure::kSize:
      // A command that does not ask for the size has its read fail.
      msg_system_error(owner, texts.size ? texts.size : texts.read, error);
      return false;
    case WholeFileFailure::kOpen:
    case WholeFileFailure::kRead:
      break;
  }
  msg_system_error(owner, texts.read, error);
  return false;
}

bool read_whole_file(WindowHandle owner, const std::string& path, const WholeFileTexts& texts,
                     std::string& bytes) {
  InputFile file;
  if (!file.open(path)) {
    msg_system_error(owner, texts.open, errno);
    return false;
  }
  return read_whole_file(owner, file, texts, bytes);
}

int file_dialog_apply_extension(WindowHandle owner, const FileDialogAnswer& answer,
                                const std::string& extension, std::string& path) {
  path = answer.path;
  if (answer.filter_index != 1) return 0;
  std::string name;
  split_path(nullptr, &name, path);
  if (std::filesystem::path(name).has_extension()) return 0;
  // The limit is on the name itself: a Linux folder may well be longer.
  if (file_name_too_long(name)) {
    msg_error(owner, "Too long file name", "Error opening file");
    return -1;
  }
  path += extension;
  return 0;
}

namespace {

// Runs the dialog and turns its answer into the final path and folder.
int run_file_dialog(WindowHandle owner, FileDialogMode mode, const std::string& title,
                    const std::string& type_description, const std::string& extension,
                    std::string& path, std::string& folder, const std::string& file_name = {}) {
  path.clear();
  // Nobody can pick a file for a hidden command line.
  if (command_line_hidden()) return -1;
  FileDialogRequest request;
  request.mode = mode;
  request.title = title;
  request.type_description = type_description;
  request.extension = extension;
  request.folder = folder;
  request.owner = owner;
  request.file_name = file_name;
  FileDialogAnswer answer = ui_ask(request);
  if (answer.status == FILE_DIALOG_FAILED) {
    msg_error(owner,
              mode == FILE_DIALOG_OPEN ? "GetOpenFileNameW() failed" : "GetSaveFileNameW() failed",
              "Unexpected error");
    return -1;
  }
  if (answer.status != FILE_DIALOG_CHOSEN || answer.path.empty()) return -1;
  if (file_dialog_apply_extension(owner, answer, extension, path) != 0) {
    path.clear();
    return -1;
  }
  split_path(&folder, nullptr, path);
  return 0;
}

}  // namespace

int open_file_dialog(WindowHandle owner, const std::string& title,
                     const std::string& type_description, const std::string& extension,
                     std::string& path, std::string& folder, InputFile* file) {
  if (run_file_dialog(owner, FILE_DIALOG_OPEN, title, type_description, extension, path, folder) !=
      0)
    return -1;
  InputFile opened;
  if (!opened.open(path)) {
    msg_system_error(owner, "Error opening file", errno);
    return -1;
  }
  if (file) *file = std::move(opened);
  return 0;
}

int file_dialog_choose(WindowHandle owner, FileDialogMode mode, const std::string& title,
                       const std::string& type_description, const std::string& extension,
                       std::string& path, std::string& folder, const std::string& file_name) {
  return run_file_dialog(owner, mode, title, type_description, extension, path, folder, file_name);
}

int save_file_dialog(WindowHandle owner, const std::string& title,
                     const std::string& type_description, const std::string& extension,
                     std::string& path, std::string& folder, OutputFile* file) {
  if (run_file_dialog(owner, FILE_DIALOG_SAVE, title, type_description, extension, path, folder) !=
      0)
    return -1;
  OutputFile created;
  if (create_output_file(owner, path, created) != 0) return -1;
  if (file) *file = std::move(created);
  return 0;
}

}  // namespace kestrix
