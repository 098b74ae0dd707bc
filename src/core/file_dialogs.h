// The two file dialogs every command uses to ask for a file name, and the one
// way output files are created: never replacing an existing file without
// asking, and never losing it on a failed write (the new text goes to a
// temporary file in the same folder that is renamed over the old one only
// once it is complete).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"

namespace kestrix {

enum FileDialogMode : int {
  FILE_DIALOG_OPEN = 0,
  FILE_DIALOG_SAVE = 1,
};

enum FileDialogStatus : int {
  FILE_DIALOG_CANCELLED = 0,
  FILE_DIALOG_CHOSEN = 1,
  FILE_DIALOG_FAILED = 2,  // the dialog itself could not be shown
};

// The filters of a dialog: index 1 is "<description> (*<extension>)"
// matching "*<extension>", index 2 "All Files" matching everything.
struct FileDialogAnswer {
  FileDialogStatus status = FILE_DIALOG_CANCELLED;
  std::string path;      // UTF-8, as chosen or typed
  int filter_index = 1;  // the filter in use when the dialog closed
};

// One filter of a dialog as the user interface shows it: the label and the
// name patterns it matches (blank-separated).
struct FileDialogFilter {
  std::string label;
  std::string patterns;
  bool operator==(const FileDialogFilter&) const = default;
};

// One open or save dialog for the bridge. The dialog must not ask about an
// existing file itself: create_output_file asks.
struct FileDialogRequest {
  using Answer = FileDialogAnswer;
  FileDialogMode mode = FILE_DIALOG_OPEN;
  std::string title;
  std::string type_description;  // e.g. "IGC files"
  std::string extension;         // e.g. ".igc"
  std::string folder;            // where the dialog starts
  WindowHandle owner = nullptr;
  // When not empty, the filters shown in place of the two of
  // file_dialog_filters, in this order; the answer's filter_index then
  // counts in this list (1-based), and the dialog starts on initial_filter.
  std::vector<FileDialogFilter> filters;
  int initial_filter = 1;
  std::string file_name;  // the name the dialog proposes; empty: none
  Answer cancelled() const { return FileDialogAnswer{}; }
};

// The two filters of a request: "<description> (*<extension>)" matching the
// extension in lower and upper case (names are case-sensitive here), and
// "All Files" matching every name, with or without a dot; or the request's
// own filters when it has them.
std::vector<FileDialogFilter> file_dialog_filters(const FileDialogRequest& request);

// A file open for reading.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Reads everything from the current position; false (errno set) on a read
  // error, EFBIG past kInputFileMaxBytes.
  bool read_all(std::string& out);
  void close();

  // Opens an existing regular file for reading; false with errno set
  // (EISDIR for a folder, EINVAL for a FIFO, a device or a socket, which
  // never block the open).
  bool open(const std::string& path);

 private:
  int fd_ = -1;
  std::string path_;
};

// The most bytes a whole-file read takes: far beyond any real file the
// program reads; a longer one (or one that never ends) fails with EFBIG.
inline constexpr size_t kInputFileMaxBytes = size_t{256} << 20;
// A save's temporary file older than this, left by a killed run, is removed
// by the next save into its folder.
inline constexpr long kStaleTemporarySeconds = 600;

// A file being written. The text goes to a temporary file beside the target;
// commit() makes it the target in one step. Destroyed without a commit (or
// killed while writing), the target stays as it was: a file that did not exist
// before appears only when complete.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return target_; }
  // Appends bytes; false (errno set) on a failed or short write. After a
  // failure every later write and the commit fail too.
  bool write(const void* bytes, size_t count);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  // Flushes to disk and renames over the target; false (errno set) when any
  // write failed or the rename failed, and the target is then unchanged.
  bool commit();
  // Drops what was written; the target stays as it was.
  void abandon();

  // Starts writing path: the temporary file is created in path's folder.
  // Not replacing: fails with EEXIST when path exists (and the commit fails
  // with EEXIST when it has appeared meanwhile). Replacing: the target
  // exists and is to be replaced (its permission bits are kept unless
  // force_mode). mode: the permission bits of a new file. False with errno set.
  bool begin(const std::string& path, bool replacing, unsigned mode = 0666,
             bool force_mode = false);

 private:
  int fd_ = -1;
  bool failed_ = false;
  int saved_errno_ = 0;
  bool exclusive_ = false;  // the target must not exist when it is placed
  std::string target_;
  std::string temp_;
};

