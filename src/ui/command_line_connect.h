// Connects the command-line actions to the main window: the action starts
// when the window is initialised, and a finished job's end message saves
// the result.
#pragma once

namespace kestrix {

// Installs the connections; called once by the program entry before the
// command line is parsed (the conversions run inside the parse).
void command_line_connect();

}  // namespace kestrix
