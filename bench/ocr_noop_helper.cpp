// An OCR helper that reads nothing: it prints an empty page payload and
// ends, so that a run measures only what surrounds the helper.
#include <cstdio>

int main() {
  std::fputs("{}\n", stdout);
  return 0;
}
