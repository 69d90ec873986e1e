// The program the process-start contract starts: a console program of the build
// that writes its arguments after the first, one per line, into the file the
// first names, and ends. It writes beside the file first and renames, so a
// reader sees no half-written answer.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string target = argv[1];
  const std::string temporary = target + ".part";
  {
    std::ofstream out(temporary, std::ios::binary);
    for (int i = 2; i < argc; ++i) out << argv[i] << '\n';
    if (!out) return 1;
  }
  return std::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : 1;
}
