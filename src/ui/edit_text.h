// Reading the text of an edit field as the dialogs do.
#pragma once

#include <cstddef>
#include <string>

class QLineEdit;

namespace kestrix {

// The first line, cut to capacity - 1 characters, blanks collapsed; the
// length in bytes. An empty field gives "" and 0.
int edit_get_text(const QLineEdit* edit, std::string& out, size_t capacity);
// The same as UTF-16 without collapsing blanks; the length in units.
int edit_get_text_wide(const QLineEdit* edit, std::u16string& out, size_t capacity);

}  // namespace kestrix