// Shows the open dialog; 0 with the file open for reading (path and folder
// set), -1 when cancelled or on an error (reported). file may be nullptr.
int open_file_dialog(WindowHandle owner, const std::string& title,
                     const std::string& type_description, const std::string& extension,
                     std::string& path, std::string& folder, InputFile* file);
// Shows the save dialog; 0 with the output file created (create_output_file),
// -1 otherwise. file may be nullptr (then only the name is chosen and checked).
int save_file_dialog(WindowHandle owner, const std::string& title,
                     const std::string& type_description, const std::string& extension,
                     std::string& path, std::string& folder, OutputFile* file);

// Shows the dialog and gives the final path (file_dialog_apply_extension)
// without creating or asking about the file; folder becomes the path's
// folder. 0, or -1 when cancelled or on an error (reported). Nothing is
// shown to a hidden command line. `file_name`: the name the dialog proposes.
int file_dialog_choose(WindowHandle owner, FileDialogMode mode, const std::string& title,
                       const std::string& type_description, const std::string& extension,
                       std::string& path, std::string& folder, const std::string& file_name = {});

// The longest file name, in characters, the program accepts or makes (a
// folder may be longer).
inline constexpr size_t kFileNameMaxCharacters = 256;
bool file_name_too_long(std::string_view name);

// A name from outside (an instrument's serial, a pilot's name) made fit to
// be one part of a file name: '/', '\\', "..", control characters and the
// characters Windows forbids (< > : " | ? *) become '_', so the file is
// always written inside the folder it was meant for.
std::string file_name_component(std::string_view text);

// The boxes of a whole-file read; each text belongs to the command.
struct WholeFileTexts {
  const char* open = "Error opening file";  // system-error box: the file cannot be opened
  const char* size = nullptr;  // system-error box: its size cannot be had (null: not asked)
  const char* read = nullptr;  // system-error box: a read failed
  const char* empty = "File is empty";                   // error box: the file is empty
  const char* empty_caption = nullptr;                   // its caption
  const char* memory = "File buffer memory allocation";  // system-error box: no memory
};
// Opens and reads the whole file; false after a box (an empty file too).
bool read_whole_file(WindowHandle owner, const std::string& path, const WholeFileTexts& texts,
                     std::string& bytes);
// The same for a file already open.
bool read_whole_file(WindowHandle owner, InputFile& file, const WholeFileTexts& texts,
                     std::string& bytes);

// The dialog's answer turned into the final path: under filter 1 a name
// without an extension gets the extension; 0, or -1 with "Too long file name"
// reported when that name is longer than 256 characters.
int file_dialog_apply_extension(WindowHandle owner, const FileDialogAnswer& answer,
                                const std::string& extension, std::string& path);

// Creates path for writing. An existing file is replaced only after
// "File already exists, overwrite ?" is answered OK (or, with a hidden command
// line, when OVERWRITE was given); 0 / -1 (errors reported).
int create_output_file(WindowHandle owner, const std::string& path, OutputFile& file);

// Writes text to path through a temporary file in the same folder renamed
// over path, so the old file survives a failed write. mode: the permission
// bits of a new file (an existing file keeps its own unless force_mode).
// 0, or -1 with errno set.
int write_file_replacing(const std::string& path, std::string_view text, unsigned mode = 0666,
                         bool force_mode = false);

// Splits path at its last '/': folder before it, name after it; a path
// without '/' gives an empty folder and the whole path as the name. Either
// output may be nullptr.
void split_path(std::string* folder, std::string* name, const std::string& path);

}  // namespace kestrix
