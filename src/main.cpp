#include "ui/main_window.h"

int main(int argc, char** argv) {
  return kestrix::win_main(argc, argv);
}
